#pragma once
namespace talvern::setbench {
// The process-wide edit-pending flag: 0 or 1 stores and returns that value, any other request
// returns the stored value.
int EditPendingFlag(int request);
}  // namespace talvern::setbench

/*
 * Keeps the edit-pending flag in one file-local integer, set or read through EditPendingFlag.
 */
#include "config/store/edit_pending.h"

namespace talvern::setbench {
namespace {
int g_editPending = 0;  // user-interface thread only
}
int EditPendingFlag(int request) {
  if (request == 0 || request == 1) g_editPending = request;
  return g_editPending;
}
}  // namespace talvern::setbench

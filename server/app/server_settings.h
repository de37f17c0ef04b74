#pragma once
// The shell's read of the Server settings key (StayActive is the core's ReadStayActive).
#include <cstdint>

namespace talvern::server {

// ShowTrayIcon: the key is created or opened for writing (class "OPC") first, so a user who may not
// write it gets no icon; then the value must be a non-zero REG_DWORD.
bool ReadShowTrayIcon();

}  // namespace talvern::server

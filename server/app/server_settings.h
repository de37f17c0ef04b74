#pragma once
// The shell's reads of the Server settings key.
#include <cstdint>

namespace talvern::server {

// StayActive counts only when it is a REG_DWORD; a missing key or value, or another type, gives 0.
// The key is opened for reading.
std::uint32_t ReadStayActive();

// ShowTrayIcon: the key is created or opened for writing (class "OPC") first, so a user who may not
// write it gets no icon; then the value must be a non-zero REG_DWORD.
bool ReadShowTrayIcon();

}  // namespace talvern::server

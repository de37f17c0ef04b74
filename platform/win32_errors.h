#pragma once
// Win32 error numbers that more than one platform module returns. One definition, so that a file
// may include the registry and the wait functions together.
namespace talvern::platform {

inline constexpr long ERROR_INVALID_HANDLE = 6;
inline constexpr long ERROR_INVALID_PARAMETER = 87;

}  // namespace talvern::platform

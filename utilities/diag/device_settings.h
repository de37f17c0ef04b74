#pragma once
// The four test settings of the diagnostics tool, the request escapes and the classification of
// an instrument's reply.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace talvern::diag {

inline constexpr std::size_t kMaxSettingText = 499;
// Device server address when none was set: only this PC, until the user names the device server.
inline constexpr char kDefaultDeviceHost[] = "localhost";
inline constexpr char kDefaultRequest[] = "*01X01\\r";  // a backslash and "r", not a carriage return
inline constexpr char kDefaultCommPort[] = "COM2";
inline constexpr char kDefaultPassword[] = "58142736";

struct DeviceSettings {
  std::string host = kDefaultDeviceHost;
  std::string request = kDefaultRequest;
  std::string port = kDefaultCommPort;
  std::string password = kDefaultPassword;
  // Read interval, read total constant, read total multiplier, write total constant, write total
  // multiplier (milliseconds); no dialog edits them.
  std::array<std::string, 5> timeouts = {"100", "100", "100", "100", "100"};
};

// What the Device Settings dialog hands back after OK (Cancel gives an empty host).
struct SettingsDialogValues {
  std::string host;
  std::string request;
  std::string port;
  std::string password;
};

// An empty host changes nothing; otherwise all four are taken, the request ending in "\r".
void ApplySettingsDialog(const SettingsDialogValues& values, DeviceSettings* settings);

// The escaped request as the bytes to send (at most 200 characters read, 99 bytes kept).
std::string ExpandEscapes(std::string_view escaped);

// Device error numbers of the instrument protocol.
inline constexpr int kReplyEmpty = 41;
inline constexpr int kReplyOtherError = 42;
// 0 for a reply that is not an error reply, 41 for an empty one, 43 to 50 as the reply gives them,
// 42 for any other error number.
int CheckDeviceReply(std::string_view reply);

}  // namespace talvern::diag

#pragma once
// Shapes and checks of the instruments' ASCII register protocol shared by the drivers: request
// read/write forms, reply echo and content checks, error replies, unit addresses, and the device
// error and write error numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvern::server {

// Device error numbers returned by ParseReply (0 is success; 3..51 may also be an echo position).
inline constexpr int kErrOutOfRange = 40;        // response code beyond the driver's range
inline constexpr int kErrEmptyReply = 41;
inline constexpr int kErrOtherErrorReply = 42;   // instrument error number other than 43..50, 56
inline constexpr int kErrBadSetup = 51;          // unusable decimal point or range code
inline constexpr int kErrWrongRegister = 52;     // echo names another register / no accepted echo
inline constexpr int kErrNoEcho = 53;
inline constexpr int kErrBadCharacters = 54;     // characters outside the allowed set, or no data
inline constexpr int kErrLetterInData = 55;
inline constexpr int kErrNoAnswer = 57;          // device server: instrument did not answer
inline constexpr int kErrNoDecimalPoint = 58;
inline constexpr int kErrWrongAddress = 59;
inline constexpr int kErrDeviceServerPrompt = 60;

// Write error numbers returned by PrepareWrite (0 is success; nothing is sent otherwise).
inline constexpr int kWriteNotAllowed = 37;
inline constexpr int kWriteUnchanged = 38;
inline constexpr int kWriteTooLarge = 39;

inline constexpr std::string_view kCommandLetters = "GPRUVWXYZ";
inline constexpr std::string_view kNumericCharacters = "0123456789+-E .\r";

bool IsCommandLetter(char c);

// True for an instrument error reply: '?' first, or third (longer than 3), fourth (longer than 4)
// or sixth (longer than 6) character.
bool IsNoReading(std::string_view reply);

// The request up to its first command letter (looking at the first 50 characters): "*" + address.
std::string CutAtCommandLetter(std::string_view source);

// Turns 'R' into 'W' and 'G' into 'P' up to and including the first command letter; returns its
// position (request length when there is none).
std::size_t FindWriteLetter(std::string& request);

// Read form: 'W' to 'R' and 'P' to 'G' up to the first command letter, then cut after the letter and
// its two register characters and end with a carriage return. Returns the letter's position or npos.
std::size_t MakeReadForm(std::string& request);

// Replaces everything after the letter at `letterPos` and its two register characters with `data`.
void PutWriteData(std::string& request, std::size_t letterPos, std::string_view data);

void ToUpperAscii(std::string& text);

// Position of the echoed letter, or an error number (53, 52, 54, 55). See the drivers for the
// meaning of positions below 3.
int ValidateReply(std::string_view reply, char letter, int expectedRegister);
// Echo and register only.
int CheckCommandEcho(std::string_view reply, char letter, int expectedRegister);
// 0, 54 (bad characters in the first 19) or 58 (several digits without '.' or 'E').
int CheckNumericReading(std::string_view text);

// Device error number of an error reply: 43..50 and 56 as sent, anything else 42.
int ErrorReplyNumber(std::string_view reply);
// 57 for "Serial"/"Time", 60 for "Terminal", else 0.
int DeviceServerMessage(std::string_view reply);

// Unit address of a request (the text after '*') or a reply: the two leading hex digits when they
// stand before an echo or command letter, else 0.
int UnitAddress(std::string_view text);
bool SameUnitAddress(std::string_view request, std::string_view reply);

// The two register characters after `letterPos` read as hexadecimal (0 when absent).
int RegisterAt(std::string_view text, std::size_t letterPos);

// Data of a reply from `start` to its carriage return; nullopt when there is no data at all.
std::optional<std::string_view> ReplyData(std::string_view reply, std::size_t start);
std::optional<std::uint32_t> HexReplyData(std::string_view reply, std::size_t start);
// The data with blanks removed.
std::string WithoutBlanks(std::string_view text);

}  // namespace talvern::server

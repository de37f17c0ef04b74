#pragma once
// The device server's reading page over HTTP: which page answered, its title and the reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utilities/diag/output_lines.h"

namespace talvern::diag {

inline constexpr std::uint16_t kHttpPort = 80;
inline constexpr std::size_t kPageChunk = 1000;
inline constexpr int kWebTimeoutMs = 10000;

enum class WebAccess { kDirect, kPreconfigured };

// 1 when the device server answered in a way the test recognises, else 0.
int ReadDevicePage(OutputLines& out, const std::string& hostText, WebAccess access);
// Direct access first, then the preconfigured one.
void TestDeviceWeb(OutputLines& out, const std::string& hostText);

// The page's parts the test reads, each bounded by its chunk.
// The title line of a first chunk: the text behind "<title>" up to "</title>" (the rest of the
// chunk without it); the chunk itself when it holds no title.
std::string FirstChunkLine(std::string_view chunk);
// The reading text behind the first "F(R(" of `window`, beginning `offset` characters behind the
// first comma after it (10 behind the marker when no comma follows); at most 24 characters.
std::string TakeReading(std::string_view window, std::size_t offset);
// What the reading shows: the text behind "X01", the text itself, or "No Data".
std::string ReadingLine(std::string_view reading);

}  // namespace talvern::diag

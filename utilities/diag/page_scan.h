#pragma once
// The device server's reading page, scanned chunk by chunk as it arrives: its first chunk gives the
// title line, a window of the previous and the current chunk is searched for the reading marker,
// and the last chunk alone is looked at once more. Only those two chunks are kept, so a page of any
// length is read in the same little memory.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvern::diag {

inline constexpr std::size_t kPageChunk = 1000;

class PageScan {
 public:
  // The lines the page gives and whether it counts as access (1: a reading or a page for terminal
  // server operation; 0: neither).
  struct Result {
    std::vector<std::string> lines;
    int access = 0;
  };

  // The page's next bytes, in slices of any size.
  void Add(std::string_view bytes);
  // After the page's last byte; `generation` is the device server's, as "Device Found" shows it.
  Result Finish(int generation);

 private:
  // Scans the filled chunk, which then becomes the previous one.
  void ScanCurrent();

  std::string current_;   // the chunk being filled, up to kPageChunk bytes
  std::string previous_;  // the chunk scanned last
  std::string firstLine_;
  bool scanned_ = false;  // a first chunk was scanned
  std::string reading_;
  bool found_ = false;
};

// The title line of a first chunk: the text behind "<title>" up to "</title>" (the rest of the
// chunk without it); the chunk itself when it holds no title.
std::string FirstChunkLine(std::string_view chunk);
// The reading text behind the first "F(R(" of `window`, beginning `offset` characters behind the
// first comma after it (10 behind the marker when no comma follows); at most 24 characters.
std::string TakeReading(std::string_view window, std::size_t offset);
// What the reading shows: the text behind "X01", the text itself, or "No Data".
std::string ReadingLine(std::string_view reading);

}  // namespace talvern::diag

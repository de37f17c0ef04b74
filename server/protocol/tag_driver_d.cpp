/*
 * Reads driver D replies: register words, unit and hex words, whitespace-separated reading lines,
 * integer lines and fixed-column status lines. Line replies are split with LineScanner into fixed
 * slots of the item's device block. Readings go to slots 2, 4, 6 and 8 in hundredths, with their
 * count in 1 and the second integer in 9; the status word goes to 10 and its flag to 11; integer
 * fields go to 12 to 18. DeriveValue later reads these slots for the derived codes. A register
 * write keeps the request's read form in readForm_, and PrepareRead restores it on the next cycle.
 * ParseReply filters error texts and the answers to queued commands before ParseByCode parses by
 * code.
 */
#include "server/protocol/tag_driver_d.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "server/protocol/instrument_protocol.h"
#include "server/protocol/number_text.h"
#include "server/protocol/text_escapes.h"
#include "server/protocol/value_codec.h"

namespace talvern::server {

using platform::MakeFloat;
using platform::MakeLong;
using platform::MakeText;

namespace {

constexpr int kTextItem = 50;
constexpr int kGoodQuality = 192;
// Returned for a "No data" reply and for a line that holds too few fields.
constexpr int kErrNoData = 43;
// PrepareWrite ignores writes at or below this value. ParseReply stores it as the value when an
// instrument refuses a command.
constexpr double kIgnoredWrite = -10000.0;
// A unit word is cut to this many characters, but the scan still moves past the whole word.
constexpr std::size_t kUnitWordLimit = 11;
// Shortest status line ParseStatusLine reads; it indexes up to character 13.
constexpr std::size_t kStatusLineMinimum = 14;
constexpr std::string_view kResetCommand = "Z02\r";
constexpr std::string_view kSpace = " \t\n\v\f\r";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool InList(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

// Gives null for a missing device, a negative index, k outside the driver's block or a slot beyond
// the store. PutSlot then writes nothing.
std::int32_t* Slot(SlotStore* device, int firstSlot, int k) {
  const int slot = firstSlot + k;
  if (device == nullptr || firstSlot < 0 || k < 0 || k >= kDriverDSlotBlock || slot >= kSlotCount) return nullptr;
  return &device->slotValues[slot];
}

void PutSlot(SlotStore* device, int firstSlot, int k, std::int32_t value) {
  if (std::int32_t* slot = Slot(device, firstSlot, k)) *slot = value;
}

// Reads a line field by field as the instruments' scan formats do ("%d", "%f", "%s"); a field
// that does not match stops the scan.
class LineScanner {
 public:
  explicit LineScanner(std::string_view text) : text_(text) {}

  // A sign without digits fails and leaves the position unchanged, so the next field is scanned
  // from the same place.
  bool Int(std::int32_t& out) {
    SkipSpace();
    std::size_t i = pos_;
    bool negative = false;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) negative = text_[i++] == '-';
    const std::size_t digits = i;
    std::int64_t value = 0;
    // The running value is capped at 2^32 so it cannot overflow; the result is then clamped to 32
    // bits, so "-99999999999" gives INT32_MIN.
    for (; i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; ++i)
      value = std::min<std::int64_t>(value * 10 + (text_[i] - '0'), std::int64_t{1} << 32);
    if (i == digits) return false;
    pos_ = i;
    out = static_cast<std::int32_t>(std::clamp<std::int64_t>(negative ? -value : value,
                                                             std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
    return true;
  }

  // A finite number a float can hold; anything else is no reading.
  bool Float(double& out) {
    SkipSpace();
    std::size_t i = pos_;
    bool negative = false;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) negative = text_[i++] == '-';
    double value = 0.0;
    const char* begin = text_.data() + i;
    // The sign is handled above because from_chars accepts no leading '+'.
    const auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), value, std::chars_format::general);
    if (ec != std::errc() || end == begin) return false;
    // A number beyond float range, such as 1e39, turns infinite here and is refused without moving
    // the position.
    const float narrow = static_cast<float>(negative ? -value : value);
    if (!std::isfinite(narrow)) return false;
    pos_ = static_cast<std::size_t>(end - text_.data());
    out = narrow;
    return true;
  }

  bool Word(std::string& out, std::size_t limit) {
    SkipSpace();
    const std::size_t end = std::min(text_.find_first_of(kSpace, pos_), text_.size());
    if (end == pos_) return false;
    // Returns false only when no non-blank character is left.
    out = std::string(text_.substr(pos_, std::min(end - pos_, limit)));
    pos_ = end;
    return true;
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && kSpace.find(text_[pos_]) != std::string_view::npos) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::int32_t Hundredths(double reading) { return SaturateToInt32(reading * 100.0); }

// Returns the number of fields matched: three integers, then one number and one unit word per
// reading.
int ReadReadings(std::string_view reply, SlotStore* device, int firstSlot, bool convert, int responseCode) {
  // The reading slots are cleared first, so readings missing from a shorter line read as 0, not as
  // the last line's values.
  for (int k : {2, 4, 6, 8}) PutSlot(device, firstSlot, k, 0);
  LineScanner scan(reply);
  std::int32_t integers[3] = {};
  double readings[4] = {};
  int n = 0;
  for (std::int32_t& integer : integers) {
    if (!scan.Int(integer)) break;
    ++n;
  }
  // Readings are scanned only after all three leading integers matched.
  if (n == 3) {
    for (double& reading : readings) {
      if (!scan.Float(reading)) break;
      ++n;
      std::string unit;
      if (!scan.Word(unit, kUnitWordLimit)) break;
      ++n;
      if (convert) reading = CTagDriverD::ConvertReadingUnit(reading, unit, responseCode);
    }
  }
  // Slot 1 counts complete reading-and-unit pairs: "1 2 3 21.5 C 1013 mbar" gives n = 7 and a
  // count of 2, with 2 also in slot 9.
  if (n > 2) {
    PutSlot(device, firstSlot, 1, (n - 3) / 2);
    PutSlot(device, firstSlot, 9, integers[1]);
  }
  // A reading is stored once its number matched, even when its unit word is missing: n = 6 fills
  // slots 2 and 4.
  for (int r = 0; r < 4; ++r)
    if (n > 3 + 2 * r) PutSlot(device, firstSlot, 2 + 2 * r, Hundredths(readings[r] + 0.005));
  return n;
}

// Base 2 as strtol reads it: blanks, a sign, the digits 0 and 1; saturated to 32 bits.
std::int32_t ParseBinaryWord(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && kSpace.find(text[i]) != std::string_view::npos) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  // Parsing stops at the first character other than 0 or 1, so " 1000000x" gives 64.
  for (; i < text.size() && (text[i] == '0' || text[i] == '1'); ++i)
    value = std::min<std::int64_t>(value * 2 + (text[i] - '0'), std::int64_t{1} << 32);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(negative ? -value : value,
                                                            std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Gives an empty string past the end, so the request forms below never index out of range.
std::string CharAt(const std::string& text, std::size_t i) { return i < text.size() ? text.substr(i, 1) : ""; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Line readers

double CTagDriverD::ConvertReadingUnit(double reading, std::string_view unit, int responseCode) {
  // Codes 20 to 22 want Celsius and 23 to 25 Fahrenheit. Every other code, 26 included, returns
  // the reading unchanged.
  if (responseCode < 20 || responseCode > 25) return reading;
  const bool toCelsius = responseCode <= 22;
  if (toCelsius && Contains(unit, "F")) reading = (reading - 32.0) * 5.0 / 9.0;
  if (!toCelsius && Contains(unit, "C")) reading = reading * 1.8 + 32.0;
  // The pressure target comes from code % 3: with code 20 and unit "inHg", 29.92 becomes about
  // 1013.2 mbar.
  switch (responseCode % 3) {
    case 2:  // to mbar: 20, 23
      if (Contains(unit, "inHg")) reading *= 33.864;
      else if (Contains(unit, "mmHg")) reading *= 1.333;
      break;
    case 0:  // to inHg: 21, 24
      if (Contains(unit, "mbar")) reading *= 0.02953;
      else if (Contains(unit, "mmHg")) reading *= 0.03937;
      break;
    default:  // to mmHg: 22, 25
      if (Contains(unit, "mbar")) reading *= 0.750062;
      else if (Contains(unit, "inHg")) reading *= 25.4;
      break;
  }
  return reading;
}

int CTagDriverD::ParseReadingsLine(std::string_view reply, SlotStore* device, int firstSlot) {
  return ReadReadings(reply, device, firstSlot, false, 0);
}

int CTagDriverD::ParseConvertedReadings(std::string_view reply, SlotStore* device, int firstSlot, int responseCode) {
  return ReadReadings(reply, device, firstSlot, true, responseCode);
}

// Example: "5 7 1 2 3" gives n = 5, 7 in slot 18, and 1, 2, 3 in slots 12 to 14. The other slots
// up to 17 stay at 0.
int CTagDriverD::ParseIntegerLine(std::string_view reply, SlotStore* device, int firstSlot) {
  for (int k = 12; k <= 18; ++k) PutSlot(device, firstSlot, k, 0);
  LineScanner scan(reply);
  std::int32_t integers[8] = {};
  int n = 0;
  for (std::int32_t& integer : integers) {
    if (!scan.Int(integer)) break;
    ++n;
  }
  if (n > 1) PutSlot(device, firstSlot, 18, integers[1]);
  for (int i = 2; i < n; ++i) PutSlot(device, firstSlot, 12 + i - 2, integers[i]);
  return n;
}

// Returns 3 for any reply of at least 14 characters, whatever its columns hold.
int CTagDriverD::ParseStatusLine(std::string_view reply, std::string& name, SlotStore* device, int firstSlot) {
  if (reply.size() < kStatusLineMinimum) return 0;
  // The eight-character name starts at 2 when the second character is a blank, else at 3.
  std::string_view field = reply.substr(reply[1] == ' ' ? 2 : 3, 8);
  for (int skipped = 0; skipped < 7 && !field.empty() && field.front() == ' '; ++skipped) field.remove_prefix(1);
  name = std::string(field);
  // The binary word starts at 13 when character 12 is a blank, else at 12. Its 0x40 bit is clear
  // when slot 11 is 1.
  const std::int32_t word = ParseBinaryWord(reply.substr(reply[12] == ' ' ? 13 : 12));
  PutSlot(device, firstSlot, 10, word);
  PutSlot(device, firstSlot, 11, (word & 0x40) == 0 ? 1 : 0);
  return 3;
}

// ---------------------------------------------------------------------------------------------
// The five operations

void CTagDriverD::StoreReading(const VARIANT& reading) {
  if (!WritePending()) SetValue(reading);
}

// A text item only takes a pending write into its request. Every other code first undoes last
// cycle's write form, then sets up per code.
int CTagDriverD::PrepareRead() {
  resetAfter = 0;
  if (responseCode == kTextItem) {
    TakePendingWrite();
    if (writeTaken && !takenWriteText.empty()) request = ExpandClientText(takenWriteText, kRequestLimit);
    return 0;
  }
  // A written request goes back to its read form: otherwise every later cycle would send the
  // write again and never read the value.
  if (!readForm_.empty()) {
    request = readForm_;
    readForm_.clear();
  }
  switch (responseCode) {
    case 1:
    case 3:
      // The register codes use one decimal place. Odd device types set resetAfter 1 when
      // writeTaken is set here.
      if (writeTaken && deviceType % 2 != 0) resetAfter = 1;
      decimalPoint = 1;
      if (responseCode == 3) qualitySlot = SlotIndex(3);
      break;
    case 2: {
      // The enable/disable letter is at index 3 when the request is longer than the limit, else at
      // 1. The limit is 5 while a write is taken.
      const std::size_t limit = writeTaken ? 5 : 3;
      const std::size_t p = request.size() > limit ? 3 : 1;
      auto swap = [&](char from, char to) {
        if (p < request.size() && request[p] == from) request[p] = to;
      };
      const double written = writeTaken ? ParseLeadingDouble(takenWriteText) : 0.0;
      // A zero write turns 'E' into 'D' and shows 0, and a non-zero write turns 'D' into 'E' and
      // shows 1. Without a finite write, 'D' becomes 'E'.
      if (!writeTaken || !std::isfinite(written)) {  // a refused write switches nothing
        swap('D', 'E');
      } else if (written == 0.0) {
        swap('E', 'D');
        SetValueNumber(0.0);
      } else {
        swap('D', 'E');
        SetValueNumber(1.0);
      }
      break;
    }
    default: break;
  }
  // These set the slot whose quality the item reports: 2 for 13 and 14, 0 for the reading codes,
  // 12 for the integer fields and 10 for the status fields.
  if (responseCode == 13 || responseCode == 14) qualitySlot = SlotIndex(2);
  else if (responseCode == 16 || (responseCode >= 21 && responseCode <= 26) ||
           (responseCode >= 56 && responseCode <= 61))
    qualitySlot = SlotIndex(0);
  else if (responseCode >= 31 && responseCode <= 34) qualitySlot = SlotIndex(12);
  else if (responseCode >= 62 && responseCode <= 64) qualitySlot = SlotIndex(10);
  // The pending write is taken after the code-specific setup, so the checks above see writeTaken
  // as it stood before this take.
  TakePendingWrite();
  return 0;
}

// Returns 0, or the error of a refused write. ApplyRequestForms runs on every call, whether or not
// there was a write.
int CTagDriverD::PrepareWrite() {
  int result = 0;
  if (writeTaken && responseCode >= 1 && responseCode <= 3) {
    const double v = ParseLeadingDouble(takenWriteText);
    if (!std::isfinite(v)) {
      result = kWriteTooLarge;
    } else if (v > kIgnoredWrite && responseCode == 2) {
      // The letter test runs on a copy so the request itself is not changed when no write letter
      // is found.
      std::string probe = request;
      if (FindWriteLetter(probe) < probe.size()) {
        const std::size_t p = request.size() > 3 ? 3 : 1;
        const char from = v == 0.0 ? 'E' : 'D';
        if (p < request.size() && request[p] == from) request[p] = v == 0.0 ? 'D' : 'E';
        SetValueNumber(v == 0.0 ? 0.0 : 1.0);
      }
    } else if (v > kIgnoredWrite) {
      // The read form is kept only once, so a second write before a read does not keep a write
      // form as the read form.
      if (readForm_.empty()) readForm_ = request;
      const std::size_t p = FindWriteLetter(request);
      std::string data;
      if (p < request.size()) {
        result = EncodeWord1(v, 1, data);
        if (result == 0 && data.empty()) result = kWriteTooLarge;
        // Writing the same word as the last raw word read would change nothing, so it is reported
        // instead of sent.
        if (result == 0 && lastRawWordRead && ParseLeadingHex(data) == lastRawWord) result = kWriteUnchanged;
      }
      if (p < request.size() && result == 0) {
        PutWriteData(request, p, data);
      } else {
        // Nothing goes out for this write: the request stays in its read form.
        request = readForm_;
        readForm_.clear();
      }
    }
  }
  ApplyRequestForms();
  return result;
}

// Runs after every PrepareWrite, so both the read and the write requests of these codes take this
// form.
void CTagDriverD::ApplyRequestForms() {
  if (InList(responseCode, {20, 22, 23, 24, 25, 26, 27, 31, 32, 33, 34, 35, 56, 57, 60, 61, 62, 63, 64}) &&
      request.find('*') != std::string::npos && request.size() > 1 && request[1] == '0') {
    // The rest keeps its own carriage return and the form adds one more: these instruments take
    // the empty line that follows for no request.
    const std::string rest = request.size() > 3 ? request.substr(3) : "";
    // Example: "#0A*B\r" becomes "A00*B\r\r".
    request = CharAt(request, 2) + "00" + rest + "\r";
  }
  // Checked after the '*' rewrite, so it sees the rewritten request. "#0ASR5\r" becomes
  // "*SR0A5\r".
  if (request.find("SR") != std::string::npos && request.size() > 1 && request[1] == '0')
    request = "*SR0" + CharAt(request, 2) + CharAt(request, 5) + "\r";
}

int CTagDriverD::PostProcess(int count) { return PostProcessWithReset(count, kResetCommand); }

int CTagDriverD::ParseReply(std::string_view reply, int length) {
  resultSlot = -1;
  const std::string work = ReplyCopy(reply, length);
  // The line is cut at the first NUL, so a reply padded with zeros still scans as one line.
  std::string line(reply.substr(0, std::min<std::size_t>(reply.size(), length < 0 ? 0 : length)));
  line = line.substr(0, line.find('\0'));

  if (Contains(work, "Terminal")) return kErrDeviceServerPrompt;
  if (Contains(work, "No data") || Contains(work, "No Data")) return kErrNoData;
  // A refused command stores kIgnoredWrite as the value, which PrepareWrite then treats as no
  // write.
  if (Contains(work, "wrong") || Contains(work, "unknown command")) {
    SetValueNumber(kIgnoredWrite);
    return kErrNoEcho;
  }
  // Stages 1 and 3 end on the reply they wait for. The reply to any queued command is discarded.
  if (auxStage >= 1 && auxStage <= 4) {
    if (auxStage == 1 || auxStage == 3) auxStage = 0;
    return 0;
  }
  auxStage = 0;
  // These codes take their value from the reply's data without an echo check that would reject
  // an instrument's error reply: it would show as a good reading, so it stays an error here. An
  // enable/disable command (2) takes any reply as done, so its refusal would show the switched
  // value as good. The other codes' own checks judge such a reply, and a text item shows it.
  if (InList(responseCode, {2, 5, 6, 13, 14, 15, 50, 51}) && IsNoReading(work)) return ErrorReplyNumber(work);
  if (work.empty()) return kErrEmptyReply;
  return ParseByCode(work, line);
}

// Returns 0 after a reading, or an error number. Values below 3 from ValidateReply are used as the
// position the data follows.
int CTagDriverD::ParseRegisterReply(const std::string& work, std::string_view full) {
  resultSlot = SlotIndex(responseCode == 3 ? 3 : 0);
  // A reply holding a write letter or a reset echo is taken as done and stores no reading.
  if (Contains(full, "W") || Contains(full, "Z0")) return 0;
  if (ValidateReply(work, 'R', -1) >= 3) return kErrWrongRegister;
  const std::size_t r = request.find('R');
  // Expects no register when the request has no 'R', register 1 when 'R' leads, else the number
  // read at that 'R'.
  const int expected = r == std::string::npos ? -1 : r == 0 ? 1 : RegisterAt(request, r);
  const int p = ValidateReply(work, 'R', expected);
  if (p < 3) {
    const auto word = HexReplyData(work, static_cast<std::size_t>(p) + 3);
    if (!word) return kErrBadCharacters;
    // Remembered so that PrepareWrite can report a write of the same word as unchanged.
    RememberRawWord(*word);
    SetReadingUnlessWritePending(DecodeWithItemPoint(*word, 1));
    return 0;
  }
  // An echo holding 'Z' at index 0 or 2 is accepted as done. Any other mismatch returns
  // ValidateReply's error.
  if (work[0] == 'Z' || (work.size() > 2 && work[2] == 'Z')) return 0;
  return p;
}

int CTagDriverD::ParseByCode(const std::string& work, const std::string& line) {
  auto slot = [this](int k) -> std::int32_t {
    const std::int32_t* s = Slot(commDevice, baseSlot, k);
    return s != nullptr ? *s : 0;
  };
  const int code = responseCode;
  switch (code) {
    case 1:
    case 3:
      return ParseRegisterReply(work, line);
    case 4:
      return AcceptCommandEcho(work);
    case 5:
    case 6: {
      // Code 5 expects unit 1 and code 6 expects unit 3.
      const int p = ValidateReply(work, 'U', code == 5 ? 1 : 3);
      if (p >= 3) return p;
      const auto data = ReplyData(work, static_cast<std::size_t>(p) + 3);
      if (!data) return kErrBadCharacters;
      if (code == 5) {
        // The reading is bit 1 of the first data character.
        SetReadingUnlessWritePending((static_cast<unsigned char>(data->front()) >> 1) & 1);
      } else {
        if (!StartsWithNumber(*data)) return kErrBadCharacters;
        SetReadingUnlessWritePending(ParseLeadingDouble(*data));
      }
      return 0;
    }
    case 10: {
      // Its reading is the line's third one; a line without it leaves that slot at 0.
      if (ParseReadingsLine(line, commDevice, baseSlot) == 0) return kErrNoData;
      resultSlot = SlotIndex(0);
      StoreReading(MakeLong(SaturateToInt32(slot(6) * 0.01) >= 100 ? 1 : 0));
      writeTaken = 0;
      return 0;
    }
    case 13:
    case 14: {
      // The request, not the reply, is validated here, and the reply character is read at p + 2.
      const int p = ValidateReply(request, 'U', 1);
      if (p > 3) return p;
      const std::size_t at = static_cast<std::size_t>(p) + 2;
      if (at >= work.size()) return kErrBadCharacters;
      const int ch = static_cast<unsigned char>(work[at]);
      resultSlot = SlotIndex(2);
      // Keeps bits 4 to 15 of slot 2, clears the bits above them and ORs in the reply character.
      if (std::int32_t* s = Slot(commDevice, baseSlot, 2)) *s = (*s & 0xFFF0) | ch;
      SetReadingUnlessWritePending(code == 13 ? (ch & 1) : ((ch >> 1) & 1));
      return 0;
    }
    case 15: {
      // A reply whose first character is not a digit, sign or blank has that character skipped
      // before the number is read.
      const std::string_view text = std::string_view("0123456789+- ").find(work[0]) != std::string_view::npos
                                        ? std::string_view(work)
                                        : std::string_view(work).substr(1);
      if (!StartsWithNumber(text)) return kErrBadCharacters;
      StoreReading(MakeLong(SaturateToInt32(ParseLeadingDouble(text))));
      resultSlot = SlotIndex(0);
      writeTaken = 0;
      return 0;
    }
    case 16:
    case 17: {
      LineScanner scan(line);
      double first = 0, second = 0;
      // Both numbers must scan; code 17 converts them to Fahrenheit, but a first value below
      // -10000 is kept as it is.
      if (!scan.Float(first) || !scan.Float(second)) return kErrNoData;
      if (code == 17) {
        if (first >= -10000.0) first = first * 1.8 + 32.0;
        second = second * 1.8 + 32.0;
      }
      StoreReading(MakeFloat(static_cast<float>(first)));
      PutSlot(commDevice, baseSlot, 0, Hundredths(second));
      resultSlot = SlotIndex(0);
      writeTaken = 0;
      return 0;
    }
    case 19:
      if (line.size() < 2) return kErrNoData;
      // Keeps at most 16 characters, with trailing blanks and line ends removed.
      StoreReading(MakeText(TrimLineEnd(line.substr(0, 16))));
      resultSlot = SlotIndex(10);
      writeTaken = 0;
      return 0;
    case 20: case 21: case 22: case 23: case 24: case 25: case 26:
    case 56: {
      // Code 56 stores readings in their own units, and codes 20 to 26 convert them to the unit
      // their code names.
      const int n = code == 56 ? ParseReadingsLine(line, commDevice, baseSlot)
                               : ParseConvertedReadings(line, commDevice, baseSlot, code);
      // Fewer than four fields means the first reading is missing.
      if (n < 4) return kErrNoData;
      StoreReading(MakeFloat(static_cast<float>(slot(2) * 0.01)));
      resultSlot = SlotIndex(0);
      if (code != 56) qualitySlot = resultSlot;
      writeTaken = 0;
      return 0;
    }
    case 31:
    case 37:
      // Four integers are the least that give slot 18 and slots 12 and 13.
      if (ParseIntegerLine(line, commDevice, baseSlot) < 4) return kErrNoData;
      StoreReading(MakeLong(slot(18)));
      resultSlot = SlotIndex(12);
      writeTaken = 0;
      return 0;
    case 50:
    case 51: {
      const std::size_t first = work.find_first_not_of(' ');
      if (first == std::string::npos || !IsHexDigit(work[first])) return kErrBadCharacters;
      const std::uint32_t word = ParseLeadingHex(work);
      // Code 50 gives 1 when bit 0x40 of the hex word is clear, and code 51 gives the whole word.
      StoreReading(MakeLong(code == 50 ? ((word & 0x40) == 0 ? 1 : 0) : static_cast<std::int32_t>(word)));
      resultSlot = SlotIndex(0);
      writeTaken = 0;
      return 0;
    }
    case 62: {
      std::string name;
      if (ParseStatusLine(line, name, commDevice, baseSlot) == 0) return kErrNoData;
      StoreReading(MakeText(std::move(name)));
      resultSlot = SlotIndex(10);
      writeTaken = 0;
      return 0;
    }
    default:
      return 0;
  }
}

// Returns 1 when it set a derived value, and 0 for any code it does not derive.
int CTagDriverD::DeriveValue() {
  const int code = responseCode;
  // Gives quality 0 for slots outside the driver's block, so a derived value from such a slot
  // never counts as good.
  auto quality = [this](int k) -> std::uint16_t {
    const std::int32_t* q = SlotQuality(k);
    return q != nullptr && k < kDriverDSlotBlock ? static_cast<std::uint16_t>(*q) : 0;
  };
  auto slot = [this](int k) -> std::int32_t {
    const std::int32_t* s = Slot(commDevice, baseSlot, k);
    return s != nullptr ? *s : 0;
  };
  if (code == 11 || code == 12) {
    const bool peak = code == 11;
    double current = ValueNumber();
    if (quality(0) == kGoodQuality) {
      const double candidate = std::bit_cast<float>(slot(0));
      if (peak ? candidate > current : candidate < current) current = candidate;
    }
    // Same peak and valley rules as driver C: a taken write or the status bit in slot 1 restarts
    // the extreme, and the bit is cleared.
    const std::int32_t restartBit = peak ? 0x100 : 0x200;
    bool restart = writeTaken != 0;
    if (std::int32_t* status = Slot(commDevice, baseSlot, 1); status != nullptr && (*status & restartBit) != 0) {
      *status = (*status & ~restartBit) & 0xFFFFFF;
      restart = true;
    }
    if (restart) current = peak ? -1000000.0 : 1000000.0;
    SetValueNumber(current);
    derivedQuality = quality(0);
    writeTaken = 0;
    return 1;
  }

  VARIANT derived;
  int qualityFrom = 0;
  int ownQualitySlot = 0;
  switch (code) {
    // Readings are stored in hundredths, so a slot holding 2150 gives 21.5.
    case 18: derived = MakeFloat(static_cast<float>(slot(0) * 0.01)); break;
    case 27: case 57: derived = MakeFloat(static_cast<float>(slot(4) * 0.01)); break;
    case 28: case 58: derived = MakeFloat(static_cast<float>(slot(6) * 0.01)); break;
    case 29: case 59: derived = MakeFloat(static_cast<float>(slot(8) * 0.01)); break;
    // Slot 1 holds the number of complete readings and slot 9 the line's second integer.
    case 30: case 60: derived = MakeLong(slot(1)); break;
    case 61: derived = MakeLong(slot(9)); break;
    // Codes 32 to 36 read integer slots 12 to 16 and report slot 12's quality.
    case 32: case 33: case 34: case 35: case 36:
      derived = MakeLong(slot(code - 20));
      qualityFrom = ownQualitySlot = 12;
      break;
    case 63:
      // The status flag counts only while slot 0's quality is above 64. It always reports good
      // quality and no quality slot of its own.
      derived = MakeLong(quality(0) <= 64 ? 0 : slot(11));
      qualityFrom = -1;
      ownQualitySlot = -1;
      break;
    case 64:
      derived = MakeLong(slot(10));
      qualityFrom = ownQualitySlot = 10;
      break;
    default: return 0;
  }
  SetValue(derived);
  // Codes with qualityFrom 0 take slot 0's quality and report slot 0 as their quality slot.
  derivedQuality = qualityFrom < 0 ? kGoodQuality : quality(qualityFrom);
  qualitySlot = ownQualitySlot < 0 ? -1 : SlotIndex(ownQualitySlot);
  writeTaken = 0;
  return 1;
}

}  // namespace talvern::server

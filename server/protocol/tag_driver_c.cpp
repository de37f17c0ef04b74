/*
 * Turns the replies of driver C instruments into item values, choosing the parse by response code:
 * labelled texts, six-hex-digit packed words, status texts, ';'-separated multi-value lines, hex
 * bit fields, free text and equation items. PrepareRead clears the cycle's state, takes a pending
 * client write and may queue an equation command with auxStage 3. PrepareWrite then reports a
 * refused write or inserts a bit field into setupValue, so it relies on writeRefused_ as
 * PrepareRead left it. PostProcess may queue a reset command with auxStage 1, and ParseReply
 * discards the reply that answers such a queued command. Multi-value lines fill the item's slot
 * block, which DeriveValue reads back for peak, valley and per-field items.
 */
#include "server/protocol/tag_driver_c.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "server/protocol/instrument_protocol.h"
#include "server/protocol/number_text.h"
#include "server/protocol/text_escapes.h"
#include "server/protocol/value_codec.h"

namespace talvern::server {

using namespace platform;

namespace {

constexpr int kTextItem = 50;
constexpr int kEquationItem = 61;
constexpr int kMultiValueItem = 54;
// A code in this range addresses a bit field of a hex word, with width code % 8 and shift (code /
// 8) % 8: 65 is a one-bit field at shift 0, 83 a three-bit field at shift 2.
constexpr int kFirstBitFieldCode = 65;
constexpr int kLastBitFieldCode = 121;
// DeriveValue uses block slot values only while slot 0's quality equals this value.
constexpr int kGoodQuality = 192;
// PrepareWrite stores this in resetAfter for even device types, and PostProcess puts it as the
// last digit of "Z0n".
constexpr int kResetCode = 4;
// Longest text a text item shows; the whole reply is passed to EscapeText with this limit.
constexpr std::size_t kShownInputLimit = 50;
// Packed word an instrument sends when it has no reading; parsers test for it before decoding,
// because decoding it would give an ordinary-looking number.
constexpr std::uint32_t kNoReadingWord = 0x2F41DC;
// Reading stored when a reply carries no value. It is also ScanNumber's result for text shorter
// than two characters.
constexpr double kNoValue = -10000.0;
// Peak and valley start values: the first good reading after a restart always replaces them.
constexpr double kPeakStart = -1000000.0;
constexpr double kValleyStart = 1000000.0;

// Further device error numbers of this driver.
constexpr int kErrNoReading = 63;
constexpr int kErrPrefixedField = 70;
constexpr int kErrTimeField = 71;

bool Has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Gives an empty view when at is past the end, so callers can pass find() + 1 or a fixed label
// length without checking the size first.
std::string_view From(std::string_view text, std::size_t at) {
  return at >= text.size() ? std::string_view() : text.substr(at);
}

// The number after the first '?' of an error reply. No number, or 0, would read as success: 42.
int ErrorNumberAfterQuestionMark(std::string_view reply) {
  // With no '?', find gives npos and npos + 1 wraps to 0, so the whole reply is read as the
  // number's text.
  const std::string_view rest = From(reply, reply.find('?') + 1);
  if (!StartsWithNumber(rest)) return kErrOtherErrorReply;
  const std::int32_t n = ParseLeadingInt(rest);
  if (n == 0) return kErrOtherErrorReply;
  // Only 1 to 9998 are passed on as device error numbers; a negative or larger number becomes
  // kWriteTooLarge.
  return n < 0 || n > 9998 ? kWriteTooLarge : n;
}

// Six hex characters before the first carriage return, or none.
std::optional<std::uint32_t> PackedWord(std::string_view work) {
  // With no carriage return, find gives npos and the whole text is the candidate. "41A2B3\r" is
  // accepted, while "41A2B\r" or "41A2B3X\r" give no word.
  const std::string_view word = work.substr(0, work.find('\r'));
  if (word.size() != 6 || !std::all_of(word.begin(), word.end(), IsHexDigit)) return std::nullopt;
  return ParseLeadingHex(word);
}

// A number a client writes must fit a 32-bit integer: infinities and huge values would otherwise
// be sent as whatever their text happens to read as.
bool IsWritableNumber(double v) { return std::isfinite(v) && std::fabs(v) < 2147483648.0; }

bool IsBitFieldCode(int code) { return code >= kFirstBitFieldCode && code <= kLastBitFieldCode; }

}  // namespace

// Example: 0x912345 has the sign bit set, decimals 1 and flag 0, and magnitude 0x12345 = 74565, so
// the result is -7456.5.
double CTagDriverC::DecodePackedFloat(std::uint32_t word, int& flag) {
  flag = static_cast<int>((word >> 19) & 1);
  const int decimals = static_cast<int>((word >> 20) & 7);
  const double magnitude = static_cast<double>(word & 0x7FFFF) / std::pow(10.0, decimals);
  return (word & 0x800000) != 0 ? -magnitude : magnitude;
}

// A field may begin with ';' because each search starts one past the field's start. A last field
// of one character is dropped: "A=1;B=2;C" gives offsets 0 and 4, and the result is 2.
int CTagDriverC::SplitPrefixedFields(std::string_view reply, std::vector<std::size_t>& offsets) {
  offsets.clear();
  std::size_t start = 0;
  while (start < reply.size()) {
    const std::size_t separator = reply.find(';', start + 1);
    if (separator == std::string_view::npos) {
      if (reply.size() - start > 1) offsets.push_back(start);
      break;
    }
    offsets.push_back(start);
    start = separator + 1;
  }
  return static_cast<int>(offsets.size());
}

// Parses from the first sign, digit or dot, so "=12.5x" gives 12.5. Text with none of these gives
// 0.0, not kNoValue.
double CTagDriverC::ScanNumber(std::string_view text) {
  if (text.size() < 2) return kNoValue;
  const std::size_t at = text.find_first_of("-+0123456789.");
  return at == std::string_view::npos ? 0.0 : ParseLeadingDouble(text.substr(at));
}

void CTagDriverC::StoreMultipleValues(std::string_view reply, SlotStore* slots, int firstSlot, int blockSize) {
  if (slots == nullptr || firstSlot < 0) return;
  std::vector<std::size_t> offsets;
  const int count = SplitPrefixedFields(reply, offsets);
  int limit = std::min(count, kDriverCSlotBlock);
  if (blockSize > 0) limit = std::min(limit, blockSize);  // never into the next device's block
  for (int k = 0; k < limit && firstSlot + k < kSlotCount; ++k) {
    const std::size_t start = offsets[k];
    // A field ends one before the next field's start so the ';' is left out; the last field runs
    // to the reply's end.
    const std::size_t end = k + 1 < count ? offsets[k + 1] - 1 : reply.size();
    const std::string_view field = reply.substr(start, end - start);
    // The first two characters of each field are skipped as its prefix, and the value is kept in
    // hundredths: field "T=21.37" is stored as 2137.
    slots->slotValues[firstSlot + k] = SaturateToInt32(ScanNumber(From(field, 2)) * 100.0);
  }
}

int CTagDriverC::SlotsUsed(int responseCode) {
  const bool multiValue = responseCode == kMultiValueItem || (responseCode >= 71 && responseCode <= 92);
  return multiValue ? kDriverCSlotBlock : kDefaultSlotBlock;
}

// The flag is set before parsing, so a refused write equation is not parsed again by
// EnsureEquations.
std::string CTagDriverC::LoadEquations() {
  equationsLoaded_ = true;
  readForm_ = ParseReadEquation(readEquation);
  writeForm_ = ParseWriteEquation(writeEquation);
  const std::size_t widest = WidestWriteText(writeForm_);
  if (widest <= kAuxRequestLimit) return {};
  // The refused write form is dropped, and the item keeps only its read equation.
  writeForm_ = WriteEquationForm{};
  return "write equation refused: its command may need " + std::to_string(widest) + " characters, the request buffer holds " +
         std::to_string(kAuxRequestLimit);
}

// Used when the loader has not called LoadEquations; any refusal text it returns is discarded.
void CTagDriverC::EnsureEquations() {
  if (!equationsLoaded_) LoadEquations();
}

// Gives null for offsets outside the item's own slot block when slotBlock is set; otherwise it
// gives whatever SlotValue does.
std::int32_t* CTagDriverC::BlockSlot(int offset) {
  if (slotBlock > 0 && offset >= slotBlock) return nullptr;
  return SlotValue(offset);
}

// Returns 1 only when an equation write command was queued in auxRequest; every other path returns
// 0.
int CTagDriverC::PrepareRead() {
  resetAfter = 0;
  writeTaken = 0;
  writeRefused_ = 0;
  // A stage left by a failed cycle would swallow this cycle's reading.
  auxStage = 0;
  if (responseCode == kTextItem) {
    // A text item sends a request only when a client wrote text; otherwise request stays as it
    // was.
    if (!WritePending()) return 0;
    TakePendingWrite();
    if (writeTaken && !takenWriteText.empty()) request = ExpandClientText(takenWriteText, kRequestLimit);
    return 0;
  }
  TakePendingWrite();
  if (!writeTaken) return 0;
  // A number that cannot be written is refused here and reported by PrepareWrite through
  // writeRefused_.
  if (!IsWritableNumber(ParseLeadingDouble(takenWriteText))) {
    writeRefused_ = kWriteTooLarge;
    return 0;
  }
  if (responseCode != kEquationItem) return 0;
  EnsureEquations();
  auxRequest.clear();
  EvaluateWriteEquation(writeForm_, auxRequest, takenWriteText);
  // An empty command would only time out, and its stage would swallow the next reading.
  if (auxRequest.empty()) return 0;
  // Stage 3 makes ParseReply discard the answer to this command instead of taking it as a reading.
  auxStage = 3;
  return 1;
}

// Codes 10 and 13 set resultSlot here whether or not a write was taken.
int CTagDriverC::PrepareWrite() {
  int error = 0;
  if (writeTaken && writeRefused_ != 0) {
    error = writeRefused_;
  } else if (writeTaken && IsBitFieldCode(responseCode)) {
    // Example: code 83 gives width 3 and shift 2, so the written value replaces bits 2 to 4 of
    // setupValue.
    const int width = responseCode % 8;
    const int shift = (responseCode / 8) % 8;
    const std::int32_t v = SaturateToInt32(ParseLeadingDouble(takenWriteText));
    std::string scratch;
    auto word = static_cast<std::uint32_t>(setupValue);
    const int stored = InsertBitField(scratch, word, width, v, shift, 4);
    setupValue = static_cast<int>(word);
    // A wider field keeps the value's low bits without complaint; only a zero-width field fails.
    if (stored != 0 && width == 0) error = stored;
    // Even device types follow a bit-field write with a reset; PostProcess builds it from
    // resetAfter.
    if (deviceType % 2 == 0) resetAfter = kResetCode;
  }
  if (responseCode == 10) resultSlot = SlotIndex(0);
  if (responseCode == 13) resultSlot = SlotIndex(1);
  return error;
}

int CTagDriverC::PostProcess(int count) {
  // A count from 1 to 90 is returned unchanged, and any other non-zero count gives 0. Only a count
  // of 0 can start a reset.
  if (count >= 1 && count <= 90) return count;
  if (count != 0) return 0;
  if (resetAfter < 1 || resetAfter > 4 || request.empty()) return 0;
  // The search starts at 1, so the request's first character never cuts the prefix. With no later
  // command letter, the whole request is kept.
  std::size_t cut = request.size() > 1 ? request.find_first_of(kCommandLetters, 1) : std::string::npos;
  if (cut == std::string::npos) cut = request.size();
  // Example: with resetAfter 4 and a second command letter at index 3, the command is the
  // request's first three characters followed by "Z04\r".
  std::string command = request.substr(0, cut) + "Z0" + static_cast<char>('0' + resetAfter) + "\r";
  if (command.size() > kAuxRequestLimit) return 0;  // a cut reset command would be some other command
  auxRequest = std::move(command);
  // The reset's reply is an echo, not a reading.
  auxStage = 1;
  return 100;
}

int CTagDriverC::ParseReply(std::string_view reply, int length) {
  resultSlot = -1;
  // A negative length keeps nothing, and a length larger than the reply keeps the whole reply.
  reply = reply.substr(0, std::min<std::size_t>(reply.size(), length < 0 ? 0 : length));
  const std::string work = ReplyCopy(reply, length);
  const int code = responseCode;
  // Codes 51 to 60 take the whole reply as their data, so error words and queued-command answers
  // are not checked for them.
  if (code < 51 || code > 60) {
    if (deviceType != 29 && IsNoReading(work)) return ErrorNumberAfterQuestionMark(work);
    if (Has(work, "Serial") || Has(work, "Time")) return kErrNoAnswer;
    if (Has(work, "Terminal")) return kErrDeviceServerPrompt;
    // An instrument's refusal is stored as kNoValue and still returns success; a queued command's
    // stage is ended so the next reply is read normally.
    if (Has(work, "wrong") || Has(work, "Command") || Has(work, "Over")) {
      if (auxStage == 1 || auxStage == 3) auxStage = 0;
      SetReadingUnlessWritePending(kNoValue);
      return 0;
    }
    if (auxStage >= 1 && auxStage <= 4) {
      if (auxStage == 1 || auxStage == 3) auxStage = 0;
      return 0;
    }
    auxStage = 0;
  }
  // Codes above the last bit-field code have no parser.
  if (code > kLastBitFieldCode) return kErrOutOfRange;
  if (work.empty()) return kErrEmptyReply;
  return ParseByCode(work, reply, length);
}

int CTagDriverC::ParseStatusText(std::string text, bool statusWords) {
  if (text.starts_with("Active")) text = "1.000";
  // A status text of four characters or fewer gives no reading.
  if (statusWords && text.size() <= 4) return kErrNoReading;
  if (text.empty()) return kErrNoReading;
  double number = ParseLeadingDouble(text);
  if (statusWords) {
    // Status words override each other in order, and the last match wins. "AC Power Low" ends at
    // 1, "Battery On" without "Low" at 2, and "Disable" alone at -1.
    const bool low = Has(text, "Low");
    if (Has(text, "Power")) number = 0;
    if (low) number = 1;
    if (Has(text, "Disable")) number = -1;
    if (Has(text, "Enable")) number = 2;
    if (Has(text, "Normal")) number = 0;
    if (Has(text, "Active")) number = 1;
    if (Has(text, "AC")) number = low ? 1 : 0;
    if (Has(text, "Power")) number = low ? 1 : 0;
    if (Has(text, "Battery On")) number = low ? 3 : 2;
  }
  // Stored before the checks, so the number stays with a failed check's error.
  SetReadingUnlessWritePending(number);
  // The checks also run in order, so a later match wins: "Terminal" overrides ':' and a prefixed
  // field. A number below -40 overrides them all.
  int error = 0;
  if (Has(text, "Serial")) error = kErrNoAnswer;
  if (Has(text, "D_") || Has(text, "T_") || Has(text, "H_")) error = kErrPrefixedField;
  if (Has(text, ":")) error = kErrTimeField;
  if (Has(text, "Terminal")) error = kErrDeviceServerPrompt;
  if (number < -40.0) error = kWriteTooLarge;
  return error;
}

int CTagDriverC::ParseByCode(const std::string& work, std::string_view reply, int length) {
  const std::string_view w = work;
  // A reply without the label is refused; otherwise the reading is converted from the fixed
  // offset, which may lie past the label's end.
  auto labelled = [&](std::string_view label, std::size_t from, auto&& convert) {
    if (!w.starts_with(label)) return kErrBadCharacters;
    SetReadingUnlessWritePending(convert(From(w, from)));
    return 0;
  };
  const int code = responseCode;
  if (IsBitFieldCode(code)) {
    // front() is safe because ParseReply returns before this when work is empty.
    if (!IsHexDigit(w.front())) return kErrBadCharacters;
    SetReadingUnlessWritePending(ExtractBitField(ParseLeadingHex(w), code % 8, (code / 8) % 8));
    return 0;
  }
  switch (code) {
    // Offset 7 skips one character after "Input=".
    case 1: return labelled("Input=", 7, [](std::string_view t) { return double(ParseLeadingInt(t)); });
    case 2:
      return labelled("Input=", 6, [](std::string_view t) {
        // Keeps the low three bits of the first character, so '5' gives 5 and '9' gives 1.
        return double(t.empty() ? 0 : static_cast<unsigned char>(t.front()) & 7);
      });
    case 3: return labelled("A2D=", 4, [](std::string_view t) { return double(ParseLeadingInt(t)); });
    // Offset 5 skips one character after "A2D=".
    case 4: return labelled("A2D=", 5, [](std::string_view t) { return double(ParseLeadingInt(t) / 10); });
    // Integer division drops the last two digits and keeps tens: "A2D=1234" gives 120.
    case 5: return labelled("A2D=", 4, [](std::string_view t) { return double(ParseLeadingInt(t) / 100 * 10); });
    case 7: return labelled("Type=", 5, [](std::string_view t) { return double(ParseLeadingInt(t)); });
    case 14: return labelled("In", 4, [](std::string_view t) { return ParseLeadingDouble(t); });
    case 10: {
      const auto word = PackedWord(w);
      if (!word) return kErrBadCharacters;
      int flag = 0;
      // The no-reading word leaves the previous value in place. Slot 0 still gets the current
      // value, which DeriveValue reads back for peak and valley items.
      if (*word != kNoReadingWord) SetReadingUnlessWritePending(DecodePackedFloat(*word, flag));
      resultSlot = SlotIndex(0);
      // The value goes into the slot as float bits, not hundredths, and DeriveValue uses bit_cast
      // to read it back.
      if (std::int32_t* slot = BlockSlot(0))
        *slot = std::bit_cast<std::int32_t>(static_cast<float>(ValueNumber()));
      return 0;
    }
    case 15: {
      const auto word = PackedWord(w);
      // Here the no-reading word is refused as bad characters, and only the word's flag bit is
      // stored as the reading.
      if (!word || *word == kNoReadingWord) return kErrBadCharacters;
      int flag = 0;
      DecodePackedFloat(*word, flag);
      SetReadingUnlessWritePending(flag);
      return 0;
    }
    case 40: {
      // Reads from offset 4 up to the first control character or byte above 127.
      std::string_view text = From(w, 4);
      const auto end = std::find_if(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 32 || b > 127;
      });
      text = text.substr(0, static_cast<std::size_t>(end - text.begin()));
      SetReadingUnlessWritePending(ParseLeadingDouble(text));
      return 0;
    }
    case 50: case 51: case 59: case 60:
      SetValueText(EscapeText(reply, kShownInputLimit));
      return 0;
    case 52: case 55: return ParseStatusText(work, false);
    case 53: return ParseStatusText(work, true);
    case kMultiValueItem: {
      // The fields go into the item's block starting at slot 0, and slotBlock keeps them out of
      // the next device's block.
      StoreMultipleValues(reply, commDevice, SlotIndex(0), slotBlock);
      resultSlot = SlotIndex(0);
      const std::int32_t* flags = SlotValue(6);
      // The value is the thousands digit of slot 6, taken modulo 2: 1500 gives 1.
      SetValue(MakeLong(((flags != nullptr ? *flags : 0) / 1000) & 1));
      writeTaken = 0;
      return 0;
    }
    case kEquationItem: {
      EnsureEquations();
      float number = 0.0f;
      const int error = EvaluateReadEquation(readForm_, reply, length, number);
      // A read equation whose letter is 'D' is evaluated but stores no reading.
      if (error == 0 && readForm_.letter != 'D') SetReadingUnlessWritePending(number);
      return error;
    }
    case 6: case 8: case 9: case 13: case 56: case 58: return 0;
    default: {
      // Codes 20 to 38 without a case of their own accept any reply and store nothing.
      if (code >= 20 && code <= 38) return 0;
      const auto word = PackedWord(w);
      if (!word) return kErrBadCharacters;
      int flag = 0;
      SetReadingUnlessWritePending(*word == kNoReadingWord ? kNoValue : DecodePackedFloat(*word, flag));
      return 0;
    }
  }
}

// Returns 0 and changes nothing unless the code is 11, 12 or 71 to 92.
int CTagDriverC::DeriveValue() {
  const int code = responseCode;
  const bool derived = code == 11 || code == 12 || (code >= 71 && code <= 92);
  if (!derived) return 0;
  const std::int32_t* quality = SlotQuality(0);
  const bool good = quality != nullptr && *quality == kGoodQuality;
  auto slot = [this](int offset) {
    const std::int32_t* v = SlotValue(offset);
    return v != nullptr ? *v : 0;
  };
  if (code == 11 || code == 12) {
    const bool peak = code == 11;
    double current = ValueNumber();
    if (good) {
      // Slot 0 holds float bits written by the packed-word parse of code 10.
      const double reading = std::bit_cast<float>(slot(0));
      if (peak ? reading > current : reading < current) current = reading;
    }
    bool restart = writeTaken != 0;
    // Bit 256 of status slot 1 restarts a peak and bit 512 restarts a valley. The bit is cleared
    // and the slot is masked to 24 bits, so each request restarts only once.
    if (std::int32_t* status = BlockSlot(1)) {
      const std::int32_t bit = peak ? 256 : 512;
      if ((*status & bit) != 0) {
        restart = true;
        *status = (*status & ~bit) & 0xFFFFFF;
      }
    }
    if (restart) current = peak ? kPeakStart : kValleyStart;
    SetValueNumber(current);
  } else if (good) {
    // Slot 6 is the multi-value field in hundredths. For 12345, code 71 gives 1, code 72 gives
    // (123 & 1) = 1, and code 73 gives 0.
    const std::int32_t flags = slot(6);
    if (code == 71) SetValue(MakeLong(flags >= 100 ? 1 : 0));
    else if (code == 72) SetValue(MakeLong((flags / 100) & 1));
    else if (code == 73) SetValue(MakeLong(flags / 100 >= 100 ? 1 : 0));
    else if (code >= 74 && code <= 77) SetValue(MakeLong(slot(code - 73)));
    else if (code >= 80) SetValue(MakeFloat(static_cast<float>(slot(code - 80) * 0.01)));
  }
  // Quality is copied from slot 0 even when the value was not updated.
  derivedQuality = quality != nullptr ? static_cast<std::uint16_t>(*quality) : 0;
  writeTaken = 0;
  return 1;
}

}  // namespace talvern::server

/*
 * Implements a second CTagItem driver. It follows driver A's cycle, with text items, bit-field
 * items and a three-step set-up chain. Code 50 sends the client's written text as the whole
 * request and keeps the whole reply as the value. Codes 65 to 121 address a bit field: its width
 * is code & 7 and its shift is (code >> 3) & 7. Writing one updates the register's word in
 * setupValue, which a stage 4 pre-read fills. Scaled words use setupFlag, setupValue and
 * decimalPoint, read through R07, R05 and R0C, for both encoding and decoding. Peak and valley
 * items keep float bit patterns in slot 0.
 */
#include "server/protocol/tag_driver_b.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "server/protocol/instrument_protocol.h"
#include "server/protocol/number_text.h"
#include "server/protocol/value_codec.h"

namespace talvern::server {

namespace {

// Code 65 gives width 1 and shift 0. Code 90 (binary 1011010) gives width 2 and shift 3. Code 121
// gives width 1 and shift 7.
constexpr int kTextItem = 50;
constexpr int kFirstBitFieldCode = 65;
constexpr int kLastBitFieldCode = 121;
constexpr int kGoodQuality = 192;
constexpr int kResetCode = 4;

bool IsBitFieldCode(int code) { return code >= kFirstBitFieldCode && code <= kLastBitFieldCode; }
int FieldWidth(int code) { return code & 7; }
int FieldShift(int code) { return (code >> 3) & 7; }

// An R echo, else a G echo; the G check's number when neither is found below `limit`.
int RegisterOrSecondEcho(const std::string& reply, int reg, int limit) {
  const int p = ValidateReply(reply, 'R', reg);
  return p < limit ? p : ValidateReply(reply, 'G', reg);
}

// Client text for a text item: "\r" becomes a carriage return, any other backslash is dropped.
std::string ExpandWrittenText(std::string_view text) {
  std::string out;
  // The output stops at kRequestLimit characters.
  for (std::size_t i = 0; i < text.size() && out.size() < kRequestLimit; ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == 'r') {
      out.push_back('\r');
      ++i;
    }
  }
  return out;
}

// Slot 0 holds the raw bits of a float, which code 10 stores.
float SlotFloat(std::int32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace

int CTagDriverB::RegisterFromRequest(char letter) const {
  const std::size_t pos = request.find(letter);
  // The letter must lie within the first five characters, otherwise register 1 is used.
  return pos < 5 ? RegisterAt(request, pos) : 1;
}

int CTagDriverB::PrepareRead() {
  resetAfter = 0;
  auxStage = 0;
  setupFailure = 0;
  // Text items skip MakeReadForm. Their request becomes the written text only when a write is
  // taken.
  if (responseCode == kTextItem) {
    TakePendingWrite();
    if (writeTaken) request = ExpandWrittenText(takenWriteText);
    return 0;
  }
  MakeReadForm(request);
  TakePendingWrite();
  const bool even = deviceType % 2 == 0;
  switch (responseCode) {
    case 1:
      // In this driver, resets follow writes on even device types.
      if (writeTaken && even) resetAfter = kResetCode;
      StartStage(1, "R0C\r");
      return 1;
    case 2: {
      const std::size_t p = request.size() > 3 ? 3 : 1;
      auto swap = [&](char from, char to) {
        if (p < request.size() && request[p] == from) request[p] = to;
      };
      if (!writeTaken) {
        swap('D', 'E');
      } else if (ParseLeadingDouble(takenWriteText) != 0.0) {
        swap('D', 'E');
        SetValueNumber(1.0);
      } else {
        swap('E', 'D');
        SetValueNumber(0.0);
      }
      return 0;
    }
    case 7:
    case 8:
      if (writeTaken && even) resetAfter = kResetCode;
      // Stage 2 chains to stage 3 and then stage 1, so three set-up requests precede the item's
      // request.
      StartStage(2, "R07\r");
      return 3;
    case 11:
    case 12: qualitySlot = SlotIndex(0); return 0;
    case 13: case 14: case 15: case 16: qualitySlot = SlotIndex(1); return 0;
    case 40:
    case 41:
      if (writeTaken && even) resetAfter = kResetCode;
      return 0;
    default:
      // A bit-field write needs the register's current word in setupValue first.
      if (IsBitFieldCode(responseCode) && writeTaken) {
        StartStage(4, "");
        return 1;
      }
      return 0;
  }
}

int CTagDriverB::BuildWriteData() {
  const int code = responseCode;
  // Only these codes encode write data. Every other code leaves the request unchanged.
  if (code != 1 && code != 7 && code != 8 && code != 40 && code != 41 && !IsBitFieldCode(code)) return 0;
  const double v = ParseLeadingDouble(takenWriteText);
  const std::size_t p = FindWriteLetter(request);
  if (p >= request.size()) return 0;
  const int reg = RegisterAt(request, p);
  std::string data;
  switch (responseCode) {
    case 1: EncodeWord1Wide(v, decimalPoint, data); break;
    case 7:
      // Register 8 uses the set-up flag, decimal point and range. Any other register uses fixed
      // parameters.
      if (reg == 8)
        EncodeWord3Scaled(v, setupFlag, decimalPoint, setupValue, data);
      else
        EncodeWord3Scaled(v, 0, 1, 15, data);
      break;
    case 8:
      if (reg == 9)
        EncodeWord2Scaled(v, setupFlag, decimalPoint, 15, data);
      else
        EncodeWord2Scaled(v, 0, 0, setupValue, data);
      break;
    case 40: EncodeWord3Scaled(v, 0, 1, 15, data); break;
    case 41: EncodeWord2Scaled(v, 0, 0, 15, data); break;
    default: {
      auto word = static_cast<std::uint32_t>(setupValue);
      if (InsertBitField(data, word, FieldWidth(responseCode), SaturateToInt32(v), FieldShift(responseCode), 1) ==
          kBitFieldMisfit) {
        // A value the field cannot take leaves the register as it was.
        word = static_cast<std::uint32_t>(setupValue);
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>(word));
        data = buffer;
      }
      // Keeping the new word lets the next bit-field write build on it without a fresh read.
      setupValue = static_cast<int>(word);
      data += "\r";
      if (deviceType % 2 == 0) resetAfter = kResetCode;
      break;
    }
  }
  // Every encoder failure is a write error: nothing is sent for a value the word cannot carry.
  if (data.empty()) return kWriteTooLarge;
  if (lastRawWordRead && ParseLeadingHex(data) == lastRawWord) return kWriteUnchanged;
  PutWriteData(request, p, data);
  return 0;
}

int CTagDriverB::PrepareWrite() {
  // The text item's request was already built in PrepareRead.
  const int error = writeTaken && responseCode != kTextItem ? BuildWriteData() : 0;
  if (responseCode == 10) resultSlot = SlotIndex(0);
  if (responseCode == 13) resultSlot = SlotIndex(1);
  ToUpperAscii(request);
  return error;
}

int CTagDriverB::PostProcess(int count) {
  if (responseCode == kTextItem) polled = 0;
  // For example, resetAfter 4 gives "Z04\r". Outside 1 to 4, an empty string is passed instead.
  const char reset[] = {'Z', '0', static_cast<char>('0' + resetAfter), '\r', '\0'};
  return PostProcessWithReset(count, resetAfter >= 1 && resetAfter <= 4 ? std::string_view(reset) : "");
}

int CTagDriverB::DeriveValue() {
  switch (responseCode) {
    case 11:
    case 12: {
      const bool peak = responseCode == 11;
      const std::int32_t* reading = SlotValue(0);
      const std::int32_t* quality = SlotQuality(0);
      double current = ValueNumber();
      if (reading != nullptr && quality != nullptr && *quality == kGoodQuality) {
        const double candidate = SlotFloat(*reading);
        if (peak ? candidate > current : candidate < current) current = candidate;
      }
      // Unlike driver A, there are no restart bits: only a write restarts the peak or valley.
      if (writeTaken) current = peak ? -1000000.0 : 1000000.0;
      SetValueNumber(current);
      derivedQuality = quality != nullptr ? static_cast<std::uint16_t>(*quality) : 0;
      writeTaken = 0;
      return 1;
    }
    case 14: case 15: case 16: case 17: {
      const std::int32_t* status = SlotValue(1);
      const std::int32_t* quality = SlotQuality(1);
      // Codes 14 to 17 test bits 0 to 3 of the status that code 13 stores in slot 1.
      const int bit = 1 << (responseCode - 13);
      SetValueNumber(status != nullptr && (*status & bit) != 0 ? 1.0 : 0.0);
      derivedQuality = quality != nullptr ? static_cast<std::uint16_t>(*quality) : 0;
      return 1;
    }
    default: return 0;
  }
}

int CTagDriverB::ParseSetupReply(const std::string& reply) {
  const int stage = auxStage;
  // Stage 1 expects register 12, stage 2 register 7, stage 3 register 5, and the stage 4 pre-read
  // accepts any register.
  const int reg = stage == 1 ? 12 : stage == 2 ? 7 : stage == 3 ? 5 : -1;
  const int p = RegisterOrSecondEcho(reply, reg, 3);
  std::optional<std::uint32_t> data;
  if (p < 3) data = HexReplyData(reply, p + 3);
  const int failure = p >= 3 ? p : (!data ? kErrBadCharacters : 0);
  switch (stage) {
    case 1: {
      if (failure) return EndStage(failure);
      // The decimal point is in bits 4 to 6. A 0 counts as 1, and 5 or more is rejected.
      const int point = static_cast<int>((*data >> 4) & 7);
      if (point >= 5) return EndStage(kErrBadSetup);
      decimalPoint = point == 0 ? 1 : point;
      return EndStage(0);
    }
    // A failed flag or range read ends the set-up instead of moving on: the read would otherwise
    // go on with a parameter never read, and the reply to the next set-up read would be taken
    // for the item's reading.
    case 2:
      if (failure) return EndStage(failure);
      setupFlag = static_cast<int>((*data >> 1) & 1);
      StartStage(3, "R05\r");
      return 0;
    case 3:
      if (failure) return EndStage(failure);
      setupValue = static_cast<int>(*data);
      StartStage(1, "R0C\r");
      return 0;
    default:
      if (failure) return EndStage(failure);
      setupValue = static_cast<int>(*data);
      return EndStage(0);
  }
}

// Decodes a register echo into the field's value. An echo of W or P is accepted and marks the
// write as used. A Z echo is accepted. Any other reply returns P's check number.
int CTagDriverB::ParseBitField(const std::string& reply) {
  const int p = RegisterOrSecondEcho(reply, -1, 3);
  if (p < 3) {
    const auto raw = HexReplyData(reply, p + 3);
    if (!raw) return kErrBadCharacters;
    RememberRawWord(*raw);
    SetReadingUnlessWritePending(ExtractBitField(*raw, FieldWidth(responseCode), FieldShift(responseCode)));
    return 0;
  }
  if (CheckCommandEcho(reply, 'W', -1) < 3) {
    writeTaken = 0;
    return 0;
  }
  const int written = CheckCommandEcho(reply, 'P', -1);
  if (written < 3) {
    writeTaken = 0;
    return 0;
  }
  if (CheckCommandEcho(reply, 'Z', -1) < 3) return 0;
  return written;
}

int CTagDriverB::ParseReply(std::string_view replyText, int length) {
  resultSlot = -1;
  if (setupFailure != 0) return setupFailure;
  const std::string reply = ReplyCopy(replyText, length);
  // Text items bypass every error filter, so any reply becomes the text.
  if (responseCode != kTextItem) {
    int error = 0;
    // Device type 19 skips the no-reading check.
    if (deviceType != 19 && IsNoReading(reply)) error = ErrorReplyNumber(reply);
    if (error == 0) error = DeviceServerMessage(reply);
    if (error != 0) return auxStage != 0 ? EndStage(error) : error;
  }
  if (auxStage != 0) return ParseSetupReply(reply);
  if (IsBitFieldCode(responseCode)) return ParseBitField(reply);
  if (responseCode > kLastBitFieldCode) return kErrOutOfRange;
  if (reply.empty()) return kErrEmptyReply;
  if (reply.find('W') != std::string::npos) return 0;
  // Code 2 is exempt from the Z test, so its reply reaches AcceptCommandEcho.
  if (responseCode != 2 && reply.find('Z') != std::string::npos) return 0;
  if (!SameUnitAddress(request, reply)) return kErrWrongAddress;
  return ParseByCode(reply);
}

int CTagDriverB::ParseByCode(const std::string& reply) {
  auto rawAt = [&](std::size_t start, std::size_t digits, bool remember) {
    return RawWordAt(reply, start, digits, remember);
  };
  constexpr std::size_t kWhole = std::string::npos;
  const bool registerEcho = ValidateReply(reply, 'R', -1) < 3;

  switch (responseCode) {
    case 1: {
      // A reply must echo R or G, otherwise the register is wrong.
      if (CheckCommandEcho(reply, 'R', -1) >= 3 && CheckCommandEcho(reply, 'G', -1) >= 3) return kErrWrongRegister;
      const int p = ValidateReply(reply, 'R', RegisterFromRequest('R'));
      if (p < 3) {
        const auto raw = rawAt(p + 3, kWhole, true);
        if (!raw) return kErrBadCharacters;
        SetReadingUnlessWritePending(DecodeWord1(*raw));
        return 0;
      }
      if (reply.size() == 6 && !IsCommandLetter(reply[2]) &&
          reply.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
        const auto raw = rawAt(0, kWhole, true);
        SetReadingUnlessWritePending(DecodeWithItemPoint(*raw, decimalPoint));
        return 0;
      }
      if (reply[0] == 'Z' || (reply.size() > 2 && reply[2] == 'Z')) return 0;
      return p;
    }
    case 2:
      return AcceptCommandEcho(reply);
    case 3:
    case 5: {
      const int p = ValidateReply(reply, 'U', -1);
      if (p >= 3) return p;
      const auto data = ReplyData(reply, p + 3);
      if (!data) return kErrBadCharacters;
      const int bit = responseCode == 3 ? 1 : 2;
      SetReadingUnlessWritePending((static_cast<unsigned char>(data->front()) & bit) != 0 ? 1.0 : 0.0);
      return 0;
    }
    case 7: case 8: case 40: case 41: {
      if (!registerEcho) return kErrWrongRegister;
      const int own = RegisterAt(reply, reply.find('R'));
      // The register is taken from the reply itself and chooses the parameters as in
      // BuildWriteData. Codes 7 and 40 allow echo results below 3, and 8 and 41 below 5.
      const int p = RegisterOrSecondEcho(reply, own, responseCode == 7 || responseCode == 40 ? 3 : 5);
      if (p >= (responseCode == 7 || responseCode == 40 ? 3 : 5)) return p;
      const auto raw = rawAt(p + 3, kWhole, true);
      if (!raw) return kErrBadCharacters;
      double reading = 0;
      switch (responseCode) {
        case 7:
          reading = own == 8 ? DecodeWord3Scaled(*raw, setupFlag, decimalPoint, setupValue)
                             : DecodeWord3Scaled(*raw, 0, decimalPoint, 15);
          break;
        case 8:
          reading = own == 9 ? DecodeWord2Scaled(*raw, setupFlag, 15, decimalPoint, 0)
                             : DecodeWord2Scaled(*raw, 0, setupValue, decimalPoint, 0);
          break;
        case 40: reading = DecodeWord3Scaled(*raw, 0, 0, 15); break;
        default: reading = DecodeWord2Scaled(*raw, 0, 15, 0, 0); break;
      }
      SetReadingUnlessWritePending(reading);
      return 0;
    }
    case 10: {
      // The echo check looks at the reading's characters too: a bad one is a wrong echo.
      if (ValidateReply(reply, 'X', -1) >= 3) return kErrWrongRegister;
      const int p = ValidateReply(request, 'X', -1);
      if (p >= 4) return p;
      const auto data = ReplyData(reply, p + 2);
      const std::string digits = data ? WithoutBlanks(*data) : std::string();
      if (!StartsWithNumber(digits)) return kErrBadCharacters;
      if (const int check = CheckNumericReading(digits)) return check;
      const double reading = ParseLeadingDouble(digits);
      SetReadingUnlessWritePending(reading);
      // Stores the float bit pattern that DeriveValue reads back with SlotFloat.
      if (std::int32_t* slot = SlotValue(0)) *slot = std::bit_cast<std::int32_t>(static_cast<float>(reading));
      resultSlot = SlotIndex(0);
      return 0;
    }
    case 13: {
      const int p = ValidateReply(request, 'U', 1);
      if (p >= 4) return p;
      const auto data = ReplyData(reply, p + 2);
      if (!data) return kErrBadCharacters;
      int ch = static_cast<unsigned char>(data->front());
      // Characters above 'Z' move down by 6: for example, 'a' (97) becomes 91.
      if (ch > 'Z') ch -= 6;
      // Keeps bits 5 to 15 of slot 1 and ORs in the adjusted character.
      if (std::int32_t* slot = SlotValue(1)) *slot = (*slot & 0xFFE0) | ch;
      SetReadingUnlessWritePending(ch & 1);
      resultSlot = SlotIndex(1);
      return 0;
    }
    case 20: {
      if (!registerEcho) return kErrWrongRegister;
      const int p = ValidateReply(reply, 'R', RegisterFromRequest('R'));
      if (p >= 5) return p;
      const auto raw = rawAt(p + 3, 2, false);
      if (!raw) return kErrBadCharacters;
      SetReadingUnlessWritePending(*raw & 3);
      return 0;
    }
    case kTextItem:
      SetValueText(reply);
      resultSlot = SlotIndex(0);
      return 0;
    case 4: case 6: case 9: case 11: case 12: case 14: case 15: case 16: case 17: return 0;
    default: {
      // Codes 21 to 38 take no reading. Every other remaining code is read as a decimal reading in
      // slot 0.
      if (responseCode >= 21 && responseCode <= 38) return 0;
      resultSlot = SlotIndex(0);
      return ParseDecimalReading(reply, RegisterFromRequest('X'));
    }
  }
}

}  // namespace talvern::server

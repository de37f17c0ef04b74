/*
 * Implements a CTagItem driver that turns an item's response code into request edits, set-up
 * exchanges and reply decoding. PrepareRead clears the per-cycle state, restores the read form and
 * takes a pending write. For some codes it also starts a chain of set-up reads that
 * ParseSetupReply consumes until EndStage. Those reads fill decimalPoint and setupValue, which
 * BuildWriteData uses to encode writes and ParseByCode uses to decode readings. PrepareWrite
 * encodes the taken write into the request. ParseReply filters errors and device messages before
 * dispatching by code. DeriveValue builds peak, valley and status-bit items from values that other
 * items store in shared slots.
 */
#include "server/protocol/tag_driver_a.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "server/protocol/instrument_protocol.h"
#include "server/protocol/number_text.h"
#include "server/protocol/value_codec.h"

namespace talvern::server {

namespace {

// Only a slot whose quality equals this value may move a peak or valley.
constexpr int kGoodQuality = 192;
// Bits in the slot 1 status word. A write to code 32 or 33 sets them, and DeriveValue clears them
// after restarting the peak or valley.
constexpr std::int32_t kPeakRestartBit = 256;
constexpr std::int32_t kValleyRestartBit = 512;
// The starting values are extreme so that the first good reading always replaces them.
constexpr double kPeakStart = -1000000.0;
constexpr double kValleyStart = 1000000.0;

// Produces zero-padded lowercase hex ending in a carriage return. For example, (0x3A, 2) gives
// "3a\r". PrepareWrite later upper-cases the whole request.
std::string HexText(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*x\r", digits, value);
  return buffer;
}

// A fixed-width hex field; an out-of-range value has no text (write error 39, nothing sent).
std::string BoundedHex(long long value, int digits) {
  // For 4 digits the largest value is 0xFFFF (65535), so both -1 and 65536 give empty text.
  const long long max = (1LL << (4 * digits)) - 1;
  if (value < 0 || value > max) return {};
  return HexText(static_cast<unsigned>(value), digits);
}

// The whole part of a scaled write, with a tolerance for binary noise: 1.13 * 100 is
// 112.99999999999999 and stands for 113.
double WholePart(double x) { return std::trunc(x + std::copysign(1e-9 * std::fmax(1.0, std::fabs(x)), x)); }

// Small ValidateReply results are used as offsets into the reply, and larger ones are returned as
// error numbers. Passing -1 accepts an R echo of any register.
bool RegisterEchoBelow(const std::string& reply, int limit) { return ValidateReply(reply, 'R', -1) < limit; }

}  // namespace

// For code 1 the letter must be present and not first. For the other codes it must lie within the
// first five characters. A position of npos fails both tests, and register 1 is then used.
int CTagDriverA::RegisterFromRequest(char letter) const {
  const std::size_t pos = request.find(letter);
  const bool usable = responseCode == 1 ? pos != std::string::npos && pos > 0 : pos < 5;
  return usable ? RegisterAt(request, pos) : 1;
}

// For a request longer than 3 characters the letter sits at index 3, otherwise at index 1. Without
// sameLengthRule, the short position moves to 3 only for requests longer than 5. A non-zero write
// turns D into E and shows 1. A zero write turns E into D and shows 0. A plain read turns D into
// E.
void CTagDriverA::ToggleTwoState(bool sameLengthRule) {
  const std::size_t longP = request.size() > 3 ? 3 : 1;
  const std::size_t shortP = sameLengthRule ? longP : (request.size() > 5 ? 3 : 1);
  auto swap = [&](std::size_t p, char from, char to) {
    if (p < request.size() && request[p] == from) request[p] = to;
  };
  if (writeTaken) {
    if (ParseLeadingDouble(takenWriteText) != 0.0) {
      swap(longP, 'D', 'E');
      SetValueNumber(1.0);
    } else {
      swap(shortP, 'E', 'D');
      SetValueNumber(0.0);
    }
  } else {
    swap(shortP, 'D', 'E');
  }
}

// Returns how many set-up requests the started chain sends when every step succeeds: 1 for R08
// alone, and 2 for R07 followed by R08.
int CTagDriverA::PrepareRead() {
  // Cleared each cycle so that a reset follows only a cycle that took a write.
  resetAfter = 0;
  // A new cycle never continues a set-up exchange that an earlier cycle left unfinished.
  auxStage = 0;
  setupFailure = 0;
  MakeReadForm(request);
  TakePendingWrite();
  const bool odd = deviceType % 2 == 1;
  switch (responseCode) {
    case 1:
      // For code 1, only odd device types ask for a reset after a write.
      if (writeTaken && odd) resetAfter = 1;
      // Device types 5 and above skip the set-up read and use two decimals.
      if (deviceType >= 5) {
        decimalPoint = 2;
        return 0;
      }
      // Stage 1 takes the decimal point from the R08 reply.
      StartStage(1, "R08\r");
      return 1;
    case 2: ToggleTwoState(false); return 0;
    case 4: ToggleTwoState(true); return 0;
    case 7:
      if (deviceType != 1) return 0;
      if (writeTaken) resetAfter = 1;
      // Stage 3 reads the range and then chains to stage 1 itself, so two exchanges precede the
      // item's own request.
      StartStage(3, "R07\r");
      return 2;
    case 8:
      if (deviceType != 1) return 0;
      resetAfter = writeTaken;
      StartStage(1, "R08\r");
      return 1;
    // Code 10 stores its reading in slot 0, which codes 11 and 12 read. Code 13 stores a status in
    // slot 2, which code 14 reads.
    case 10: qualitySlot = SlotIndex(0); return 0;
    case 13:
    case 14: qualitySlot = SlotIndex(2); return 0;
    case 20: case 21: case 22: case 23:
      // The bit writes of codes 20 to 23 change setupValue bits, so the register is pre-read into
      // setupValue only when a write is pending.
      if (!writeTaken) return 0;
      StartStage(4, "");
      if (odd) resetAfter = 1;
      return 1;
    case 24:
      if (writeTaken && odd) resetAfter = 1;
      return 0;
    case 26:
    case 27:
      switch (deviceType) {
        case 0: case 1: case 3: case 4:
          StartStage(3, "R07\r");
          if (writeTaken) resetAfter = 1;
          return 2;
        case 5: case 6:
          decimalPoint = 2;
          // This is the same range value that stage 3 stores when the range field is not 2.
          setupValue = 5;
          if (writeTaken && deviceType == 5) resetAfter = 1;
          return 0;
        default: return 0;
      }
    case 28:
      if (!writeTaken) return 0;
      auxRequest = request;  // re-read first; its reply is parsed as an ordinary reply
      auxStage = 0;
      resetAfter = 1;
      return 1;
    case 36:
      if (deviceType == 1) {
        StartStage(1, "R08\r");
        resetAfter = writeTaken;
        return 1;
      }
      if (deviceType == 5 || deviceType == 6) {
        decimalPoint = 2;
        if (writeTaken && deviceType == 5) resetAfter = 1;
      }
      return 0;
    default: return 0;
  }
}

int CTagDriverA::BuildWriteData() {
  const double v = ParseLeadingDouble(takenWriteText);
  const std::int32_t n = ParseLeadingInt(takenWriteText);
  // A value at or below -10000 produces no data and no error.
  if (v <= -10000) return 0;
  const std::size_t p = FindWriteLetter(request);
  // This test also catches npos when the request has no write letter.
  if (p >= request.size()) return 0;

  std::string data;
  bool decimalData = false;
  const bool typeTwoOrSix = deviceType == 2 || deviceType == 6;
  switch (responseCode) {
    case 1:
      if (EncodeWord1(v, decimalPoint, data) != 0) return kWriteTooLarge;
      break;
    case 7:
      if (deviceType == 3)
        EncodeWord3Clipped(v, setupValue, decimalPoint, 0, data);
      else
        EncodeWord3Range(v, setupValue, decimalPoint, deviceType == 2 ? 0 : 1, data);
      if (data.empty()) return kWriteTooLarge;
      break;
    case 8:
      if (deviceType == 3)
        EncodeWord2(v, data);
      else
        EncodeWord2Point(v, decimalPoint, deviceType == 2 ? 0 : 1, data);
      if (data.empty()) return kWriteTooLarge;
      break;
    case 9: {
      // Sent as decimal text of at least two digits: 7 gives "07\r" and 200 gives "200\r".
      // decimalData makes the unchanged check parse it as decimal.
      const int clipped = std::clamp<std::int32_t>(n, 0, 255);
      data = (clipped < 10 ? "0" : "") + std::to_string(clipped) + "\r";
      decimalData = true;
      break;
    }
    case 20:
      if (n < 0 || n > 3) return kWriteNotAllowed;
      // Replaces bits 4 and 5. For example, setupValue 0x13 with n = 2 gives 0x23, which is sent
      // as "23\r".
      setupValue = (setupValue & 0xCF) | (n << 4);
      data = HexText(setupValue, 2);
      break;
    case 21: case 22: case 23: {
      // Codes 21, 22 and 23 set bits 2, 3 and 4, the same bits ParseByCode reads back.
      const int bit = 1 << (responseCode - 19);
      setupValue = n != 0 ? (setupValue & 0xFF) | bit : setupValue & 0xFF & ~bit;
      data = HexText(setupValue, 2);
      break;
    }
    case 24: {
      const double a = std::fabs(v);
      // The sign is dropped. For example, 1.5 h gives hours 1 and minutes 30, so 130 is sent as
      // the hex word "0082\r", which ParseByCode turns back into 1.5.
      const int hours = static_cast<int>(std::fmin(std::trunc(a), 99.0));
      // Minutes rounded up, but a fraction like 0.1 h is 6 minutes, not 7 through rounding noise.
      const double minutes = std::ceil((a - std::trunc(a)) * 60.0 - 1e-9);
      data = HexText(hours * 100 + static_cast<int>(std::clamp(minutes, 0.0, 59.0)), 4);
      break;
    }
    case 26:
      EncodeWord3Range(v, setupValue, decimalPoint, typeTwoOrSix ? 2 : 3, data);
      if (data.empty()) return kWriteTooLarge;
      break;
    case 27:
      EncodeWord2Point(v, decimalPoint, typeTwoOrSix ? 2 : 3, data);
      if (data.empty()) return kWriteTooLarge;
      break;
    case 28:
      if (n < 1 || n > 6) return kWriteNotAllowed;
      // Only values 1 to 6 are accepted, and they go into the low three bits.
      setupValue = (setupValue & 0xF8) | n;
      data = HexText(setupValue, 2);
      break;
    case 29: case 30: case 31:
      // Codes 29, 30 and 31 use 2, 4 and 6 hex digits, so their largest values are 0xFF, 0xFFFF
      // and 0xFFFFFF.
      data = BoundedHex(n, 2 * (responseCode - 28));
      if (data.empty()) return kWriteTooLarge;
      setupValue = n;
      break;
    case 32:
    case 33:
      // No data is built here, so nothing is written. The write only raises the restart bit that
      // DeriveValue of code 11 or 12 acts on.
      if (std::int32_t* status = SlotValue(1)) *status |= responseCode == 32 ? kPeakRestartBit : kValleyRestartBit;
      break;
    case 35:
      resultSlot = SlotIndex(0);
      // Tenths: 12.3 gives 123, sent as "007b\r". ParseByCode divides by 10 again.
      data = BoundedHex(SaturateToInt32(WholePart(v * 10)), 4);
      if (data.empty()) return kWriteTooLarge;
      break;
    case 36: {
      // With decimalPoint 2, d is 10, so 12.34 gives 123. Values at or below 0, or at 9999 and
      // above, send 9999 as "270f\r".
      const double d = std::pow(10.0, decimalPoint - 1);
      data = v > 0 && v < 9999 && v < 9999 * d ? BoundedHex(SaturateToInt32(WholePart(v * d)), 4) : HexText(9999, 4);
      if (data.empty()) return kWriteTooLarge;
      break;
    }
    case 37:
      resultSlot = SlotIndex(0);
      data = BoundedHex(n, 4);
      if (data.empty()) return kWriteTooLarge;
      break;
    case 38:
      resultSlot = SlotIndex(0);
      data = BoundedHex(n, 2);
      if (data.empty()) return kWriteTooLarge;
      break;
    default: break;
  }
  if (data.empty()) return 0;
  // Unchanged only against a word this item really read, compared in the base the field uses.
  const std::uint32_t word = decimalData ? static_cast<std::uint32_t>(ParseLeadingInt(data)) : ParseLeadingHex(data);
  // Rejects a write whose word equals the last raw word remembered for this item.
  if (lastRawWordRead && word == lastRawWord) return kWriteUnchanged;
  PutWriteData(request, p, data);
  return 0;
}

int CTagDriverA::PrepareWrite() {
  const int error = writeTaken ? BuildWriteData() : 0;
  if (responseCode == 10) resultSlot = SlotIndex(0);
  if (responseCode == 13) resultSlot = SlotIndex(1);
  // Upper-casing after encoding turns HexText's lowercase digits into uppercase.
  ToUpperAscii(request);
  return error;
}

// Unlike driver B, the reset text here is always "Z02\r".
int CTagDriverA::PostProcess(int count) { return PostProcessWithReset(count, "Z02\r"); }

// Returns 1 when the item's value comes from shared slots rather than from a reply.
int CTagDriverA::DeriveValue() {
  switch (responseCode) {
    case 11:
    case 12: {
      const bool peak = responseCode == 11;
      const std::int32_t* reading = SlotValue(0);
      const std::int32_t* quality = SlotQuality(0);
      std::int32_t* status = SlotValue(1);
      double current = ValueNumber();
      if (reading != nullptr && quality != nullptr && *quality == kGoodQuality) {
        // Slot 0 holds code 10's reading in thousandths, so 12345 becomes 12.345.
        const double candidate = *reading * 0.001;
        if (peak ? candidate > current : candidate < current) current = candidate;
      }
      // A write to a peak or valley item restarts it from the extreme start value.
      if (writeTaken) current = peak ? kPeakStart : kValleyStart;
      const std::int32_t restart = peak ? kPeakRestartBit : kValleyRestartBit;
      if (status != nullptr && (*status & restart) != 0) {
        current = peak ? kPeakStart : kValleyStart;
        *status &= ~restart;
      }
      SetValueNumber(current);
      derivedQuality = quality != nullptr ? static_cast<std::uint16_t>(*quality) : 0;
      // Clearing writeTaken here marks the write as used, because no request carries it.
      writeTaken = 0;
      return 1;
    }
    case 14: {
      const std::int32_t* status = SlotValue(2);
      const std::int32_t* quality = SlotQuality(2);
      // Bit 1 of the status character that code 13 stores in slot 2.
      SetValueNumber(status != nullptr && (*status & 2) != 0 ? 1.0 : 0.0);
      derivedQuality = quality != nullptr ? static_cast<std::uint16_t>(*quality) : 0;
      return 1;
    }
    default: return 0;
  }
}

int CTagDriverA::ParseSetupReply(const std::string& reply) {
  switch (auxStage) {
    case 1: {
      const int p = ValidateReply(reply, 'R', 8);
      if (p >= 3) return EndStage(p);
      const auto data = HexReplyData(reply, p + 3);
      if (!data) return EndStage(kErrBadCharacters);
      // The decimal point sits in the low three bits, and only 1 to 4 are accepted.
      const int point = static_cast<int>(*data & 7);
      if (point < 1 || point > 4) return EndStage(kErrBadSetup);
      decimalPoint = point;
      return EndStage(0);
    }
    case 3: {
      // A failed range read ends the set-up rather than going on to the decimal point: the
      // write would otherwise go out with a range never read.
      const int p = ValidateReply(reply, 'R', 7);
      if (p >= 3) return EndStage(p);
      const auto data = HexReplyData(reply, p + 3);
      if (!data) return EndStage(kErrBadCharacters);
      // When the low two bits equal 2, the range is taken from bits 2 and 3: 0x0E gives 3. Any
      // other pattern gives 5.
      setupValue = (*data & 3) == 2 ? static_cast<int>((*data >> 2) & 3) : 5;
      // The chain continues to the decimal point, so 0 is returned without EndStage.
      StartStage(1, "R08\r");
      return 0;
    }
    default: {  // 4: register pre-read before a bit write
      const std::size_t r = auxRequest.find('R');
      // The pre-read's expected register is taken from auxRequest; without an R there, -1 is
      // passed as the register.
      const int reg = r == std::string::npos ? -1 : RegisterAt(auxRequest, r);
      const int p = ValidateReply(reply, 'R', reg);
      if (p >= 3) return EndStage(p);
      const auto data = HexReplyData(reply, p + 3);
      if (!data) return EndStage(kErrBadCharacters);
      setupValue = static_cast<int>(*data);
      return EndStage(0);
    }
  }
}

int CTagDriverA::ParseReply(std::string_view replyText, int length) {
  resultSlot = -1;
  // A set-up failure recorded earlier in the cycle takes the place of any reply.
  if (setupFailure != 0) return setupFailure;
  const std::string reply = ReplyCopy(replyText, length);
  // An error reply during set-up also ends the stage, so the chain is not left open.
  if (IsNoReading(reply)) return auxStage != 0 ? EndStage(ErrorReplyNumber(reply)) : ErrorReplyNumber(reply);
  if (const int message = DeviceServerMessage(reply)) return auxStage != 0 ? EndStage(message) : message;
  if (auxStage != 0) return ParseSetupReply(reply);
  if (responseCode > 70) return kErrOutOfRange;
  if (reply.empty()) return kErrEmptyReply;
  // A reply containing W or Z is accepted with no reading.
  if (reply.find('W') != std::string::npos || reply.find('Z') != std::string::npos) return 0;
  // Requests containing "SR" skip the unit address comparison.
  if (request.find("SR") == std::string::npos && !SameUnitAddress(request, reply)) return kErrWrongAddress;
  return ParseByCode(reply);
}

int CTagDriverA::ParseByCode(const std::string& reply) {
  const bool typeTwoOrSix = deviceType == 2 || deviceType == 6;
  auto rawAt = [&](std::size_t start, std::size_t digits, bool remember) {
    return RawWordAt(reply, start, digits, remember);
  };
  constexpr std::size_t kWhole = std::string::npos;

  switch (responseCode) {
    case 1: {
      if (!RegisterEchoBelow(reply, 3)) return kErrWrongRegister;
      const int p = ValidateReply(reply, 'R', RegisterFromRequest('R'));
      if (p < 3) {
        const auto raw = rawAt(p + 3, kWhole, true);
        if (!raw) return kErrBadCharacters;
        SetReadingUnlessWritePending(DecodeWithItemPoint(*raw, decimalPoint));
        return 0;
      }
      // Fallback: a bare reply of exactly six uppercase hex characters, whose third character is
      // not a command letter, is taken whole as the raw word.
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
    case 4:
      return AcceptCommandEcho(reply);
    case 3:
    case 5: {
      const int p = ValidateReply(reply, 'U', 1);
      if (p >= 3) return p;
      const auto data = ReplyData(reply, p + 3);
      if (!data) return kErrBadCharacters;
      const int bit = responseCode == 3 ? 1 : 2;
      SetReadingUnlessWritePending((static_cast<unsigned char>(data->front()) & bit) != 0 ? 1.0 : 0.0);
      return 0;
    }
    case 6: {
      const int p = ValidateReply(reply, 'U', 3);
      if (p >= 3) return p;
      const auto data = ReplyData(reply, p + 3);
      if (!data) return kErrBadCharacters;
      SetReadingUnlessWritePending(ParseLeadingDouble(*data));
      return 0;
    }
    case 7:
    case 8: {
      if (!RegisterEchoBelow(reply, 3)) return kErrWrongRegister;
      // Code 7 expects register 5 on type 3 and 0x14 otherwise. Code 8 expects 6 on type 3 and 3
      // otherwise. A G echo is tried when the R echo fails.
      const int reg = responseCode == 7 ? (deviceType == 3 ? 5 : 0x14) : (deviceType == 3 ? 6 : 3);
      const int limit = responseCode == 7 ? 3 : 5;
      int p = ValidateReply(reply, 'R', reg);
      if (p >= limit) p = ValidateReply(reply, 'G', reg);
      if (p >= limit) return p;
      const auto raw = rawAt(p + 3, kWhole, true);
      if (!raw) return kErrBadCharacters;
      if (responseCode == 7)
        SetReadingUnlessWritePending(
            DecodeWord3Range(*raw, setupValue, decimalPoint, deviceType == 2 || deviceType == 3 ? 0 : 1));
      else
        SetReadingUnlessWritePending(DecodeWord2(*raw, decimalPoint, deviceType == 2 ? 0 : 1));
      return 0;
    }
    case 9: {
      int p = ValidateReply(reply, 'R', RegisterFromRequest('R'));
      if (p >= 5) p = ValidateReply(reply, 'U', RegisterFromRequest('U'));
      if (p >= 5) return p;
      const auto data = ReplyData(reply, p + 3);
      if (!data || data->front() < '0' || data->front() > '9') return kErrBadCharacters;
      // Only the first two characters count. Remembering the number lets the decimal comparison in
      // BuildWriteData's code 9 detect an unchanged write.
      const std::int32_t number = ParseLeadingInt(data->substr(0, 2));
      RememberRawWord(static_cast<std::uint32_t>(number));
      SetReadingUnlessWritePending(number);
      return 0;
    }
    case 10: {
      // The echo check looks at the reading's characters too: a bad one is a wrong echo.
      const std::size_t x = reply.find('X');
      const int reg = x == std::string::npos ? 0 : RegisterAt(reply, x);
      // The reply must echo X with register 1, 2 or 3.
      if (ValidateReply(reply, 'X', -1) >= 3 || reg < 1 || reg > 3) return kErrWrongRegister;
      const int p = ValidateReply(request, 'X', 1);
      if (p >= 4) return p;
      const auto data = ReplyData(reply, p + 2);
      const std::string digits = data ? WithoutBlanks(*data) : std::string();
      if (!StartsWithNumber(digits)) return kErrBadCharacters;
      if (const int check = CheckNumericReading(digits)) return check;
      const double reading = ParseLeadingDouble(digits);
      SetReadingUnlessWritePending(reading);
      // Stored in thousandths for DeriveValue: 12.3456 becomes 12345.
      if (std::int32_t* slot = SlotValue(0)) *slot = SaturateToInt32(reading * 1000);
      resultSlot = SlotIndex(0);
      return 0;
    }
    case 13: {
      const int p = ValidateReply(request, 'U', 1);
      if (p >= 4) return p;
      const auto data = ReplyData(reply, p + 2);
      if (!data) return kErrBadCharacters;
      const auto ch = static_cast<unsigned char>(data->front());
      // Keeps bits 4 to 15 of slot 2 and ORs in the whole status character. Bit 0 of the character
      // is this item's reading.
      if (std::int32_t* slot = SlotValue(2)) *slot = (*slot & 0xFFF0) | ch;
      SetReadingUnlessWritePending(ch & 1);
      resultSlot = SlotIndex(2);
      return 0;
    }
    case 20: case 21: case 22: case 23: case 24: {
      if (!RegisterEchoBelow(reply, 3)) return kErrWrongRegister;
      // Codes 22 and 23 always expect register 13.
      const int reg = responseCode == 22 || responseCode == 23 ? 13 : RegisterFromRequest('R');
      const int p = ValidateReply(reply, 'R', reg);
      if (p >= 5) return p;
      const auto raw = rawAt(p + 3, responseCode == 24 ? 4 : 2, false);
      if (!raw) return kErrBadCharacters;
      double reading = 0;
      switch (responseCode) {
        case 20: reading = (*raw >> 4) & 3; break;
        case 21: reading = (*raw >> 2) & 1; break;
        case 22: reading = (*raw >> 3) & 1; break;
        case 23: reading = (*raw >> 4) & 1; break;
        default: {
          // For example, raw 130 gives 1 hour plus 30/60, which is 1.5.
          const std::uint32_t hours = *raw / 100;
          reading = hours + (*raw - 100.0 * hours) / 60.0;
        }
      }
      SetReadingUnlessWritePending(reading);
      return 0;
    }
    case 25: {
      const int p = CheckCommandEcho(reply, 'U', 4);
      if (p >= 5) return p;
      const std::string_view data = ReplyData(reply, p + 3).value_or(std::string_view()).substr(0, 3);
      double kind = 1.0;
      // Each known three-letter type maps to a number. Any other text gives 1.
      if (data == "STR") kind = 2.0;
      if (data == "PRC") kind = 3.0;
      if (data == "RHT") kind = 4.0;
      if (data == "IR2") kind = 5.0;
      SetReadingUnlessWritePending(kind);
      return 0;
    }
    case 26:
    case 27: {
      if (!RegisterEchoBelow(reply, 3)) return kErrWrongRegister;
      const int p = ValidateReply(reply, 'R', responseCode == 26 ? 15 : 4);
      if (p >= 3) return p;
      const auto raw = rawAt(p + 3, kWhole, true);
      if (!raw) return kErrBadCharacters;
      // Mode 2 is used for device types 2 and 6, and mode 3 for the rest, as in BuildWriteData.
      const int mode = typeTwoOrSix ? 2 : 3;
      SetReadingUnlessWritePending(responseCode == 26 ? DecodeWord3Range(*raw, setupValue, decimalPoint, mode)
                                                      : DecodeWord2(*raw, decimalPoint, mode));
      return 0;
    }
    case 29: case 30: case 31: case 34: case 35: case 36: case 37: case 38: {
      int p = ValidateReply(request, responseCode == 34 ? 'U' : 'R', -1);
      if (p >= 5 && responseCode != 34) p = ValidateReply(request, 'G', -1);
      // A reply without an R or G echo ends with 0 and no new reading. Code 34 reads a U echo and
      // does not remember its raw word.
      if (p >= 5) return 0;
      const auto raw = rawAt(p + 2, kWhole, responseCode != 34);
      if (!raw) return kErrBadCharacters;
      double reading = *raw;
      if (responseCode == 35) reading = *raw / 10.0;
      // This is the same divisor as the code 36 write: with decimalPoint 2, raw 123 gives 12.3.
      if (responseCode == 36) reading = *raw / std::fmax(1.0, std::trunc(std::pow(10.0, decimalPoint - 1)));
      SetReadingUnlessWritePending(reading);
      return 0;
    }
    // These codes take no reading from the reply: 11, 12 and 14 are derived, and 28, 32 and 33
    // only write.
    case 11: case 12: case 14: case 28: case 32: case 33: return 0;
    default: {
      return ParseDecimalReading(reply, RegisterFromRequest('X'));
    }
  }
}

}  // namespace talvern::server

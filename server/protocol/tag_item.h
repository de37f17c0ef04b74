#pragma once
// One configured instrument value: its definition, the value published to clients, the hand-over
// of a client write to the polling thread, and the buffers a protocol driver works in. The four
// drivers derive from it and differ only in the five virtual operations the polling loops call.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/variant.h"

namespace talvern::server {

using platform::HRESULT;
using platform::VARIANT;

inline constexpr int kSlotCount = 1000;
// Every device block holds at least baseSlot to baseSlot + 2, the slots drivers A and B use.
inline constexpr int kDefaultSlotBlock = 3;
inline constexpr std::int32_t kLimitNotSet = 2'000'000'000;
inline constexpr std::size_t kRequestLimit = 99;       // request buffer of 100 bytes
inline constexpr std::size_t kWriteTextLimit = 255;    // client text write buffer of 256 bytes
inline constexpr std::size_t kReplyCopyLimit = 30;     // drivers look at no more than this of a reply

// The slot tables a communication device shares among its items. The comm device owns one (or
// derives from it); each item's `commDevice` points at it. Only the device's polling thread uses it.
struct SlotStore {
  std::array<std::int32_t, kSlotCount> slotValues{};
  std::array<std::int32_t, kSlotCount> slotQualities{};
};

class CTagItem {
 public:
  CTagItem();
  virtual ~CTagItem();
  CTagItem(const CTagItem&) = delete;
  CTagItem& operator=(const CTagItem&) = delete;

  // The five operations of one polling cycle; in the base class they do nothing.
  virtual int PrepareRead();                                // repeat count
  virtual int PrepareWrite();                               // write error number
  virtual int PostProcess(int count);                       // new repeat count
  virtual int ParseReply(std::string_view reply, int length);  // device error number
  virtual int DeriveValue();                                // 1: value made from the slots

  // Template handling of the loader. A failed VARIANT conversion/copy is returned, nothing thrown.
  HRESULT ResetTagItem();
  HRESULT CopyTagItem(const CTagItem& from, int keepPendingWrite);

  // Writes the quality into the slot qualities at `resultSlot` and `qualitySlot` (valid ones only).
  void StoreSlotQuality(int quality);

  // Client write hand-over (kit thread). writeBuffer: "%10.3f" of the number for numeric items, the
  // first 255 bytes of the text for text items (response code 50). The value takes the written value
  // converted to its own type; failing that, a numeric item the number as a double, a text item the
  // written value unchanged. Buffer, value and the pending flag change together under the item's lock.
  HRESULT SubmitClientWrite(const VARIANT& written);

  // Snapshots of the write-shared fields, for the loops and the kit callbacks.
  VARIANT Value() const;
  double ValueNumber() const;
  void SetValue(const VARIANT& newValue);
  // A number into the value: VT_R8 and VT_DATE keep their type, anything else becomes VT_R8.
  void SetValueNumber(double number);
  bool WritePending() const;
  std::string WriteBuffer() const;

  // Definition and driver state, in the order of the item record.
  int responseCode = 0;
  std::string request;
  int suspended = 0;
  int deviceType = 0;
  std::uintptr_t tagHandle = 0;
  std::string name;  // the full OPC item name, whatever its length
  int writable = 0;
  int readable = 0;
  int flagM = 0;
  int writeTaken = 0;
  int auxStage = 0;
  std::string auxRequest;
  int setupFlag = 0;
  int setupValue = 0;
  int decimalPoint = 0;
  int resetAfter = 0;
  std::atomic<int> polled{0};  // also cleared by the unknown-item callback on a kit thread
  SlotStore* commDevice = nullptr;
  int baseSlot = 0;
  int slotBlock = 0;  // slots of the item's device block from baseSlot; 0: not known
  std::int32_t highLimit = kLimitNotSet;
  std::int32_t lowLimit = kLimitNotSet;
  int highSeverity = 0;
  int lowSeverity = 0;
  std::int32_t badValue = kLimitNotSet;
  int resultSlot = 0;
  int qualitySlot = -1;
  std::uint32_t lastRawWord = 0;
  bool lastRawWordRead = false;  // lastRawWord holds a word really read from this item's instrument
  std::string writeEquation = "0";
  std::string readEquation = "0";
  std::string equationPart3 = "0";
  std::uint16_t derivedQuality = 0;

 protected:
  // Takes over a pending client write: writeTaken = 1, pending cleared, polled = 0, and the written
  // text kept in takenWriteText for the passes of this write. Without one writeTaken = 0.
  void TakePendingWrite();
  // Stores a reading unless a client write is pending (checked and stored under one lock).
  void SetReadingUnlessWritePending(double number);
  void SetValueText(std::string text);
  void RememberRawWord(std::uint32_t word);
  // The hex word of a reply from `start` (its first `digits` only, when given); kept as the word
  // this item has read when `remember` is set. None when no hex digit stands there.
  // The echo of a two-state or reset command (D, E or Z): 0 and the write done, else wrong register.
  int AcceptCommandEcho(std::string_view reply);
  // A decimal reading after the echo of X and the expected register, or a bare number from a
  // single-point line: 0 and the value stored, else the error number.
  int ParseDecimalReading(std::string_view reply, int expectedRegister);
  std::optional<std::uint32_t> RawWordAt(std::string_view reply, std::size_t start,
                                         std::size_t digits, bool remember);

  // Shared slots of the item's device, by offset from baseSlot; null when outside 0..999.
  std::int32_t* SlotValue(int offset);
  std::int32_t* SlotQuality(int offset);

  // Slot number at baseSlot + offset, or -1 when the device block is not usable there.
  int SlotIndex(int offset) const;
  // Starts a set-up exchange: the auxiliary request is the prefix + `setupRead`, or the read request.
  void StartStage(int stage, std::string_view setupRead);
  // Ends a set-up exchange. A failed one stays failed until the next PrepareRead: ParseReply
  // returns its number for every further reply of the cycle (the loop's retries send the same
  // set-up read again, whose reply is no reading), and PostProcess stops the repetition, so no
  // write goes out with stale parameters.
  int EndStage(int error);
  // Count handling shared by the register drivers, with the reset command `resetCommand`.
  int PostProcessWithReset(int count, std::string_view resetCommand);
  // The reply as the drivers look at it: at most 30 characters, cut at a NUL.
  static std::string ReplyCopy(std::string_view reply, int length);

  std::string takenWriteText;  // writeBuffer as it was when the write was taken (polling thread)
  int setupFailure = 0;        // device error of this cycle's failed set-up exchange, 0 none

 private:
  static void SetNumberLocked(VARIANT& target, double number);

  mutable std::mutex writeMutex;  // guards value, writeBuffer, writePending
  VARIANT value;
  std::string writeBuffer;
  bool writePending = false;
};

}  // namespace talvern::server

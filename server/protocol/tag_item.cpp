/*
 * Implements the base instrument item that the loader resets and copies as templates, and that
 * protocol drivers extend. A client write reaches the polling thread through `value`,
 * `writeBuffer` and `writePending`, always changed together under `writeMutex`.
 * `SubmitClientWrite` sets the pending flag on a kit thread, and `TakePendingWrite` later takes it
 * over on the polling thread. Readings stored with `SetReadingUnlessWritePending` never overwrite
 * a write still waiting. The remaining helpers reach the device's shared slots by offset from
 * `baseSlot`, check replies for register drivers, and run set-up exchanges (`StartStage`,
 * `EndStage`), whose failure `PostProcessWithReset` then honours.
 */
#include "server/protocol/tag_item.h"

#include "server/protocol/instrument_protocol.h"
#include "server/protocol/number_text.h"

namespace talvern::server {

using namespace platform;

CTagItem::CTagItem() = default;

CTagItem::~CTagItem() { VariantClear(&value); }

int CTagItem::PrepareRead() { return 0; }
int CTagItem::PrepareWrite() { return 0; }
int CTagItem::PostProcess(int) { return 0; }
int CTagItem::ParseReply(std::string_view, int) { return 0; }
int CTagItem::DeriveValue() { return 0; }

HRESULT CTagItem::ResetTagItem() {
  // The value is made a number before anything else is reset, so a refused reset changes nothing.
  {
    std::lock_guard lock(writeMutex);
    if (value.vt != VT_R8) {
      const HRESULT hr = VariantChangeType(&value, &value, 0, VT_R8);
      if (FAILED(hr)) return hr;
    }
    value.dblVal = 0.0;
    writeBuffer.clear();
    writePending = false;
  }
  responseCode = 0;
  suspended = 0;
  deviceType = 0;
  name.clear();
  writable = readable = flagM = 0;
  writeTaken = 0;
  setupFlag = setupValue = decimalPoint = 1;
  resetAfter = 0;
  polled = 0;
  highLimit = lowLimit = badValue = kLimitNotSet;
  writeEquation = readEquation = equationPart3 = "0";
  return S_OK;
}

HRESULT CTagItem::CopyTagItem(const CTagItem& from, int keepPendingWrite) {
  // Copying an item onto itself would lock the same mutex twice in the `scoped_lock` below, so it
  // returns first.
  if (&from == this) return S_OK;
  {
    // `scoped_lock` takes both items' locks with deadlock avoidance, so two opposite copies
    // running at once cannot block each other.
    std::scoped_lock lock(writeMutex, from.writeMutex);
    VARIANT copy;
    // The copy goes into a temporary first, so a failed `VariantCopy` leaves this item's value,
    // buffer and flag untouched.
    const HRESULT hr = VariantCopy(&copy, &from.value);
    if (FAILED(hr)) return hr;
    value = std::move(copy);
    writeBuffer = from.writeBuffer;
    // A nonzero `keepPendingWrite` keeps this item's own pending flag while still taking the
    // source's buffer.
    if (keepPendingWrite == 0) writePending = from.writePending;
  }
  // `resultSlot`, `qualitySlot`, `auxRequest`, `takenWriteText`, `setupFailure` and the raw-word
  // fields are not copied and keep this item's values.
  responseCode = from.responseCode;
  request = from.request;
  suspended = from.suspended;
  deviceType = from.deviceType;
  tagHandle = from.tagHandle;
  name = from.name;
  writable = from.writable;
  readable = from.readable;
  flagM = from.flagM;
  writeTaken = from.writeTaken;
  setupFlag = from.setupFlag;
  setupValue = from.setupValue;
  decimalPoint = from.decimalPoint;
  polled = from.polled.load();
  commDevice = from.commDevice;
  baseSlot = from.baseSlot;
  slotBlock = from.slotBlock;
  highLimit = from.highLimit;
  lowLimit = from.lowLimit;
  highSeverity = from.highSeverity;
  lowSeverity = from.lowSeverity;
  badValue = from.badValue;
  auxStage = from.auxStage;
  resetAfter = from.resetAfter;
  writeEquation = from.writeEquation;
  readEquation = from.readEquation;
  equationPart3 = from.equationPart3;
  return S_OK;
}

void CTagItem::StoreSlotQuality(int quality) {
  if (commDevice == nullptr) return;
  // Each slot is checked on its own, so the default `qualitySlot` of -1 is skipped while
  // `resultSlot` 0 is written.
  for (int slot : {resultSlot, qualitySlot})
    if (slot >= 0 && slot < kSlotCount) commDevice->slotQualities[slot] = quality;
}

HRESULT CTagItem::SubmitClientWrite(const VARIANT& written) {
  std::string text;
  double number = 0.0;
  // Both conversions happen before the lock is taken, so a refused conversion returns with nothing
  // changed. For example, 12.5 becomes "    12.500" under the header's "%10.3f".
  if (responseCode == 50) {
    VARIANT converted;
    const HRESULT hr = VariantChangeType(&converted, &written, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    text = converted.bstrVal.substr(0, kWriteTextLimit);
  } else {
    VARIANT converted;
    const HRESULT hr = VariantChangeType(&converted, &written, 0, VT_R8);
    if (FAILED(hr)) return hr;
    number = converted.dblVal;
    text = FormatFixed(number, 10, 3);
  }
  std::lock_guard lock(writeMutex);
  // The value keeps its type. Where that type cannot hold the write (or there is none yet) a text
  // item takes the written value as it is, a numeric item the number.
  VARIANT stored;
  if (value.vt == VT_EMPTY || value.vt == VT_NULL || FAILED(VariantChangeType(&stored, &written, 0, value.vt))) {
    if (responseCode == 50) stored = written;
    else stored = MakeDouble(number);
  }
  writeBuffer = std::move(text);
  value = std::move(stored);
  writePending = true;
  return S_OK;
}

VARIANT CTagItem::Value() const {
  std::lock_guard lock(writeMutex);
  return value;
}

double CTagItem::ValueNumber() const {
  std::lock_guard lock(writeMutex);
  // A `VT_DATE` value is read from `dblVal` directly. Any other type that cannot convert reads as
  // 0.0.
  if (value.vt == VT_R8 || value.vt == VT_DATE) return value.dblVal;
  VARIANT converted;
  return SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_R8)) ? converted.dblVal : 0.0;
}

void CTagItem::SetValue(const VARIANT& newValue) {
  std::lock_guard lock(writeMutex);
  value = newValue;
}

void CTagItem::SetValueNumber(double number) {
  std::lock_guard lock(writeMutex);
  SetNumberLocked(value, number);
}

bool CTagItem::WritePending() const {
  std::lock_guard lock(writeMutex);
  return writePending;
}

std::string CTagItem::WriteBuffer() const {
  std::lock_guard lock(writeMutex);
  return writeBuffer;
}

// The buffer is copied into `takenWriteText` under the lock, so a client write submitted during
// this write's passes cannot change the text being sent.
void CTagItem::TakePendingWrite() {
  std::lock_guard lock(writeMutex);
  if (writePending) {
    writeTaken = 1;
    writePending = false;
    polled = 0;
    takenWriteText = writeBuffer;
  } else {
    writeTaken = 0;
  }
}

void CTagItem::SetReadingUnlessWritePending(double number) {
  // Checking the flag and storing under one lock keeps a write submitted between the two steps
  // from being overwritten by a reading.
  std::lock_guard lock(writeMutex);
  if (!writePending) SetNumberLocked(value, number);
}

void CTagItem::SetValueText(std::string text) {
  std::lock_guard lock(writeMutex);
  value.vt = VT_BSTR;
  value.bstrVal = std::move(text);
}

void CTagItem::RememberRawWord(std::uint32_t word) {
  lastRawWord = word;
  lastRawWordRead = true;
}

int CTagItem::AcceptCommandEcho(std::string_view reply) {
  // The first of D, E or Z whose echo checks below 3 counts as the write done and clears
  // `writeTaken`.
  for (char letter : {'D', 'E', 'Z'}) {
    if (CheckCommandEcho(reply, letter, -1) < 3) {
      writeTaken = 0;
      return 0;
    }
  }
  return kErrWrongRegister;
}

int CTagItem::ParseDecimalReading(std::string_view reply, int expectedRegister) {
  auto store = [this](const std::string& digits) {
    if (!StartsWithNumber(digits)) return kErrBadCharacters;
    SetReadingUnlessWritePending(ParseLeadingDouble(digits));
    return 0;
  };
  // Below 3 means the X echo of the expected register was found, and its data starts three
  // characters past `p`. A missing data part gives an empty string to the number check.
  const int p = ValidateReply(reply, 'X', expectedRegister);
  if (p < 3) {
    const auto data = ReplyData(reply, p + 3);
    return store(data ? WithoutBlanks(*data) : std::string());
  }
  // Without that echo, the request's own S check decides: 5 or more is returned as the error. A
  // reply containing "Terminal" succeeds without storing anything, and any other reply is read as
  // a bare number.
  const int s = ValidateReply(request, 'S', -1);
  if (s >= 5) return s;
  if (reply.find("Terminal") != std::string::npos) return 0;
  return store(WithoutBlanks(reply));
}

std::optional<std::uint32_t> CTagItem::RawWordAt(std::string_view reply, std::size_t start,
                                                 std::size_t digits, bool remember) {
  const auto data = ReplyData(reply, start);
  // Nothing is returned, or remembered, when the reply has no data at `start` or that data does
  // not begin with a hex digit.
  if (!data || !IsHexDigit(data->front())) return std::nullopt;
  const std::uint32_t raw = ParseLeadingHex(data->substr(0, digits));
  if (remember) RememberRawWord(raw);
  return raw;
}

std::int32_t* CTagItem::SlotValue(int offset) {
  const int slot = baseSlot + offset;
  // For example, `baseSlot` 995 with offset 6 gives slot 1001, which is out of range, so null is
  // returned.
  if (commDevice == nullptr || baseSlot < 0 || slot < 0 || slot >= kSlotCount) return nullptr;
  return &commDevice->slotValues[slot];
}

std::int32_t* CTagItem::SlotQuality(int offset) {
  const int slot = baseSlot + offset;
  if (commDevice == nullptr || baseSlot < 0 || slot < 0 || slot >= kSlotCount) return nullptr;
  return &commDevice->slotQualities[slot];
}

int CTagItem::SlotIndex(int offset) const {
  const int slot = baseSlot + offset;
  return commDevice != nullptr && baseSlot >= 0 && slot < kSlotCount ? slot : -1;
}

void CTagItem::StartStage(int stage, std::string_view setupRead) {
  auxStage = stage;
  // An empty `setupRead` sends the plain read request as the set-up exchange.
  auxRequest = setupRead.empty() ? request : CutAtCommandLetter(request) + std::string(setupRead);
}

int CTagItem::EndStage(int error) {
  auxStage = 0;
  // A zero error leaves an earlier failure of the cycle recorded.
  if (error != 0) setupFailure = error;
  return error;
}

int CTagItem::PostProcessWithReset(int count, std::string_view resetCommand) {
  if (setupFailure != 0) return 0;
  // Counts 1 to 90 pass through unchanged, and negative counts or counts above 90 end the
  // repetition.
  if (count >= 1 && count <= 90) return count;
  if (count != 0) return 0;
  if (resetAfter != 0 && !request.empty()) {
    // The scan starts after the first character and stops at the first command letter or index 50.
    // If the letter is found at index 3, the request's first three characters plus `resetCommand`
    // become `auxRequest`, and 100 is returned as the new count.
    std::size_t letter = 1;
    while (letter < request.size() && letter < 50 && !IsCommandLetter(request[letter])) ++letter;
    auxRequest = request.substr(0, std::min(letter, request.size())) + std::string(resetCommand);
    return 100;
  }
  return 0;
}

std::string CTagItem::ReplyCopy(std::string_view reply, int length) {
  // A negative length counts as 0, and the length never reaches past the reply. A 40-character
  // length over a reply with a NUL at index 12 yields 12 characters.
  std::string_view r = reply.substr(0, std::min<std::size_t>(reply.size(), length < 0 ? 0 : length));
  r = r.substr(0, std::min(r.size(), kReplyCopyLimit));
  return std::string(r.substr(0, r.find('\0')));
}

void CTagItem::SetNumberLocked(VARIANT& target, double number) {
  // Switching type clears any text held before, so the value carries no stale string next to the
  // number.
  if (target.vt != VT_R8 && target.vt != VT_DATE) {
    target.bstrVal.clear();
    target.vt = VT_R8;
  }
  target.dblVal = number;
}

}  // namespace talvern::server

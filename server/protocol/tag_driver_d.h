#pragma once
// Protocol driver of device types 30 and above: instruments that answer with lines of readings and
// units (barometric and environmental instruments), lines of integers, status lines with a name
// and a binary status word, plain hexadecimal status words, and echoed register reads and writes.
#include <string>
#include <string_view>

#include "server/protocol/tag_item.h"

namespace talvern::server {

// Slots 0 to 18 of an item's device block are used by these items; the loader reserves them all.
inline constexpr int kDriverDSlotBlock = 19;

class CTagDriverD : public CTagItem {
 public:
  int PrepareRead() override;
  int PrepareWrite() override;
  int PostProcess(int count) override;
  int ParseReply(std::string_view reply, int length) override;
  int DeriveValue() override;

  // Line readers. They store into the block of `device` that starts at `firstSlot` and never
  // outside its kDriverDSlotBlock slots. Each returns the number of fields it read.
  static int ParseReadingsLine(std::string_view reply, SlotStore* device, int firstSlot);
  static int ParseConvertedReadings(std::string_view reply, SlotStore* device, int firstSlot, int responseCode);
  static int ParseIntegerLine(std::string_view reply, SlotStore* device, int firstSlot);
  // 0 for a line shorter than 14 characters, else 3.
  static int ParseStatusLine(std::string_view reply, std::string& name, SlotStore* device, int firstSlot);
  static double ConvertReadingUnit(double reading, std::string_view unit, int responseCode);

 private:
  int ParseByCode(const std::string& work, const std::string& line);
  int ParseRegisterReply(const std::string& work, std::string_view full);
  void ApplyRequestForms();
  // A reading into the value, unless a client write waits to be sent.
  void StoreReading(const VARIANT& reading);

  // The request as it was before a write put its data in; brought back by the next PrepareRead.
  std::string readForm_;
};

}  // namespace talvern::server

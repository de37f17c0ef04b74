#pragma once
// Protocol driver of device types 20 to 29: instruments that answer in labelled texts, packed
// reading words, status texts and prefixed multi-value lines, and the custom items (free text
// commands and equation items).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/protocol/equations.h"
#include "server/protocol/tag_item.h"

namespace talvern::server {

// A multi-value reply fills slots 0 to 12 of the item's device block, which derived items read
// back; the loader reserves these for every key with such an item.
inline constexpr int kDriverCSlotBlock = 13;

class CTagDriverC : public CTagItem {
 public:
  int PrepareRead() override;
  int PrepareWrite() override;
  int PostProcess(int count) override;
  int ParseReply(std::string_view reply, int length) override;
  int DeriveValue() override;

  // Slots of its device block an item of this response code reads or writes: the whole
  // multi-value block for a multi-value line (54) and the items derived from its fields (71-92),
  // else the 3 of every block.
  static int SlotsUsed(int responseCode);

  // Parses the item's equations into their evaluated form; done by the loader once per item (and
  // on first use otherwise). Returns why a write equation was refused, empty when none was.
  std::string LoadEquations();

  // Bits 0-18 magnitude, 19 flag, 20-22 decimals, 23 sign.
  static double DecodePackedFloat(std::uint32_t word, int& flag);
  // Start offsets of the ';'-separated fields of a multi-value reply; returns their number.
  static int SplitPrefixedFields(std::string_view reply, std::vector<std::size_t>& offsets);
  static double ScanNumber(std::string_view text);
  // Field k (k < 13 and k < blockSize when blockSize > 0) into slot firstSlot + k, times 100.
  static void StoreMultipleValues(std::string_view reply, SlotStore* slots, int firstSlot, int blockSize);

 private:
  int ParseByCode(const std::string& work, std::string_view reply, int length);
  int ParseStatusText(std::string text, bool statusWords);
  void EnsureEquations();
  std::int32_t* BlockSlot(int offset);

  bool equationsLoaded_ = false;
  ReadEquationForm readForm_;
  WriteEquationForm writeForm_;
  int writeRefused_ = 0;  // write error of the write taken this cycle
};

}  // namespace talvern::server

// Instrument replies through every protocol driver: an item of any response code and device type
// (the loader's factory picks the driver) goes through the polling loop's calls with the fuzzer's
// replies, and a client's written number or text on the way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/com/variant.h"
#include "server/config/config_reader.h"
#include "server/protocol/tag_item.h"

using talvern::fuzz::FuzzInput;
using namespace talvern::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  CTagItem itemTemplate;
  itemTemplate.ResetTagItem();
  itemTemplate.responseCode = in.Byte();
  itemTemplate.deviceType = in.Byte() % 48;
  const int baseSlot = in.Byte() * 4;
  const std::uint8_t flags = in.Byte();
  itemTemplate.request = in.Line().substr(0, kRequestLimit);
  TagItemPtr item = CConfigReader::CreateTagForType(itemTemplate);
  if (!item) return 0;
  SlotStore slots;
  item->commDevice = &slots;
  item->baseSlot = baseSlot;
  if (flags & 1) item->SubmitClientWrite(talvern::platform::MakeDouble(static_cast<double>(in.Byte()) - 100.5));
  if (flags & 2) item->SubmitClientWrite(talvern::platform::MakeText(in.Line()));

  int repeat = 0;
  for (int turn = 0; turn < 8 && !in.Empty(); ++turn) {
    if (repeat == 0) repeat = item->PrepareRead();
    item->PrepareWrite();
    if (item->DeriveValue() == 0) {
      const std::string reply = in.Line();
      item->ParseReply(reply, static_cast<int>(reply.size()) + static_cast<int>(flags >> 6));
    }
    item->StoreSlotQuality(192);
    repeat = item->PostProcess(repeat);
  }
  return 0;
}

/*
 * Builds one driver item wired to an in-memory slot store, then feeds it client writes and reply
 * text, so a test can step through the polling calls by hand.
 */
#pragma once
// Drives an item through the polling loop's calls without any I/O.
#include <cmath>
#include <memory>
#include <string>

#include "server/protocol/tag_item.h"

namespace talvern::server::testing {

// Marks an expected value as unchecked: the case loops skip the value comparison when it is NaN.
inline constexpr double kAnyValue = NAN;

template <typename Driver>
struct DriverWorld {
  SlotStore slots;
  Driver item;

  // ResetTagItem runs first so that the fields set after it keep their values. commDevice points
  // at this world's own slots until a test points it somewhere else.
  explicit DriverWorld(int responseCode, int deviceType, std::string request, int baseSlot = 10) {
    item.ResetTagItem();
    item.responseCode = responseCode;
    item.deviceType = deviceType;
    item.request = std::move(request);
    item.commDevice = &slots;
    item.baseSlot = baseSlot;
  }

  void ClientWrites(double number) { item.SubmitClientWrite(platform::MakeDouble(number)); }
  void ClientWritesText(std::string text) { item.SubmitClientWrite(platform::MakeText(std::move(text))); }
  int Parse(const std::string& reply) { return item.ParseReply(reply, static_cast<int>(reply.size())); }
};

}  // namespace talvern::server::testing

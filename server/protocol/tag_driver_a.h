#pragma once
// Protocol driver of device types 0 to 9: register meters and controllers with hexadecimal words,
// bit sets, status characters and decimal readings.
#include "server/protocol/tag_item.h"

namespace talvern::server {

class CTagDriverA : public CTagItem {
 public:
  int PrepareRead() override;
  int PrepareWrite() override;
  int PostProcess(int count) override;
  int ParseReply(std::string_view reply, int length) override;
  int DeriveValue() override;

 private:
  int BuildWriteData();
  int ParseSetupReply(const std::string& reply);
  int ParseByCode(const std::string& reply);
  int RegisterFromRequest(char letter) const;
  void ToggleTwoState(bool sameLengthRule);
};

}  // namespace talvern::server

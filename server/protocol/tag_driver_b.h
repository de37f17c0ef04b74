#pragma once
// Protocol driver of device types 10 to 19: register instruments whose words carry their own
// decimal field, with set-up registers, bit-field registers, status bits and free text items.
#include "server/protocol/tag_item.h"

namespace talvern::server {

class CTagDriverB : public CTagItem {
 public:
  int PrepareRead() override;
  int PrepareWrite() override;
  int PostProcess(int count) override;
  int ParseReply(std::string_view reply, int length) override;
  int DeriveValue() override;

 private:
  int BuildWriteData();
  int ParseSetupReply(const std::string& reply);
  int ParseBitField(const std::string& reply);
  int ParseByCode(const std::string& reply);
  int RegisterFromRequest(char letter) const;
};

}  // namespace talvern::server

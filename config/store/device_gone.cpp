#include "config/store/device_gone.h"

#include "config/store/setbench_texts.h"

namespace talvern::setbench {

std::string NoLongerStoredText(StoredThing thing, const std::string& name) {
  const char* kind = thing == StoredThing::CommDevice   ? "communications device"
                     : thing == StoredThing::MeasDevice ? "measurement device"
                                                        : "item";
  std::string message = text::kNoLongerStored;
  message.replace(message.find("{kind}"), 6, kind);
  message.replace(message.find("{name}"), 6, name);
  return message;
}

}  // namespace talvern::setbench

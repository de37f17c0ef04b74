#include "config/store/device_gone.h"

#include <array>

#include "config/store/setbench_texts.h"

namespace talvern::setbench {

using namespace platform;

std::string NoLongerStoredText(StoredThing thing, const std::string& name) {
  const char* kind = thing == StoredThing::CommDevice   ? "communications device"
                     : thing == StoredThing::MeasDevice ? "measurement device"
                                                        : "item";
  std::string message = text::kNoLongerStored;
  message.replace(message.find("{kind}"), 6, kind);
  message.replace(message.find("{name}"), 6, name);
  return message;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    std::array<char, 256> name{};
    DWORD length = name.size();
    if (RegEnumKeyEx(key, index, name.data(), &length, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), length);
  }
  return names;
}

}  // namespace talvern::setbench

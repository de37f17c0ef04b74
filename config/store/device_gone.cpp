/*
 * Builds the refusal for a device or item the store no longer holds by filling its kind and name
 * into a shared message template. ShowKeyNotOpened shows that refusal for a not-found status and
 * the system's message for any other status.
 */
#include "config/store/device_gone.h"

#include "config/store/setbench_texts.h"
#include "platform/registry/registry.h"

namespace talvern::setbench {

std::string NoLongerStoredText(StoredThing thing, const std::string& name) {
  const char* kind = thing == StoredThing::CommDevice   ? "communications device"
                     : thing == StoredThing::MeasDevice ? "measurement device"
                                                        : "item";
  std::string message = text::kNoLongerStored;
  // 6 is the length of both "{kind}" and "{name}"; the template must contain each once, or replace
  // gets npos and throws.
  message.replace(message.find("{kind}"), 6, kind);
  message.replace(message.find("{name}"), 6, name);
  return message;
}

void ShowKeyNotOpened(MessageBoxes& boxes, long status, StoredThing thing, const std::string& name) {
  if (status == platform::ERROR_FILE_NOT_FOUND)
    boxes.Show(NoLongerStoredText(thing, name), text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
  else
    ShowSystemError(boxes, status);
}

}  // namespace talvern::setbench

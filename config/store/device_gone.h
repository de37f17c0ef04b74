#pragma once
// A device or item this window still shows that the store no longer holds (deleted in another
// window or by another program): the writers refuse rather than make its key anew, which left a key
// with a value or two that no window showed and that blocked its name.
#include <string>

#include "config/store/message_boxes.h"

namespace talvern::setbench {

enum class StoredThing { CommDevice, MeasDevice, Item };

// The refusal that names it; `name` as the tree shows its path ("COM3", "COM3\User").
std::string NoLongerStoredText(StoredThing thing, const std::string& name);

// Says why the key of what the tree shows could not be opened: no longer stored, or the store's
// own failure (`status`) in the system's words.
void ShowKeyNotOpened(MessageBoxes& boxes, long status, StoredThing thing, const std::string& name);

}  // namespace talvern::setbench

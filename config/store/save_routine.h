#pragma once
// The save routine's decision over the three editing panels: which one it saves, whether it asks
// first and what the engineer's answer does. The frame hands it each panel's flag and actions.
#include <functional>

#include "config/store/message_boxes.h"

namespace talvern::setbench {

// Results of the save routine besides 0 (done).
inline constexpr int kApplyCancelled = 1;
inline constexpr int kApplyFailed = 2;  // refused input: the edit stays pending

struct EditingPanel {
  bool modified = false;
  std::function<int()> save;      // 0 when the values were taken, else kApplyFailed (its message shown)
  std::function<void()> discard;  // the answer No
};

struct EditingPanels {
  EditingPanel measDevice;
  EditingPanel commDevice;
  EditingPanel customItem;
};

// Saves the first panel with unsaved values, in the order measurement device, communications
// device, custom item. Asking first, the measurement device and custom item panels ask "Values were
// edited.  Save Changes?" (caption "Measurement Device" for both): Cancel gives kApplyCancelled, No
// discards; the communications device panel never asks. Otherwise the result is the save's.
int RunSaveRoutine(const EditingPanels& panels, bool askFirst, MessageBoxes& boxes);

}  // namespace talvern::setbench

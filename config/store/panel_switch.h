#pragma once
// The question asked before the device tree's newly chosen node is shown in the panels: which
// edited panels ask, what the engineer's answers do to their flags, and whether the node is shown.
// The frame hands it the panels' flags and its save routine.
#include <functional>

#include "config/store/message_boxes.h"

namespace talvern::setbench {

struct SwitchedPanel {
  bool* modified;             // unsaved values
  bool* entering = nullptr;   // the new-device flag or the add mode, cleared with `modified`
};

struct SwitchedPanels {
  SwitchedPanel commDevice;
  SwitchedPanel measDevice;
  SwitchedPanel customItem;
};

enum class PanelSwitch {
  kShow,       // the chosen node is shown
  kCancelled,  // the panels stay as they are
  kRefused,    // the save refused the values with its message: their node stays the chosen one
};

struct PanelSwitchOutcome {
  PanelSwitch next = PanelSwitch::kShow;
  bool saved = false;  // the save routine wrote something (it may have replaced nodes)
};

// Each panel with unsaved values, in the order communications device, measurement device, custom
// item, asks "Values were edited.  Save Changes?" (Yes, No, Cancel) under its own caption. Cancel
// stops at once; Yes runs `save`, the save routine without its own question (0 when it took the
// values); after Yes or No the panel's flags are cleared. A panel whose flag an earlier save cleared
// asks nothing.
PanelSwitchOutcome AskBeforeSwitchingPanels(const SwitchedPanels& panels, const std::function<int()>& save,
                                            MessageBoxes& boxes);

}  // namespace talvern::setbench

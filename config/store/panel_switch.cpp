/*
 * Asks each edited panel in turn whether to save before another node is shown. Yes runs the
 * frame's save routine, and Yes or No then clears the panel's flags.
 */
#include "config/store/panel_switch.h"

#include "config/store/setbench_texts.h"

namespace talvern::setbench {

PanelSwitchOutcome AskBeforeSwitchingPanels(const SwitchedPanels& panels, const std::function<int()>& save,
                                            MessageBoxes& boxes) {
  struct Asking {
    const SwitchedPanel& panel;
    const char* caption;
  };
  PanelSwitchOutcome outcome;
  for (const Asking& asking : {Asking{panels.commDevice, text::kCaptionCommDevice},
                               Asking{panels.measDevice, text::kCaptionMeasDevice},
                               Asking{panels.customItem, text::kCaptionCustomItem}}) {
    if (!*asking.panel.modified) continue;
    const MsgAnswer answer = boxes.Show(text::kValuesEdited, asking.caption, MsgButtons::YesNoCancel, MsgIcon::None);
    // Cancel keeps this panel's and later panels' flags, while saved still reports an earlier
    // panel's save.
    if (answer == MsgAnswer::Cancel) return {PanelSwitch::kCancelled, outcome.saved};
    if (answer == MsgAnswer::Yes) {
      // A refused save leaves this panel's flags set, so its values stay pending.
      if (save() != 0) return {PanelSwitch::kRefused, outcome.saved};
      outcome.saved = true;
    }
    *asking.panel.modified = false;
    if (asking.panel.entering) *asking.panel.entering = false;
  }
  return outcome;
}

}  // namespace talvern::setbench

/*
 * Picks the first modified panel in the order measurement device, communications device, custom
 * item, optionally asks before saving it, and returns 0, kApplyCancelled or the save's own result.
 */
#include "config/store/save_routine.h"

#include "config/store/setbench_texts.h"

namespace talvern::setbench {

int RunSaveRoutine(const EditingPanels& panels, bool askFirst, MessageBoxes& boxes) {
  const EditingPanel* panel = panels.measDevice.modified   ? &panels.measDevice
                              : panels.commDevice.modified ? &panels.commDevice
                              : panels.customItem.modified ? &panels.customItem
                                                           : nullptr;
  if (!panel) return 0;
  // The communications device panel is saved without asking even when askFirst is set; No discards
  // the edit and counts as done.
  if (askFirst && panel != &panels.commDevice) {
    const MsgAnswer answer =
        boxes.Show(text::kValuesEdited, text::kCaptionMeasDevice, MsgButtons::YesNoCancel, MsgIcon::None);
    if (answer == MsgAnswer::Cancel) return kApplyCancelled;
    if (answer == MsgAnswer::No) {
      if (panel->discard) panel->discard();
      return 0;
    }
  }
  return panel->save ? panel->save() : 0;
}

}  // namespace talvern::setbench

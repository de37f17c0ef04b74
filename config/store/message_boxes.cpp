/*
 * Turns registry error numbers into the system's message texts and shows them through the
 * MessageBoxes seam.
 */
#include "config/store/message_boxes.h"

#include <string>

namespace talvern::setbench {

// Only the listed numbers have their own text; any other non-zero number gives "Error" and the
// number, for example 1234 shows "Error 1234".
std::string SystemErrorText(long code) {
  switch (code) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 14: return "Not enough storage is available to complete this operation.";
    case 87: return "The parameter is incorrect.";
    case 234: return "More data is available.";
    case 259: return "No more data is available.";
    case 1009: return "The configuration registry database is corrupt.";
    case 1012: return "The configuration registry key could not be read.";
    case 1013: return "The configuration registry key could not be written.";
    case 1018: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case 0: return {};
    // Every failure gets a message, also one without a text of its own.
    default: return "Error " + std::to_string(code);
  }
}

void ShowSystemError(MessageBoxes& boxes, long code) {
  // A code of 0 means success and shows nothing; any other code shows its text under an empty
  // caption.
  if (code == 0) return;
  boxes.Show(SystemErrorText(code), "", MsgButtons::Ok, MsgIcon::Information);
}

}  // namespace talvern::setbench

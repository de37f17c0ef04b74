#pragma once
// Every message the tool shows goes through this seam: the program shows a real message box, tests
// put in a recorder that answers for the engineer.
#include <string>

namespace talvern::setbench {

enum class MsgButtons { Ok, YesNo, YesNoDefaultNo, YesNoCancel };
enum class MsgIcon { None, Information, Exclamation };
enum class MsgAnswer { Ok, Yes, No, Cancel };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual MsgAnswer Show(const std::string& text, const std::string& caption, MsgButtons buttons,
                         MsgIcon icon) = 0;
};

// The system's message text for a registry error number, "Error <n>" for a number without one;
// empty for 0.
std::string SystemErrorText(long code);

// Shows the system's text for a non-zero code with the information icon.
void ShowSystemError(MessageBoxes& boxes, long code);

}  // namespace talvern::setbench

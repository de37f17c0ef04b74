#pragma once
// The data logger's message boxes, input box and beep, behind one seam so tests can answer them
// without a window blocking.
#include <optional>
#include <string>

class QWidget;

namespace talvern::logger {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A box with an OK button.
  virtual void Message(const std::string& title, const std::string& text) = 0;
  // A Yes/No box; true for Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // An input box; nothing when cancelled.
  virtual std::optional<std::string> Input(const std::string& title, const std::string& prompt,
                                           const std::string& defaultText) = 0;
  virtual void Beep() = 0;
};

// Qt's modal boxes over the given parent window.
class DialogPrompts final : public Prompts {
 public:
  explicit DialogPrompts(QWidget* parent) : parent_(parent) {}
  void Message(const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  std::optional<std::string> Input(const std::string& title, const std::string& prompt,
                                   const std::string& defaultText) override;
  void Beep() override;

 private:
  QWidget* parent_;
};

}  // namespace talvern::logger

#pragma once
// The main window over a kit in memory, with answered boxes and a clock the test sets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "logger/frm_data_logger.h"
#include "logger/tests/fake_kit.h"
#include "platform/paths/windows_path.h"
#include "testing/qt_app.h"

namespace talvern::logger::testing {

class RecordingPrompts : public Prompts {
 public:
  std::vector<std::string> shown;  // "title|text"
  std::deque<std::optional<std::string>> inputs;
  bool yes = true;
  int beeps = 0;
  void Message(const std::string& title, const std::string& text) override { shown.push_back(title + "|" + text); }
  bool AskYesNo(const std::string& title, const std::string& text) override {
    shown.push_back(title + "|" + text);
    return yes;
  }
  std::optional<std::string> Input(const std::string& title, const std::string& prompt,
                                   const std::string& defaultText) override {
    shown.push_back(title + "|" + prompt + "|" + defaultText);
    auto answer = inputs.front();
    inputs.pop_front();
    return answer;
  }
  void Beep() override { ++beeps; }
};

inline std::string ReadWindowsFile(const std::string& windowsPath) {
  std::ifstream in(platform::MapWindowsPath(windowsPath), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    talvern::testing::QtApp();
    // Tests of one run share the drive folders when run in one process.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(platform::DriveFolder('c'), ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
    kit.servers = {"Other.Server", "TalvernOPC.Kyrel"};
    kit.items = {{"COM1.M1.Temp", platform::MakeDouble(12.5), 192},
                 {"COM1.M1.SetPoint1", platform::MakeDouble(1), 216},
                 {"COM1.M1.HardReset", platform::MakeDouble(0), 12}};
  }

  // The window after its start with that command line; the splash is left out.
  frmDataLogger& Start(const std::string& commandLine) {
    window = std::make_unique<frmDataLogger>(kit, &prompts);
    window->Clock = [this] { return QDateTime(QDate(2026, 12, 16), QTime(0, 0).addMSecs(seconds * 1000)); };
    window->ShowSplash = [] {};
    // The kit in memory answers at once; a busy machine must not turn a sample into "not connected".
    window->SampleAnswerLimit = std::chrono::seconds(60);
    window->Load(commandLine);
    return *window;
  }

  std::vector<std::string> Texts(const QListWidget* list) const {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
    return texts;
  }

  FakeKit kit;
  RecordingPrompts prompts;
  double seconds = 14 * 3600 + 5 * 60 + 9;  // 14:05:09
  std::unique_ptr<frmDataLogger> window;
};

}  // namespace talvern::logger::testing

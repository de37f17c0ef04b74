#pragma once
// What the main frame carries besides its device commands: the document (title, caption, recent
// files), the report commands Save, Save As and Print, the server options, the toolbar pictures,
// the window's size and per-user placement, context help and the focus on activation.
#include <QObject>
#include <QString>
#include <functional>

class QPrinter;
class QTreeWidget;

namespace talvern::setbench {

class CMainFrame;

class CFramePeriphery : public QObject {
 public:
  explicit CFramePeriphery(CMainFrame* frame);

  // The frame's tree exists: its removals hide the communications device panel.
  void TreeCreated(QTreeWidget* tree);

  // The document: its path (empty while untitled) and the title shown in the caption.
  const QString& PathName() const { return pathName_; }
  QString Title() const;
  void SetPathName(const QString& path);

  void SaveReport(bool ask);
  void OnFilePrint();
  // Draws the report on a printer already set up; false when it could not be started.
  bool PrintReport(QPrinter& printer);
  void OnOptions();
  void EnterHelpMode();
  bool InHelpMode() const { return helpMode_; }

  // The size at which the widest panel shows whole and the tree about 25 rows.
  QSize FirstSize() const;
  void SavePlacement() const;

  // Seams for tests: the file name asked for (empty: cancelled) and the print dialog.
  std::function<QString()> askFileName;
  std::function<bool(QPrinter&)> askPrinter;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetIcons();
  void PlaceWindow();
  void LeaveHelpMode();
  bool HelpModeClick(QObject* watched, QEvent* event);
  void UpdateCaption();

  CMainFrame* frame_;
  QString pathName_;
  bool helpMode_ = false;
  bool placed_ = false;
};

// Folder of the pictures shipped with the tool: "icons" beside the program, else the installed one.
QString IconFolder();

}  // namespace talvern::setbench

/*
 * Shows the .txt files of a fixed save folder and lets a click copy the folder and file name into
 * Text1. On OK it writes the main window's two running logs, List5 and List6, to the named file.
 * The list is refreshed when the dialog is built and on every show. The dialog is hidden rather
 * than destroyed, so the main window reuses it.
 */
#include "logger/file_save_dialog.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <vector>

#include "logger/frm_data_logger.h"
#include "logger/log_files.h"
#include "logger/logger_texts.h"
#include "platform/paths/windows_path.h"

namespace talvern::logger {

namespace {
std::vector<std::string> Lines(const QListWidget* list) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(list->count()));
  for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
  return lines;
}
}  // namespace

dlgFileSave::dlgFileSave(frmDataLogger& main) : QDialog(&main), main_(main), folder_(texts::kSaveLogFolder) {
  setObjectName("dlgFileSave");
  setWindowTitle(texts::kSaveDialogCaption);
  setFixedSize(420, 260);
  Label1 = new QLabel(texts::kSaveDialogLabel, this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(8, 8, 80, 24);
  Text1 = new QLineEdit(texts::kSaveLogDefaultPath, this);
  Text1->setObjectName("Text1");
  Text1->setGeometry(90, 8, 220, 24);
  File1 = new QListWidget(this);
  File1->setObjectName("File1");
  File1->setGeometry(8, 40, 302, 210);
  OKButton = new QPushButton(texts::kOk, this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(320, 8, 90, 28);
  CancelButton = new QPushButton(texts::kCancel, this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(320, 44, 90, 28);
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { hide(); });
  connect(File1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { File1Click(File1->row(item)); });
  RefreshFiles();
}

// Refreshing before each show picks up files saved since the dialog was last open.
void dlgFileSave::showEvent(QShowEvent* event) {
  RefreshFiles();
  QDialog::showEvent(event);
}

void dlgFileSave::RefreshFiles() {
  File1->clear();
  const QDir dir(QString::fromStdString(platform::MapWindowsPath(folder_)));
  // Lists only files, sorted by name regardless of case.
  File1->addItems(dir.entryList({"*.txt"}, QDir::Files, QDir::Name | QDir::IgnoreCase));
}

void dlgFileSave::File1Click(int row) {
  // A row with no item does nothing.
  if (QListWidgetItem* item = File1->item(row)) {
    Text1->setText(QString::fromStdString(JoinFolderAndName(folder_, item->text().toStdString())));
  }
}

void dlgFileSave::OKButtonClick() {
  // Saving over the file the window is still logging to is refused with a message, and the dialog
  // stays open.
  if (NamesTheSameFile(Text1->text().toStdString(), main_.LogPath())) {
    main_.Ask().Message(texts::kProgramName, QString(texts::kSaveOverRunningLog)
                                                 .arg(Text1->text(), QString::fromStdString(main_.LogPath()))
                                                 .toStdString());
    return;
  }
  // A failed write also leaves the dialog open, so another name can be tried.
  if (!WriteSavedLog(Text1->text().toStdString(), Lines(main_.List5), Lines(main_.List6))) {
    main_.Ask().Message(texts::kProgramName, texts::kSaveFailed);
    return;
  }
  hide();
}

}  // namespace talvern::logger

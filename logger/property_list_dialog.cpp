/*
 * Builds the item dialog and turns a click on one of its entries into a monitored tag. The main
 * window adds the tag to its lists and logs it, the first two tags name its two labels, the
 * connection activates the tag, and sampling restarts once a second. SelectFromList2 finds an
 * entry by its text and clicks it from code.
 */
#include "logger/property_list_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "logger/frm_data_logger.h"
#include "logger/kit_text.h"
#include "logger/logger_texts.h"

namespace talvern::logger {

dlgPropertyList::dlgPropertyList(frmDataLogger& main) : QDialog(&main), main_(main) {
  setObjectName("dlgPropertyList");
  setWindowTitle(texts::kItemDialogCaption);
  setFixedSize(460, 300);
  Label2 = new QLabel(texts::kItemDialogLabel, this);
  Label2->setObjectName("Label2");
  Label2->setGeometry(8, 8, 440, 20);
  List2 = new QListWidget(this);
  List2->setObjectName("List2");
  List2->setGeometry(8, 32, 340, 260);
  OKButton = new QPushButton(texts::kOk, this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(360, 32, 90, 28);
  CancelButton = new QPushButton(texts::kCancel, this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(360, 68, 90, 28);
  connect(OKButton, &QPushButton::clicked, this, [this] { hide(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { hide(); });
  connect(List2, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { List2Click(List2->row(item)); });
}

void dlgPropertyList::List2Click(int row) {
  // Clicks that arrive while SelectFromList2 walks the rows are ignored; it makes its one click
  // after the walk.
  if (selecting_) return;
  QListWidgetItem* entry = List2->item(row);
  if (!entry) return;
  const std::string text = ToKitText(entry->text());
  std::string shown = text;
  // A nonzero answer means the main window refused the tag, so nothing is logged, labelled or
  // activated.
  if (main_.AddTagToList(shown) != 0) return;
  main_.StartupLog(text);
  const auto dot = text.find('.');
  // The label shows the part after the first dot, so COM1.M1.Temp gives M1.Temp; a name with no
  // dot leaves the label empty.
  const QString shortName = dot == std::string::npos ? QString() : FromKitText(text.substr(dot + 1));
  // List3's count just after the add tells which tag this was, so only the first and second tags
  // name a label.
  if (main_.List3->count() == 1) main_.Label1->setText(shortName);
  if (main_.List3->count() == 2) main_.Label2->setText(shortName);
  try {
    // A missing connection object is reported like a kit failure, and the timer below still
    // starts.
    if (!main_.OPCSource) throw NoConnectionObject();
    main_.OPCSource->ActivateOPCTag(1, text);
  } catch (const LoggerError& e) {
    main_.ReportKitFailure(e);
  }
  main_.Timer1->setInterval(1000);
  main_.Timer1->start();
}

void dlgPropertyList::SelectFromList2(const std::string& s) {
  selecting_ = true;
  int matched = -1;
  for (int row = 0; row < List2->count(); ++row) {
    List2->setCurrentRow(row);
    if (ToKitText(List2->item(row)->text()) == s) {
      matched = row;
      break;
    }
  }
  selecting_ = false;
  if (matched >= 0) List2Click(matched);
}

}  // namespace talvern::logger

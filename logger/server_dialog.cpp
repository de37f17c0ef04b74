#include "logger/server_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <cstring>

#include "logger/frm_data_logger.h"
#include "logger/kit_text.h"
#include "logger/logger_texts.h"
#include "logger/message_form.h"
#include "logger/property_list_dialog.h"

namespace talvern::logger {

namespace {
void RunMessageLoopOnce() { QApplication::processEvents(); }
}  // namespace

Dialog::Dialog(frmDataLogger& main) : QDialog(&main), main_(main) {
  setObjectName("Dialog");
  setWindowTitle(texts::kServerDialogCaption);
  setFixedSize(420, 240);
  Label1 = new QLabel(texts::kServerDialogLabel, this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(8, 8, 300, 20);
  List1 = new QListWidget(this);
  List1->setObjectName("List1");
  List1->setGeometry(8, 32, 300, 200);
  Text1 = new QLineEdit(texts::kPleaseWait, this);
  Text1->setObjectName("Text1");
  Text1->setReadOnly(true);
  Text1->setGeometry(8, 32, 300, 200);
  Text1->hide();
  OKButton = new QPushButton(texts::kOk, this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(320, 32, 90, 28);
  CancelButton = new QPushButton(texts::kCancel, this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(320, 68, 90, 28);
  connect(OKButton, &QPushButton::clicked, this, [this] { hide(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { hide(); });
  connect(List1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { List1Click(List1->row(item)); });
  SetupServerList();
}

void Dialog::showEvent(QShowEvent* event) {
  List1->clearSelection();
  List1->setCurrentRow(-1);
  main_.MessageForm().hide();
  QDialog::showEvent(event);
}

void Dialog::SetupServerList() {
  main_.MessageForm().move(pos());
  Text1->show();
  if (main_.OPCSource) main_.OPCSource->InitSettings();
  RunMessageLoopOnce();
  std::int32_t n = 0;
  try {
    n = main_.Kit().NumberOfOPCServers(0, "");
  } catch (const LoggerError& e) {
    main_.ReportKitFailure(e);
  }
  main_.Text1->setText(QString::number(n));
  List1->clear();
  main_.PropertyDialog().List2->clear();
  main_.List3->clear();
  std::array<char, 201> buffer{};
  for (std::int32_t i = 0; i < n; ++i) {
    RunMessageLoopOnce();
    try {
      main_.Kit().GetOPCServerName(i, buffer.data(), 100);
    } catch (const LoggerError& e) {
      main_.ReportKitFailure(e);
      continue;
    }
    List1->addItem(FromKitText(std::string(buffer.data(), strnlen(buffer.data(), 100))));
  }
  Text1->hide();
  if (n > 0) ServerListReady = 1;
}

void Dialog::List1Click(int row) {
  if (NoClick) return;
  QListWidgetItem* entry = List1->item(row);
  if (!entry) return;
  const QString shownName = entry->text();  // the entry may go while the message loop runs
  Text1->show();
  main_.Timer1->stop();
  RunMessageLoopOnce();
  main_.PropertyDialog().List2->clear();
  const std::string server = ToKitText(shownName);
  main_.Text1->setText(shownName);
  selectedServer_ = server;
  if (!main_.OPCSource) {
    main_.OPCSource = std::make_unique<OPCConnect>(main_.Kit(), [this](const std::string& s) { main_.StartupLog(s); });
    main_.OPCSource->SetMyServerName(server);
  } else if (main_.OPCSource->myconnectionhandle == -1) {
    // An object whose connection failed tries the server picked now, not the one that failed.
    main_.OPCSource->SetMyServerName(server);
  }
  RunMessageLoopOnce();
  try {
    main_.OPCSource->ConnectToOPC();
  } catch (const LoggerError& e) {
    main_.ReportKitFailure(e);
  }
  Text1->hide();  // the list shows again behind the box
  if (main_.OPCSource->myconnectionhandle != -1) {
    main_.mnuAccessServer->setEnabled(false);
  } else if (isVisible()) {
    // "&Server" stays enabled, so the server can be picked again once it runs. Only a click in the
    // shown dialog gets a box: the start-up machine clicks in the hidden one, where a box would
    // wait for nobody, and it tries again by itself (its log holds the handle line).
    main_.Ask().Message(texts::kProgramName,
                        texts::kConnectFailed + shownName.toStdString() + texts::kConnectFailedAdvice);
  }
}

void Dialog::ReaccessList1() {
  if (List1->currentRow() >= 0) List1Click(List1->currentRow());
}

std::int32_t Dialog::CheckItems() {
  if (!main_.OPCSource) throw NoConnectionObject();
  std::int32_t count = main_.OPCSource->ConnectToOPC();
  if (count > 200) {
    count = 200;
    // Nobody may be there to answer a box in an unattended start: it would stop the start there.
    if (main_.TagsGiven())
      main_.StartupLog(texts::kTagOverflow);
    else
      main_.Ask().Message(texts::kProgramName, texts::kTagOverflow);
  }
  mynumitems = static_cast<std::int16_t>(count);
  dlgPropertyList& items = main_.PropertyDialog();
  for (std::int16_t k = 1; k <= mynumitems; ++k) {
    RunMessageLoopOnce();
    std::string name;
    main_.OPCSource->GetOPCItemsName(k, name);
    items.List2->addItem(FromKitText(name));
    FoundList = 1;
  }
  main_.setWindowTitle(FromKitText(selectedServer_) + texts::kCaptionSuffix);
  mynumitems = static_cast<std::int16_t>(main_.OPCSource->GetNumItems());
  if (mynumitems != 0) {
    main_.mnuAccessServer->setEnabled(false);
    main_.mnuAccessProperties->setEnabled(true);
    main_.txtStatus->setText(texts::kStatusSelectTags);
  } else {
    main_.txtStatus->setText(texts::kStatusNoTags);
  }
  Text1->hide();
  return 0;
}

}  // namespace talvern::logger

#include "config/ui/tag_list_panel.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <array>

#include "config/store/alarm_field.h"
#include "config/store/setbench_texts.h"
#include "config/ui/alarm_editor_dialog.h"
#include "config/ui/latin1_text.h"
#include "platform/registry/registry.h"
#include "server/config/config_tree.h"

namespace talvern::setbench {
namespace {

using namespace platform;

constexpr DWORD kMaxDefinitionBytes = 60;


}  // namespace

CTagListDlg::CTagListDlg(QWidget* parent) : QWidget(parent) {
  setObjectName("panel144");
  names = new QListWidget(this);
  names->setObjectName("names");
  names->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The values may be long texts and take the room a larger window gives; the names keep theirs.
  names->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  values = new QListWidget(this);
  values->setObjectName("values");
  alarms = new QPushButton("Alarms", this);
  alarms->setObjectName("alarms");
  auto* layout = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  lists->addWidget(names);
  lists->addWidget(values);
  layout->addLayout(lists);
  layout->addWidget(alarms, 0, Qt::AlignLeft);
  connect(names, &QListWidget::currentRowChanged, this, [this](int row) { SelectRow(row); });
  connect(values, &QListWidget::currentRowChanged, this, [this](int row) { SelectRow(row); });
  connect(alarms, &QPushButton::clicked, this, [this] { OnAlarms(); });
}

void CTagListDlg::SelectRow(int row) {
  for (QListWidget* list : {names, values}) {
    const QSignalBlocker quiet(list);
    list->setCurrentRow(row);
  }
  values->verticalScrollBar()->setValue(names->verticalScrollBar()->value());
}

int CTagListDlg::FillTagLists(const QString& topWithSlash, const QString& /*top*/, const QString& fullPath,
                              const QString& basePath) {
  names->clear();
  values->clear();
  const bool conditioner = fullPath.contains("qSGC");
  ScopedKey base, comm, device;
  LSTATUS status = RegOpenKeyEx(HKEY_LOCAL_MACHINE, Latin1(basePath), KEY_READ, base.out());
  if (status != ERROR_SUCCESS) return 1;
  status = RegOpenKeyEx(base.get(), Latin1(topWithSlash.left(topWithSlash.size() - 1)), KEY_READ, comm.out());
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  status = RegOpenKeyEx(comm.get(), Latin1(fullPath.section('\\', 1, 1)), KEY_READ, device.out());
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  std::array<char, kMaxDefinitionBytes> data{};
  DWORD type = 0, size = kMaxDefinitionBytes;
  status = RegQueryValueEx(device.get(), std::string(tree::kItemPrefix) + Latin1(fullPath.section('\\', 2)), &type,
                           reinterpret_cast<BYTE*>(data.data()), &size);
  if (status != ERROR_SUCCESS) return static_cast<int>(status);
  alarms->setEnabled(true);
  if (type != REG_SZ) return 0;
  std::string definition(data.data(), size);
  if (const auto zero = definition.find('\0'); zero != std::string::npos) definition.resize(zero);

  rows_ = MakeItemListRows(definition, conditioner);
  ShowRows();
  alarms->setEnabled(rows_.alarmsEnabled);
  return 0;
}

void CTagListDlg::ShowRows() {
  names->clear();
  values->clear();
  for (const auto& [name, value] : rows_.rows) {
    names->addItem(QString::fromLatin1(name.c_str()));
    values->addItem(QString::fromLatin1(value.c_str()));
  }
}

void CTagListDlg::OnAlarms() {
  const int remembered = names->currentRow();
  AlarmEditorValues editing;  // one preparation history per Alarms command
  PrepareAlarmEditor(editing, rows_.alarmField);
  for (;;) {
    CAlarmEditorDlg editor(editing, this);
    if (editor.exec() != QDialog::Accepted) break;
    editing = editor.Values();
    const AlarmFieldBuild build = BuildAlarmField(editing, rows_.hasAlarmRow, rows_.fieldCount);
    if (build.malformed) {
      // Shown again as typed, for the engineer to put right; nothing is written.
      if (boxes) boxes->Show(build.refusal, text::kAppTitle, MsgButtons::Ok, MsgIcon::None);
      continue;
    }
    bool write = true;
    bool again = false;
    if (build.corrected) {
      const MsgAnswer answer =
          boxes ? boxes->Show(text::kAlarmCorrected, text::kAppTitle, MsgButtons::YesNoCancel, MsgIcon::Exclamation)
                : MsgAnswer::No;
      write = answer != MsgAnswer::Yes;
      again = answer != MsgAnswer::No;
    }
    // A field that was not stored (a failure or a refusal shows its message) changes no row. A
    // stored one changes them also when the editor opens again: its next field used to be padded
    // from the rows as they were before, which put a "0" where the alarm field belongs.
    if (write && updateTagValue && updateTagValue(build.field) == TagUpdate::Written) {
      RecordAlarmWrite(rows_, build);
      ShowRows();
    }
    if (!again) break;
    PrepareAlarmEditor(editing, rows_.alarmField);
  }
  update();
  SelectRow(remembered);
}

}  // namespace talvern::setbench

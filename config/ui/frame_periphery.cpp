/*
 * CFramePeriphery is a child QObject of the main frame. It wires the frame's Save, Save As, Print
 * and Options actions, and a Shift+F1 context help action it creates itself, to its own handlers.
 * Save builds the report text from the frame's tree and message boxes, writes it to a file, and
 * only then takes that file as the document path, which updates the caption and recent files. An
 * event filter on the frame and on the whole application handles first placement, saving
 * placement, focus on activation, and clicks and F1 presses that ask for help. askFileName and
 * askPrinter hold the dialogs and can be replaced.
 */
#include "config/ui/frame_periphery.h"

#include <algorithm>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QStyle>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <ctime>

#include "config/report/configuration_report.h"
#include "config/store/periphery_texts.h"
#include "config/store/setbench_texts.h"
#include "config/store/user_profile.h"
#include "config/ui/help_router.h"
#include "config/ui/main_frame.h"
#include "config/ui/report_printing.h"
#include "config/ui/server_options_dialog.h"
#include "platform/paths/replace_file.h"
#include "platform/paths/windows_path.h"

namespace talvern::setbench {
namespace {

constexpr char kUntitled[] = "Untitled";
constexpr char kHelpModePrompt[] = "Select an object on which to get Help";
constexpr int kNarrowScreen = 700;
constexpr int kFirstTreeRows = 25;

// The id a help request names: a control's number, a dialog button as OK, anything else as a static text.
int RequestingControlId(QWidget* widget) {
  // Walks up from the widget to its window and returns the first object name that parses as an
  // integer, so an edit inside a widget named "1020" yields 1020; the window's own name is the
  // last one tried.
  bool numeric = false;
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    const int id = w->objectName().toInt(&numeric);
    if (numeric) return id;
    if (w->isWindow()) break;
  }
  // A button with no numeric name counts as 1 if it sits in a QDialogButtonBox or anywhere in a
  // QMessageBox; anything else gives -1, which HelpContextForControl maps, as below 100, to the
  // control help context.
  if (auto* button = qobject_cast<QAbstractButton*>(widget);
      button && (qobject_cast<QDialogButtonBox*>(button->parentWidget()) ||
                 qobject_cast<QMessageBox*>(button->window())))
    return 1;
  return -1;
}

// Height of one row of the device tree.
int TreeRowHeight(const QTreeWidget& tree) {
  // The first row's size hint stands for every row.
  if (tree.topLevelItemCount() > 0) return tree.sizeHintForRow(0);
  // An empty tree: a row as a device node would show it, in a tree of the same look.
  QTreeWidget probe;
  probe.setFont(tree.font());
  probe.setIconSize(tree.iconSize());
  // A throwaway tree with the same font and icon size, holding one sample node with a transparent
  // 16x16 icon, gives the height a real device node would have.
  auto* node = new QTreeWidgetItem(&probe, QStringList{"COM1"});
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  node->setIcon(0, picture);
  return probe.sizeHintForRow(0);
}

}  // namespace

// Takes the first existing folder, "icons" beside the executable and then ../share/talvern/icons,
// as a canonical path; if neither exists it still returns the path beside the program.
QString IconFolder() {
  const QDir program(QCoreApplication::applicationDirPath());
  for (const QString& relative : {QStringLiteral("icons"), QStringLiteral("../share/talvern/icons")}) {
    const QFileInfo folder(program.filePath(relative));
    if (folder.isDir()) return folder.canonicalFilePath();
  }
  return program.filePath("icons");
}

CFramePeriphery::CFramePeriphery(CMainFrame* frame) : QObject(frame), frame_(frame) {
  askFileName = [this] {
    // The save dialog starts in the folder that MapWindowsPath gives for "C:\\", and it adds "txt"
    // to a name typed without a suffix, so "report" becomes "report.txt".
    QFileDialog dialog(frame_, QString(), QString::fromStdString(platform::MapWindowsPath("C:\\")), "text file (*.txt)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("txt");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Cancel, or an accepted dialog with no selection, gives an empty string, which SaveReport
    // treats as cancelled.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                    : QString();
  };
  askPrinter = [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, frame_);
    return dialog.exec() == QDialog::Accepted;
  };

  // Save uses the current path and asks only while the document is untitled; Save As always asks.
  connect(frame_->Action(kCmdSave), &QAction::triggered, this, [this] { SaveReport(false); });
  connect(frame_->Action(kCmdSaveAs), &QAction::triggered, this, [this] { SaveReport(true); });
  connect(frame_->Action(kCmdPrint), &QAction::triggered, this, &CFramePeriphery::OnFilePrint);
  connect(frame_->Action(kCmdOptions), &QAction::triggered, this, &CFramePeriphery::OnOptions);
  // The help action's data holds its command id, which HelpModeClick reads from menu actions and
  // toolbar buttons; because it is added to the frame, its Shift+F1 shortcut works anywhere in the
  // frame.
  QAction* contextHelp = new QAction("Context Help", frame_);
  contextHelp->setObjectName(QString("cmd%1").arg(kCmdContextHelp));
  contextHelp->setData(kCmdContextHelp);
  contextHelp->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
  frame_->addAction(contextHelp);
  connect(contextHelp, &QAction::triggered, this, &CFramePeriphery::EnterHelpMode);

  SetIcons();
  UpdateCaption();
  frame_->installEventFilter(this);
  // The application-wide filter sees mouse and key events of every widget, menus and dialogs
  // included, so help mode and F1 reach beyond the frame.
  qApp->installEventFilter(this);
}

void CFramePeriphery::TreeCreated(QTreeWidget* tree) {
  connect(tree->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, [this, tree] {
    // Whatever rows are about to go, the communications device panel is hidden whenever the tree
    // has a current item.
    if (tree->currentItem()) frame_->View()->commDevice->hide();
  });
}

// Only the file name shows: "/home/u/r.txt" gives "r.txt", and an empty path gives "Untitled".
QString CFramePeriphery::Title() const { return pathName_.isEmpty() ? kUntitled : QFileInfo(pathName_).fileName(); }

void CFramePeriphery::SetPathName(const QString& path) {
  // Stored as an absolute path, so the recent files list and later saves do not depend on the
  // working directory.
  pathName_ = QFileInfo(path).absoluteFilePath();
  AddRecentFile(pathName_.toStdString());
  UpdateCaption();
}

void CFramePeriphery::UpdateCaption() { frame_->setWindowTitle(Title() + " - " + text::kAppTitle); }

void CFramePeriphery::SaveReport(bool ask) {
  QString file = ask ? QString() : pathName_;
  if (file.isEmpty()) file = askFileName();
  if (file.isEmpty()) return;
  // The report text is built before the write, from the tree and boxes as they are now.
  const std::string contents = ReportText(ReportTextLines(frame_->Tree(), frame_->Boxes()));
  // The document takes the name only once the report is there, so Save never points at a file
  // that was not written.
  if (const int fault = platform::ReplaceFileContents(file.toStdString(), contents)) {
    // On a nonzero fault the path and the fault's text are shown, and the document path and
    // caption stay as they were.
    const std::string path = file.toStdString();
    frame_->Boxes().Show(text::kReportNotWritten + path + " (" + platform::ReplaceFileFaultText(path, fault) + ")",
                         text::kAppTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    return;
  }
  SetPathName(file);
}

void CFramePeriphery::OnFilePrint() {
  QPrinter printer(QPrinter::HighResolution);
  // A cancelled print dialog prints nothing; PrintReport's result is not used here.
  if (!askPrinter(printer)) return;
  PrintReport(printer);
}

bool CFramePeriphery::PrintReport(QPrinter& printer) {
  // The printed report is stamped with the current time.
  return PrintReportLines(printer, PrintedReportLines(frame_->Tree(), frame_->Boxes(), std::time(nullptr)));
}

void CFramePeriphery::OnOptions() {
  CServerOptionsDlg dialog(QCoreApplication::applicationFilePath().toStdString(), frame_->Boxes(), frame_);
  dialog.exec();
}

void CFramePeriphery::SetIcons() {
  const QString folder = IconFolder();
  const struct {
    int command;
    const char* theme;
    const char* file;
    const char* tip;
  } pictures[] = {{kCmdSave, "document-save", "save.xpm", "Save"}, {kCmdPrint, "document-print", "print.xpm", "Print"}};
  for (const auto& picture : pictures) {
    QAction* action = frame_->Action(picture.command);
    // Each picture comes from the icon theme first, with the shipped file in the icon folder as
    // fallback.
    action->setIcon(QIcon::fromTheme(picture.theme, QIcon(QDir(folder).filePath(picture.file))));
    action->setToolTip(picture.tip);
  }
  // The toolbar named "59392", if present, shows icons without text.
  if (auto* toolbar = frame_->findChild<QToolBar*>("59392")) toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

QSize CFramePeriphery::FirstSize() const {
  CSetbenchViewer* view = frame_->View();
  QSize panels(0, 0);
  // The widest and tallest size hints among the panels, taken independently, set the view's share.
  for (QWidget* panel : view->Panels()) panels = panels.expandedTo(panel->sizeHint());
  // Beside the view: the tree bar with its separator; above and below it: menu, toolbar, status bar.
  const int separator = frame_->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, frame_);
  int width = panels.width() + separator;
  // Before the frame is shown the tree bar is not visible either, so its width is counted anyway;
  // the larger of its minimum and hinted width is used.
  if (frame_->TreeBar()->isVisible() || !frame_->isVisible())
    width += std::max(frame_->TreeBar()->minimumWidth(), frame_->TreeBar()->sizeHint().width());
  // The tree shows a few devices expanded without scrolling.
  int tree = 0;
  if (const QTreeWidget* widget = frame_->TreeWidget()) {
    // The bar's overhead is its hinted height minus the tree's; for example, an overhead of 30,
    // 20-pixel rows and a frame width of 1 give 30 + 25 × 20 + 2 = 532.
    const int bar = frame_->TreeBar()->sizeHint().height() - widget->sizeHint().height();
    tree = bar + kFirstTreeRows * TreeRowHeight(*widget) + 2 * widget->frameWidth();
  }
  // The menu bar and status bar, plus the toolbar when found, are added to whichever is taller:
  // the panels or the tree.
  int height = std::max(panels.height(), tree) + frame_->menuBar()->sizeHint().height() +
               frame_->statusBar()->sizeHint().height();
  if (const auto* toolbar = frame_->findChild<QToolBar*>("59392")) height += toolbar->sizeHint().height();
  return {width, height};
}

void CFramePeriphery::PlaceWindow() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // A saved placement is used only if it lies wholly inside one screen's available area; otherwise
  // the window is sized from FirstSize and centred on the primary screen.
  if (!screen || screen->geometry().width() < kNarrowScreen) return;  // the frame's small-screen placement holds
  if (const auto placement = ReadWindowPlacement()) {
    const QRect saved(placement->x, placement->y, placement->width, placement->height);
    for (const QScreen* candidate : QGuiApplication::screens()) {
      if (!candidate->availableGeometry().contains(saved)) continue;
      frame_->setGeometry(saved);
      // Maximized is applied on top of the restored geometry, so un-maximizing returns to the
      // saved rectangle.
      if (placement->maximized) frame_->setWindowState(frame_->windowState() | Qt::WindowMaximized);
      return;
    }
  }
  const QRect available = screen->availableGeometry();
  // The window's frame counts too: the whole window must fit the screen.
  const QSize decoration = frame_->frameGeometry().size() - frame_->geometry().size();
  QSize size = FirstSize();
  // On a narrow screen the tree gives up width down to its minimum before the panel does.
  if (const int over = size.width() + decoration.width() - available.width(); over > 0) {
    const int treeSlack = std::max(0, frame_->TreeBar()->sizeHint().width() - frame_->TreeBar()->minimumWidth());
    const int give = std::min(over, treeSlack);
    size.rwidth() -= give;
    frame_->resizeDocks({frame_->TreeBar()}, {frame_->TreeBar()->sizeHint().width() - give}, Qt::Horizontal);
  }
  // Whatever is still too large is cut to the available area minus the decoration, in both
  // directions, before centring.
  size = size.boundedTo(available.size() - decoration);
  frame_->resize(size);
  const QSize whole = size + decoration;
  frame_->move(available.topLeft() + QPoint((available.width() - whole.width()) / 2,
                                            (available.height() - whole.height()) / 2));
}

void CFramePeriphery::SavePlacement() const {
  // A maximized window saves its restored rectangle, with the maximized flag stored separately.
  const QRect normal = frame_->normalGeometry().isValid() ? frame_->normalGeometry() : frame_->geometry();
  WriteWindowPlacement({normal.x(), normal.y(), normal.width(), normal.height(), frame_->isMaximized()});
}

void CFramePeriphery::EnterHelpMode() {
  // A second entry is ignored, so the override cursor is pushed only once for the one restore in
  // LeaveHelpMode.
  if (helpMode_) return;
  helpMode_ = true;
  QApplication::setOverrideCursor(Qt::WhatsThisCursor);
  frame_->statusBar()->showMessage(kHelpModePrompt);
}

void CFramePeriphery::LeaveHelpMode() {
  helpMode_ = false;
  QApplication::restoreOverrideCursor();
  frame_->statusBar()->clearMessage();
}

bool CFramePeriphery::HelpModeClick(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  int command = 0;
  // The command comes from the clicked menu action's data, or 0 over no action; from a toolbar
  // button's default action; or else from RequestingControlId.
  if (auto* menu = qobject_cast<QMenu*>(widget)) {
    // The cast holds because this is reached only from the MouseButtonPress case.
    const QAction* action = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (action && action->menu()) return false;  // a submenu opens as usual
    command = action ? action->data().toInt() : 0;
  } else if (auto* button = qobject_cast<QToolButton*>(widget); button && button->defaultAction()) {
    command = button->defaultAction()->data().toInt();
  } else if (qobject_cast<QMenuBar*>(widget)) {
    return false;  // the menus open, their items get the help
  } else {
    command = RequestingControlId(widget);
  }
  // Help mode ends and an open menu closes before the page opens, and returning true swallows the
  // press so the clicked control does not act.
  LeaveHelpMode();
  if (auto* menu = qobject_cast<QMenu*>(widget)) menu->close();
  AppHelp().WinHelp(static_cast<unsigned long>(command), 1);
  return true;
}

bool CFramePeriphery::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      // The view takes the focus on every activation, into an edit kept outside the visible area.
      if (watched == frame_) {
        // On both activation and deactivation the frame's view gives the focus to its edit named
        // "1020" and moves it to x = -200.
        if (auto* focusEdit = frame_->View()->findChild<QLineEdit*>("1020")) {
          focusEdit->setFocus();
          focusEdit->move(-200, 0);
        }
      }
      break;
    case QEvent::Show:
      // Placed once its bars and tree are laid out, so the first size can count them.
      if (watched == frame_ && !placed_) {
        placed_ = true;
        PlaceWindow();
      }
      break;
    case QEvent::Hide:
      // Only a Hide the program causes saves the placement; a spontaneous one from the window
      // system does not.
      if (watched == frame_ && !event->spontaneous()) SavePlacement();
      break;
    case QEvent::MouseButtonPress:
      if (helpMode_ && HelpModeClick(watched, event)) return true;
      break;
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (helpMode_ && key->key() == Qt::Key_Escape) {
        LeaveHelpMode();
        return true;
      }
      // F1 in a dialog or a message box is that control's help request.
      QWidget* window = QApplication::activeModalWidget();
      auto* control = qobject_cast<QWidget*>(watched);
      // Only plain F1 counts, and only when the active modal widget is a QDialog (a QMessageBox is
      // one) and the pressed control belongs to it; F1 elsewhere goes on as usual.
      if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier && control && window &&
          qobject_cast<QDialog*>(window) && control->window() == window) {
        AppHelp().HelpRequest(RequestingControlId(control));
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace talvern::setbench

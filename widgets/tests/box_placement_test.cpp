// Boxes open in the middle of their owner, or of the screen when the owner is out of sight.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

#include "testing/qt_app.h"
#include "widgets/box_placement.h"

namespace talvern::widgets {
namespace {

TEST(BoxPlacement, a_box_is_centred_on_its_owner_in_sight_else_on_the_area_and_always_lies_on_the_area) {
  // Both screen sizes, with a panel of 26 pixels at the bottom.
  const QRect large(0, 0, 1280, 998), small(0, 0, 1024, 742);
  const QSize box(300, 120);
  const struct {
    const char* name;
    QRect area;
    std::optional<QRect> owner;
    QPoint expected;
  } cases[] = {
      {"owner in the middle", large, QRect(240, 261, 798, 542), {489, 472}},
      {"owner in the middle, small screen", small, QRect(100, 100, 600, 400), {250, 240}},
      {"owner at the right edge: the box is kept on the screen", small, QRect(800, 300, 400, 300), {724, 390}},
      {"owner partly above the screen", large, QRect(500, -200, 200, 200), {450, 0}},
      {"no owner in sight", large, std::nullopt, {490, 439}},
      {"no owner in sight, small screen", small, std::nullopt, {362, 311}},
      {"no owner in sight, area below a top panel", QRect(0, 30, 1024, 738), std::nullopt, {362, 339}},
  };
  for (const auto& c : cases) EXPECT_EQ(CentredFrameTopLeft(box, c.owner, c.area), c.expected) << c.name;
  // Larger than the area: its title bar stays on it.
  EXPECT_EQ(CentredFrameTopLeft({1500, 1100}, std::nullopt, small), QPoint(0, 0));
}

// A modal box's frame, taken while it is open, then closed.
QRect OpenedFrame(QDialog& box) {
  QRect shown;
  QTimer::singleShot(0, [&] {
    shown = box.frameGeometry();
    box.reject();
  });
  box.exec();
  return shown;
}

// Offscreen nobody draws the frame the box was placed for: the centres differ by up to half of it.
constexpr int kFrameSlack = 30;

TEST(BoxPlacement, boxes_open_centred_on_an_owner_in_sight_and_on_the_screen_for_one_out_of_sight) {
  talvern::testing::QtApp();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Out of sight as a tray program's frame is: small and off the screen, hidden or shown.
  QMainWindow owner;
  owner.setGeometry(-100, -50, 10, 10);

  QDialog dialog(&owner);
  (new QVBoxLayout(&dialog))->addWidget(new QLabel("Devices must be configured first.", &dialog));
  OpenCentredOnOwner(&dialog);
  // A message box filled in after it was made takes its size only as it shows.
  QMessageBox message(&owner);
  OpenCentredOnOwner(&message);
  message.setWindowTitle("Notice");
  message.setText("Devices must be configured using this program before running the server.");
  message.setIcon(QMessageBox::Information);
  message.setStandardButtons(QMessageBox::Ok);

  for (const bool shown : {false, true}) {
    owner.setVisible(shown);
    for (QDialog* box : std::initializer_list<QDialog*>{&dialog, &message}) {
      const QRect opened = OpenedFrame(*box);
      SCOPED_TRACE(box->windowTitle().toStdString() + (shown ? ", owner shown off the screen" : ", owner hidden"));
      EXPECT_TRUE(area.contains(opened));
      EXPECT_LE((opened.center() - area.center()).manhattanLength(), kFrameSlack);
    }
  }

  // In sight, the owner is where the box goes; and every opening places the box anew.
  owner.setGeometry(area.x() + 20, area.y() + 30, 500, 400);
  for (QDialog* box : std::initializer_list<QDialog*>{&dialog, &message}) {
    const QRect opened = OpenedFrame(*box);
    EXPECT_LE((opened.center() - owner.frameGeometry().center()).manhattanLength(), kFrameSlack)
        << box->windowTitle().toStdString();
  }
}

}  // namespace
}  // namespace talvern::widgets

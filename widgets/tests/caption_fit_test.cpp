// Windows open wide enough for their caption, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "testing/qt_app.h"
#include "widgets/caption_fit.h"

namespace talvern::widgets {
namespace {

// A dialog whose contents alone would make it far narrower than its caption.
struct SmallDialog : QDialog {
  explicit SmallDialog(const QString& caption) {
    setWindowTitle(caption);
    (new QVBoxLayout(this))->addWidget(new QLabel("OK", this));
  }
};

TEST(CaptionFit, caption_width_counts_the_title_and_the_frame_buttons) {
  talvern::testing::QtApp();
  const QString caption = "Talvern OPC Server Registry Setup";
  EXPECT_GT(CaptionFrameWidth(caption), QFontMetrics(QApplication::font()).horizontalAdvance(caption) + 60);
  EXPECT_GT(CaptionFrameWidth(caption + caption), CaptionFrameWidth(caption));
}

TEST(CaptionFit, a_small_dialog_opens_wide_enough_for_its_caption_and_a_wide_one_keeps_its_width) {
  talvern::testing::QtApp();
  SmallDialog small("Features: Advanced Properties");
  ASSERT_LT(small.sizeHint().width(), CaptionFrameWidth(small.windowTitle()));
  OpenWideEnoughForCaption(&small);
  small.show();
  EXPECT_GE(small.frameGeometry().width(), CaptionFrameWidth("Features: Advanced Properties"));

  // The caption counts as it is when the window opens, and every opening widens again.
  small.hide();
  small.setWindowTitle("Features: Advanced Properties of a communication device");
  small.resize(50, small.height());
  small.show();
  EXPECT_GE(small.width(), CaptionFrameWidth(small.windowTitle()));

  SmallDialog wide("Dialog");
  wide.resize(900, 200);
  OpenWideEnoughForCaption(&wide);
  wide.show();
  EXPECT_EQ(wide.width(), 900);
}

}  // namespace
}  // namespace talvern::widgets

// The server kit in this process, before it is started.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "kits/opcserver/TaOPCSvr.h"

namespace talvern::opc {
namespace {

using namespace talvern::platform;

TEST(ServerKit, tag_updates_and_messages_before_start_leave_the_application_object_to_the_host) {
  const TagHandle tag = CreateTag("Early.Tag", MakeDouble(0), OPC_QUALITY_GOOD, FALSE);
  ASSERT_TRUE(SetItemLevelAlarm(tag, kLevelHi, 10.0f, 500, TRUE));
  EXPECT_TRUE(UpdateTag(tag, MakeDouble(20), OPC_QUALITY_GOOD));  // raises the alarm
  EXPECT_TRUE(UserAEMessage("before start", 100));
  // The host (the server's QApplication) must still be the first to make one, on its own thread.
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

}  // namespace
}  // namespace talvern::opc

// The server kit in a process of its own before it is started: once started, the kit keeps the
// application object it made for the life of the process, so no process that has started it can
// show that tag updates and messages before the start leave that object to the host.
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
  RemoveTag(tag);  // the kit's tags are the process's
}

}  // namespace
}  // namespace talvern::opc

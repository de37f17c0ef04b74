#include "server/app/server_view.h"

#include <QThread>

#include "server/app/app_texts.h"
#include "server/app/frame_server.h"
#include "server/app/main_frame.h"

namespace talvern::server {

COPCServerView::COPCServerView(CMainFrame* frame, FrameServer& server, std::function<void(int ms)> wait)
    : QWidget(frame), server_(server), wait_(std::move(wait)) {
  if (!wait_) wait_ = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
  server_.SetMainWindow(frame);
}

void COPCServerView::OnDestroy() {
  server_.RequestDisconnect();
  // Blocks the user-interface thread, as the clients' grace period always has; the polling
  // threads keep running meanwhile.
  wait_(kDisconnectWaitMs);
}

}  // namespace talvern::server

#pragma once
// The main frame's view of the running server, over the server core.
#include "server/app/frame_server.h"

namespace talvern::server {

class COPCServerCore;

class CoreFrameServer : public FrameServer {
 public:
  explicit CoreFrameServer(COPCServerCore& core) : core_(core) {}
  int ClientCount() override;
  void RequestDisconnect() override;
  void StopServing() override;
  std::string VersionText() override;
  void SetMainWindow(CMainFrame* frame) override;
  void NotifyHostResolved(std::uintptr_t lookupHandle, std::size_t bufferLength, int error) override;

 private:
  COPCServerCore& core_;
};

}  // namespace talvern::server

#include "server/app/core_frame_server.h"

#include "server/app/main_frame.h"
#include "server/core/opc_server_core.h"

namespace talvern::server {

int CoreFrameServer::ClientCount() { return core_.NumbrClientConnections(); }
void CoreFrameServer::RequestDisconnect() { core_.RequestDisconnect(); }
// The polling threads stop before the kit does, so that no update reaches a stopped kit.
void CoreFrameServer::StopServing() { core_.StopKit(); }
std::string CoreFrameServer::VersionText() { return core_.VersionText(); }
void CoreFrameServer::SetMainWindow(CMainFrame* frame) { core_.SetMainWindow(frame); }
void CoreFrameServer::NotifyHostResolved(std::uintptr_t lookupHandle, std::size_t bufferLength, int error) {
  core_.NotifyHostResolved(lookupHandle, bufferLength, error);
}

}  // namespace talvern::server

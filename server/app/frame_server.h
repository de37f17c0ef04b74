#pragma once
// What the hidden main frame and its view need of the running server. The application gives the
// real one (over the server core and the kit); tests give a fake.
#include <cstddef>
#include <cstdint>
#include <string>

namespace talvern::server {

class CMainFrame;

class FrameServer {
 public:
  virtual ~FrameServer() = default;
  // Connected OPC clients.
  virtual int ClientCount() = 0;
  // Asks every connected client to disconnect.
  virtual void RequestDisconnect() = 0;
  // The frame's teardown: stops the polling threads, then the kit, so that nothing updates the kit
  // after it has stopped.
  virtual void StopServing() = 0;
  // The Version text of the configuration tree.
  virtual std::string VersionText() = 0;
  // The view hands the frame to the server as the target of its quit timer and host-lookup
  // completions.
  virtual void SetMainWindow(CMainFrame* frame) = 0;
  // A host lookup completed; runs on the user-interface thread.
  virtual void NotifyHostResolved(std::uintptr_t lookupHandle, std::size_t bufferLength, int error) = 0;
};

}  // namespace talvern::server

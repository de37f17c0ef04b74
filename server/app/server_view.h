#pragma once
// The main frame's view: draws nothing. Its creation hands the frame to the server; its end asks
// the OPC clients to disconnect and gives them time before the server goes.
#include <QWidget>
#include <functional>

namespace talvern::server {

class CMainFrame;
class FrameServer;

class COPCServerView : public QWidget {
 public:
  COPCServerView(CMainFrame* frame, FrameServer& server, std::function<void(int ms)> wait);
  // The disconnect request and the wait; called once by the frame's teardown.
  void OnDestroy();

 private:
  FrameServer& server_;
  std::function<void(int ms)> wait_;
};

}  // namespace talvern::server

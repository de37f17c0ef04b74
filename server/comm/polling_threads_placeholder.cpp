// TEMPORARY stand-ins for the polling loops until the network and serial loops land: the thread
// only waits for its stop event and then marks the device's items out of service.
#include "platform/sync/waitable.h"
#include "server/comm/comm_server.h"
#include "server/comm/polling_threads.h"

namespace talvern::server {
namespace {

int WaitForStop(CommServer* device) {
  if (device == nullptr) return 0;
  device->threadStarted = 1;
  if (auto* stop = device->StopEvent()) platform::WaitForMultiple({stop}, platform::INFINITE);
  device->MarkAllTagsOutOfService();
  return 0;
}

}  // namespace

int EthernetThreadProc(CommServer* device) { return WaitForStop(device); }
int SerialThreadProc(CommServer* device) { return WaitForStop(device); }

}  // namespace talvern::server

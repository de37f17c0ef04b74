#pragma once
// Entry points of the polling threads the server core starts, one per enabled communication
// device: the network loop for every kind but 3, the serial loop for kind 3. Each returns 0.
namespace talvern::server {

class CommServer;

int EthernetThreadProc(CommServer* device);
int SerialThreadProc(CommServer* device);

}  // namespace talvern::server

#pragma once
// A TCP socket with Winsock's non-blocking, event-driven model: the socket records network events
// (connect done, data to read, closed) on one waitable object, as WSAEventSelect does, and the owner
// collects them with EnumNetworkEvents. All results are 0 or a Winsock error number. Only
// ReceiveWithin blocks. One thread uses a socket at a time; nothing here locks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/protocols.h"
#include "platform/net/winsock_errors.h"
#include "platform/sync/waitable.h"

namespace talvern::platform {

// Network event bits and the index of each one's error code.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;
constexpr long FD_QOS = 0x40;
constexpr long FD_GROUP_QOS = 0x80;
constexpr long FD_ROUTING_INTERFACE_CHANGE = 0x100;
constexpr long FD_ADDRESS_LIST_CHANGE = 0x200;
constexpr int FD_READ_BIT = 0;
constexpr int FD_WRITE_BIT = 1;
constexpr int FD_CONNECT_BIT = 4;
constexpr int FD_CLOSE_BIT = 5;
constexpr int FD_MAX_EVENTS = 10;

// What EnumNetworkEvents reports (WSANETWORKEVENTS).
struct NetworkEventSet {
    long networkEvents = 0;
    int errorCode[FD_MAX_EVENTS] = {};
};

constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// IPv4 addresses are kept in network byte order, as inet_addr gives them.
constexpr std::uint32_t kInaddrAny = 0;
constexpr std::uint32_t kInaddrNone = 0xFFFFFFFF;
// A dotted address ("192.168.0.7", also the short and hexadecimal forms inet_addr accepts);
// kInaddrNone for anything else, such as a host name.
std::uint32_t InetAddr(std::string_view text);
std::string InetNtoa(std::uint32_t address);

class NetworkEvents;

// How ReceiveWithin ended.
enum class ReceiveWait {
    kData,         // bytes received (whether the peer ended after them, a later look tells)
    kEnded,        // the peer ended the connection; *error is 0 (graceful) or 10054 (reset)
    kStopped,      // the stop object was signalled
    kTimedOut,
    kFailed,       // *error holds the Winsock error
    kUnavailable,  // not on this socket now, or not with this stop object: wait for the events
};

class Socket {
public:
    Socket();
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // With a catalogue entry the socket is that entry's; an explicit family or type that disagrees
    // with it fails (10047, 10022). Every call returns at once, except ReceiveWithin.
    int Create(int addressFamily, int socketType, int protocol, const ProtocolInfo* entry = nullptr);
    int Create(const ProtocolInfo& entry);
    bool IsOpen() const { return fd_ >= 0; }

    int Bind(std::uint32_t address, std::uint16_t port);
    // 10035 while the connection is being made: FD_CONNECT tells how it ended. 10037 while an
    // earlier connect is still under way, 10056 when connected. A socket whose connect failed may
    // connect again.
    int Connect(std::uint32_t address, std::uint16_t port);
    int Send(const void* data, std::size_t length, std::size_t* sent);
    // 0 bytes with result 0 means the peer closed gracefully; after a reset the result is 10054.
    int Recv(void* buffer, std::size_t capacity, std::size_t* received);
    int Shutdown(int how);
    // On with 0 seconds makes Close abort the connection with a reset instead of a graceful close.
    int SetLinger(bool on, std::uint16_t seconds);
    // Closes the network event object with the socket.
    int Close();

    // What a wait for FD_READ and FD_CLOSE with `stop` followed by Recv gives, in one blocking
    // receive: the cheap way to wait for a reply. Available on a connected socket selected for
    // both events, with nothing recorded, and a stop object that can end a receive; the peer's
    // end is then reported here and not recorded as FD_CLOSE. A stop ends the receive by shutting
    // the socket down for receiving: a stopped socket only serves to be closed.
    ReceiveWait ReceiveWithin(Waitable& stop, DWORD timeoutMs, void* buffer, std::size_t capacity,
                              std::size_t* received, int* error);

    // Replaces the socket's network event object by a new, unsignalled one that records the events
    // of `mask` (0 removes it). Only FD_READ, FD_CONNECT and FD_CLOSE ever occur on this system;
    // other bits are accepted. FD_READ is recorded again after each Recv while data remains;
    // FD_CLOSE once per connection, with 0 for a graceful close and 10054 for a reset.
    int EventSelect(long mask);
    // The manual-reset object that is signalled while events are recorded; null without one.
    Waitable* NetworkEventObject();
    // Hands over and clears the recorded events; with resetEvent the object is reset as well.
    int EnumNetworkEvents(bool resetEvent, NetworkEventSet* events);

private:
    friend class NetworkEvents;
    // Looks at the socket (one poll) and records what it sees.
    void Update();
    // Records what a poll of the socket for Interest() saw.
    void Derive(short revents);
    // The poll events that can still turn into a wanted network event; 0 when none can.
    short Interest() const;
    void RecordDataLeft();
    void BecomeConnected();
    bool SetReceiveTimeout(DWORD timeoutMs);
    void NoteConnectionEnd(int error);
    void Record(long event, int bit, int error);
    void ResetState();

    int fd_ = -1;
    int family_ = 0;
    int socketType_ = 0;
    std::unique_ptr<NetworkEvents> events_;
    long mask_ = 0;
    long recorded_ = 0;
    int errors_[FD_MAX_EVENTS] = {};
    bool readEnabled_ = true;
    bool fresh_ = false;  // the last wait's look is still the current one
    bool connecting_ = false;
    bool connected_ = false;
    bool connectFailed_ = false;
    bool peerClosed_ = false;
    bool sendShutdown_ = false;
    int closeError_ = 0;
    bool blocking_ = false;  // connected sockets block; every other call passes MSG_DONTWAIT
    long long receiveTimeoutMs_ = -1;  // SO_RCVTIMEO as last set; -1 unknown
};

}  // namespace talvern::platform

/*
 * Exercises the Winsock-style Socket against a real loopback peer written with plain POSIX calls.
 * The socket reports readiness through an event object and EnumNetworkEvents, and WaitForEvents
 * gathers those events the way the link's wait loops do. A process-wide connect() override lets a
 * test force an immediate refusal. The cases cover data exchange and FD_READ re-arming, graceful
 * and abortive closes, refused connects and connects to the socket's own address, the blocking
 * ReceiveWithin with its stop event, and error numbers for misuse.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/net/socket.h"
#include "platform/sync/event.h"
#include "platform/sync/tick_count.h"

// Linux refuses a loopback connect only after the attempt has started; other systems, and some
// firewalls, refuse at once. The tests stand that in by failing the next connect() call.
std::atomic<bool> refuseNextConnect{false};

// Replaces the C library's connect for the whole test binary, so it also sees the tests' own POSIX
// connects. An IPv4 attempt made while refuseNextConnect is set fails with ECONNREFUSED; exchange
// clears the flag in the same step, so only one call is refused even with several threads.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    // dlsym with RTLD_NEXT finds the next definition of connect; the static is initialised once,
    // on first use.
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    // Calls for other address families pass through without using up the flag.
    if (address->sa_family == AF_INET && refuseNextConnect.exchange(false)) {
        errno = ECONNREFUSED;
        return -1;
    }
    return real(fd, address, length);
}

namespace talvern::platform {
namespace {

const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);
// Every socket here that waits by events selects this mask; FD_WRITE is not in it, so the ability
// to send is never reported.
constexpr long kLinkMask = FD_READ | FD_CONNECT | FD_CLOSE | FD_ROUTING_INTERFACE_CHANGE |
                           FD_ADDRESS_LIST_CHANGE;

// The device end of the connection, plain POSIX so that the socket under test meets a real peer.
class LoopbackPeer {
public:
    // Binds loopback port 0 and reads the chosen port back with getsockname, so no fixed port is
    // needed.
    LoopbackPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = kLoopback;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 5);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPeer() {
        if (peer_ >= 0) close(peer_);
        if (listener_ >= 0) close(listener_);
    }
    std::uint16_t Port() const { return port_; }
    void StopListening() {
        close(listener_);
        listener_ = -1;
    }
    // Waits up to 10 s for a pending connection; false on timeout or a failed accept.
    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        peer_ = accept(listener_, nullptr, nullptr);
        return peer_ >= 0;
    }
    // A failing ASSERT in this void helper only returns from the helper, but the test is still
    // marked failed.
    void Send(const std::string& text) { ASSERT_EQ(send(peer_, text.data(), text.size(), 0), ssize_t(text.size())); }
    // Reads what is there within the time; "" on end of data, "!errno" on an error.
    std::string Receive() {
        pollfd p{peer_, POLLIN, 0};
        // A timeout gives "?timeout", kept apart from "" for end of data and "!errno" for an
        // error.
        if (poll(&p, 1, 10000) != 1) return "?timeout";
        char buffer[256];
        const ssize_t n = recv(peer_, buffer, sizeof buffer, 0);
        if (n < 0) return "!" + std::to_string(errno);
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    void Close(bool reset) {
        if (reset) {
            // Linger on with time 0 makes close send a reset instead of an orderly end, which the
            // client sees as WSAECONNRESET.
            linger abort{1, 0};
            setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(peer_);
        peer_ = -1;
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

// Collects network events, as the link's waits do, until `wanted` was among them or time is up.
NetworkEventSet WaitForEvents(Socket& socket, long wanted, DWORD timeoutMs = 10000) {
    // A manual-reset stop event that is never set, so the wait has two objects as the link's does
    // and index 1 is the socket.
    Event stop(true, false);
    NetworkEventSet all;
    const auto start = TickCount();
    while (!(all.networkEvents & wanted)) {
        // Each pass waits only for what is left of the budget: with 10000 ms and 3000 elapsed the
        // wait gets 7000. A timeout of 0 still makes one zero-length wait, which returns events
        // already recorded.
        const DWORD elapsed = TicksSince(start);
        if (elapsed > timeoutMs) break;
        const DWORD result =
            WaitForMultiple({&stop, socket.NetworkEventObject()}, timeoutMs - elapsed);
        // Anything but the socket's object signalling, that is a timeout, a failure or the stop,
        // ends collection with what has been gathered.
        if (result != WAIT_OBJECT_0 + 1) break;
        NetworkEventSet now;
        EXPECT_EQ(socket.EnumNetworkEvents(true, &now), 0);
        // Error codes are copied only for bits set in this round, so a later round cannot
        // overwrite an earlier event's code.
        for (int bit = 0; bit < FD_MAX_EVENTS; ++bit)
            if (now.networkEvents & (1L << bit)) all.errorCode[bit] = now.errorCode[bit];
        all.networkEvents |= now.networkEvents;
    }
    return all;
}

class SocketTest : public ::testing::Test {
protected:
    // Uses catalogue entry 0 (TCP over IPv4) and binds any address with port 0. It requires
    // exactly FD_CONNECT with error 0 before the peer accepts.
    void ConnectClient() {
        ASSERT_EQ(client.Create(EnumProtocols()[0]), 0);
        ASSERT_EQ(client.EventSelect(kLinkMask), 0);
        ASSERT_EQ(client.Bind(kInaddrAny, 0), 0);
        const int result = client.Connect(kLoopback, peer.Port());
        // A non-blocking loopback connect may finish at once or return WSAEWOULDBLOCK; either is
        // accepted because the outcome is read from FD_CONNECT.
        ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK) << result;
        const NetworkEventSet events = WaitForEvents(client, FD_CONNECT);
        ASSERT_EQ(events.networkEvents, FD_CONNECT);
        ASSERT_EQ(events.errorCode[FD_CONNECT_BIT], 0);
        ASSERT_TRUE(peer.Accept());
    }

    LoopbackPeer peer;
    Socket client;
};

TEST_F(SocketTest, exchanges_data_rearms_read_while_data_remains_and_reports_close_once) {
    ConnectClient();
    std::size_t sent = 0;
    ASSERT_EQ(client.Send("*01X01\r", 7, &sent), 0);
    EXPECT_EQ(sent, 7u);
    EXPECT_EQ(peer.Receive(), "*01X01\r");

    peer.Send("01X01451.2");
    NetworkEventSet events = WaitForEvents(client, FD_READ);
    EXPECT_EQ(events.networkEvents, FD_READ);
    char reply[100];
    std::size_t received = 0;
    // Taking 5 of the 10 bytes leaves 5 queued.
    ASSERT_EQ(client.Recv(reply, 5, &received), 0);
    EXPECT_EQ(std::string(reply, received), "01X01");
    // Data left behind records FD_READ again at once.
    EXPECT_EQ(WaitForEvents(client, FD_READ, 0).networkEvents, FD_READ);
    ASSERT_EQ(client.Recv(reply, sizeof reply, &received), 0);
    EXPECT_EQ(std::string(reply, received), "451.2");
    // Once the rest is read nothing remains, so the event object stays unsignalled for 100 ms.
    EXPECT_EQ(WaitForMultiple({client.NetworkEventObject()}, 100), WAIT_TIMEOUT);

    peer.Close(false);
    events = WaitForEvents(client, FD_CLOSE);
    EXPECT_EQ(events.networkEvents, FD_CLOSE);
    EXPECT_EQ(events.errorCode[FD_CLOSE_BIT], 0);
    // After an orderly close Recv returns 0 with no bytes, and no second FD_CLOSE follows.
    ASSERT_EQ(client.Recv(reply, sizeof reply, &received), 0);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(WaitForMultiple({client.NetworkEventObject()}, 100), WAIT_TIMEOUT);
}

TEST_F(SocketTest, reply_followed_by_close_is_still_read_before_the_close_is_seen) {
    ConnectClient();
    peer.Send("02X01123.0");
    peer.Close(false);
    const NetworkEventSet events = WaitForEvents(client, FD_CLOSE);
    // The data and the close arrive together and both events are collected; the data is still
    // readable after FD_CLOSE was reported.
    EXPECT_EQ(events.networkEvents, FD_READ | FD_CLOSE);
    EXPECT_EQ(events.errorCode[FD_CLOSE_BIT], 0);
    char reply[100];
    std::size_t received = 0;
    ASSERT_EQ(client.Recv(reply, sizeof reply, &received), 0);
    EXPECT_EQ(std::string(reply, received), "02X01123.0");
}

TEST_F(SocketTest, peer_reset_reports_close_with_connection_reset) {
    ConnectClient();
    peer.Close(true);
    const NetworkEventSet events = WaitForEvents(client, FD_CLOSE);
    EXPECT_EQ(events.networkEvents, FD_CLOSE);
    // A reset peer yields FD_CLOSE carrying WSAECONNREFUSED's sibling WSAECONNRESET, and later
    // Recv and Send both return that error.
    EXPECT_EQ(events.errorCode[FD_CLOSE_BIT], WSAECONNRESET);
    char reply[100];
    std::size_t received = 0;
    EXPECT_EQ(client.Recv(reply, sizeof reply, &received), WSAECONNRESET);
    EXPECT_EQ(client.Send("x", 1, &received), WSAECONNRESET);
}

TEST_F(SocketTest, refused_connect_reports_10061_and_may_be_tried_again) {
    peer.StopListening();
    ASSERT_EQ(client.Create(kAfInet, kSockStream, kIpProtoTcp), 0);
    ASSERT_EQ(client.EventSelect(kLinkMask), 0);
    // One socket makes three attempts: refused late, refused at once by the override, then late
    // again, showing that a refused socket can try again whichever way it was refused.
    for (const bool atOnce : {false, true, false}) {
        // Refused at once or later, the loops learn of it from the network events.
        refuseNextConnect = atOnce;
        // An unforced attempt may already be refused when Connect returns, so either value passes;
        // a forced one must return the refusal directly.
        const int result = client.Connect(kLoopback, peer.Port());
        if (atOnce) EXPECT_EQ(result, WSAECONNREFUSED);
        else ASSERT_TRUE(result == WSAEWOULDBLOCK || result == WSAECONNREFUSED) << result;
        const NetworkEventSet events = WaitForEvents(client, FD_CONNECT);
        EXPECT_EQ(events.networkEvents, FD_CONNECT);
        EXPECT_EQ(events.errorCode[FD_CONNECT_BIT], WSAECONNREFUSED);
    }
    std::size_t sent = 0;
    // After the last refusal the socket is still not connected.
    EXPECT_EQ(client.Send("x", 1, &sent), WSAENOTCONN);
}

TEST(Socket, a_connect_to_its_own_address_and_port_is_refused) {
    // A free port: bound and released again.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    // Binding and then closing the probe yields a port that is free at this moment.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    const std::uint16_t port = ntohs(address.sin_port);

    Socket client;
    ASSERT_EQ(client.Create(kAfInet, kSockStream, kIpProtoTcp), 0);
    ASSERT_EQ(client.EventSelect(kLinkMask), 0);
    ASSERT_EQ(client.Bind(kLoopback, port), 0);
    // The connect targets the very address and port the socket is bound to; it must be refused,
    // either returned at once or reported as FD_CONNECT, and the socket must be left unconnected.
    const int result = client.Connect(kLoopback, port);
    if (result != WSAECONNREFUSED) {
        ASSERT_EQ(result, WSAEWOULDBLOCK);
        const NetworkEventSet events = WaitForEvents(client, FD_CONNECT);
        EXPECT_EQ(events.networkEvents, FD_CONNECT);
        EXPECT_EQ(events.errorCode[FD_CONNECT_BIT], WSAECONNREFUSED);
    }
    std::size_t sent = 0;
    EXPECT_EQ(client.Send("x", 1, &sent), WSAENOTCONN);
}

// A loop that acted on the refusal's return value tries again without reading the event first.
TEST_F(SocketTest, new_attempt_reports_its_own_outcome_not_an_unread_earlier_refusal) {
    ASSERT_EQ(client.Create(kAfInet, kSockStream, kIpProtoTcp), 0);
    ASSERT_EQ(client.EventSelect(kLinkMask), 0);
    // A listener whose queue is full leaves the next attempt pending (its handshake is dropped).
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(busy, 0), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Two non-blocking clients fill the backlog-0 queue; their connect results are not needed.
    int queued[2];
    for (int& q : queued) {
        q = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(q, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    refuseNextConnect = true;
    // The forced refusal leaves an FD_CONNECT with WSAECONNREFUSED unread before the next attempt.
    ASSERT_EQ(client.Connect(kLoopback, peer.Port()), WSAECONNREFUSED);
    const int result = client.Connect(kLoopback, ntohs(address.sin_port));
    ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK) << result;
    NetworkEventSet events;
    ASSERT_EQ(client.EnumNetworkEvents(true, &events), 0);
    // If FD_CONNECT is already recorded it must belong to the new attempt and carry 0; while the
    // attempt is still pending no FD_CONNECT is recorded and nothing is checked.
    if (events.networkEvents & FD_CONNECT) {
        EXPECT_EQ(events.errorCode[FD_CONNECT_BIT], 0);
    }
    for (int q : queued) close(q);
    close(busy);
}

TEST_F(SocketTest, own_shutdown_and_abortive_close_reach_the_peer_as_end_of_data_and_reset) {
    ConnectClient();
    // Shutting the send side delivers end of data to the peer, which Receive shows as "", and
    // later sends fail with WSAESHUTDOWN.
    ASSERT_EQ(client.Shutdown(SD_SEND), 0);
    EXPECT_EQ(peer.Receive(), "");
    std::size_t sent = 0;
    EXPECT_EQ(client.Send("x", 1, &sent), WSAESHUTDOWN);

    Socket second;
    LoopbackPeer other;
    // This second socket never selects events; the peer's accept alone shows that the handshake
    // completed.
    ASSERT_EQ(second.Create(EnumProtocols()[0]), 0);
    const int result = second.Connect(kLoopback, other.Port());
    ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK);
    ASSERT_TRUE(other.Accept());
    // Linger on with time 0 makes Close abortive, so the peer's next read fails with ECONNRESET.
    ASSERT_EQ(second.SetLinger(true, 0), 0);
    ASSERT_EQ(second.Close(), 0);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(other.Receive(), "!" + std::to_string(ECONNRESET));
}

// The reply wait's blocking receive reports what a wait for the events and a Recv would.
TEST_F(SocketTest, receive_within_reports_data_an_end_or_a_reset_like_the_event_wait) {
    struct Case {
        const char* name;
        const char* send;  // null: nothing
        bool close, reset;
        ReceiveWait expected;
        const char* data;
        int error;
    };
    // The 5-byte buffer takes only the first five bytes of the 10-byte reply; "silence" gets a 50
    // ms wait so kTimedOut comes quickly, while the others get 10 s.
    const Case cases[] = {
        {"reply", "01X01451.2", false, false, ReceiveWait::kData, "01X01", 0},
        {"graceful end", nullptr, true, false, ReceiveWait::kEnded, "", 0},
        {"reset", nullptr, true, true, ReceiveWait::kEnded, "", WSAECONNRESET},
        {"silence", nullptr, false, false, ReceiveWait::kTimedOut, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer device;
        Socket socket;
        Event stop(true, false);
        ASSERT_EQ(socket.Create(EnumProtocols()[0]), 0);
        ASSERT_EQ(socket.EventSelect(kLinkMask), 0);
        const int result = socket.Connect(kLoopback, device.Port());
        ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK);
        // Only FD_CONNECT's error is checked here; everything the peer does after the accept is
        // left for ReceiveWithin to see.
        ASSERT_EQ(WaitForEvents(socket, FD_CONNECT).errorCode[FD_CONNECT_BIT], 0);
        ASSERT_TRUE(device.Accept());
        if (c.send) device.Send(c.send);
        if (c.close) device.Close(c.reset);

        char buffer[5];
        std::size_t received = 0;
        int error = -1;
        EXPECT_EQ(socket.ReceiveWithin(stop, c.close || c.send ? 10000 : 50, buffer, sizeof buffer,
                                       &received, &error),
                  c.expected);
        EXPECT_EQ(std::string(buffer, received), c.data);
        EXPECT_EQ(error, c.error);
        if (c.send) {
            // Data left behind is recorded at the next look, as after a Recv.
            EXPECT_EQ(WaitForEvents(socket, FD_READ, 0).networkEvents, FD_READ);
        } else if (c.close) {
            // The end was reported here: no FD_CLOSE follows, and the socket only waits by events.
            EXPECT_EQ(WaitForMultiple({socket.NetworkEventObject()}, 100), WAIT_TIMEOUT);
            EXPECT_EQ(socket.ReceiveWithin(stop, 10000, buffer, sizeof buffer, &received, &error),
                      ReceiveWait::kUnavailable);
        }
    }
}

TEST_F(SocketTest, receive_within_is_left_to_the_event_wait_when_it_could_not_say_the_same) {
    ConnectClient();
    char buffer[16];
    std::size_t received = 0;
    int error = 0;
    // An auto-reset stop event: its signal must be consumed by one waiter.
    Event autoReset(false, false);
    EXPECT_EQ(client.ReceiveWithin(autoReset, 10000, buffer, sizeof buffer, &received, &error),
              ReceiveWait::kUnavailable);
    // Events already recorded: the wait would return them at once.
    Event stop(true, false);
    peer.Send("01X01451.2");
    // Waiting on the object directly, without EnumNetworkEvents, leaves FD_READ recorded.
    ASSERT_EQ(WaitForMultiple({client.NetworkEventObject()}, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(client.ReceiveWithin(stop, 10000, buffer, sizeof buffer, &received, &error),
              ReceiveWait::kUnavailable);
    NetworkEventSet events;
    ASSERT_EQ(client.EnumNetworkEvents(true, &events), 0);
    EXPECT_EQ(events.networkEvents, FD_READ);
    // Reported but not yet received: no new FD_READ comes before a Recv.
    EXPECT_EQ(client.ReceiveWithin(stop, 10000, buffer, sizeof buffer, &received, &error),
              ReceiveWait::kUnavailable);
    // Only Recv takes the data; none of the ReceiveWithin calls above read any of it.
    EXPECT_EQ(client.Recv(buffer, sizeof buffer, &received), 0);
    EXPECT_EQ(std::string(buffer, received), "01X01451.2");
    // A stop set before the wait ends it without receiving.
    peer.Send("02X01");
    stop.Set();
    EXPECT_EQ(client.ReceiveWithin(stop, 10000, buffer, sizeof buffer, &received, &error),
              ReceiveWait::kStopped);
    // The stop wins even though data was sent before it, and nothing is received.
    EXPECT_EQ(received, 0u);
}

// Several polling threads may wait on one stop event; setting it ends every receive under way.
TEST(Socket, stop_event_ends_the_blocking_receives_of_every_thread) {
    constexpr int kThreads = 3;
    Event stop(true, false);
    LoopbackPeer devices[kThreads];
    Socket sockets[kThreads];
    ReceiveWait results[kThreads];
    // Each thread raises this counter just before its ReceiveWithin, so the spin below ends once
    // all are about to block; a single Set on the manual-reset stop then ends all three.
    std::atomic<int> waiting{0};
    std::thread threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(sockets[i].Create(EnumProtocols()[0]), 0);
        ASSERT_EQ(sockets[i].EventSelect(kLinkMask), 0);
        const int result = sockets[i].Connect(kLoopback, devices[i].Port());
        ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK);
        ASSERT_EQ(WaitForEvents(sockets[i], FD_CONNECT).errorCode[FD_CONNECT_BIT], 0);
        ASSERT_TRUE(devices[i].Accept());
    }
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = std::thread([&, i] {
            char buffer[16];
            std::size_t received = 0;
            int error = 0;
            ++waiting;
            // Long enough that only the stop can end it.
            results[i] = sockets[i].ReceiveWithin(stop, 60000, buffer, sizeof buffer, &received, &error);
        });
    }
    while (waiting.load() < kThreads) std::this_thread::yield();
    stop.Set();
    for (std::thread& thread : threads) thread.join();
    for (const ReceiveWait result : results) EXPECT_EQ(result, ReceiveWait::kStopped);
    // A stopped socket still closes cleanly.
    for (Socket& socket : sockets) EXPECT_EQ(socket.Close(), 0);
}

TEST(Socket, refuses_misuse_with_winsock_errors) {
    Socket socket;
    char buffer[8];
    std::size_t count = 0;
    EXPECT_EQ(socket.Send("x", 1, &count), WSAENOTSOCK);
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer, &count), WSAENOTSOCK);
    EXPECT_EQ(socket.Close(), WSAENOTSOCK);
    EXPECT_EQ(socket.NetworkEventObject(), nullptr);
    // A wait on a socket without an event object fails, as one on a closed handle does.
    EXPECT_EQ(WaitForMultiple({socket.NetworkEventObject()}, 0), WAIT_FAILED);

    const auto ipv6 = EnumProtocols()[2];
    // IPv4 arguments with the IPv6 catalogue entry are refused as a family mismatch, and the
    // socket stays uncreated, so the next Create succeeds.
    EXPECT_EQ(socket.Create(kAfInet, kSockStream, kIpProtoTcp, &ipv6), WSAEAFNOSUPPORT);
    ASSERT_EQ(socket.Create(kAfInet, kSockStream, kIpProtoTcp), 0);
    // A second Create on an open socket is WSAEINVAL; an unconnected one gives WSAENOTCONN for
    // Recv and Send.
    EXPECT_EQ(socket.Create(kAfInet, kSockStream, kIpProtoTcp), WSAEINVAL);
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer, &count), WSAENOTCONN);
    EXPECT_EQ(socket.Send("x", 1, &count), WSAENOTCONN);
    // 7 is not a shutdown direction, so it is rejected as an invalid argument.
    EXPECT_EQ(socket.Shutdown(7), WSAEINVAL);
}

TEST(Socket, connected_socket_without_data_would_block) {
    LoopbackPeer peer;
    Socket socket;
    ASSERT_EQ(socket.Create(EnumProtocols()[0]), 0);
    const int result = socket.Connect(kLoopback, peer.Port());
    ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK);
    ASSERT_TRUE(peer.Accept());
    char buffer[8];
    std::size_t count = 0;
    // Connected with nothing sent, Recv reports WSAEWOULDBLOCK rather than an end; a second
    // Connect then reports WSAEISCONN.
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer, &count), WSAEWOULDBLOCK);
    EXPECT_EQ(socket.Connect(kLoopback, peer.Port()), WSAEISCONN);
}

}  // namespace
}  // namespace talvern::platform

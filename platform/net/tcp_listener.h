#pragma once
// A listening TCP socket and the connections it accepts, for the diagnostics tool's loopback
// self-test (the server itself never listens). Non-blocking; results are 0 or a Winsock number.
#include <cstddef>
#include <cstdint>

#include "platform/net/winsock_errors.h"

namespace talvern::platform {

// An accepted connection: plain non-blocking send and receive.
class AcceptedConnection {
public:
    AcceptedConnection() = default;
    ~AcceptedConnection() { Close(); }
    AcceptedConnection(const AcceptedConnection&) = delete;
    AcceptedConnection& operator=(const AcceptedConnection&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // 10035 while nothing has arrived; 0 bytes with result 0 when the peer closed.
    int Recv(void* buffer, std::size_t capacity, std::size_t* received);
    // Waits up to `timeoutMs` for data (or the peer's close) before receiving.
    int RecvWait(void* buffer, std::size_t capacity, std::size_t* received, int timeoutMs);
    int Send(const void* data, std::size_t length, std::size_t* sent);
    void Close();

private:
    friend class TcpListener;
    int fd_ = -1;
};

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener() { Close(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds to `address` (network byte order) and `port` (0: an ephemeral port chosen by the
    // system) and listens.
    int Listen(std::uint32_t address, std::uint16_t port, int backlog);
    // The port actually bound; 0 when not listening.
    std::uint16_t Port() const;
    bool IsOpen() const { return fd_ >= 0; }
    // The descriptor that becomes readable when a connection waits, for a notifier.
    int Fd() const { return fd_; }
    // 10035 when no connection waits.
    int Accept(AcceptedConnection* connection);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace talvern::platform

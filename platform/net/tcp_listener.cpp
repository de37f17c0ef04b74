/*
 * Opens a non-blocking IPv4 listening socket and hands each accepted connection to an
 * AcceptedConnection, which owns that descriptor until its Close or the next Accept into it.
 * Accepted sockets are non-blocking, so Recv fails at once when nothing waits; RecvWait polls
 * first to give data up to timeoutMs to arrive. Results are 0 or a Winsock error number.
 */
#include "platform/net/tcp_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvern::platform {

int AcceptedConnection::Recv(void* buffer, std::size_t capacity, std::size_t* received) {
    *received = 0;
    if (fd_ < 0) return WSAENOTSOCK;
    const ssize_t n = recv(fd_, buffer, capacity, 0);
    if (n < 0) return WsaErrorFromErrno(errno);
    *received = static_cast<std::size_t>(n);
    return 0;
}

// The poll result is not checked: Recv decides, so a timeout ends as a would-block error. A
// negative timeoutMs waits without limit, and an interrupted poll restarts with its whole time.
int AcceptedConnection::RecvWait(void* buffer, std::size_t capacity, std::size_t* received,
                                 int timeoutMs) {
    if (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) < 0 && errno == EINTR) {
        }
    }
    return Recv(buffer, capacity, received);
}

int AcceptedConnection::Send(const void* data, std::size_t length, std::size_t* sent) {
    *sent = 0;
    if (fd_ < 0) return WSAENOTSOCK;
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = send(fd_, data, length, MSG_NOSIGNAL);
    if (n < 0) return WsaErrorFromErrno(errno);
    *sent = static_cast<std::size_t>(n);
    return 0;
}

void AcceptedConnection::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

int TcpListener::Listen(std::uint32_t address, std::uint16_t port, int backlog) {
    if (fd_ >= 0) return WSAEINVAL;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return WsaErrorFromErrno(errno);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    // errno is saved before close, which may change it; the descriptor is closed so nothing leaks,
    // and fd_ stays -1.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, backlog) != 0) {
        const int error = errno;
        close(fd);
        return WsaErrorFromErrno(error);
    }
    fd_ = fd;
    return 0;
}

// After Listen with port 0 this reads the port the system chose; 0 when not listening or when
// getsockname fails.
std::uint16_t TcpListener::Port() const {
    if (fd_ < 0) return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

int TcpListener::Accept(AcceptedConnection* connection) {
    if (fd_ < 0) return WSAEINVAL;  // Winsock's answer for accept without listen
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return WsaErrorFromErrno(errno);
    // Only on success is the earlier connection closed, so reusing one AcceptedConnection does not
    // leak its descriptor.
    connection->Close();
    connection->fd_ = fd;
    return 0;
}

void TcpListener::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace talvern::platform

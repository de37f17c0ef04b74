#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace talvern::platform {

namespace {

int PendingSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// Linux lets a socket meet itself when it connects to its own address and port (a closed port
// that the socket's own ephemeral port happens to equal). Winsock refuses such a connect.
bool ConnectedToItself(int fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
    return local.sin_family == AF_INET && peer.sin_family == AF_INET &&
           local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

// Undoes a connection so that the socket may connect again.
void Dissolve(int fd) {
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    connect(fd, &unspecified, sizeof unspecified);
}

bool EndsConnection(int error) {
    return error == ECONNRESET || error == ECONNABORTED || error == ETIMEDOUT || error == EPIPE;
}

}  // namespace

std::uint32_t InetAddr(std::string_view text) {
    const std::string copy(text);
    in_addr address{};
    if (copy.empty() || inet_aton(copy.c_str(), &address) == 0) return kInaddrNone;
    return address.s_addr;
}

std::string InetNtoa(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

// Descriptors that stand for a state poll() need not look at: one always readable (the object is
// signalled), one never (nothing the object waits for can happen). Shared by every socket, never
// read or written after creation.
int AlwaysReadyFd() {
    static const int fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}
int NeverReadyFd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// The waitable half of a socket. A wait polls the socket itself for the events it can still
// produce, and derives the network events from what that poll saw; while events are recorded the
// object stands for an always-ready descriptor, so no system call is spent on signalling it.
class NetworkEvents final : public Waitable {
public:
    explicit NetworkEvents(Socket& owner) : owner_(owner) {}
    bool Valid() const { return AlwaysReadyFd() >= 0 && NeverReadyFd() >= 0; }

    int PollFd() const override {
        if (signalled_) return AlwaysReadyFd();
        return owner_.Interest() != 0 ? owner_.fd_ : NeverReadyFd();
    }
    short PollEvents() const override {
        if (signalled_) return POLLIN;
        const short interest = owner_.Interest();
        return interest != 0 ? interest : POLLIN;
    }
    bool ConsumeSignal() override {
        owner_.Update();
        return signalled_;
    }
    bool ConsumePolled(short revents) override {
        if (!signalled_ && owner_.Interest() != 0) owner_.Derive(revents);
        return signalled_;
    }

    bool signalled_ = false;

private:
    Socket& owner_;
};

Socket::Socket() = default;

Socket::~Socket() { Close(); }

void Socket::ResetState() {
    family_ = 0;
    socketType_ = 0;
    mask_ = 0;
    recorded_ = 0;
    std::memset(errors_, 0, sizeof errors_);
    readEnabled_ = true;
    fresh_ = false;
    connecting_ = connected_ = connectFailed_ = peerClosed_ = sendShutdown_ = false;
    closeError_ = 0;
    blocking_ = false;
    receiveTimeoutMs_ = -1;
}

int Socket::Create(int addressFamily, int socketType, int protocol, const ProtocolInfo* entry) {
    if (fd_ >= 0) return WSAEINVAL;
    if (entry != nullptr) {
        if (addressFamily != entry->addressFamily) return WSAEAFNOSUPPORT;
        if (socketType != entry->socketType || protocol != entry->protocol) return WSAEINVAL;
    }
    const int fd = socket(addressFamily, socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) return WsaErrorFromErrno(errno);
    ResetState();
    fd_ = fd;
    family_ = addressFamily;
    socketType_ = socketType;
    return 0;
}

int Socket::Create(const ProtocolInfo& entry) {
    return Create(entry.addressFamily, entry.socketType, entry.protocol, &entry);
}

int Socket::Bind(std::uint32_t address, std::uint16_t port) {
    if (fd_ < 0) return WSAENOTSOCK;
    if (family_ != AF_INET) return WSAEAFNOSUPPORT;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return WsaErrorFromErrno(errno);
    return 0;
}

int Socket::Connect(std::uint32_t address, std::uint16_t port) {
    if (fd_ < 0) return WSAENOTSOCK;
    if (family_ != AF_INET) return WSAEAFNOSUPPORT;
    Update();
    fresh_ = false;
    // Linux would let a second connect quietly finish the first one.
    if (connected_) return WSAEISCONN;
    // A new attempt has an outcome of its own: an earlier one nobody read must not stand for it.
    if (recorded_ & FD_CONNECT) {
        recorded_ &= ~FD_CONNECT;
        errors_[FD_CONNECT_BIT] = 0;
        if (recorded_ == 0 && events_) events_->signalled_ = false;
    }
    if (connectFailed_) {
        // Linux keeps a failed attempt's state until the socket is dissolved; Winsock lets the
        // caller simply try again.
        Dissolve(fd_);
        connectFailed_ = false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    // An outcome known at once is still delivered as a network event, as the loops wait for one.
    auto failedAtOnce = [this](int error) {
        connectFailed_ = true;
        if (mask_ & FD_CONNECT) Record(FD_CONNECT, FD_CONNECT_BIT, error);
        return error;
    };
    if (connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
        if (ConnectedToItself(fd_)) {
            Dissolve(fd_);
            return failedAtOnce(WSAECONNREFUSED);
        }
        BecomeConnected();
        connecting_ = false;
        if (mask_ & FD_CONNECT) Record(FD_CONNECT, FD_CONNECT_BIT, 0);
        return 0;
    }
    const int error = errno;
    switch (error) {
        case EINPROGRESS:
            connecting_ = true;
            return WSAEWOULDBLOCK;
        case EALREADY: return WSAEALREADY;
        case EISCONN: return WSAEISCONN;
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ETIMEDOUT: return failedAtOnce(WsaErrorFromErrno(error));
        default: connectFailed_ = true; return WsaErrorFromErrno(error);
    }
}

int Socket::Send(const void* data, std::size_t length, std::size_t* sent) {
    if (sent) *sent = 0;
    if (fd_ < 0) return WSAENOTSOCK;
    fresh_ = false;
    // Only a connect under way needs a look: a connected socket learns of trouble from send.
    if (connecting_) Update();
    // Linux answers a socket whose connect failed with EPIPE; Winsock says it is not connected.
    if (socketType_ == SOCK_STREAM && !connected_) return WSAENOTCONN;
    const ssize_t n = send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        const int error = errno;
        NoteConnectionEnd(error);
        if (error == EPIPE) {
            if (sendShutdown_) return WSAESHUTDOWN;
            return closeError_ != 0 ? closeError_ : WSAECONNRESET;
        }
        return WsaErrorFromErrno(error);
    }
    if (sent) *sent = static_cast<std::size_t>(n);
    return 0;
}

int Socket::Recv(void* buffer, std::size_t capacity, std::size_t* received) {
    if (received) *received = 0;
    if (fd_ < 0) return WSAENOTSOCK;
    if (connecting_) Update();
    fresh_ = false;
    const ssize_t n = recv(fd_, buffer, capacity, MSG_DONTWAIT);
    const int error = n < 0 ? errno : 0;
    NoteConnectionEnd(error);
    // Receiving re-enables FD_READ; data still waiting records it at the next look (a wait or
    // EnumNetworkEvents), as Winsock posts it again after the receive.
    readEnabled_ = true;
    if (connected_ && !peerClosed_ && (n == 0 || EndsConnection(error))) {
        // The end of the connection is known from the receive itself.
        peerClosed_ = true;
        if (mask_ & FD_CLOSE) Record(FD_CLOSE, FD_CLOSE_BIT, closeError_);
    } else if (peerClosed_ && n > 0) {
        RecordDataLeft();
    }
    // A receive that would block is as good as a look: no data waits and the peer has not ended.
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK) && connected_ && !peerClosed_) fresh_ = true;
    if (n < 0) return WsaErrorFromErrno(error);
    // The reset's error was taken from the socket when FD_CLOSE was recorded; Linux then reports
    // an end of data where Winsock reports the reset.
    if (n == 0 && closeError_ != 0) return closeError_;
    if (received) *received = static_cast<std::size_t>(n);
    return 0;
}

int Socket::Shutdown(int how) {
    if (fd_ < 0) return WSAENOTSOCK;
    const int posixHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH) return WSAEINVAL;
    if (shutdown(fd_, posixHow) != 0) return WsaErrorFromErrno(errno);
    if (how != SD_RECEIVE) sendShutdown_ = true;
    return 0;
}

int Socket::SetLinger(bool on, std::uint16_t seconds) {
    if (fd_ < 0) return WSAENOTSOCK;
    linger value{on ? 1 : 0, seconds};
    if (setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0)
        return WsaErrorFromErrno(errno);
    return 0;
}

int Socket::Close() {
    if (fd_ < 0) return WSAENOTSOCK;
    events_.reset();
    const int result = close(fd_) == 0 ? 0 : WsaErrorFromErrno(errno);
    fd_ = -1;
    ResetState();
    return result;
}

int Socket::EventSelect(long mask) {
    if (fd_ < 0) return WSAENOTSOCK;
    events_.reset();
    mask_ = 0;
    recorded_ = 0;
    std::memset(errors_, 0, sizeof errors_);
    if (mask == 0) return 0;
    auto events = std::make_unique<NetworkEvents>(*this);
    if (!events->Valid()) return WSAENOBUFS;
    events_ = std::move(events);
    mask_ = mask;
    readEnabled_ = true;
    Update();
    return 0;
}

Waitable* Socket::NetworkEventObject() { return events_.get(); }

int Socket::EnumNetworkEvents(bool resetEvent, NetworkEventSet* events) {
    if (fd_ < 0) return WSAENOTSOCK;
    if (events == nullptr) return WSAEFAULT;
    // Right after a wait that saw the socket, that wait's look is the current one.
    if (!fresh_) Update();
    fresh_ = false;
    events->networkEvents = recorded_;
    std::memcpy(events->errorCode, errors_, sizeof errors_);
    recorded_ = 0;
    std::memset(errors_, 0, sizeof errors_);
    if (resetEvent && events_) events_->signalled_ = false;
    return 0;
}

void Socket::NoteConnectionEnd(int error) {
    if (error == EPIPE && sendShutdown_) return;  // our own shutdown, not the peer's doing
    if (EndsConnection(error) && closeError_ == 0)
        closeError_ = error == EPIPE ? WSAECONNRESET : WsaErrorFromErrno(error);
}

void Socket::Record(long event, int bit, int error) {
    recorded_ |= event;
    errors_[bit] = error;
    if (events_) events_->signalled_ = true;
}

void Socket::Update() {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (poll(&p, 1, 0) < 0) p.revents = 0;
    Derive(p.revents);
    // What a look at the socket can add beyond the wait's interest: data left after the close.
    if (peerClosed_) RecordDataLeft();
}

short Socket::Interest() const {
    if (fd_ < 0 || !events_) return 0;
    if (connecting_) return (mask_ & FD_CONNECT) ? POLLOUT : 0;
    if (!connected_ || peerClosed_) return 0;
    short interest = 0;
    if ((mask_ & FD_READ) && readEnabled_) interest |= POLLIN;
    if (mask_ & FD_CLOSE) interest |= POLLRDHUP;
    return interest;
}

void Socket::Derive(short seen) {
    fresh_ = true;
    if (connecting_ && (seen & (POLLOUT | POLLERR | POLLHUP))) {
        int error = PendingSocketError(fd_);
        if (error == 0 && ConnectedToItself(fd_)) {
            Dissolve(fd_);
            error = ECONNREFUSED;
        }
        connecting_ = false;
        if (error == 0) BecomeConnected();
        connectFailed_ = error != 0;
        if (mask_ & FD_CONNECT) Record(FD_CONNECT, FD_CONNECT_BIT, WsaErrorFromErrno(error));
        // The connection may already carry data or have ended: the next look tells.
        fresh_ = false;
        return;
    }
    if (!connected_) return;
    if (!peerClosed_ && (seen & (POLLRDHUP | POLLHUP | POLLERR))) {
        peerClosed_ = true;
        // A receive or send may already have taken the reset's error from the socket.
        const int error = (seen & POLLERR) ? WsaErrorFromErrno(PendingSocketError(fd_)) : 0;
        if (error != 0) closeError_ = error;
        // At the end of data poll reports the socket readable: only real data is FD_READ.
        RecordDataLeft();
        if (mask_ & FD_CLOSE) Record(FD_CLOSE, FD_CLOSE_BIT, closeError_);
        return;
    }
    if (!peerClosed_ && readEnabled_ && (mask_ & FD_READ) && (seen & POLLIN)) {
        readEnabled_ = false;
        Record(FD_READ, FD_READ_BIT, 0);
    }
}

void Socket::BecomeConnected() {
    connected_ = true;
    // A connected socket may block, for ReceiveWithin; every other call stays non-blocking.
    const int flags = fcntl(fd_, F_GETFL);
    blocking_ = flags >= 0 && fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool Socket::SetReceiveTimeout(DWORD timeoutMs) {
    const long long wanted = timeoutMs == INFINITE ? 0 : static_cast<long long>(timeoutMs);
    if (wanted == receiveTimeoutMs_) return true;
    timeval value{};
    value.tv_sec = static_cast<time_t>(wanted / 1000);
    value.tv_usec = static_cast<suseconds_t>((wanted % 1000) * 1000);
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return false;
    receiveTimeoutMs_ = wanted;
    return true;
}

ReceiveWait Socket::ReceiveWithin(Waitable& stop, DWORD timeoutMs, void* buffer,
                                  std::size_t capacity, std::size_t* received, int* error) {
    *received = 0;
    *error = 0;
    // Anything a wait would report at once, or could not report at all, goes the event way.
    const bool waitsForData = connected_ && !connecting_ && !peerClosed_ && readEnabled_;
    const bool nothingRecorded = events_ && !events_->signalled_ && recorded_ == 0;
    const bool selected = (mask_ & (FD_READ | FD_CLOSE)) == (FD_READ | FD_CLOSE);
    if (fd_ < 0 || !blocking_ || !waitsForData || !nothingRecorded || !selected || capacity == 0 ||
        timeoutMs == 0)
        return ReceiveWait::kUnavailable;
    if (!SetReceiveTimeout(timeoutMs)) return ReceiveWait::kUnavailable;
    const int registered = stop.WakeReceiverOnSignal(fd_);
    if (registered < 0) return ReceiveWait::kUnavailable;
    if (registered == 0) return ReceiveWait::kStopped;
    fresh_ = false;
    ssize_t n;
    // A signal handled on this thread restarts the wait with its whole time.
    while ((n = recv(fd_, buffer, capacity, 0)) < 0 && errno == EINTR) {
    }
    const int cause = n < 0 ? errno : 0;
    stop.StopWakingReceiver(fd_);
    // As a wait on {stop, socket} does, the stop wins over what came with it.
    if (stop.IsSignalledNow()) return ReceiveWait::kStopped;
    if (n > 0) {
        *received = static_cast<std::size_t>(n);
        return ReceiveWait::kData;
    }
    if (n < 0 && (cause == EAGAIN || cause == EWOULDBLOCK)) {
        fresh_ = true;  // nothing came and the peer has not ended: as good as a look
        return ReceiveWait::kTimedOut;
    }
    NoteConnectionEnd(cause);
    if (n == 0 || EndsConnection(cause)) {
        peerClosed_ = true;
        *error = closeError_;
        return ReceiveWait::kEnded;
    }
    *error = WsaErrorFromErrno(cause);
    return ReceiveWait::kFailed;
}

void Socket::RecordDataLeft() {
    if (!connected_ || !readEnabled_ || !(mask_ & FD_READ)) return;
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
        readEnabled_ = false;
        Record(FD_READ, FD_READ_BIT, 0);
    }
}

}  // namespace talvern::platform

/*
 * Serves two loopback listeners from one background thread: an HTTP port that answers each GET
 * with a stored page, and a settings port that asks for a password and sends a listing after "P".
 * Start opens the listeners and an eventfd, then starts Run, which polls all of them and
 * accumulates received bytes per connection for HandleHttp or HandleSettings. Pages, the listing
 * and the logs of requests and lines sit behind mutex_, so the Set and read methods may be called
 * from other threads while Run works. Stop signals the eventfd, joins the thread and then closes
 * the descriptors.
 */
#include "tools/simulator/device_server_pages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/simulator/simulator.h"

namespace talvern::sim {
namespace {

constexpr char kBanner[] = "\r\nXNS-2/W Configuration\r\nPassword:";
constexpr char kDefaultListing[] =
    "Baud Rate: 9600\r\nParity: Odd\r\nData Bits: 7\r\nStop Bits: 1\r\nPort Mode: RS-485\r\n";
// Cap on bytes buffered while an HTTP request still lacks its blank line; past it the connection
// is dropped.
constexpr std::size_t kMaxRequest = 16 * 1024;

int Listen(const std::string& address, std::uint16_t port, std::uint16_t* bound, std::string* error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address == "localhost" ? "127.0.0.1" : address.c_str(), &a.sin_addr);
  socklen_t length = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

// Loops because send may take only part of the data; stops quietly at the first failed or
// zero-byte send. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void SendAll(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

// One accepted client; `in` collects bytes until a full request or line is there, and `done` marks
// it for closing at the end of the poll round.
struct DeviceServerPages::Connection {
  int fd = -1;
  bool web = false;
  bool loggedIn = false;
  bool done = false;
  std::string in;
};

std::string ReadingPage(const std::string& title, const std::string& reading) {
  return "<html><head><title>" + title + "</title></head><body>\r\n<script>\r\nF(R(1,\"" + reading +
         "\"));\r\n</script>\r\n</body></html>\r\n";
}

DeviceServerPages::DeviceServerPages() : listing_(kDefaultListing) {
  pages_["/tpreaddev.htm"] = {200, ReadingPage("XNS-2/W Reading", "01X0123.456")};
  pages_["/readdev.htm"] = {200, ReadingPage("XNS Reading", "01X0123.456")};
}

DeviceServerPages::~DeviceServerPages() { Stop(); }

bool DeviceServerPages::Start(const DeviceServerOptions& options, std::string* error) {
  if (!IsLoopbackAddress(options.bindAddress)) {
    *error = "refusing to listen on " + options.bindAddress + ": loopback only";
    return false;
  }
  password_ = options.password;
  // A web listen failure returns before any descriptor needs closing; a settings failure calls
  // Stop to close the web listener opened just before.
  if (options.web && (webFd_ = Listen(options.bindAddress, options.webPort, &webPort_, error)) < 0) return false;
  if (options.settings &&
      (settingsFd_ = Listen(options.bindAddress, options.settingsPort, &settingsPort_, error)) < 0) {
    Stop();
    return false;
  }
  // Run polls this eventfd so that Stop can wake it from another thread.
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DeviceServerPages::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  for (int* fd : {&webFd_, &settingsFd_, &stopFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void DeviceServerPages::SetPage(const std::string& path, int status, const std::string& body) {
  std::lock_guard lock(mutex_);
  pages_[path] = {status, body};
}

void DeviceServerPages::RemovePage(const std::string& path) {
  std::lock_guard lock(mutex_);
  pages_.erase(path);
}

void DeviceServerPages::SetListing(const std::string& listing) {
  std::lock_guard lock(mutex_);
  listing_ = listing;
}

std::vector<std::string> DeviceServerPages::HttpRequests() const {
  std::lock_guard lock(mutex_);
  return httpRequests_;
}

std::vector<std::string> DeviceServerPages::SettingsLines() const {
  std::lock_guard lock(mutex_);
  return settingsLines_;
}

void DeviceServerPages::Run() {
  std::vector<Connection> connections;
  for (;;) {
    // A listener that was not opened stays -1, and poll ignores negative descriptors, so indexes 1
    // and 2 always mean web and settings.
    std::vector<pollfd> fds = {{stopFd_, POLLIN, 0}, {webFd_, POLLIN, 0}, {settingsFd_, POLLIN, 0}};
    for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    // Connections accepted below were not in this poll: only the first `polled` have results.
    const std::size_t polled = fds.size() - 3;
    for (int i = 1; i <= 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Connection c;
      c.fd = fd;
      c.web = i == 1;
      // The settings port speaks first, as the device does: the banner and password prompt go out
      // on accept.
      if (!c.web) SendAll(fd, kBanner);
      connections.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < polled; ++i) {
      if (!(fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Connection& c = connections[i];
      char buffer[2048];
      const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
      // Zero bytes (peer closed) or an error both end the connection.
      if (n <= 0) {
        c.done = true;
        continue;
      }
      c.in.append(buffer, static_cast<std::size_t>(n));
      if (c.web)
        HandleHttp(c);
      else
        HandleSettings(c);
    }
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        close(it->fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Connection& c : connections) close(c.fd);
}

void DeviceServerPages::HandleHttp(Connection& c) {
  // Only the first request on a connection is answered, since the reply ends with the connection
  // closed.
  const auto end = c.in.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (c.in.size() > kMaxRequest) c.done = true;
    return;
  }
  const std::string request = c.in.substr(0, end);
  std::string path;
  // "GET /readdev.htm HTTP/1.1" gives "/readdev.htm"; any other method leaves the path empty and
  // normally gets the 404 page.
  if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);
  Page page{404, "<html><head><title>Not Found</title></head></html>"};
  {
    std::lock_guard lock(mutex_);
    httpRequests_.push_back(request);
    if (auto it = pages_.find(path); it != pages_.end()) page = it->second;
  }
  // The reason text is " OK" for 200 and " Error" for any other status.
  SendAll(c.fd, "HTTP/1.1 " + std::to_string(page.status) + (page.status == 200 ? " OK" : " Error") +
                    "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + page.body);
  c.done = true;
}

void DeviceServerPages::HandleSettings(Connection& c) {
  // Handles every complete CR LF line already buffered, but stops once a reply has ended the
  // connection; a partial line waits for more bytes.
  for (auto end = c.in.find("\r\n"); end != std::string::npos && !c.done; end = c.in.find("\r\n")) {
    const std::string line = c.in.substr(0, end);
    c.in.erase(0, end + 2);
    std::string listing;
    {
      std::lock_guard lock(mutex_);
      settingsLines_.push_back(line);
      // The listing is copied under the lock and sent after it is released, so a slow client does
      // not hold mutex_.
      listing = listing_;
    }
    if (!c.loggedIn) {
      // Only the first line is checked against the password; a wrong one closes at once. After
      // login, lines other than "P" are logged and get no reply.
      if (line == password_) {
        c.loggedIn = true;
        SendAll(c.fd, "Login Successful\r\n");
      } else {
        SendAll(c.fd, "Password incorrect\r\n");
        c.done = true;
      }
    } else if (line == "P") {
      SendAll(c.fd, listing);
      c.done = true;
    }
  }
}

}  // namespace talvern::sim

/*
 * Serves simulated instruments behind a loopback TCP listener and an optional pseudo-terminal, on
 * one or more worker threads that each poll their own channels. Bytes read on a channel are split
 * at carriage returns into requests. HandleRequest turns each request into timed reply steps while
 * it holds the shared mutex, Enqueue schedules those steps behind earlier replies, and Flush
 * writes them when they are due. The first worker owns the listener and the pseudo-terminal
 * master, and it deals accepted connections out to the workers through inboxes, waking them with a
 * pipe. API calls change instruments, faults and raw replies under the mutex, while listener
 * changes are requested by generation number and carried out by the first worker.
 */
#include "tools/simulator/simulator.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/com/c_locale_text.h"

namespace talvern::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Errors from fcntl are not checked here.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Must be called right after the failing call, before anything else can change errno.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// One byte stream the simulator answers on: a TCP connection or the pseudo-terminal master.
struct Channel {
  // One scheduled piece of a reply: either bytes to send or a close or reset action, together with
  // the time it becomes due.
  struct Pending {
    Clock::time_point due;
    ReplyStep::Action action;
    std::string bytes;
  };
  int fd = -1;
  // Taken from connectionsAccepted, counting from 1, or kPtyConnection for the pseudo-terminal. It
  // is stored with each recorded request and chooses the worker in Accept.
  int number = 0;
  bool isPty = false;
  // Set when the peer closes, when a TCP write fails, or when a close or reset step runs. Run
  // closes the descriptor and drops the channel after flushing.
  bool dead = false;
  bool blocked = false;  // the last write would have blocked: wait for POLLOUT
  // Bytes read that no carriage return has ended yet.
  std::string input;
  // Enqueue only appends entries with non-decreasing due times, so Flush needs to look only at the
  // front.
  std::deque<Pending> out;
};

// One answering thread and the connections it owns. The first one also owns the listener and the
// pseudo-terminal; connections it accepts are handed to the workers in turn through their inbox.
struct Worker {
  // A non-blocking pipe: one byte written to wakeWrite makes the worker's poll return, and Run
  // drains wakeRead.
  int wakeRead = -1, wakeWrite = -1;
  std::vector<Channel> channels;
  // Guards only inbox. The channels vector is touched only by the worker's own thread.
  std::mutex inboxMu;
  std::vector<Channel> inbox;
  std::thread thread;
};

}  // namespace

// Counts the bits on the line per character: one start bit, plus the data bits, plus a parity bit
// unless parity is N, plus the stop bits. "7O1" gives 1+7+1+1 = 10, "8N1" gives 1+8+0+1 = 10, and
// "8E2" gives 12. A result of 0 marks a bad frame, and that is what callers test for.
int BitsPerCharacter(const std::string& frame) {
  if (frame.size() != 3) return 0;
  const char data = frame[0], parity = platform::AsciiUpper(frame[1]), stop = frame[2];
  if (data < '5' || data > '8' || (stop != '1' && stop != '2')) return 0;
  if (std::string_view("NOEMS").find(parity) == std::string_view::npos) return 0;
  return 1 + (data - '0') + (parity == 'N' ? 0 : 1) + (stop - '0');
}

namespace {

// Speeds missing from this table give 0, which then never equals a configured baud.
int BaudOf(speed_t speed) {
  static const std::pair<speed_t, int> kSpeeds[] = {
      {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
      {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto& [constant, baud] : kSpeeds)
    if (constant == speed) return baud;
  return 0;
}

// Only the output speed, odd parity and two stop bits are compared. Data bits and whether parity
// is enabled at all are not read.
LineSettings LineOf(const termios& t) {
  return {BaudOf(cfgetospeed(&t)), (t.c_cflag & PARODD) != 0, (t.c_cflag & CSTOPB) != 0};
}

}  // namespace

// The settings a client's terminal must have for the simulator to hear it. Mark parity counts as
// odd here, so "7M1" expects PARODD to be set. A frame that is not 3 characters long counts as no
// parity and one stop bit.
LineSettings PtyLineFor(int baud, const std::string& frame) {
  const char parity = frame.size() == 3 ? platform::AsciiUpper(frame[1]) : 'N';
  return {baud, parity == 'O' || parity == 'M', frame.size() == 3 && frame[2] == '2'};
}

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost") return true;
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

struct Simulator::Impl {
  // Guards every field down to `applied`; the I/O thread holds it only while it turns a request
  // into a plan, never across a system call that may wait.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::map<int, Instrument> instruments;
  std::map<std::string, std::string> rawReplies;
  std::vector<std::pair<int, Fault>> faults;
  std::string banner;
  std::vector<RecordedRequest> record;
  int connectionsAccepted = 0;
  // SetListening sets wantListening and increments asked. The first worker then opens or closes
  // the listener and, under the lock, sets isListening and makes applied equal to asked.
  bool wantListening = true;
  bool isListening = false;
  std::uint64_t asked = 0;    // control generation asked by API callers
  std::uint64_t applied = 0;  // generation the I/O thread has carried out

  // Set in Start before the thread runs, read-only afterwards (but `port`).
  SimulatorOptions options;
  Clock::time_point startTime = Clock::now();
  // OpenListener binds to the value stored here. After the first open it therefore reuses the port
  // the system chose when 0 was asked for.
  std::atomic<std::uint16_t> port{0};  // rewritten (same value) when the listener reopens
  std::string ptyPath;
  // The time one character takes at the configured baud rate. It is zero unless a pseudo-terminal
  // is served, and it paces pseudo-terminal bytes in Enqueue.
  Clock::duration charTime{};
  int ptySlave = -1;  // held open so the master keeps working while no client has the port open

  // Owned by the first worker's thread while it runs.
  int listenFd = -1;
  std::vector<std::unique_ptr<Worker>> workers;

  // Each worker checks this once per pass of its poll loop. Passes are at most one second apart,
  // and sooner after a Wake.
  std::atomic<bool> stopping{false};
  // Counted even when recording is off, with relaxed ordering because only the total is ever read.
  std::atomic<std::uint64_t> requestCount{0};

  bool OpenListener(std::string* error);
  void CloseListener();
  // Closes the connections, the listener, the pseudo-terminal and the wake pipe.
  void CloseDescriptors();
  static void Wake(Worker& w) {
    const char b = 1;
    // If the pipe is full the write fails, but the worker already has bytes waiting that will wake
    // it.
    [[maybe_unused]] auto n = write(w.wakeWrite, &b, 1);
  }
  void WakeAll() {
    for (auto& w : workers) Wake(*w);
  }
  // Workers are cleared in CloseDescriptors, so both a stopped simulator and one whose Start
  // failed read as not running.
  bool Running() const { return !workers.empty() && workers.front()->thread.joinable(); }
  void Run(Worker& w);
  void Accept();
  void ReadFrom(Channel& ch);
  void HandleRequest(Channel& ch, const std::string& text);
  void Enqueue(Channel& ch, const std::vector<ReplyStep>& steps);
  void Flush(Channel& ch, Clock::time_point now);
  std::optional<Fault> TakeFault(int address);
};

// SO_REUSEADDR lets a reopened listener bind to the same port while earlier connections linger.
// getsockname then reads back the port that was actually bound, which matters when 0 was asked
// for.
bool Simulator::Impl::OpenListener(std::string* error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = Errno("socket");
    return false;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port.load());
  // inet_pton only accepts numeric text, so "localhost" is replaced by its numeric form. Start has
  // already checked bindAddress with IsLoopbackAddress.
  const std::string host = options.bindAddress == "localhost" ? "127.0.0.1" : options.bindAddress;
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
    if (error) *error = Errno("bind/listen");
    close(fd);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  SetNonBlocking(fd);
  listenFd = fd;
  return true;
}

void Simulator::Impl::CloseListener() {
  if (listenFd >= 0) close(listenFd);
  listenFd = -1;
}

// It touches every worker's channels and inbox without their locks, so it runs only before the
// threads start (in Start's fail path) or after they are joined (in Stop). The pseudo-terminal
// master is closed with the first worker's channels.
void Simulator::Impl::CloseDescriptors() {
  for (auto& w : workers) {
    for (Channel& ch : w->channels) close(ch.fd);
    for (Channel& ch : w->inbox) close(ch.fd);
    if (w->wakeRead >= 0) close(w->wakeRead);
    if (w->wakeWrite >= 0) close(w->wakeWrite);
  }
  workers.clear();
  CloseListener();
  if (ptySlave >= 0) close(ptySlave);
  ptySlave = -1;
}

// A fault registered for this address wins over a global one, and within each group the earliest
// injected fault wins. A count above zero is decremented, and the fault is removed when it reaches
// zero. For example, with count 2 the first request gets it and leaves count 1, and the second
// request removes it. A count of zero or less never wears off. The caller holds mu, and a request
// that did not parse sees only global faults.
std::optional<Fault> Simulator::Impl::TakeFault(int address) {
  // Own address first, then the global faults.
  for (int pass = 0; pass < 2; ++pass) {
    const int target = pass == 0 ? address : kAllInstruments;
    if (pass == 0 && address < 0) continue;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->first != target) continue;
      Fault taken = it->second;
      if (it->second.count > 0 && --it->second.count == 0) faults.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

// With matchLine set, a pseudo-terminal request is heard only while the client's terminal matches
// the configured baud rate and frame. A request that is not heard is still counted and recorded,
// but it gets no reply steps.
void Simulator::Impl::HandleRequest(Channel& ch, const std::string& text) {
  const ParsedRequest request = ParseRequest(text);
  std::vector<ReplyStep> steps;
  bool heard = true;
  if (ch.isPty && options.matchLine) {
    termios t{};
    heard = tcgetattr(ptySlave, &t) == 0 && LineOf(t) == PtyLineFor(options.baud, options.frame);
  }
  requestCount.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mu);
    if (options.keepRecord)
      record.push_back({Clock::now(), ch.number, text, request.valid ? request.address : -1});
    if (heard) {
      std::string answer;
      // A raw reply is matched on the exact request text, and it takes precedence over the
      // instruments, even for text that does not parse. An unknown address leaves the answer
      // empty.
      if (auto raw = rawReplies.find(text); raw != rawReplies.end()) {
        answer = raw->second;
      } else if (request.valid) {
        if (auto inst = instruments.find(request.address); inst != instruments.end())
          answer = inst->second.Answer(request);
      }
      // The fault is used up even when a raw reply or an unknown address supplied the answer.
      const std::optional<Fault> fault = TakeFault(request.valid ? request.address : -1);
      steps = PlanReply(request, answer, fault ? &*fault : nullptr, options.lineEnd);
    }
  }
  // Wakes WaitForRequests and other waiters so they can recheck the record.
  changed.notify_all();
  // Runs outside the lock because the channel belongs to this worker's thread.
  Enqueue(ch, steps);
}

// Each step's afterMs counts from the previous step's due time. The first step counts from now, or
// from the last queued entry if that is later. On a paced pseudo-terminal each byte gets its own
// entry one charTime apart. For example, at 9600 baud with 10-bit characters a 7-byte reply
// spreads over about 7.3 ms. Skipped close and reset steps still move the cursor by their delay.
void Simulator::Impl::Enqueue(Channel& ch, const std::vector<ReplyStep>& steps) {
  // Replies leave in the order their requests came, as from a single serial line.
  Clock::time_point cursor = ch.out.empty() ? Clock::now() : std::max(Clock::now(), ch.out.back().due);
  for (const ReplyStep& step : steps) {
    cursor += std::chrono::milliseconds(step.afterMs);
    if (ch.isPty && step.action != ReplyStep::Action::Send) continue;  // a line cannot hang up
    if (ch.isPty && charTime.count() > 0) {
      for (char c : step.bytes) {
        cursor += charTime;
        ch.out.push_back({cursor, step.action, std::string(1, c)});
      }
    } else {
      ch.out.push_back({cursor, step.action, step.bytes});
    }
  }
}

// Writes due entries in order, stopping when an entry is not yet due or a write would block. A
// partial write keeps the rest of the bytes in the front entry and sets blocked, so Run then polls
// for POLLOUT and skips Flush until writing is possible.
void Simulator::Impl::Flush(Channel& ch, Clock::time_point now) {
  while (!ch.dead && !ch.out.empty() && ch.out.front().due <= now) {
    Channel::Pending& p = ch.out.front();
    if (p.action == ReplyStep::Action::Send) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
      const ssize_t n = ch.isPty ? write(ch.fd, p.bytes.data(), p.bytes.size())
                                 : send(ch.fd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ch.blocked = true;
        return;
      }
      if (n < 0) {
        // The pseudo-terminal master stays open after a failed write: only the entry is dropped.
        if (!ch.isPty) ch.dead = true;
        ch.out.pop_front();
        continue;
      }
      p.bytes.erase(0, static_cast<size_t>(n));
      if (!p.bytes.empty()) {
        ch.blocked = true;
        return;
      }
    } else {
      if (p.action == ReplyStep::Action::Reset) {
        const linger hard{1, 0};  // close with RST instead of FIN
        setsockopt(ch.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      // The channel is closed by Run after this pass. With SO_LINGER set to zero, that close sends
      // a reset.
      ch.dead = true;
    }
    ch.out.pop_front();
  }
}

// Runs only on the first worker's thread, which is why it can append to that worker's channels
// directly. It accepts until accept4 fails, which includes the case where the backlog is empty.
// The worker is chosen by connection number modulo the worker count. With 3 workers, connections 1
// and 2 go to workers 1 and 2, and connection 3 goes to worker 0.
void Simulator::Impl::Accept() {
  for (;;) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    Channel ch;
    ch.fd = fd;
    std::string greeting;
    {
      std::lock_guard lock(mu);
      ch.number = ++connectionsAccepted;
      greeting = banner;
    }
    changed.notify_all();
    // The banner is due immediately, so it leaves at the first Flush, ahead of any reply.
    if (!greeting.empty()) ch.out.push_back({Clock::now(), ReplyStep::Action::Send, greeting});
    Worker& target = *workers[static_cast<size_t>(ch.number) % workers.size()];
    if (&target == workers.front().get()) {
      target.channels.push_back(std::move(ch));
    } else {
      {
        std::lock_guard lock(target.inboxMu);
        target.inbox.push_back(std::move(ch));
      }
      Wake(target);
    }
  }
}

// Reads once per poll wakeup. EAGAIN, EINTR and EIO leave the channel open. End of file or any
// other error marks a TCP channel dead, but never the pseudo-terminal.
void Simulator::Impl::ReadFrom(Channel& ch) {
  char buf[512];
  const ssize_t n = read(ch.fd, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)) {
    if (!ch.isPty) ch.dead = true;
    return;
  }
  if (n <= 0) return;
  ch.input.append(buf, static_cast<size_t>(n));
  // A request ends at its carriage return; stray line feeds between requests are dropped. An empty
  // line (some requests end with two carriage returns) is no request: instruments ignore it.
  size_t cr;
  // For example, "ab\r\n\rcd" handles "ab". The "\n" line becomes empty once its line feed is
  // dropped, so it is skipped, and "cd" waits in input for its carriage return.
  while ((cr = ch.input.find('\r')) != std::string::npos) {
    std::string text = ch.input.substr(0, cr);
    ch.input.erase(0, cr + 1);
    while (!text.empty() && text.front() == '\n') text.erase(0, 1);
    if (!text.empty()) HandleRequest(ch, text);
  }
}

// The poll set is rebuilt on every pass: the wake pipe, then the listener (first worker only),
// then one entry per channel in channel order. That order is what lets fds[i] map back to
// channels[i - firstChannel]. Channels are only appended after that loop, by Accept and from the
// inbox, and are only removed at the end of the pass.
void Simulator::Impl::Run(Worker& w) {
  const bool first = &w == workers.front().get();
  std::vector<Channel>& channels = w.channels;
  std::vector<pollfd> fds;
  while (!stopping.load()) {
    fds.clear();
    fds.push_back({w.wakeRead, POLLIN, 0});
    const bool polledListener = first && listenFd >= 0;
    if (polledListener) fds.push_back({listenFd, POLLIN, 0});
    const size_t firstChannel = fds.size();
    // Capped at one second, and shortened to the earliest due reply on an unblocked channel. The
    // wait is rounded up, so a reply due in 2.3 ms gives a 3 ms timeout rather than a wakeup just
    // before it is due.
    int timeoutMs = 1000;
    const auto now = Clock::now();
    for (const Channel& ch : channels) {
      short events = POLLIN;
      if (ch.blocked) events |= POLLOUT;
      fds.push_back({ch.fd, events, 0});
      if (!ch.blocked && !ch.out.empty()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(ch.out.front().due - now);
        timeoutMs = std::min<int>(timeoutMs, std::max<int>(0, static_cast<int>(wait.count())));
      }
    }
    poll(fds.data(), fds.size(), timeoutMs);

    if (fds[0].revents & POLLIN) {
      char drain[64];
      // Several Wake calls may have piled up before this read, so the pipe is drained completely.
      while (read(w.wakeRead, drain, sizeof drain) > 0) {
      }
    }
    // Listener changes asked through the API.
    if (first) {
      std::unique_lock lock(mu);
      // The lock is released around the socket calls so that API callers are not held up. applied
      // is advanced even when OpenListener fails, and isListening tells SetListening the actual
      // outcome.
      if (applied != asked) {
        const bool want = wantListening;
        lock.unlock();
        if (want && listenFd < 0) OpenListener(nullptr);
        if (!want && listenFd >= 0) {
          Accept();  // connections the peer already made are kept, not reset with the backlog
          CloseListener();
        }
        lock.lock();
        isListening = listenFd >= 0;
        applied = asked;
        lock.unlock();
        changed.notify_all();
      }
    }
    for (size_t i = firstChannel; i < fds.size(); ++i) {
      Channel& ch = channels[i - firstChannel];
      if (fds[i].revents & POLLOUT) ch.blocked = false;
      // POLLHUP and POLLERR also lead to a read, which then sees end of file or the error.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(ch);
    }
    // listenFd is tested again because the listener block above may have closed it after the poll.
    if (polledListener && listenFd >= 0 && (fds[1].revents & POLLIN)) Accept();
    if (!first) {
      // Taken after the channels' poll results are used: the new ones join the next poll.
      std::lock_guard lock(w.inboxMu);
      for (Channel& ch : w.inbox) channels.push_back(std::move(ch));
      w.inbox.clear();
    }
    // A fresh time is taken because handling the reads above may have taken a while.
    const auto later = Clock::now();
    for (Channel& ch : channels)
      if (!ch.blocked) Flush(ch, later);
    for (auto it = channels.begin(); it != channels.end();) {
      if (it->dead) {
        close(it->fd);
        it = channels.erase(it);
      } else {
        ++it;
      }
    }
  }
}

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}

Simulator::~Simulator() { Stop(); }

// Validates everything before changing any state. After the workers exist, fail() closes all
// descriptors, so Running stays false and Start can be tried again. The threads start last, so
// every field they read is already set.
bool Simulator::Start(const SimulatorOptions& options, std::string* error) {
  Impl& s = *impl_;
  if (s.Running()) {
    if (error) *error = "already started";
    return false;
  }
  if (options.tcp && !IsLoopbackAddress(options.bindAddress)) {
    if (error) *error = "refusing to listen on " + options.bindAddress + ": loopback only";
    return false;
  }
  const int bits = BitsPerCharacter(options.frame);
  if (options.pty && (bits == 0 || options.baud <= 0)) {
    if (error) *error = "bad baud rate or frame: " + std::to_string(options.baud) + " " + options.frame;
    return false;
  }
  s.options = options;
  s.port = options.port;
  s.startTime = Clock::now();
  s.stopping = false;
  s.requestCount = 0;
  auto fail = [&]() {
    s.CloseDescriptors();
    return false;
  };
  for (int i = 0; i < std::clamp(options.workers, 1, 64); ++i) {
    auto w = std::make_unique<Worker>();
    int pipeFds[2];
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
      if (error) *error = Errno("pipe");
      return fail();
    }
    w->wakeRead = pipeFds[0];
    w->wakeWrite = pipeFds[1];
    s.workers.push_back(std::move(w));
  }
  if (options.tcp) {
    if (!s.OpenListener(error)) return fail();
  }
  // When TCP is off, wantListening is false; SetListening also refuses to act in that case.
  s.isListening = s.listenFd >= 0;
  s.wantListening = options.tcp;
  if (options.pty) {
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      if (error) *error = Errno("openpty");
      return fail();
    }
    termios raw{};
    tcgetattr(slave, &raw);
    // Raw mode passes bytes through unchanged, with no echo and no line editing, until the client
    // changes the settings.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    SetNonBlocking(master);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    Channel ch;
    ch.fd = master;
    ch.number = kPtyConnection;
    ch.isPty = true;
    s.workers.front()->channels.push_back(std::move(ch));
    s.ptySlave = slave;
    s.ptyPath = name;
    // For example, 10 bits per character at 9600 baud gives 10/9600 seconds, about 1.04 ms per
    // character.
    s.charTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bits) / options.baud));
  }
  // Each Worker is heap-allocated, so the captured reference stays valid until CloseDescriptors
  // clears the workers after the join.
  for (auto& w : s.workers) w->thread = std::thread([&s, &w = *w] { s.Run(w); });
  return true;
}

// A repeated call returns at once, because Running is false after the first call. Instruments,
// faults and the record are kept.
void Simulator::Stop() {
  Impl& s = *impl_;
  if (!s.Running()) return;
  s.stopping = true;
  s.WakeAll();
  for (auto& w : s.workers) w->thread.join();
  s.CloseDescriptors();
  std::lock_guard lock(s.mu);
  s.isListening = false;
}

std::uint16_t Simulator::Port() const { return impl_->options.tcp ? impl_->port.load() : std::uint16_t{0}; }
std::string Simulator::PtyPath() const { return impl_->ptyPath; }

std::optional<LineSettings> Simulator::PtyLine() const {
  // Termios calls on the master act on the terminal its client holds.
  if (impl_->ptySlave < 0) return std::nullopt;
  termios t{};
  if (tcgetattr(impl_->ptySlave, &t) != 0) return std::nullopt;
  return LineOf(t);
}

// An instrument already at the address is replaced by a fresh one of the new type, which loses its
// set data.
bool Simulator::AddInstrument(int address, int deviceType) {
  if (address < 0 || address > kMaxUnitAddress || deviceType < 0 || deviceType > 9999) return false;
  std::lock_guard lock(impl_->mu);
  impl_->instruments.insert_or_assign(address, Instrument(deviceType));
  return true;
}

void Simulator::RemoveInstrument(int address) {
  std::lock_guard lock(impl_->mu);
  impl_->instruments.erase(address);
}

std::vector<int> Simulator::Addresses() const {
  std::lock_guard lock(impl_->mu);
  std::vector<int> out;
  for (const auto& [address, inst] : impl_->instruments) out.push_back(address);
  return out;
}

bool Simulator::SetData(int address, const std::string& command, const std::string& data) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->instruments.find(address);
  return it != impl_->instruments.end() && it->second.Set(command, data);
}

std::optional<std::string> Simulator::GetData(int address, const std::string& command) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->instruments.find(address);
  if (it == impl_->instruments.end()) return std::nullopt;
  return it->second.Get(command);
}

// The register is reduced to its low byte and written as two hex digits. For example, register
// 0x1A gives "X1A", and register 300 (0x12C) gives "X2C".
bool Simulator::SetReading(int address, int reg, double value, int decimals) {
  char command[8];
  std::snprintf(command, sizeof command, "X%02X", reg & 0xFF);
  return SetData(address, command, FormatReading(value, decimals));
}

bool Simulator::SetWord(int address, int reg, std::uint32_t word, int digits) {
  char command[8], data[16];
  std::snprintf(command, sizeof command, "R%02X", reg & 0xFF);
  // The word is zero-padded to the clamped digit count but never cut short. For example, 0x3F with
  // 4 digits gives "003F", while 0x12345 with 2 digits still gives "12345".
  std::snprintf(data, sizeof data, "%0*X", std::clamp(digits, 1, 8), word);
  return SetData(address, command, data);
}

// A later reply for the same request replaces the earlier one. The request text is matched without
// its carriage return, as ReadFrom splits it.
void Simulator::SetRawReply(const std::string& request, const std::string& reply) {
  std::lock_guard lock(impl_->mu);
  impl_->rawReplies[request] = reply;
}

void Simulator::InjectFault(int address, const Fault& fault) {
  std::lock_guard lock(impl_->mu);
  // Faults for the same address queue in injection order, and TakeFault uses the earliest first.
  impl_->faults.emplace_back(address < 0 ? kAllInstruments : address, fault);
}

void Simulator::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}

// A negative address clears only the global faults, not those registered for particular addresses.
void Simulator::ClearFaults(int address) {
  std::lock_guard lock(impl_->mu);
  std::erase_if(impl_->faults, [&](const auto& f) {
    return f.first == (address < 0 ? kAllInstruments : address);
  });
}

size_t Simulator::ActiveFaults() const {
  std::lock_guard lock(impl_->mu);
  return impl_->faults.size();
}

void Simulator::SetBanner(const std::string& banner) {
  std::lock_guard lock(impl_->mu);
  impl_->banner = banner;
}

// Returns false if the simulator is not running or serves no TCP. Otherwise it waits up to 10
// seconds for the first worker to apply this generation, then reports whether the listener state
// matches the request. A reopen that fails therefore returns false.
bool Simulator::SetListening(bool listening) {
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  if (!s.Running() || !s.options.tcp) return false;
  s.wantListening = listening;
  const std::uint64_t generation = ++s.asked;
  lock.unlock();
  // The lock is released before the wake so the first worker can take mu without waiting on this
  // caller.
  Impl::Wake(*s.workers.front());
  lock.lock();
  s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.applied >= generation; });
  return s.isListening == listening;
}

std::vector<RecordedRequest> Simulator::Record() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy, so the caller can read it while new requests are still being recorded.
  return impl_->record;
}

void Simulator::ClearRecord() {
  std::lock_guard lock(impl_->mu);
  impl_->record.clear();
}

// Waits on the recorded requests, not on RequestCount. With recording off, it times out and
// returns false unless count is already reached.
bool Simulator::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->record.size() >= count; });
}

std::uint64_t Simulator::RequestCount() const { return impl_->requestCount.load(); }

int Simulator::ConnectionsAccepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connectionsAccepted;
}

std::chrono::steady_clock::time_point Simulator::StartTime() const { return impl_->startTime; }

}  // namespace talvern::sim

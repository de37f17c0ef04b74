#include "server/comm/tcp_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "platform/sync/event.h"
#include "tools/simulator/simulator.h"

namespace talvern::server {
namespace {

using namespace std::chrono_literals;
using platform::Event;
using sim::Fault;
using sim::FaultKind;

Fault MakeFault(FaultKind kind, int count = 1) {
  Fault f;
  f.kind = kind;
  f.count = count;
  return f;
}

class TcpLinkOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.AddInstrument(1, 0));
    sim.SetReading(1, 1, 23.456);
    std::string error;
    ASSERT_TRUE(sim.Start({}, &error)) << error;
    link.hostText = "127.0.0.1";
    link.port = sim.Port();
    link.keepConnection = true;
  }
  // Requests the simulator received, in order.
  std::vector<std::string> Wire() const {
    std::vector<std::string> texts;
    for (const auto& r : sim.Record()) texts.push_back(r.text);
    return texts;
  }
  // The simulator accepts on its own thread: wait until it has counted `count` connections.
  int ConnectionsAfter(int count) const {
    for (int i = 0; i < 1000 && sim.ConnectionsAccepted() < count; ++i)
      std::this_thread::sleep_for(10ms);
    return sim.ConnectionsAccepted();
  }
  ReplyOutcome Ask(std::string_view request, platform::DWORD timeoutMs = 3000) {
    EXPECT_EQ(link.Send(request), 0);
    return link.WaitForReply(stop, timeoutMs);
  }

  sim::Simulator sim;
  Event stop{true, false};
  CTcpLink link{&stop};
};

TEST_F(TcpLinkOnSimulator, sends_each_request_once_and_takes_its_reply_on_a_kept_connection) {
  ASSERT_EQ(link.Connect(), 0);
  for (int i = 0; i < 3; ++i) {
    const ReplyOutcome reply = Ask("*01X01\r");
    EXPECT_EQ(reply.result, kReplyReceived);
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.reply, "01X0123.456\r");
  }
  EXPECT_EQ(Wire(), (std::vector<std::string>{"*01X01", "*01X01", "*01X01"}));
  EXPECT_EQ(sim.ConnectionsAccepted(), 1);
  EXPECT_TRUE(link.IsOpen());
}

TEST_F(TcpLinkOnSimulator, gathers_a_reply_that_arrives_in_several_packets) {
  ASSERT_EQ(link.Connect(), 0);
  Fault split = MakeFault(FaultKind::Split);
  split.parts = 4;
  split.gapMs = 10;  // far below the 250 ms of silence that ends a reply, whatever the load
  sim.InjectFault(1, split);
  EXPECT_EQ(Ask("*01X01\r").reply, "01X0123.456\r");
  // The next exchange is not disturbed by pieces of the previous one.
  EXPECT_EQ(Ask("*01X01\r").reply, "01X0123.456\r");
}

TEST_F(TcpLinkOnSimulator, ends_a_reply_at_a_short_silence_or_the_buffer_size) {
  ASSERT_EQ(link.Connect(), 0);
  Fault text = MakeFault(FaultKind::Text);
  text.text = "01X01 12.5";  // no carriage return
  sim.InjectFault(1, text);
  ReplyOutcome reply = Ask("*01X01\r");
  EXPECT_EQ(reply.result, kReplyReceived);
  EXPECT_EQ(reply.reply, "01X01 12.5");

  text.text = std::string(150, 'A') + "\r";
  sim.InjectFault(1, text);
  reply = Ask("*01X01\r");
  EXPECT_EQ(reply.result, kReplyReceived);
  EXPECT_EQ(reply.reply, std::string(kMaxReplyBytes, 'A'));
  // The rest of the long reply is dropped before the next request goes out.
  EXPECT_EQ(Ask("*01X01\r").reply, "01X0123.456\r");
}

TEST_F(TcpLinkOnSimulator, drops_a_banner_sent_on_connect) {
  sim.SetBanner("Welcome to the device server\r\n");
  ASSERT_EQ(link.Connect(), 0);
  // The banner goes out in the simulator's pass that accepted the connection; a change of its
  // listener is applied in a later pass, so once that is done the banner has been sent.
  ASSERT_EQ(ConnectionsAfter(1), 1);
  ASSERT_TRUE(sim.SetListening(true));
  EXPECT_EQ(Ask("*01X01\r").reply, "01X0123.456\r");
  EXPECT_EQ(sim.ConnectionsAccepted(), 1);
}

TEST_F(TcpLinkOnSimulator, reports_a_missing_reply_as_a_time_out) {
  ASSERT_EQ(link.Connect(), 0);
  sim.InjectFault(1, MakeFault(FaultKind::NoReply));
  const ReplyOutcome reply = Ask("*01X01\r", 500);
  EXPECT_EQ(reply.result, kReplyTimedOut);
  EXPECT_TRUE(reply.reply.empty());
  EXPECT_TRUE(link.IsOpen());
}

TEST_F(TcpLinkOnSimulator, the_stop_event_ends_a_reply_wait_at_once) {
  ASSERT_EQ(link.Connect(), 0);
  sim.InjectFault(1, MakeFault(FaultKind::NoReply));
  ASSERT_EQ(link.Send("*01X01\r"), 0);
  std::thread setter([this] {
    std::this_thread::sleep_for(100ms);
    stop.Set();
  });
  const auto start = std::chrono::steady_clock::now();
  const ReplyOutcome reply = link.WaitForReply(stop, 60000);
  setter.join();
  EXPECT_EQ(reply.result, kReplyStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(TcpLinkOnSimulator, a_peer_that_closes_ends_the_wait_and_the_connection) {
  struct Case {
    FaultKind kind;
    int result;
    const char* reply;
  };
  const Case cases[] = {
      {FaultKind::CloseBefore, kReplyLinkClosed, ""},
      {FaultKind::ResetBefore, kReplyLinkClosed, ""},
      {FaultKind::CloseAfter, kReplyReceived, "01X0123.456\r"},
      {FaultKind::ResetAfter, kReplyReceived, "01X0123.456\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::FaultName(c.kind));
    ASSERT_EQ(link.Connect(), 0);
    sim.InjectFault(1, MakeFault(c.kind));
    ReplyOutcome reply = Ask("*01X01\r");
    // A reset can overtake the reply it follows; then the wait sees only the close.
    if (c.kind != FaultKind::ResetAfter || reply.result == kReplyReceived) {
      EXPECT_EQ(reply.result, c.result);
      EXPECT_EQ(reply.reply, c.reply);
    }
    // A close that follows the reply can come after the reply was complete; the next wait sees it.
    if (c.result == kReplyReceived && !reply.closed) {
      reply = link.WaitForReply(stop, 3000);
      EXPECT_EQ(reply.result, kReplyLinkClosed);
    }
    EXPECT_TRUE(reply.closed);
    // A connection the peer ended is not written into again: the next send asks for a reconnect.
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Send("*01X01\r"), kNoSocketError);
  }
}

TEST_F(TcpLinkOnSimulator, renews_the_connection_after_every_reply_when_it_is_not_kept) {
  link.keepConnection = false;
  ASSERT_EQ(link.Connect(), 0);
  EXPECT_EQ(Ask("*01X01\r").reply, "01X0123.456\r");
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(Ask("*01X01\r").reply, "01X0123.456\r");
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(ConnectionsAfter(3), 3);
  std::vector<int> connections;
  for (const auto& r : sim.Record()) connections.push_back(r.connection);
  EXPECT_EQ(connections, (std::vector<int>{1, 2}));
}

TEST_F(TcpLinkOnSimulator, a_connection_closed_without_a_reply_is_left_to_the_loop_when_not_kept) {
  link.keepConnection = false;
  for (const FaultKind kind : {FaultKind::CloseBefore, FaultKind::ResetBefore}) {
    SCOPED_TRACE(sim::FaultName(kind));
    ASSERT_EQ(link.Connect(), 0);
    const int connects = link.connectCount();
    sim.InjectFault(1, MakeFault(kind));
    const ReplyOutcome reply = Ask("*01X01\r");
    EXPECT_EQ(reply.result, kReplyLinkClosed);
    EXPECT_TRUE(reply.closed);
    // No renewal inside the wait: the loop disconnects, and its next send reconnects.
    EXPECT_EQ(link.connectCount(), connects);
  }
}

TEST_F(TcpLinkOnSimulator, connect_failures_report_their_real_cause_and_leave_no_socket) {
  ASSERT_TRUE(sim.SetListening(false));
  EXPECT_EQ(link.Connect(), platform::WSAECONNREFUSED);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.Send("*01X01\r"), kNoSocketError);

  // A name that was never resolved is not tried as an address.
  link.hostText = "device-server.invalid";
  EXPECT_EQ(link.Connect(), platform::WSAHOST_NOT_FOUND);
  EXPECT_FALSE(link.IsOpen());

  ASSERT_TRUE(sim.SetListening(true));
  link.hostText = "127.0.0.1";
  EXPECT_EQ(link.Connect(), 0);
}

TEST_F(TcpLinkOnSimulator, uses_the_forced_provider_entry_when_there_is_one) {
  // TCP entries: 0 TCP/IP, 1 TCP/IPv6. An index past the catalogue chooses by name (entry 0).
  link.forcedProviderIndex = 1;
  EXPECT_EQ(link.Connect(), platform::WSAEAFNOSUPPORT);
  link.forcedProviderIndex = 7;
  EXPECT_EQ(link.Connect(), 0);
  link.forcedProviderIndex = 0;
  EXPECT_EQ(link.Connect(), 0);
  EXPECT_EQ(Ask("*01X01\r").reply, "01X0123.456\r");
}

TEST_F(TcpLinkOnSimulator, expands_send_time_escapes_only_in_marked_texts) {
  ASSERT_EQ(link.Connect(), 0);
  EXPECT_EQ(Ask("*01X01\\Y0D").reply, "01X0123.456\r");
  sim.SetRawReply("*01SR\\x41", "ok");
  EXPECT_EQ(Ask("*01SR\\x41\r").reply, "ok\r");
  EXPECT_EQ(Wire(), (std::vector<std::string>{"*01X01", "*01SR\\x41"}));
}

// A device server that sends without end, on a plain socket, until the test lets it stop.
class EndlessSender {
 public:
  EndlessSender() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~EndlessSender() {
    done = true;
    thread_.join();
    close(listener_);
  }
  std::uint16_t port = 0;
  std::atomic<bool> done{false};
  std::atomic<bool> sending{false};
  std::atomic<std::uint64_t> sentBytes{0};

 private:
  void Run() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return;
    const int peer = accept(listener_, nullptr, nullptr);
    // Large blocking writes keep the link's receive buffer full however fast the link reads.
    const timeval limit{0, 100000};
    setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string chunk(1 << 20, 'z');
    // Bounded, so a link that waits for the end still ends the test (and fails it).
    const auto end = std::chrono::steady_clock::now() + 20s;
    sending = true;
    while (!done && std::chrono::steady_clock::now() < end) {
      const ssize_t n = send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n > 0) sentBytes += static_cast<std::uint64_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    sending = false;
    close(peer);
  }
  int listener_ = -1;
  std::thread thread_;
};

TEST(TcpLinkEndlessSender, the_discard_of_stray_data_is_bounded_and_ends_at_the_stop_event) {
  EndlessSender sender;
  Event stop(true, false);
  CTcpLink link(&stop);
  link.hostText = "127.0.0.1";
  link.port = sender.port;
  link.keepConnection = true;
  ASSERT_EQ(link.Connect(), 0);
  for (int i = 0; i < 1000 && !sender.sending; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(sender.sending);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(link.Send("*01X01\r"), 0);
  EXPECT_TRUE(sender.sending) << "the link waited for the sender to stop";
  // Once the sender is stuck on full buffers, a send with the stop event set reads nothing, so
  // the sender stays stuck; a discard that reads on would free room for megabytes more.
  // Stuck means no progress over several of the sender's 100 ms send time-outs: on a loaded machine
  // one quiet interval can be a sender that was not scheduled, not one that is blocked.
  std::uint64_t before = sender.sentBytes;
  for (int i = 0, quiet = 0; i < 200 && quiet < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    quiet = sender.sentBytes == before ? quiet + 1 : 0;
    before = sender.sentBytes;
  }
  stop.Set();
  EXPECT_EQ(link.Send("*01X01\r"), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(sender.sentBytes - before, 256u << 10);
  EXPECT_TRUE(sender.sending);
}

TEST(SendEscapes, expand_as_the_device_servers_expect) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"*01X01\\Y0D", "*01X01\r"},
      {"*01X01\\r", "*01X01\r"},
      {"\\x2A01\\Y0d", "*01\r"},
      {"*01\\q", "*01\\q"},         // an unknown escape stays
      {"*01\\Y0", "*01\\Y0"},       // too short to be a byte
      {"*01X01\\Y0D~rest", "*01X01\r"},  // the expansion ends at '~', keeping all it made
      {"ends with\\", "ends with\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(CTcpLink::ExpandSendEscapes(c.text), c.bytes) << c.text;
}

TEST(HostLookup, completes_through_the_dispatcher_with_the_address) {
  std::mutex mutex;
  std::condition_variable done;
  platform::LookupHandle completed = 0;
  int completionError = -1;
  CTcpLink link;
  link.lookupDispatcher = [&](platform::LookupHandle handle, std::size_t, int error) {
    std::lock_guard lock(mutex);
    completed = handle;
    completionError = error;
    done.notify_all();
  };
  link.ClearLookupAnswer();
  ASSERT_EQ(link.ResolveHost("localhost"), 0);
  EXPECT_GT(link.lookupHandle, 1u);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return completed != 0; }));
  EXPECT_EQ(completed, link.lookupHandle);
  EXPECT_EQ(completionError, 0);
  EXPECT_EQ(link.LookupError(), 0);
  ASSERT_FALSE(link.LookupAnswer().addresses.empty());
  EXPECT_EQ(platform::InetNtoa(link.LookupAnswer().addresses.front()), "127.0.0.1");
}

}  // namespace
}  // namespace talvern::server

#include "utilities/diag/device_web.h"

#include <algorithm>
#include <chrono>

#include "platform/net/socket.h"
#include "platform/sync/waitable.h"
#include "utilities/diag/diag_texts.h"
#include "utilities/diag/host_address.h"
#include "utilities/diag/http_reply_reader.h"

namespace talvern::diag {
namespace {

using namespace talvern::platform;
using Clock = std::chrono::steady_clock;

constexpr int kErrorTimeout = 12002;        // the Internet layer's time-out
constexpr int kErrorCannotConnect = 12029;
constexpr int kErrorBadResponse = 12152;
constexpr int kStopped = -1;                // the test was stopped: nothing more to show
constexpr int kTries = 3;

constexpr char kAcceptTypes[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, "
    "application/vnd.ms-powerpoint, application/pdf, */*";

enum class Wait { kReady, kTimedOut, kStopped };

// One HTTP exchange with the Internet layer's status lines; the body goes to the scan as it
// arrives. 0, an Internet error number or kStopped.
class HttpClient {
 public:
  HttpClient(OutputLines& out, const HostAddress& host, const WebLimits& limits, Waitable* stop)
      : out_(out), host_(host), limits_(limits), stop_(stop) {}

  int Get(const std::string& path, Clock::time_point deadline, PageScan* scan, int* status) {
    out_.AddLine("Resolving Name");
    out_.Repaint();
    std::uint32_t address = 0;
    if (!ResolveIPv4(host_.host, &address)) return kErrorCannotConnect;
    out_.AddLine("Name Resolved");
    out_.Repaint();
    Socket s;
    if (s.Create(kAfInet, kSockStream, kIpProtoTcp) != 0 || s.EventSelect(FD_CONNECT | FD_READ | FD_CLOSE) != 0)
      return kErrorCannotConnect;
    int rc = s.Connect(address, host_.port);
    if (rc != 0 && rc != WSAEWOULDBLOCK) return kErrorCannotConnect;
    NetworkEventSet events;
    if (const Wait w = WaitFor(s, FD_CONNECT, deadline, &events); w != Wait::kReady) return Failure(w);
    if (events.errorCode[FD_CONNECT_BIT] != 0) return kErrorCannotConnect;
    out_.AddLine("Connected to server");
    out_.Repaint();

    // The host and path are checked texts, so nothing here can start another request line.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + HostHeader() +
                                "\r\nUser-Agent: " + text::kAgent + "\r\nAccept: " + kAcceptTypes +
                                "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    if (s.Send(request.data(), request.size(), &sent) != 0 || sent != request.size()) return kErrorCannotConnect;
    out_.AddLine("Request Sent");
    out_.Repaint();

    HttpReplyReader reader([scan](std::string_view body) { scan->Add(body); });
    HttpReplyReader::Step step = HttpReplyReader::Step::kMore;
    while (step == HttpReplyReader::Step::kMore) {
      // A reply other than 200 is not scanned: its headers say all the test needs.
      if (reader.HeadersDone() && reader.Status() != 200) break;
      // A peer that never pauses never lets a wait run out: the deadline and the stop are looked
      // at between receives as well.
      if (stop_ && stop_->IsSignalledNow()) return kStopped;
      if (Clock::now() >= deadline) return kErrorTimeout;
      char buffer[4096];
      std::size_t received = 0;
      rc = s.Recv(buffer, sizeof buffer, &received);
      if (rc == WSAEWOULDBLOCK) {
        // Each wait has its own time-out, and all of them together end at the deadline: a peer
        // that sends a byte now and then cannot hold the test.
        if (const Wait w = WaitFor(s, FD_READ | FD_CLOSE, deadline, &events); w != Wait::kReady) return Failure(w);
        continue;
      }
      if (rc != 0 || received == 0) {
        step = reader.End();
        break;
      }
      step = reader.Feed(std::string_view(buffer, received));
    }
    s.Close();
    out_.AddLine("Connection Closed");
    out_.Repaint();
    if (step == HttpReplyReader::Step::kBad) return kErrorBadResponse;
    *status = reader.Status();
    return 0;
  }

  std::string Url(const std::string& path) const { return "http://" + HostHeader() + path; }

 private:
  std::string HostHeader() const {
    return host_.portGiven ? host_.host + ":" + std::to_string(host_.port) : host_.host;
  }

  static int Failure(Wait w) { return w == Wait::kStopped ? kStopped : kErrorTimeout; }

  Wait WaitFor(Socket& s, long mask, Clock::time_point deadline, NetworkEventSet* events) {
    const auto end = std::min(deadline, Clock::now() + std::chrono::milliseconds(limits_.waitMs));
    for (;;) {
      if (stop_ && stop_->IsSignalledNow()) return Wait::kStopped;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return Wait::kTimedOut;
      Waitable* object = s.NetworkEventObject();
      if (!object) return Wait::kTimedOut;
      if (stop_)
        WaitForMultiple({object, stop_}, static_cast<DWORD>(left));
      else
        WaitForMultiple({object}, static_cast<DWORD>(left));
      NetworkEventSet got;
      s.EnumNetworkEvents(true, &got);
      if (got.networkEvents & mask) {
        *events = got;
        return Wait::kReady;
      }
    }
  }

  OutputLines& out_;
  HostAddress host_;
  WebLimits limits_;
  Waitable* stop_;
};

}  // namespace

int ReadDevicePage(OutputLines& out, const std::string& hostText, WebAccess access, const WebLimits& limits,
                   platform::Waitable* stop) {
  (void)access;  // no proxy is set up on this system: both accesses go straight to the host
  HostAddress host;
  std::string why;
  if (!ParseDeviceHost(hostText, kHttpPort, &host, &why)) {
    out.AddLine(text::kNoWebSession);
    out.AddLine("Device server address \"" + hostText + "\" refused: " + why);
    return 0;
  }
  HttpClient client(out, host, limits, stop);
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.overallMs);
  std::string path = "/tpreaddev.htm";
  int generation = 2;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    PageScan scan;
    int status = 0;
    const int rc = client.Get(path, deadline, &scan, &status);
    if (rc == kErrorTimeout) {
      out.AddLine(text::kUrlTimeout);
      return 0;
    }
    if (rc == kErrorCannotConnect || rc == kStopped) return 0;
    if (rc == 0 && status == 200) {
      out.AddLine(client.Url(path));
      PageScan::Result page = scan.Finish(generation);
      for (const std::string& line : page.lines) out.AddLine(line);
      if (page.access == 1) return 1;
    }
    path = "/readdev.htm";
    generation = 1;
  }
  out.AddLine(text::kNoWebPage);
  return 0;
}

void TestDeviceWeb(OutputLines& out, const std::string& hostText, const WebLimits& limits, platform::Waitable* stop) {
  if (ReadDevicePage(out, hostText, WebAccess::kDirect, limits, stop) == 1) {
    out.AddLine(text::kDirectAccess);
    return;
  }
  if (stop && stop->IsSignalledNow()) return;
  const int result = ReadDevicePage(out, hostText, WebAccess::kPreconfigured, limits, stop);
  if (stop && stop->IsSignalledNow()) return;
  out.AddLine(result == 1 ? text::kProxyAccess : text::kNoDeviceAccess);
}

}  // namespace talvern::diag

#include "utilities/diag/device_web.h"

#include <chrono>
#include <cstdio>

#include "platform/net/socket.h"
#include "platform/sync/waitable.h"
#include "utilities/diag/diag_texts.h"
#include "utilities/diag/host_address.h"

namespace talvern::diag {
namespace {

using namespace talvern::platform;
using Clock = std::chrono::steady_clock;

constexpr int kErrorTimeout = 12002;        // the Internet layer's time-out
constexpr int kErrorCannotConnect = 12029;
constexpr int kErrorBadResponse = 12152;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxPageBytes = 4 * 1024 * 1024;
constexpr int kTries = 3;

constexpr char kAcceptTypes[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, "
    "application/vnd.ms-powerpoint, application/pdf, */*";

struct HttpReply {
  int status = 0;
  std::string body;
};

// One blocking HTTP exchange with the Internet layer's status lines. 0, or an Internet error number.
class HttpClient {
 public:
  HttpClient(OutputLines& out, const HostAddress& host) : out_(out), host_(host) {}

  int Get(const std::string& path, HttpReply* reply) {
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
    if (!WaitFor(s, FD_CONNECT, &events)) return kErrorTimeout;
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

    std::string data;
    bool closed = false;
    while (!closed) {
      char buffer[4096];
      std::size_t received = 0;
      rc = s.Recv(buffer, sizeof buffer, &received);
      if (rc == WSAEWOULDBLOCK) {
        if (Complete(data)) break;
        if (!WaitFor(s, FD_READ | FD_CLOSE, &events)) return kErrorTimeout;
        continue;
      }
      if (rc != 0 || received == 0) closed = true;
      data.append(buffer, received);
      if (data.size() > kMaxHeaderBytes + kMaxPageBytes) return kErrorBadResponse;
    }
    s.Close();
    out_.AddLine("Connection Closed");
    out_.Repaint();
    return Parse(data, reply) ? 0 : kErrorBadResponse;
  }

  std::string Url(const std::string& path) const { return "http://" + HostHeader() + path; }

 private:
  std::string HostHeader() const {
    return host_.portGiven ? host_.host + ":" + std::to_string(host_.port) : host_.host;
  }

  bool WaitFor(Socket& s, long mask, NetworkEventSet* events) {
    const auto end = Clock::now() + std::chrono::milliseconds(kWebTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      Waitable* object = s.NetworkEventObject();
      if (!object) return false;
      WaitForMultiple({object}, static_cast<DWORD>(left));
      NetworkEventSet got;
      s.EnumNetworkEvents(true, &got);
      if (got.networkEvents & mask) {
        *events = got;
        return true;
      }
    }
  }

  // True once a reply with a length is all there (the peer may keep the connection open).
  static bool Complete(const std::string& data) {
    const auto headerEnd = data.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return false;
    const std::size_t length = ContentLength(data.substr(0, headerEnd));
    return length != std::string::npos && data.size() >= headerEnd + 4 + length;
  }

  static std::string Lower(std::string t) {
    for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
  }

  static std::size_t ContentLength(const std::string& headers) {
    const std::string lower = Lower(headers);
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::string::npos;
    std::size_t value = 0, i = at + 17;
    while (i < lower.size() && lower[i] == ' ') ++i;
    bool any = false;
    for (; i < lower.size() && lower[i] >= '0' && lower[i] <= '9' && value < kMaxPageBytes; ++i, any = true)
      value = value * 10 + static_cast<std::size_t>(lower[i] - '0');
    return any ? value : std::string::npos;
  }

  static bool Parse(const std::string& data, HttpReply* reply) {
    const auto headerEnd = data.find("\r\n\r\n");
    if (headerEnd == std::string::npos || data.compare(0, 5, "HTTP/") != 0) return false;
    const auto blank = data.find(' ');
    if (blank == std::string::npos || blank + 4 > headerEnd) return false;
    int status = 0;
    for (std::size_t i = blank + 1; i < blank + 4; ++i) {
      if (data[i] < '0' || data[i] > '9') return false;
      status = status * 10 + (data[i] - '0');
    }
    const std::string headers = data.substr(0, headerEnd);
    std::string body = data.substr(headerEnd + 4);
    if (Lower(headers).find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      std::string plain;
      std::size_t at = 0;
      for (;;) {
        const auto lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos) return false;
        std::size_t size = 0;
        try {
          size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        } catch (...) {
          return false;
        }
        if (size == 0) break;
        if (lineEnd + 2 + size > body.size()) return false;
        plain += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
      }
      body = plain;
    } else if (const std::size_t length = ContentLength(headers); length != std::string::npos && length < body.size()) {
      body.resize(length);
    }
    reply->status = status;
    reply->body = std::move(body);
    return true;
  }

  OutputLines& out_;
  HostAddress host_;
};

// What one page gave: 1 for a reading or a terminal-server page, else 0.
int ScanPage(OutputLines& out, const std::string& body, int generation) {
  const std::string_view page(body);
  const std::string_view first = page.substr(0, std::min(page.size(), kPageChunk));
  if (!first.empty()) out.AddLine(FirstChunkLine(first));

  std::string reading;
  bool found = false;
  std::string_view previous, last;
  for (std::size_t at = 0; at < page.size(); at += kPageChunk) {
    const std::string_view chunk = page.substr(at, kPageChunk);
    const std::string window = std::string(previous) + std::string(chunk);
    if (window.find("F(R(") != std::string::npos) {
      reading = TakeReading(window, 3);
      found = true;
    }
    previous = chunk;
    last = chunk;
  }
  if (last.find("F(R(") != std::string_view::npos) {
    reading = TakeReading(last, 1);
    found = true;
  } else if (last.find("disable Terminal Server") != std::string_view::npos) {
    out.AddLine(text::kTerminalServer);
    return 1;
  }
  if (!found) return 0;
  out.AddLine(text::kFoundReading);
  out.AddLine(ReadingLine(reading));
  char line[64];
  std::snprintf(line, sizeof line, text::kDeviceFound, generation);
  out.AddLine(line);
  return 1;
}

}  // namespace

std::string FirstChunkLine(std::string_view chunk) {
  constexpr std::string_view kOpen = "<title>", kClose = "</title>";
  const auto open = chunk.find(kOpen);
  if (open == std::string_view::npos || chunk.size() <= kOpen.size()) return std::string(chunk);
  const std::string_view behind = chunk.substr(open + kOpen.size());
  return text::kPageTitle + std::string(behind.substr(0, behind.find(kClose)));
}

std::string TakeReading(std::string_view window, std::size_t offset) {
  const auto marker = window.find("F(R(");
  if (marker == std::string_view::npos) return {};
  const auto comma = window.find(',', marker);
  const std::size_t start = comma == std::string_view::npos ? marker + 10 : comma + offset;
  if (start >= window.size()) return {};
  std::string reading;
  bool quoted = false;
  for (char c : window.substr(start, 24)) {
    if (c == ')') break;
    if (c == '"') {
      if (quoted) break;
      quoted = true;
      reading += ' ';
      continue;
    }
    reading += c;
  }
  return reading;
}

std::string ReadingLine(std::string_view reading) {
  const auto x = reading.find("X01");
  if (x != std::string_view::npos) return std::string(reading.substr(x + 3));
  if (reading.size() >= 2) return std::string(reading);
  return text::kNoData;
}

int ReadDevicePage(OutputLines& out, const std::string& hostText, WebAccess access) {
  (void)access;  // no proxy is set up on this system: both accesses go straight to the host
  HostAddress host;
  std::string why;
  if (!ParseDeviceHost(hostText, kHttpPort, &host, &why)) {
    out.AddLine(text::kNoWebSession);
    out.AddLine("Device server address \"" + hostText + "\" refused: " + why);
    return 0;
  }
  HttpClient client(out, host);
  std::string path = "/tpreaddev.htm";
  int generation = 2;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    HttpReply reply;
    const int rc = client.Get(path, &reply);
    if (rc == kErrorTimeout) {
      out.AddLine(text::kUrlTimeout);
      return 0;
    }
    if (rc == kErrorCannotConnect) return 0;
    if (rc == 0 && reply.status == 200) {
      out.AddLine(client.Url(path));
      if (ScanPage(out, reply.body, generation) == 1) return 1;
    }
    path = "/readdev.htm";
    generation = 1;
  }
  out.AddLine(text::kNoWebPage);
  return 0;
}

void TestDeviceWeb(OutputLines& out, const std::string& hostText) {
  if (ReadDevicePage(out, hostText, WebAccess::kDirect) == 1) {
    out.AddLine(text::kDirectAccess);
    return;
  }
  out.AddLine(ReadDevicePage(out, hostText, WebAccess::kPreconfigured) == 1 ? text::kProxyAccess
                                                                             : text::kNoDeviceAccess);
}

}  // namespace talvern::diag

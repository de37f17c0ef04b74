#pragma once
// A test instrument rack: instruments of device types 0-19 and 30+ answering the command protocol behind a
// TCP device-server port on loopback and/or a pseudo-terminal, with faults injected on request and
// every request recorded. Runs its own I/O threads; every public member is thread-safe.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/simulator/fault.h"
#include "tools/simulator/instrument.h"

namespace talvern::sim {

// Target of a fault that applies to every unit address.
constexpr int kAllInstruments = -1;
// Connection number of requests that came over the pseudo-terminal; TCP connections count from 1.
constexpr int kPtyConnection = 0;

struct SimulatorOptions {
  bool tcp = true;
  std::string bindAddress = "127.0.0.1";  // loopback only: anything else makes Start fail
  std::uint16_t port = 0;                 // 0 = ephemeral
  bool pty = false;
  int baud = 9600;          // reply pacing on the pseudo-terminal
  std::string frame = "7O1";  // data bits, parity N/O/E/M/S, stop bits
  std::string lineEnd = "\r";  // ends every instrument reply
  // Pseudo-terminal only: an instrument hears a request only while the line is set to `baud` and
  // `frame` (as far as a pseudo-terminal keeps them, see LineSettings), as a real one would see
  // nothing but framing and parity errors otherwise.
  bool matchLine = false;
  // Threads answering TCP connections; new connections go to them in turn, so a benchmark with
  // many connections measures its client, not the simulator.
  int workers = 1;
  // Off: requests are only counted (RequestCount), so long runs do not grow the record.
  bool keepRecord = true;
};

// The line settings a client gave the pseudo-terminal. A pseudo-terminal keeps the speed, the odd
// flag of the parity and the stop bits, but always reports 8 data bits without parity: odd and
// mark parity are told apart from the rest, even, space and none are not.
struct LineSettings {
  int baud = 0;
  bool oddParity = false;   // odd or mark parity
  bool twoStopBits = false;
  bool operator==(const LineSettings&) const = default;
};
// What a line set to `baud` and `frame` looks like on a pseudo-terminal.
LineSettings PtyLineFor(int baud, const std::string& frame);

struct RecordedRequest {
  std::chrono::steady_clock::time_point time;
  int connection = 0;  // kPtyConnection or the TCP connection's number
  std::string text;    // as received, without the carriage return that ended it
  int address = -1;    // unit address, -1 when the text is no protocol request
};

// Bits on the wire per character of a frame text such as "7O1" or "8N1"; 0 when malformed.
int BitsPerCharacter(const std::string& frame);
// True for 127.0.0.0/8 and "localhost".
bool IsLoopbackAddress(const std::string& address);

class Simulator {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the listener and/or the pseudo-terminal and starts the I/O thread.
  bool Start(const SimulatorOptions& options, std::string* error = nullptr);
  void Stop();

  std::uint16_t Port() const;      // 0 without TCP
  std::string PtyPath() const;     // slave device path, "" without pseudo-terminal
  // The pseudo-terminal's current line settings, as its client set them; none without one.
  std::optional<LineSettings> PtyLine() const;

  // Instruments (unit address 0..199; address 0 is reached by requests without address).
  bool AddInstrument(int address, int deviceType);
  void RemoveInstrument(int address);
  std::vector<int> Addresses() const;
  // command: letter and register ("X01", "R08", "U01"); data as the instrument sends it.
  bool SetData(int address, const std::string& command, const std::string& data);
  std::optional<std::string> GetData(int address, const std::string& command) const;
  bool SetReading(int address, int reg, double value, int decimals = 3);   // "X<reg>"
  bool SetWord(int address, int reg, std::uint32_t word, int digits = 6);  // "R<reg>", hex
  // A fixed reply for an exact request text (without its carriage return), for requests outside
  // the register protocol; served whether or not an instrument has the address.
  void SetRawReply(const std::string& request, const std::string& reply);

  // Faults: per unit address or kAllInstruments. A request takes at most one fault: first those of
  // its own address, then the global ones, each in the order injected.
  void InjectFault(int address, const Fault& fault);
  void ClearFaults();
  void ClearFaults(int address);
  size_t ActiveFaults() const;

  // Text sent to every new TCP connection ("" = none).
  void SetBanner(const std::string& banner);
  // Closes or reopens the listener on the same port; connections already open stay. Returns when
  // the I/O thread has done it: true when the listener is in the asked state.
  bool SetListening(bool listening);

  std::vector<RecordedRequest> Record() const;
  void ClearRecord();
  // Waits until the record holds at least `count` requests.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  int ConnectionsAccepted() const;
  // Requests received since Start, recorded or not.
  std::uint64_t RequestCount() const;
  std::chrono::steady_clock::time_point StartTime() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvern::sim

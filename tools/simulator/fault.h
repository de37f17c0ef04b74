#pragma once
// Faults the simulator can put on the wire, and the plan of what it sends for one request.
// Pure: the I/O loop carries the plan out.
#include <string>
#include <vector>

#include "tools/simulator/instrument.h"

namespace talvern::sim {

enum class FaultKind {
  NoReply,       // say nothing
  Delay,         // answer after delayMs
  Split,         // answer in `parts` packets, gapMs apart
  Error,         // '?' and errorNumber, behind the echoed address
  Serial,        // device server: the instrument did not answer (text holding "Serial")
  Time,          // device server: time-out text (holding "Time")
  Terminal,      // device server: its prompt (holding "Terminal")
  Text,          // `text` instead of the instrument's answer
  WrongEcho,     // echo names the next register
  WrongAddress,  // echo names the next unit address
  NoEcho,        // the data alone, without address, letter and register
  Garbage,       // echo followed by characters outside every data form
  CloseBefore,   // close (FIN) instead of answering
  CloseAfter,    // answer, then close (FIN)
  ResetBefore,   // reset the connection (RST) instead of answering
  ResetAfter,    // answer, then reset (RST)
};

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  int count = 0;  // requests it applies to; 0 = until cleared
  int delayMs = 0;
  int parts = 2;
  int gapMs = 20;
  int errorNumber = 0;
  std::string text;
};

// The device server's own texts. Only the words in them are fixed by what the drivers look for.
inline constexpr const char* kSerialText = "Serial port: no response from device\r\n";
inline constexpr const char* kTimeText = "Time out waiting for device\r\n";
inline constexpr const char* kTerminalText = "Terminal Server ready\r\n";

// Name used on the control line ("noreply", "delay", ...) and back; false for an unknown name.
const char* FaultName(FaultKind kind);
bool FaultKindFromName(const std::string& name, FaultKind* kind);

struct ReplyStep {
  enum class Action { Send, Close, Reset };
  int afterMs = 0;  // pause before this step, from the end of the previous one
  Action action = Action::Send;
  std::string bytes;
};

// What goes on the wire for one request: `answer` is the instrument's reply without line end
// (empty when no instrument answers), `fault` the fault taken for this request or nullptr.
std::vector<ReplyStep> PlanReply(const ParsedRequest& request, const std::string& answer,
                                 const Fault* fault, const std::string& lineEnd);

}  // namespace talvern::sim

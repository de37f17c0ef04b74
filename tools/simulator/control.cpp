/*
 * Runs the simulator's text control commands. RunControlLine takes one line, splits off the verb
 * with NextWord and calls the matching Simulator method, and every answer is a ControlResult:
 * output lines plus a flag set only by quit or exit. Successful commands end with an ok line
 * through Ok, failures give one 'error:' line through Error, and blank or '#' lines give nothing.
 * DecodeEscapes turns typed escapes into bytes for requests, replies, banners, register and fault
 * text, and EncodeEscapes turns bytes back into one printable line for get and dump.
 */
#include "tools/simulator/control.h"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace talvern::sim {
namespace {

// -1 marks a character that is not a hex digit; callers test for >= 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits off the next blank-separated word; `rest` keeps what follows, leading blanks dropped.
std::string NextWord(std::string_view& rest) {
  // For example '  set 1 X01' gives 'set' and leaves '1 X01'; blank or empty input gives an empty
  // word and empty rest.
  const size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const size_t end = rest.find_first_of(" \t");
  std::string word(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  const size_t next = rest.find_first_not_of(" \t");
  rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
  return word;
}

// The whole word must be a decimal int: from_chars takes a leading minus but no plus or blank,
// '12x' fails because not all of it is consumed, and a number beyond int range fails with an error
// code.
bool ParseInt(const std::string& word, int* out) {
  if (word.empty()) return false;
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), *out);
  return ec == std::errc() && ptr == word.data() + word.size();
}

// "all" or a unit address.
bool ParseTarget(const std::string& word, int* address) {
  if (word == "all") {
    *address = kAllInstruments;
    return true;
  }
  // Numbers below 0 never pass, so a caller's further address < 0 test can only turn away the all
  // target.
  return ParseInt(word, address) && *address >= 0 && *address <= kMaxUnitAddress;
}

// ok follows any output lines; false keeps the simulator running.
ControlResult Ok(std::vector<std::string> lines = {}) {
  lines.push_back("ok");
  return {std::move(lines), false};
}

ControlResult Error(const std::string& why) { return {{"error: " + why}, false}; }

// Returned by help, followed by ok.
const char* const kHelp[] = {
    "add ADDR TYPE                 instrument at unit address ADDR (0-199), device type 0 and above",
    "remove ADDR                   remove an instrument",
    "set ADDR CMD DATA             register data, e.g. set 1 X01 23.4 or set 1 R08 02",
    "get ADDR CMD                  show register data",
    "reply REQUEST REPLY           fixed reply to an exact request text (escapes allowed)",
    "fault all|ADDR KIND [ARGS] [COUNT]  inject a fault for COUNT requests (0 or none: until cleared)",
    "    kinds: noreply delay MS, split PARTS GAPMS, error NUM, serial, time, terminal,",
    "           text COUNT TEXT, wrongecho, wrongaddr, noecho, garbage,",
    "           close, closeafter, reset, resetafter",
    "clear faults [all|ADDR]       remove faults (all of them without a target)",
    "clear record                  forget the recorded requests",
    "banner [TEXT]                 text sent on each new connection (none without TEXT)",
    "listen on|off                 open or close the TCP listener",
    "dump                          recorded requests: milliseconds, connection, address, text",
    "status                        port, pseudo-terminal, instruments, faults, connections",
    "quit                          stop the simulator",
};

ControlResult RunFault(Simulator& sim, std::string_view rest) {
  int address = 0;
  if (!ParseTarget(NextWord(rest), &address)) return Error("fault needs all or a unit address 0-199");
  Fault fault;
  const std::string kindName = NextWord(rest);
  if (!FaultKindFromName(kindName, &fault.kind)) return Error("unknown fault kind '" + kindName + "'");
  // needInt reads the next word from rest, shared by reference with the count check below, and
  // requires at least min.
  auto needInt = [&](int* out, int min) {
    return ParseInt(NextWord(rest), out) && *out >= min;
  };
  bool ok = true;
  switch (fault.kind) {
    case FaultKind::Delay:
      ok = needInt(&fault.delayMs, 0);
      break;
    case FaultKind::Split:
      ok = needInt(&fault.parts, 1) && needInt(&fault.gapMs, 0);
      break;
    case FaultKind::Error:
      ok = needInt(&fault.errorNumber, 0);
      break;
    // Text takes its count first and then the whole rest of the line as decoded text, leaving
    // nothing for a trailing count.
    case FaultKind::Text:
      ok = needInt(&fault.count, 0);
      fault.text = DecodeEscapes(rest);
      rest = {};
      break;
    default:
      break;
  }
  if (!ok) return Error(std::string("missing or bad arguments for ") + FaultName(fault.kind));
  // Other kinds may end with one more word, the count, which must be a whole number 0 or above and
  // the last word: 'fault 3 delay 500 2' gives a 500 ms delay for 2 requests.
  if (!rest.empty()) {
    const std::string count = NextWord(rest);
    if (!ParseInt(count, &fault.count) || fault.count < 0 || !rest.empty())
      return Error("bad count '" + count + "'");
  }
  sim.InjectFault(address, fault);
  return Ok();
}

}  // namespace

std::string DecodeEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[i + 1];
    if (next == 'r') out += '\r', ++i;
    else if (next == 'n') out += '\n', ++i;
    else if (next == 't') out += '\t', ++i;
    else if (next == '\\') out += '\\', ++i;
    else if (next == 'x' && i + 3 < text.size() && HexValue(text[i + 2]) >= 0 &&
             HexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The result holds only printable ASCII: CR, LF and backslash get short escapes, and other bytes
// below 0x20 or from 0x7F up get \x and two upper-case digits, so a tab becomes \x09;
// DecodeEscapes turns the result back into the input.
std::string EncodeEscapes(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (u < 0x20 || u >= 0x7F) {
      // Four characters and the terminator fit.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Trailing CR and LF are stripped first, so lines with either ending parse alike; only the verb is
// read up front, and each branch takes its own arguments from rest.
ControlResult RunControlLine(Simulator& sim, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string_view rest = line;
  const std::string verb = NextWord(rest);
  int address = 0;

  // Blank lines and '#' comments give no output at all, not even ok.
  if (verb.empty() || verb[0] == '#') return {{}, false};
  if (verb == "help") return Ok({std::begin(kHelp), std::end(kHelp)});
  // The only path that sets the quit flag.
  if (verb == "quit" || verb == "exit") return {{"ok"}, true};

  if (verb == "add") {
    int type = 0;
    // A refusal from AddInstrument gets the same message as a parse failure.
    if (!ParseTarget(NextWord(rest), &address) || address < 0 || !ParseInt(NextWord(rest), &type) ||
        !sim.AddInstrument(address, type))
      return Error("add needs a unit address 0-199 and a device type 0 and above");
    return Ok();
  }
  if (verb == "remove") {
    if (!ParseTarget(NextWord(rest), &address) || address < 0) return Error("remove needs a unit address");
    sim.RemoveInstrument(address);
    return Ok();
  }
  if (verb == "set") {
    if (!ParseTarget(NextWord(rest), &address) || address < 0) return Error("set needs a unit address");
    const std::string command = NextWord(rest);
    // The data is the decoded rest of the line, so it may hold blanks.
    if (!sim.SetData(address, command, DecodeEscapes(rest)))
      return Error("no instrument " + std::to_string(address) + " or bad register '" + command + "'");
    return Ok();
  }
  if (verb == "get") {
    if (!ParseTarget(NextWord(rest), &address) || address < 0) return Error("get needs a unit address");
    const auto data = sim.GetData(address, NextWord(rest));
    if (!data) return Error("no such register");
    return Ok({EncodeEscapes(*data)});
  }
  if (verb == "reply") {
    // The request is a single word, so a blank in it must be typed as \x20; the reply is the
    // decoded rest of the line.
    const std::string request = DecodeEscapes(NextWord(rest));
    if (request.empty()) return Error("reply needs a request text and a reply text");
    sim.SetRawReply(request, DecodeEscapes(rest));
    return Ok();
  }
  if (verb == "fault") return RunFault(sim, rest);
  if (verb == "clear") {
    const std::string what = NextWord(rest);
    if (what == "record") {
      sim.ClearRecord();
      return Ok();
    }
    if (what == "faults") {
      const std::string target = NextWord(rest);
      // No target clears every fault; all or a number goes to the one-argument ClearFaults.
      if (target.empty()) {
        sim.ClearFaults();
        return Ok();
      }
      if (!ParseTarget(target, &address)) return Error("bad target '" + target + "'");
      sim.ClearFaults(address);
      return Ok();
    }
    return Error("clear faults or clear record");
  }
  if (verb == "banner") {
    // An empty rest sets an empty banner, which the help calls none.
    sim.SetBanner(DecodeEscapes(rest));
    return Ok();
  }
  if (verb == "listen") {
    const std::string state = NextWord(rest);
    if (state != "on" && state != "off") return Error("listen on or listen off");
    // SetListening can fail either way, and the message says which.
    if (!sim.SetListening(state == "on")) return Error("listener could not be " + std::string(state == "on" ? "opened" : "closed"));
    return Ok();
  }
  if (verb == "dump") {
    std::vector<std::string> lines;
    for (const RecordedRequest& r : sim.Record()) {
      // Milliseconds since the simulator started; the text is escaped so each request stays on one
      // line.
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(r.time - sim.StartTime()).count();
      lines.push_back(std::to_string(ms) + " " + std::to_string(r.connection) + " " +
                      std::to_string(r.address) + " " + EncodeEscapes(r.text));
    }
    return Ok(std::move(lines));
  }
  if (verb == "status") {
    std::ostringstream instruments;
    // Each address gets a leading blank, so with no instruments the line reads just 'instruments'.
    for (int a : sim.Addresses()) instruments << ' ' << a;
    return Ok({"port " + std::to_string(sim.Port()),
               "pty " + (sim.PtyPath().empty() ? std::string("none") : sim.PtyPath()),
               "instruments" + instruments.str(), "faults " + std::to_string(sim.ActiveFaults()),
               "connections " + std::to_string(sim.ConnectionsAccepted()),
               "requests " + std::to_string(sim.Record().size())});
  }
  return Error("unknown command '" + verb + "' (try help)");
}

}  // namespace talvern::sim

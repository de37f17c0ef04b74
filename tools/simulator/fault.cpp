/*
 * Turns a configured fault into the sequence of sends, closes and resets the I/O loop performs for
 * one request, and maps fault kinds to their control-line names. PlanReply starts from the
 * instrument's answer plus the line end, then bends, splits, delays or replaces it according to
 * the fault kind. Some kinds act only when there is an answer; others reply even when the
 * instrument is silent.
 */
#include "tools/simulator/fault.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace talvern::sim {
namespace {

struct NamedKind {
  FaultKind kind;
  const char* name;
};
// Each kind appears once, so the name lookups below work in both directions.
constexpr NamedKind kNames[] = {
    {FaultKind::NoReply, "noreply"},       {FaultKind::Delay, "delay"},
    {FaultKind::Split, "split"},           {FaultKind::Error, "error"},
    {FaultKind::Serial, "serial"},         {FaultKind::Time, "time"},
    {FaultKind::Terminal, "terminal"},     {FaultKind::Text, "text"},
    {FaultKind::WrongEcho, "wrongecho"},   {FaultKind::WrongAddress, "wrongaddr"},
    {FaultKind::NoEcho, "noecho"},         {FaultKind::Garbage, "garbage"},
    {FaultKind::CloseBefore, "close"},     {FaultKind::CloseAfter, "closeafter"},
    {FaultKind::ResetBefore, "reset"},     {FaultKind::ResetAfter, "resetafter"},
};

// Masks to one byte and prints two upper-case hex digits: 256 becomes "00".
std::string Hex2(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

ReplyStep Send(std::string bytes, int afterMs = 0) {
  return {afterMs, ReplyStep::Action::Send, std::move(bytes)};
}

}  // namespace

// An unlisted kind returns "?".
const char* FaultName(FaultKind kind) {
  for (const auto& n : kNames)
    if (n.kind == kind) return n.name;
  return "?";
}

bool FaultKindFromName(const std::string& name, FaultKind* kind) {
  for (const auto& n : kNames) {
    if (name == n.name) {
      *kind = n.kind;
      return true;
    }
  }
  return false;
}

std::vector<ReplyStep> PlanReply(const ParsedRequest& request, const std::string& answer,
                                 const Fault* fault, const std::string& lineEnd) {
  const bool answers = !answer.empty();
  const std::string whole = answer + lineEnd;
  if (!fault) return answers ? std::vector<ReplyStep>{Send(whole)} : std::vector<ReplyStep>{};

  const std::string echo = request.valid ? request.Echo() : std::string();
  // The echo-based faults only treat the answer as echoed when it really starts with the request's
  // address, letter and register.
  const bool echoed = answers && !echo.empty() && answer.compare(0, echo.size(), echo) == 0;
  switch (fault->kind) {
    case FaultKind::NoReply:
      return {};
    case FaultKind::Delay:
      if (!answers) return {};
      return {Send(whole, fault->delayMs)};
    case FaultKind::Split: {
      if (!answers) return {};
      // Parts are clamped to between 1 and the byte count. Example: 10 bytes in 3 parts cut at 3,
      // 6 and 10, giving pieces of 3, 3 and 4; only later pieces wait gapMs.
      const size_t parts = std::max<size_t>(1, std::min<size_t>(fault->parts, whole.size()));
      std::vector<ReplyStep> steps;
      size_t pos = 0;
      for (size_t i = 0; i < parts; ++i) {
        const size_t end = whole.size() * (i + 1) / parts;
        steps.push_back(Send(whole.substr(pos, end - pos), i == 0 ? 0 : fault->gapMs));
        pos = end;
      }
      return steps;
    }
    case FaultKind::Error:
      // Sent even when the instrument is silent; for address 0 the address text is empty, so error
      // 5 gives "?5" and the line end.
      return {Send(request.addressText + "?" + std::to_string(fault->errorNumber) + lineEnd)};
    case FaultKind::Serial:
      // These fixed texts carry their own CR LF, so lineEnd is not added.
      return {Send(kSerialText)};
    case FaultKind::Time:
      return {Send(kTimeText)};
    case FaultKind::Terminal:
      return {Send(kTerminalText)};
    case FaultKind::Text:
      return {Send(fault->text)};
    case FaultKind::WrongEcho: {
      if (!answers) return {};
      // Example: request "*01X01" answered "01X010.123" becomes "01X020.123", the register raised
      // by one in hex.
      if (!echoed || request.reg.size() != 2) return {Send(whole)};
      const int reg = std::stoi(request.reg, nullptr, 16);
      std::string bent = answer;
      bent.replace(echo.size() - 2, 2, Hex2(reg + 1));
      return {Send(bent + lineEnd)};
    }
    case FaultKind::WrongAddress: {
      if (!answers) return {};
      // Wraps past the highest unit address: address 199 gives "00". For address 0 the answer has
      // no address, so "01" is put in front.
      const std::string other = Hex2((request.address + 1) % (kMaxUnitAddress + 1));
      if (request.addressText.empty()) return {Send(other + whole)};
      std::string bent = answer;
      if (bent.compare(0, 2, request.addressText) == 0) bent.replace(0, 2, other);
      return {Send(bent + lineEnd)};
    }
    case FaultKind::NoEcho:
      if (!answers) return {};
      // Strips the echo when there is one; an answer without echo is sent unchanged.
      return {Send((echoed ? answer.substr(echo.size()) : answer) + lineEnd)};
    case FaultKind::Garbage:
      if (!answers) return {};
      return {Send((echoed ? echo : std::string()) + "#%&*~" + lineEnd)};
    case FaultKind::CloseBefore:
      return {{0, ReplyStep::Action::Close, {}}};
    case FaultKind::ResetBefore:
      return {{0, ReplyStep::Action::Reset, {}}};
    case FaultKind::CloseAfter:
    // The answer, if any, goes first; the close or reset follows with no pause.
    case FaultKind::ResetAfter: {
      std::vector<ReplyStep> steps;
      if (answers) steps.push_back(Send(whole));
      steps.push_back({0, fault->kind == FaultKind::CloseAfter ? ReplyStep::Action::Close
                                                                : ReplyStep::Action::Reset,
                       {}});
      return steps;
    }
  }
  return {};
}

}  // namespace talvern::sim

/*
 * Builds the lines of the three information tabs into an OutputLines. ProbeWinsock opens and
 * closes one TCP socket, and that single outcome fills the probe's startupOk. ShowWinsockInfo
 * turns a probe into lines and a score, which the caller tests with WinsockAvailable. ShowSysInfo
 * formats the OS, processor and memory figures, grouping byte counts with GroupThousands.
 * ShowProtocolList resolves a host name, shows its name and up to two further addresses, then
 * lists the TCP entries of the protocol catalogue.
 */
#include "utilities/diag/system_checks.h"

#include "platform/net/host_lookup.h"
#include "platform/net/protocols.h"
#include "platform/net/socket.h"
#include "platform/sysinfo/system_info.h"
#include "utilities/diag/diag_texts.h"
#include "utilities/diag/host_address.h"

namespace talvern::diag {
namespace {

using namespace talvern::platform;

// How many addresses the host has (k 1), or the text of address k-1 (k 2 and 3): the name service
// gives one answer holding all of them, so the further addresses are the second and third.
int LookupHostAddress(const HostEntry& entry, int k, std::string* text) {
  // The result is the count for every k. For k 2 or 3 the text is written only when that address
  // exists: with three addresses, k 3 reads addresses[2]; with two, k 3 leaves `text` untouched.
  const int count = static_cast<int>(entry.addresses.size());
  if (k >= 2 && k - 1 < count) *text = InetNtoa(entry.addresses[k - 1]);
  return count;
}

}  // namespace

WinsockProbe ProbeWinsock() {
  WinsockProbe probe;
  Socket s;
  // Only startupOk comes from the kernel; library, startup and cleanup stay found and the version
  // stays 2.2 from the struct's defaults.
  probe.startupOk = s.Create(kAfInet, kSockStream, kIpProtoTcp) == 0;
  s.Close();
  return probe;
}

int ShowWinsockInfo(OutputLines& out, const WinsockProbe& probe) {
  if (!probe.libraryFound) {
    out.AddLine(text::kWinsockMissing);
    return 0;
  }
  out.AddLine(text::kWinsockAvailable);
  if (!probe.startupFound) return 0;
  out.AddLine(text::kRunningStartup);
  if (!probe.startupOk) {
    out.AddLine(text::kStartupFailed);
    return 1;
  }
  // Score: 0 if the library or startup is missing, 1 if startup failed, 2 for another version, 4
  // for 2.2, and one more if cleanup is found. A wrong version with cleanup gives 3, which
  // WinsockAvailable (above 3) still refuses.
  int result = 2;
  if (probe.versionMajor == 2 && probe.versionMinor == 2) {
    out.AddLine(text::kStartupOk);
    result = 4;
  } else {
    out.AddLine(text::kStartupWrongVersion);
  }
  if (probe.cleanupFound) ++result;
  return result;
}

std::string GroupThousands(std::uint64_t value, const std::string& separator) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before digit i when the digits left, counting i, are a multiple of three:
    // for 1234567 (seven digits) it goes before i 1 (six left) and i 4 (three left), giving
    // 1,234,567. An empty separator leaves the digits plain.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

void ShowSysInfo(OutputLines& out, const std::string& thousandsSeparator) {
  OsVersionInfo os;
  // Without the OS version nothing is shown; a memory failure below leaves only the four OS and
  // processor lines.
  if (!GetOsVersion(&os)) return;
  out.AddLine(os.system + " " + (os.distribution.empty() ? std::string() : os.distribution + " "));
  out.AddLine("version " + os.release + " " + os.machine + " (Build " + os.build + ")");

  const ProcessorInfo cpu = GetProcessorInfo();
  out.AddLine(cpu.model.empty() ? "(unknown)" : cpu.model);
  out.AddLine("CPU Count: " + std::to_string(cpu.count));

  MemoryStatus mem;
  if (!GetMemoryStatus(&mem)) return;
  out.AddLine("Total Physical Memory: " + GroupThousands(mem.totalPhys, thousandsSeparator));
  out.AddLine("Available Physical Memory: " + GroupThousands(mem.availPhys, thousandsSeparator));
  out.AddLine("Total Virtual Memory: " + GroupThousands(mem.totalVirtual, thousandsSeparator));
  out.AddLine("Available Virtual Memory: " + GroupThousands(mem.availVirtual, thousandsSeparator));
}

void ShowProtocolList(OutputLines& out, const std::string& hostName) {
  HostEntry entry;
  // An empty name skips the lookup, so neither the name line nor any address line appears.
  const bool resolved = !hostName.empty() && ResolveHostEntry(hostName, &entry);
  if (resolved) out.AddLine(entry.name);

  const int tcp[] = {kIpProtoTcp};
  const std::vector<ProtocolInfo> protocols = EnumProtocols(tcp);
  // With no TCP entries the error line follows the host name, if one was shown, and no address is
  // listed.
  if (protocols.empty()) {
    out.AddLine(text::kProtocolListError);
    return;
  }
  if (resolved) {
    std::string address;
    const int count = LookupHostAddress(entry, 1, &address);
    // The first address is never shown, only the second and third.
    if (count >= 2 && LookupHostAddress(entry, 2, &address) >= 0 && !address.empty()) out.AddLine(address);
    // Emptied so that the third address's test sees only what its own lookup wrote.
    address.clear();
    if (count >= 3 && LookupHostAddress(entry, 3, &address) >= 0 && !address.empty()) out.AddLine(address);
  }
  // Entries are numbered from 0 in the catalogue's order.
  for (std::size_t i = 0; i < protocols.size(); ++i)
    out.AddLine(std::to_string(i) + ": " + protocols[i].protocolName);
}

}  // namespace talvern::diag

#pragma once
// The protocol catalogue (what WSAEnumProtocols lists): a fixed table of the transports the system
// offers, in a stable order, so that a configured provider index always means the same entry.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvern::platform {

// Address families, socket types and protocols with their Winsock (and Linux) numbers.
constexpr int kAfInet = 2;
constexpr int kAfInet6 = 10;      // Linux's number; Winsock's is 23. Only ever compared, never sent.
constexpr int kSockStream = 1;
constexpr int kSockDgram = 2;
constexpr int kIpProtoTcp = 6;
constexpr int kIpProtoUdp = 17;

// Service flags (dwServiceFlags1).
constexpr std::uint32_t XP1_CONNECTIONLESS = 0x00000001;
constexpr std::uint32_t XP1_GUARANTEED_DELIVERY = 0x00000002;
constexpr std::uint32_t XP1_GUARANTEED_ORDER = 0x00000004;
constexpr std::uint32_t XP1_MESSAGE_ORIENTED = 0x00000008;
constexpr std::uint32_t XP1_GRACEFUL_CLOSE = 0x00000020;
constexpr std::uint32_t XP1_EXPEDITED_DATA = 0x00000040;
constexpr std::uint32_t XP1_SUPPORT_BROADCAST = 0x00000200;
constexpr std::uint32_t XP1_SUPPORT_MULTIPOINT = 0x00000400;
constexpr std::uint32_t XP1_IFS_HANDLES = 0x00020000;

struct ProtocolInfo {
    int addressFamily;
    int socketType;
    int protocol;
    std::uint32_t maxMessageSize;  // 0 for a stream
    std::uint32_t serviceFlags;
    std::string protocolName;
};

// The entries whose protocol is in `protocols` (all entries when it is empty), in catalogue order:
// "Tcpip [TCP/IP]", "Tcpip [UDP/IP]", "Tcpip [TCP/IPv6]", "Tcpip [UDP/IPv6]".
std::vector<ProtocolInfo> EnumProtocols(std::span<const int> protocols = {});

}  // namespace talvern::platform

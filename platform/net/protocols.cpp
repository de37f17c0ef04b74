/*
 * Holds the fixed table of the four transports and filters it by protocol number, keeping table
 * order. The static asserts tie the header's numbers to this system's, so they can go straight to
 * socket().
 */
#include "platform/net/protocols.h"

#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>

namespace talvern::platform {

// If any number differed from the system header's, the build stops here rather than creating the
// wrong socket.
static_assert(kAfInet == AF_INET && kAfInet6 == AF_INET6);
static_assert(kSockStream == SOCK_STREAM && kSockDgram == SOCK_DGRAM);
static_assert(kIpProtoTcp == IPPROTO_TCP && kIpProtoUdp == IPPROTO_UDP);

namespace {

constexpr std::uint32_t kTcpFlags = XP1_GUARANTEED_DELIVERY | XP1_GUARANTEED_ORDER |
                                    XP1_GRACEFUL_CLOSE | XP1_EXPEDITED_DATA | XP1_IFS_HANDLES;
constexpr std::uint32_t kUdpFlags =
    XP1_CONNECTIONLESS | XP1_MESSAGE_ORIENTED | XP1_SUPPORT_MULTIPOINT | XP1_IFS_HANDLES;

// 65507 is 65535 less the 8-byte UDP and 20-byte IPv4 headers; only UDP over IPv4 offers
// broadcast.
const ProtocolInfo kCatalogue[] = {
    {kAfInet, kSockStream, kIpProtoTcp, 0, kTcpFlags, "Tcpip [TCP/IP]"},
    {kAfInet, kSockDgram, kIpProtoUdp, 65507, kUdpFlags | XP1_SUPPORT_BROADCAST, "Tcpip [UDP/IP]"},
    {kAfInet6, kSockStream, kIpProtoTcp, 0, kTcpFlags, "Tcpip [TCP/IPv6]"},
    {kAfInet6, kSockDgram, kIpProtoUdp, 65527, kUdpFlags, "Tcpip [UDP/IPv6]"},
};

}  // namespace

std::vector<ProtocolInfo> EnumProtocols(std::span<const int> protocols) {
    std::vector<ProtocolInfo> entries;
    for (const ProtocolInfo& entry : kCatalogue) {
        // An empty filter keeps every entry; {17} gives the two UDP entries in table order, and a
        // number repeated in the filter still adds each entry once.
        if (protocols.empty() ||
            std::find(protocols.begin(), protocols.end(), entry.protocol) != protocols.end())
            entries.push_back(entry);
    }
    return entries;
}

}  // namespace talvern::platform

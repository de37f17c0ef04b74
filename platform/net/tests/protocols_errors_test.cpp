/*
 * Checks the fixed protocol catalogue, the translation of POSIX and resolver errors into Winsock
 * numbers with their texts, and the dotted IPv4 address helpers. EnumProtocols must list TCP and
 * UDP over IPv4, then the same pair over IPv6, and a filter by protocol keeps that order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <set>
#include <string>

#include "platform/net/protocols.h"
#include "platform/net/socket.h"
#include "platform/net/winsock_errors.h"

namespace talvern::platform {
namespace {

TEST(Protocols, catalogue_lists_tcp_and_udp_over_ipv4_then_ipv6_in_a_fixed_order) {
    const auto all = EnumProtocols();
    // Callers take index 0 as the default TCP entry, so the order is part of what is checked, not
    // only the count of four.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].protocolName, "Tcpip [TCP/IP]");
    EXPECT_EQ(all[1].protocolName, "Tcpip [UDP/IP]");
    EXPECT_EQ(all[2].protocolName, "Tcpip [TCP/IPv6]");
    EXPECT_EQ(all[3].protocolName, "Tcpip [UDP/IPv6]");
    EXPECT_EQ(all[0].addressFamily, kAfInet);
    EXPECT_EQ(all[0].socketType, kSockStream);
    EXPECT_EQ(all[0].maxMessageSize, 0u);
    EXPECT_TRUE(all[0].serviceFlags & XP1_GUARANTEED_DELIVERY);
    EXPECT_TRUE(all[1].serviceFlags & XP1_CONNECTIONLESS);

    // The TCP link asks for TCP only; its entry 0 must be TCP over IPv4.
    const int tcp[] = {kIpProtoTcp};
    const auto tcpOnly = EnumProtocols(tcp);
    // Filtering by TCP leaves two entries, IPv4 before IPv6, because the filter keeps catalogue
    // order.
    ASSERT_EQ(tcpOnly.size(), 2u);
    EXPECT_EQ(tcpOnly[0].protocolName, "Tcpip [TCP/IP]");
    EXPECT_EQ(tcpOnly[1].addressFamily, kAfInet6);
}

TEST(WinsockErrors, map_system_and_resolver_errors_to_winsock_numbers) {
    const std::pair<int, int> fromErrno[] = {
        {0, 0},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},
        {ENOTSOCK, WSAENOTSOCK},
        {EADDRINUSE, WSAEADDRINUSE},
        {ENETDOWN, WSAENETDOWN},
        {ENETUNREACH, WSAENETUNREACH},
        {ECONNABORTED, WSAECONNABORTED},
        {ECONNRESET, WSAECONNRESET},
        {ENOTCONN, WSAENOTCONN},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {EINVAL, WSAEINVAL},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {EMSGSIZE, WSAEMSGSIZE},
        {EDOM, WSASYSCALLFAILURE},
    };
    // Zero stays zero, so success needs no special case; any errno absent from the table, such as
    // EDOM here, falls back to WSASYSCALLFAILURE.
    for (const auto& [posix, wsa] : fromErrno) EXPECT_EQ(WsaErrorFromErrno(posix), wsa) << posix;

    const std::pair<int, int> fromResolver[] = {
        {0, 0},
        {EAI_NONAME, WSAHOST_NOT_FOUND},
        {EAI_AGAIN, WSATRY_AGAIN},
        {EAI_FAIL, WSANO_RECOVERY},
        {EAI_NODATA, WSANO_DATA},
        {EAI_FAMILY, WSAEAFNOSUPPORT},
    };
    // getaddrinfo codes are not errno values, so they go through their own translator.
    for (const auto& [gai, wsa] : fromResolver) EXPECT_EQ(WsaErrorFromResolver(gai), wsa) << gai;
}

TEST(WinsockErrors, every_named_error_has_its_own_text) {
    const int named[] = {WSAEWOULDBLOCK, WSAEINPROGRESS, WSAENOTSOCK, WSAEADDRINUSE, WSAENETDOWN,
                         WSAENETUNREACH, WSAECONNABORTED, WSAECONNRESET, WSAENOTCONN,
                         WSAESHUTDOWN, WSAETIMEDOUT, WSAECONNREFUSED, WSAEHOSTUNREACH,
                         WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA, WSAEINVAL,
                         WSAEAFNOSUPPORT, WSAEMSGSIZE};
    std::set<std::string> texts;
    for (int error : named) texts.insert(WsaErrorText(error));
    // A set as large as the array proves that no two named errors share a text; an unknown number
    // such as 4242 gets the generic text.
    EXPECT_EQ(texts.size(), std::size(named));
    EXPECT_STREQ(WsaErrorText(WSAECONNREFUSED), "Connection refused");
    EXPECT_STREQ(WsaErrorText(4242), "Unknown network error");
}

TEST(InetAddress, reads_dotted_addresses_and_rejects_names) {
    EXPECT_EQ(InetNtoa(InetAddr("127.0.0.1")), "127.0.0.1");
    EXPECT_EQ(InetNtoa(InetAddr("192.168.100.7")), "192.168.100.7");
    // Host names, the empty string and five-part addresses all yield kInaddrNone, which prints as
    // 255.255.255.255.
    EXPECT_EQ(InetAddr("localhost"), kInaddrNone);
    EXPECT_EQ(InetAddr(""), kInaddrNone);
    EXPECT_EQ(InetAddr("1.2.3.4.5"), kInaddrNone);
    EXPECT_EQ(InetNtoa(kInaddrNone), "255.255.255.255");
}

}  // namespace
}  // namespace talvern::platform

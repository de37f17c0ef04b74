/*
 * Translates POSIX errno values and getaddrinfo codes into Winsock error numbers and gives each
 * Winsock number a short English text. All three functions are plain switches.
 * WsaErrorFromResolver defers to WsaErrorFromErrno for EAI_SYSTEM, so errno must still hold the
 * failing call's value when it is called. Unlisted inputs fall back to WSASYSCALLFAILURE,
 * WSANO_RECOVERY and a generic text respectively.
 */
#include "platform/net/winsock_errors.h"

#include <cerrno>
#include <netdb.h>

namespace talvern::platform {

// Zero maps to zero so results can be passed straight through. Several POSIX codes merge into one
// Winsock number (EACCES and EPERM, EMFILE and ENFILE, ESHUTDOWN and EPIPE), so the mapping cannot
// be reversed.
int WsaErrorFromErrno(int error) {
    switch (error) {
        case 0: return 0;
        case ENOMEM: return WSA_NOT_ENOUGH_MEMORY;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES:
        case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        case EAGAIN: return WSAEWOULDBLOCK;  // EWOULDBLOCK is the same number on Linux
        case EINPROGRESS: return WSAEINPROGRESS;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: return WSAECONNRESET;
        case ENOBUFS: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        // A send on a stream whose sending side is shut down reports WSAESHUTDOWN whichever of
        // these two codes the system gives.
        case ESHUTDOWN:
        case EPIPE: return WSAESHUTDOWN;
        case ETOOMANYREFS: return WSAETOOMANYREFS;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case ELOOP: return WSAELOOP;
        case ENAMETOOLONG: return WSAENAMETOOLONG;
        case EHOSTDOWN: return WSAEHOSTDOWN;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        // Anything unlisted, EDOM for example, becomes WSASYSCALLFAILURE, which WsaErrorText
        // names.
        default: return WSASYSCALLFAILURE;
    }
}

// Zero stays zero as in the errno table; the codes are translated separately because they are not
// errno values.
int WsaErrorFromResolver(int gaiError) {
    switch (gaiError) {
        case 0: return 0;
        case EAI_NONAME: return WSAHOST_NOT_FOUND;
        case EAI_AGAIN: return WSATRY_AGAIN;
        case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
        case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
        case EAI_FAMILY: return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
        case EAI_SERVICE: return WSATYPE_NOT_FOUND;
        case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
        case EAI_BADFLAGS: return WSAEINVAL;
        // A result buffer too small for the answer is reported as WSAEFAULT.
        case EAI_OVERFLOW: return WSAEFAULT;
        // errno is read here, so no call that could change it may come between the failing
        // resolver call and this translation.
        case EAI_SYSTEM: return WsaErrorFromErrno(errno);
        // Unknown resolver codes are treated as unrecoverable.
        default: return WSANO_RECOVERY;
    }
}

// Returns string literals, so the pointer stays valid for the life of the program and must not be
// freed; the tests check that the named errors have distinct texts.
const char* WsaErrorText(int wsaError) {
    switch (wsaError) {
        case 0: return "No error";
        case WSA_NOT_ENOUGH_MEMORY: return "Not enough memory";
        case WSAEINTR: return "Interrupted call";
        case WSAEBADF: return "Bad file handle";
        case WSAEACCES: return "Permission denied";
        case WSAEFAULT: return "Bad address";
        case WSAEINVAL: return "Invalid argument";
        case WSAEMFILE: return "Too many open sockets";
        case WSAEWOULDBLOCK: return "Operation would block";
        case WSAEINPROGRESS: return "Operation now in progress";
        case WSAEALREADY: return "Operation already in progress";
        case WSAENOTSOCK: return "Not a socket";
        case WSAEDESTADDRREQ: return "Destination address required";
        case WSAEMSGSIZE: return "Message too long";
        case WSAEPROTOTYPE: return "Wrong protocol type for socket";
        case WSAENOPROTOOPT: return "Bad protocol option";
        case WSAEPROTONOSUPPORT: return "Protocol not supported";
        case WSAESOCKTNOSUPPORT: return "Socket type not supported";
        case WSAEOPNOTSUPP: return "Operation not supported";
        case WSAEPFNOSUPPORT: return "Protocol family not supported";
        case WSAEAFNOSUPPORT: return "Address family not supported";
        case WSAEADDRINUSE: return "Address already in use";
        case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
        case WSAENETDOWN: return "Network is down";
        case WSAENETUNREACH: return "Network is unreachable";
        case WSAENETRESET: return "Network dropped connection on reset";
        case WSAECONNABORTED: return "Connection aborted";
        case WSAECONNRESET: return "Connection reset by peer";
        case WSAENOBUFS: return "No buffer space available";
        case WSAEISCONN: return "Socket is already connected";
        case WSAENOTCONN: return "Socket is not connected";
        case WSAESHUTDOWN: return "Cannot send after socket shutdown";
        case WSAETOOMANYREFS: return "Too many references";
        case WSAETIMEDOUT: return "Connection timed out";
        case WSAECONNREFUSED: return "Connection refused";
        case WSAELOOP: return "Cannot translate name";
        case WSAENAMETOOLONG: return "Name too long";
        case WSAEHOSTDOWN: return "Host is down";
        case WSAEHOSTUNREACH: return "No route to host";
        case WSASYSCALLFAILURE: return "System call failure";
        case WSATYPE_NOT_FOUND: return "Class type not found";
        case WSAHOST_NOT_FOUND: return "Host not found";
        case WSATRY_AGAIN: return "Nonauthoritative host not found";
        case WSANO_RECOVERY: return "Nonrecoverable name server error";
        case WSANO_DATA: return "Valid name, no data record of requested type";
        default: return "Unknown network error";
    }
}

}  // namespace talvern::platform

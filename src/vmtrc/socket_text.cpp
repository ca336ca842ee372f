/*
 * Appends readable forms of socket call arguments to a string that the caller owns. Address
 * structures are read as raw bytes at fixed offsets, and only after the given length has been
 * checked against the layout. Constants are matched by value, and a value without a name here is
 * written as a number, so nothing is lost from the trace. The functions share no state, and the
 * larger ones build on the smaller: both address writers use the same IPv4, IPv6 and scope
 * helpers.
 */
#include "socket_text.h"

#include <cstdint>
#include <cstring>

#include "text_format.h"

namespace vmtrc {
namespace {

// Byte offsets of the platform layouts (SOCKADDR_IN, SOCKADDR_IN6).
constexpr size_t kPortOffset = 2;
constexpr size_t kIPv4AddressOffset = 4;
constexpr size_t kIPv4Length = 8;  // family, port and address: all that is read
constexpr size_t kIPv6AddressOffset = 8;
constexpr size_t kIPv6ScopeOffset = 24;
// The whole structure is required because the scope id fills its last four bytes, 24 to 27.
constexpr size_t kIPv6Length = 28;

// The port is stored in network order, high byte first, so the bytes 0x02 0x01 give 2 * 256 + 1 =
// 513 on a machine of either byte order.
unsigned Port(const unsigned char* bytes) {
    return (static_cast<unsigned>(bytes[kPortOffset]) << 8) | bytes[kPortOffset + 1];
}

void AppendIPv4(std::string& out, const unsigned char* a) {
    AppendFormat(out, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

// Text form of RFC 5952: lower-case groups without leading zeros, the first
// longest run of two or more zero groups written as "::", and an embedded
// IPv4 address for the mapped range.
void AppendIPv6(std::string& out, const unsigned char* a) {
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = (static_cast<unsigned>(a[2 * i]) << 8) | a[2 * i + 1];
    }
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xFFFF;
    if (mapped) {
        out += "::ffff:";
        AppendIPv4(out, a + 12);
        return;
    }
    int bestStart = -1;
    int bestLength = 0;
    // Finds the longest run of zero groups; the strict comparison below keeps the earlier of two
    // equal runs. In 2001:db8:0:0:1:0:0:1 the runs start at 2 and 5, both of length 2, so the
    // first wins and the text becomes 2001:db8::1:0:0:1.
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    // A lone zero group is written as 0. Resetting both values makes bestStart + bestLength equal
    // -1, which no index matches, so the loop below puts a colon before each group but the first.
    if (bestLength < 2) {
        bestStart = -1;
        bestLength = 0;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            // The loop's own increment adds the last step, so the next index is the first group
            // after the run.
            i += bestLength - 1;
            continue;
        }
        // The group right after the run gets no colon, since "::" already ends with one.
        if (i > 0 && i != bestStart + bestLength) {
            out += ':';
        }
        AppendFormat(out, "%x", groups[i]);
    }
}

// Unlike the port, the scope id is in host byte order, so its bytes are copied as they are.
// Copying also avoids assuming that the address is aligned.
uint32_t ScopeId(const unsigned char* bytes) {
    uint32_t scope = 0;
    std::memcpy(&scope, bytes + kIPv6ScopeOffset, sizeof(scope));
    return scope;
}

int Family(const unsigned char* bytes) {
    uint16_t family = 0;
    std::memcpy(&family, bytes, sizeof(family));
    return family;
}

// Returns null for a family without a name here, which AppendFamily takes as the signal to write
// the number.
const char* FamilyName(int family) {
    switch (family) {
    case AF_UNSPEC: return "AF_UNSPEC";
    case AF_INET: return "AF_INET";
    case AF_INET6: return "AF_INET6";
    default: return nullptr;
    }
}

}  // namespace

void AppendSocketAddress(std::string& out, const sockaddr* address, int length) {
    if (address == nullptr) {
        out += "null";
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(address);
    // A negative length would turn into a huge unsigned size and pass the checks below, so it
    // counts as 0; the note still prints the original value, as in "<-1 bytes>".
    const size_t size = length < 0 ? 0 : static_cast<size_t>(length);
    if (size < sizeof(uint16_t)) {
        AppendFormat(out, "<%d bytes>", length);
        return;
    }
    const int family = Family(bytes);
    // A known family with too few bytes falls through to the note: AF_INET with length 4 gives
    // "<family AF_INET, 4 bytes>".
    if (family == AF_INET && size >= kIPv4Length) {
        AppendIPv4(out, bytes + kIPv4AddressOffset);
        AppendFormat(out, ":%u", Port(bytes));
    } else if (family == AF_INET6 && size >= kIPv6Length) {
        out += '[';
        AppendIPv6(out, bytes + kIPv6AddressOffset);
        if (const uint32_t scope = ScopeId(bytes); scope != 0) {
            AppendFormat(out, "%%%lu", static_cast<unsigned long>(scope));
        }
        AppendFormat(out, "]:%u", Port(bytes));
    } else {
        out += "<family ";
        AppendFamily(out, family);
        AppendFormat(out, ", %d bytes>", length);
    }
}

void AppendHostAddress(std::string& out, const sockaddr* address, size_t length) {
    if (address == nullptr) {
        out += "null";
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(address);
    // With fewer than two bytes the family cannot be read, and -1 stands for it in the note below.
    // Unlike AppendSocketAddress, that note gives the family as a number.
    const int family = length >= sizeof(uint16_t) ? Family(bytes) : -1;
    if (family == AF_INET && length >= kIPv4Length) {
        AppendIPv4(out, bytes + kIPv4AddressOffset);
    } else if (family == AF_INET6 && length >= kIPv6Length) {
        AppendIPv6(out, bytes + kIPv6AddressOffset);
        if (const uint32_t scope = ScopeId(bytes); scope != 0) {
            AppendFormat(out, "%%%lu", static_cast<unsigned long>(scope));
        }
    } else {
        AppendFormat(out, "<family %d, %zu bytes>", family, length);
    }
}

void AppendSocket(std::string& out, SOCKET s) {
    if (s == INVALID_SOCKET) {
        out += "INVALID_SOCKET";
    } else {
        // SOCKET is as wide as a pointer, so it is widened to match %llu in 32-bit and 64-bit
        // builds alike.
        AppendFormat(out, "%llu", static_cast<unsigned long long>(s));
    }
}

void AppendFamily(std::string& out, int family) {
    if (const char* name = FamilyName(family)) {
        out += name;
    } else {
        AppendFormat(out, "%d", family);
    }
}

void AppendSocketType(std::string& out, int type) {
    switch (type) {
    case SOCK_STREAM: out += "SOCK_STREAM"; break;
    case SOCK_DGRAM: out += "SOCK_DGRAM"; break;
    case SOCK_RAW: out += "SOCK_RAW"; break;
    default: AppendFormat(out, "%d", type); break;
    }
}

void AppendProtocol(std::string& out, int protocol) {
    switch (protocol) {
    // In a socket call 0 leaves the choice of protocol to the provider, so it stays a number. The
    // same value as an option level means IPPROTO_IP, which is why AppendOptionLevel names it.
    case 0: out += "0"; break;
    case IPPROTO_TCP: out += "IPPROTO_TCP"; break;
    case IPPROTO_UDP: out += "IPPROTO_UDP"; break;
    default: AppendFormat(out, "%d", protocol); break;
    }
}

void AppendOptionLevel(std::string& out, int level) {
    switch (level) {
    case SOL_SOCKET: out += "SOL_SOCKET"; break;
    case IPPROTO_TCP: out += "IPPROTO_TCP"; break;
    case IPPROTO_IP: out += "IPPROTO_IP"; break;
    case IPPROTO_IPV6: out += "IPPROTO_IPV6"; break;
    default: AppendFormat(out, "%d", level); break;
    }
}

// Option numbers repeat between levels, so a name is looked up only together with its level:
// option 1 is TCP_NODELAY under IPPROTO_TCP but prints as 0x1 under SOL_SOCKET.
void AppendOptionName(std::string& out, int level, int option) {
    const char* name = nullptr;
    if (level == SOL_SOCKET) {
        switch (option) {
        case SO_REUSEADDR: name = "SO_REUSEADDR"; break;
        case SO_ERROR: name = "SO_ERROR"; break;
        case SO_KEEPALIVE: name = "SO_KEEPALIVE"; break;
        case SO_LINGER: name = "SO_LINGER"; break;
        case SO_SNDBUF: name = "SO_SNDBUF"; break;
        case SO_RCVBUF: name = "SO_RCVBUF"; break;
        case SO_ACCEPTCONN: name = "SO_ACCEPTCONN"; break;
        case SO_OOBINLINE: name = "SO_OOBINLINE"; break;
        case SO_EXCLUSIVEADDRUSE: name = "SO_EXCLUSIVEADDRUSE"; break;
        default: break;
        }
    } else if (level == IPPROTO_TCP && option == TCP_NODELAY) {
        name = "TCP_NODELAY";
    }
    if (name != nullptr) {
        out += name;
    } else {
        AppendFormat(out, "0x%X", static_cast<unsigned>(option));
    }
}

void AppendIoctlCommand(std::string& out, long command) {
    // These command codes can have the top bit set, which makes them negative as a 32-bit long.
    // Both sides are compared as unsigned so that signedness plays no part.
    const auto value = static_cast<unsigned long>(command);
    if (value == static_cast<unsigned long>(FIONBIO)) {
        out += "FIONBIO";
    } else if (value == static_cast<unsigned long>(FIONREAD)) {
        out += "FIONREAD";
    } else if (value == static_cast<unsigned long>(SIOCATMARK)) {
        out += "SIOCATMARK";
    } else {
        AppendFormat(out, "0x%08lX", value);
    }
}

void AppendEventMask(std::string& out, long mask) {
    static constexpr struct {
        long bit;
        const char* name;
    } kEvents[] = {{FD_READ, "FD_READ"},       {FD_WRITE, "FD_WRITE"},     {FD_OOB, "FD_OOB"},
                   {FD_ACCEPT, "FD_ACCEPT"},   {FD_CONNECT, "FD_CONNECT"}, {FD_CLOSE, "FD_CLOSE"}};
    if (mask == 0) {
        out += '0';
        return;
    }
    // Each named bit is cleared once written, and what is left at the end is printed in
    // hexadecimal: 0x43 gives "FD_READ|FD_WRITE|0x40".
    long rest = mask;
    bool first = true;
    for (const auto& event : kEvents) {
        if ((rest & event.bit) != 0) {
            if (!first) {
                out += '|';
            }
            out += event.name;
            rest &= ~event.bit;
            first = false;
        }
    }
    if (rest != 0) {
        if (!first) {
            out += '|';
        }
        AppendFormat(out, "0x%lX", static_cast<unsigned long>(rest));
    }
}

void AppendShutdownHow(std::string& out, int how) {
    switch (how) {
    case SD_RECEIVE: out += "SD_RECEIVE"; break;
    case SD_SEND: out += "SD_SEND"; break;
    case SD_BOTH: out += "SD_BOTH"; break;
    default: AppendFormat(out, "%d", how); break;
    }
}

void AppendDescriptorSet(std::string& out, const fd_set* set) {
    if (set == nullptr) {
        out += "null";
        return;
    }
    // A Windows fd_set is a count followed by an array of handles, not a bit mask. The count is
    // capped so that a wrong one cannot lead the loop past the array.
    const u_int count = set->fd_count > FD_SETSIZE ? FD_SETSIZE : set->fd_count;
    out += '{';
    for (u_int i = 0; i < count; ++i) {
        if (i > 0) {
            out += ", ";
        }
        AppendSocket(out, set->fd_array[i]);
    }
    out += '}';
}

void AppendTimeout(std::string& out, const timeval* timeout) {
    if (timeout == nullptr) {
        out += "null";
        return;
    }
    // Microseconds are padded to six digits so that they read as a decimal fraction: 2 s and 5000
    // us give "2.005000s".
    AppendFormat(out, "%ld.%06lds", timeout->tv_sec, timeout->tv_usec);
}

}  // namespace vmtrc

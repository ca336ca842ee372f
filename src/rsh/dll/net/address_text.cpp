/*
 * Converts between numeric address text and binary addresses in network byte order, using what the
 * socket library offers. AddressToText tries inet_ntop, then getnameinfo, then IPv4-only
 * formatting; TextToAddress tries inet_pton, then getaddrinfo, then an IPv4-only parser. The
 * choice rests on which pointers in g_socketApi are set: when the chosen function fails, the next
 * one is not tried.
 */
#include "net/address_text.h"

#include "net/host_name_rules.h"
#include "net/socket_ops.h"

#include <cstring>

namespace rsh {
namespace {

template <typename Result>
Result FailWith(int code, Result result) {
    SetLastError(static_cast<DWORD>(code));
    return result;
}

void CopyText(char* output, const char* text) {
    lstrcpynA(output, text, static_cast<int>(kHostTextSize));
}

}  // namespace

u_long ParseIPv4Text(const char* text) { return SocketHtonl(ParseIPv4Value(text)); }

// The result points either into `own` or to the buffer of inet_ntoa, which a later socket call on
// the thread may overwrite. Callers must therefore use the returned pointer, not `own`, and copy
// the text soon.
const char* FormatIPv4Text(u_long address, char (&own)[kIPv4TextSize]) {
    if (g_socketApi.inet_ntoa != nullptr) {
        in_addr value{};
        value.S_un.S_addr = address;
        return g_socketApi.inet_ntoa(value);
    }
    // Formatted here rather than with wsprintfA, which would tie the
    // window system's library to every process that resolves a name.
    unsigned char bytes[4];
    // The address is in network order, so its bytes already lie in memory in the order they are
    // printed.
    std::memcpy(bytes, &address, sizeof(bytes));
    char* out = own;
    // Leading zeros are dropped but inner ones kept: 105 gives '1', '0', '5', and 7 gives just
    // '7'. The fourth pass writes the terminator in place of a dot.
    for (int i = 0; i < 4; ++i) {
        const unsigned value = bytes[i];
        if (value >= 100) {
            *out++ = static_cast<char>('0' + value / 100);
        }
        if (value >= 10) {
            *out++ = static_cast<char>('0' + value / 10 % 10);
        }
        *out++ = static_cast<char>('0' + value % 10);
        *out++ = i < 3 ? '.' : '\0';
    }
    return own;
}

char* AddressToText(int family, const void* address, char* output) {
    if (address == nullptr || output == nullptr) {
        return FailWith<char*>(WSAEINVAL, nullptr);
    }
    const SocketApi& api = g_socketApi;
    if (api.inet_ntop != nullptr) {
        return api.inet_ntop(family, address, output, kHostTextSize) != nullptr ? output : nullptr;
    }
    if (api.getnameinfo != nullptr) {
        sockaddr_in v4{};
        sockaddr_in6 v6{};
        const sockaddr* socketAddress = nullptr;
        int length = 0;
        if (family == AF_INET) {
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, address, 4);
            socketAddress = reinterpret_cast<const sockaddr*>(&v4);
            length = sizeof(v4);
        } else if (family == AF_INET6) {
            v6.sin6_family = AF_INET6;
            std::memcpy(&v6.sin6_addr, address, 16);
            socketAddress = reinterpret_cast<const sockaddr*>(&v6);
            length = sizeof(v6);
        } else {
            return FailWith<char*>(WSAEINVAL, nullptr);
        }
        // A failed lookup leaves an empty name, which the caller refuses.
        output[0] = '\0';
        api.getnameinfo(socketAddress, length, output, static_cast<DWORD>(kHostTextSize), nullptr, 0,
                        NI_NUMERICHOST);
        // Keeps the text terminated even if the call filled the whole buffer.
        output[kHostTextMaxLength] = '\0';
        return output;
    }
    if (family != AF_INET) {
        return FailWith<char*>(WSAEAFNOSUPPORT, nullptr);
    }
    u_long value = 0;
    std::memcpy(&value, address, 4);
    char own[kIPv4TextSize];
    const char* text = FormatIPv4Text(value, own);
    if (text == nullptr) {
        return FailWith<char*>(WSAEINVAL, nullptr);
    }
    CopyText(output, text);
    return output;
}

// Returns 1 with the address filled (4 bytes for AF_INET, 16 for AF_INET6), 0 for text that is no
// address, and -1 with the error set for a null argument or an unsupported family.
int TextToAddress(int family, const char* text, void* address) {
    if (text == nullptr || address == nullptr) {
        return FailWith(WSAEINVAL, -1);
    }
    const SocketApi& api = g_socketApi;
    if (api.inet_pton != nullptr) {
        return api.inet_pton(family, text, address);
    }
    // Both pointers are needed, as a list from getaddrinfo has to be released with freeaddrinfo.
    if (api.getaddrinfo != nullptr && api.freeaddrinfo != nullptr) {
        ADDRINFOA request{};
        // Only numeric text is accepted, so a host name fails here instead of starting a lookup.
        request.ai_flags = AI_NUMERICHOST;
        request.ai_family = family;
        ADDRINFOA* list = nullptr;
        if (api.getaddrinfo(text, nullptr, &request, &list) != 0) {
            return 0;
        }
        int result = 1;
        const sockaddr* found = list != nullptr ? list->ai_addr : nullptr;
        if (family == AF_INET && found != nullptr && list->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(address, &reinterpret_cast<const sockaddr_in*>(found)->sin_addr, 4);
        } else if (family == AF_INET6 && found != nullptr && list->ai_addrlen >= sizeof(sockaddr_in6)) {
            std::memcpy(address, &reinterpret_cast<const sockaddr_in6*>(found)->sin6_addr, 16);
        } else if (family != AF_INET && family != AF_INET6) {
            SetLastError(WSAEAFNOSUPPORT);
            result = -1;
        } else {
            result = 0;  // a record without a usable address is no address
        }
        if (list != nullptr) {
            api.freeaddrinfo(list);
        }
        return result;
    }
    if (family != AF_INET) {
        return FailWith(WSAEAFNOSUPPORT, -1);
    }
    const u_long value = ParseIPv4Text(text);
    std::memcpy(address, &value, 4);
    // The byte swap in ParseIPv4Text does not disturb this test, because INADDR_NONE is all ones
    // in either order. `address` has been written even when the result is 0.
    return value != INADDR_NONE ? 1 : 0;
}

}  // namespace rsh

// ResolveHostAddress: a host name to the library's INTERNET_ADDRESS record.
#include "net/address_resolution.h"

#include "frame/last_error.h"

#include <cstring>

namespace rsh {

int ResolveHostAddress(const char* hostName, int family, INTERNET_ADDRESS* address) {
    if (hostName == nullptr || hostName[0] == '\0') {
        SetLastErrorId(ErrorId(vmErrorInvalidHostName));
        return -1;
    }
    if (address == nullptr) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return -1;
    }
    std::memset(address, 0, sizeof(*address));

    ADDRINFOA request{};
    request.ai_family = family;
    ADDRINFOA* list = nullptr;
    int result = ResolveHostName(hostName, &request, &list);
    if (result != 0 && family == AF_INET6) {
        // A host without an IPv6 address is still reachable over IPv4.
        request.ai_family = AF_INET;
        list = nullptr;
        result = ResolveHostName(hostName, &request, &list);
    }
    if (result != 0) {
        SetLastErrorId(ErrorId(vmErrorInvalidHostName));
        return -1;
    }

    int found = -1;
    const sockaddr* first = list != nullptr ? list->ai_addr : nullptr;
    if (first != nullptr && list->ai_family == AF_INET && list->ai_addrlen >= sizeof(sockaddr_in)) {
        std::memcpy(address->ipNumber, &reinterpret_cast<const sockaddr_in*>(first)->sin_addr, 4);
        address->ipFamily = found = AF_INET;
    } else if (first != nullptr && list->ai_family == AF_INET6 && list->ai_addrlen >= sizeof(sockaddr_in6)) {
        std::memcpy(address->ipNumber, &reinterpret_cast<const sockaddr_in6*>(first)->sin6_addr, 16);
        address->ipFamily = found = AF_INET6;
    }
    FreeHostAddresses(list);
    if (found < 0) {
        SetLastErrorId(ErrorId(vmErrorInvalidHostName));
    }
    return found;
}

}  // namespace rsh

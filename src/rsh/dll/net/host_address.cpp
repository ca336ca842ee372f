// ResolveHostAddress: a host name to the library's INTERNET_ADDRESS records.
#include "net/address_resolution.h"

#include "frame/last_error.h"
#include "net/host_name_rules.h"

#include <cstring>

namespace rsh {
namespace {

// Numeric text names its own family, and only a lookup in that family can
// answer it: a resolver asked for the other one may well say something other
// than "no such host" (Wine's answers an IPv6 address asked as IPv4 with its
// host resolver's "address family" code), which would stop the lookup before
// the right family is tried. A host name never holds ':'.
bool IsIPv6Text(const char* hostName) { return std::strchr(hostName, ':') != nullptr; }

int FamilyToAsk(const char* hostName, int family) {
    if (family == AF_INET) {
        return family;  // asked for IPv4 alone
    }
    if (IsIPv6Text(hostName)) {
        return AF_INET6;
    }
    if (ParseIPv4Value(hostName) != kIPv4None) {
        return AF_INET;
    }
    return family;
}

// The resolver's answers that tell the caller something; anything else
// (a missing family, no memory) reads as "could not be resolved".
DWORD ResolutionError(int code) {
    switch (code) {
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
        return static_cast<DWORD>(code);
    default:
        return vmErrorInvalidHostName;
    }
}

// The record's address, or false when it is of no family the library uses.
bool TakeAddress(const ADDRINFOA& record, INTERNET_ADDRESS& address) {
    if (record.ai_addr == nullptr) {
        return false;
    }
    if (record.ai_family == AF_INET && record.ai_addrlen >= sizeof(sockaddr_in)) {
        std::memcpy(address.ipNumber, &reinterpret_cast<const sockaddr_in*>(record.ai_addr)->sin_addr, 4);
    } else if (record.ai_family == AF_INET6 && record.ai_addrlen >= sizeof(sockaddr_in6)) {
        std::memcpy(address.ipNumber, &reinterpret_cast<const sockaddr_in6*>(record.ai_addr)->sin6_addr, 16);
    } else {
        return false;
    }
    address.ipFamily = record.ai_family;
    return true;
}

}  // namespace

int ResolveHostAddresses(const char* hostName, int family, INTERNET_ADDRESS* addresses, int capacity, int* count) {
    if (count != nullptr) {
        *count = 0;
    }
    if (hostName == nullptr || hostName[0] == '\0') {
        SetLastErrorId(ErrorId(vmErrorInvalidHostName));
        return -1;
    }
    if (addresses == nullptr || capacity < 1) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return -1;
    }
    std::memset(addresses, 0, sizeof(*addresses) * static_cast<size_t>(capacity));

    ADDRINFOA request{};
    request.ai_family = FamilyToAsk(hostName, family);
    ADDRINFOA* list = nullptr;
    int result = ResolveHostName(hostName, &request, &list);
    if (result != 0 && request.ai_family == AF_INET6 && family == AF_INET6 && !IsIPv6Text(hostName)) {
        // A host without an IPv6 address is still reachable over IPv4.
        request.ai_family = AF_INET;
        list = nullptr;
        result = ResolveHostName(hostName, &request, &list);
    }
    if (result != 0) {
        SetLastErrorId(ErrorId(ResolutionError(result)));
        return -1;
    }

    int found = 0;
    for (const ADDRINFOA* record = list; record != nullptr && found < capacity; record = record->ai_next) {
        if (TakeAddress(*record, addresses[found])) {
            ++found;
        }
    }
    FreeHostAddresses(list);
    if (found == 0) {
        SetLastErrorId(ErrorId(vmErrorInvalidHostName));
        return -1;
    }
    if (count != nullptr) {
        *count = found;
    }
    return addresses[0].ipFamily;
}

int ResolveHostAddress(const char* hostName, int family, INTERNET_ADDRESS* address) {
    return ResolveHostAddresses(hostName, family, address, 1, nullptr);
}

}  // namespace rsh

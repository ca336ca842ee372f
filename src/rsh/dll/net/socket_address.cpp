// BuildSocketAddress: INTERNET_ADDRESS and port to the socket address that
// connect takes.
#include "net/address_resolution.h"

#include "frame/last_error.h"
#include "net/socket_ops.h"

#include <cstring>

namespace rsh {

static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr_in6) == 28);
// The clearing and the larger of the two copies below both rely on the buffer having this size.
static_assert(sizeof(sockaddr_in6) <= kSocketAddressBufferSize);

int BuildSocketAddress(const INTERNET_ADDRESS* address, u_short port, void* buffer, int* length) {
    if (buffer == nullptr || length == nullptr) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return 0;
    }
    std::memset(buffer, 0, kSocketAddressBufferSize);
    *length = 0;
    if (address == nullptr || address->ipFamily == 0) {
        SetLastErrorId(ErrorId(vmErrorInvalidAddress));
        return 0;
    }
    if (address->ipFamily == AF_INET) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = SocketHtons(port);
        std::memcpy(&v4.sin_addr, address->ipNumber, 4);
        std::memcpy(buffer, &v4, sizeof(v4));
        *length = sizeof(v4);
    } else if (address->ipFamily == AF_INET6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = SocketHtons(port);
        std::memcpy(&v6.sin6_addr, address->ipNumber, 16);
        std::memcpy(buffer, &v6, sizeof(v6));
        *length = sizeof(v6);
    } else {
        SetLastErrorId(ErrorId(vmErrorProtocolFamily));
        return 0;
    }
    return address->ipFamily;
}

}  // namespace rsh

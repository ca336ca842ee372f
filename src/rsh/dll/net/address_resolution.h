// Host names to INTERNET_ADDRESS records, and those to socket addresses.
#pragma once

#include "net/socket_api.h"
#include "vmrshv11.h"

#include <cstddef>

namespace rsh {

// Buffer that BuildSocketAddress fills; holds either address layout.
inline constexpr std::size_t kSocketAddressBufferSize = 128;

// getaddrinfo (IPv4 first, IPv6 only when IPv4 finds no such host, for a
// request of family 0), or the IPv4-only gethostbyname fallback. Only the
// request's flags, family, socket type and protocol are used. Returns 0 or a
// WinSock code; every way out reaches the resolver hook.
int ResolveHostName(const char* hostName, const ADDRINFOA* request, ADDRINFOA** list);

// Releases a list of ResolveHostName; null is fine.
void FreeHostAddresses(ADDRINFOA* list);

// The most addresses of one name that a connect tries, in the resolver's
// order.
inline constexpr int kMaxHostAddresses = 16;

// The family found (2 or 23) with `address` filled, or -1 with the library's
// last error set. Family 23 falls back to IPv4; family 0 tries IPv4 first.
// A numeric address is looked up in its own family whatever the preference
// (0 or 23). A failed lookup reports the resolver's own answer when it is
// one of 11001-11004 (no such host, try again, refused, no address), else
// 11001.
int ResolveHostAddress(const char* hostName, int family, INTERNET_ADDRESS* address);

// The same, filling up to `capacity` addresses of the name (the first one is
// the one ResolveHostAddress gives) and their number in `count`.
int ResolveHostAddresses(const char* hostName, int family, INTERNET_ADDRESS* addresses, int capacity, int* count);

// SOCKADDR_IN / SOCKADDR_IN6 for `address` and `port` in `buffer`
// (kSocketAddressBufferSize bytes, zeroed first) with its length in
// `length`. Returns the family, or 0 with the library's last error set.
int BuildSocketAddress(const INTERNET_ADDRESS* address, u_short port, void* buffer, int* length);

}  // namespace rsh

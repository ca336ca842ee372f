// Numeric address text: parsing and canonical formatting through the socket
// library, with IPv4-only fallbacks for libraries that lack the modern
// conversions. Failures set the thread's system error value only.
#pragma once

#include "net/socket_api.h"

#include <cstddef>

namespace rsh {

inline constexpr std::size_t kIPv4TextSize = 16;  // "255.255.255.255" and terminator

// Network byte order, or 0xFFFFFFFF (INADDR_NONE) when `text` is not a
// numeric IPv4 address.
u_long ParseIPv4Text(const char* text);

// Dotted text of an address in network byte order: the socket library's own
// (its per-thread buffer), else formatted into `own`.
const char* FormatIPv4Text(u_long address, char (&own)[kIPv4TextSize]);

// Canonical text of the 4 (family 2) or 16 (family 23) address bytes in
// `output` (256 characters); returns `output`, or null with the system
// error set.
char* AddressToText(int family, const void* address, char* output);

// Address bytes (4 or 16) of `text` into `address`: 1 converted, 0 not an
// address of that family, -1 error with the system error set.
int TextToAddress(int family, const char* text, void* address);

}  // namespace rsh

// The text rules for host names and numeric IPv4 addresses, kept free of the
// platform's headers: every platform service they need comes in through
// HostNameServices, so the same sources also build natively (fuzzing,
// sanitizers) with stand-in services.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rsh {

// Every host-name text buffer: 255 characters plus the terminator.
inline constexpr std::size_t kHostTextSize = 256;
inline constexpr std::size_t kHostTextMaxLength = kHostTextSize - 1;
inline constexpr std::size_t kMinHostNameLength = 3;
inline constexpr std::size_t kMaxLabelLength = 63;

inline constexpr int kFamilyIPv4 = 2;
inline constexpr int kFamilyIPv6 = 23;

// 255.255.255.255 doubles as the refusal value, as with inet_addr.
inline constexpr std::uint32_t kIPv4None = 0xFFFFFFFFu;

// Length of `text` without reading past `limit` bytes; `limit` when no
// terminator lies within them.
std::size_t BoundedLength(const char* text, std::size_t limit);

// 1 when `name` is an acceptable host name, else 0. Bytes above 127 are
// allowed only as complete UTF-8 sequences, and only when `idnAvailable`.
int CheckHostNameText(const char* name, bool idnAvailable);

// The numeric IPv4 forms of the classic BSD parser, minus octal: one to four
// parts, decimal or 0x-hexadecimal, the last part filling the remaining
// bytes. Returns the address in host byte order, or kIPv4None when refused.
std::uint32_t ParseIPv4Value(const char* text);

// What normalization needs from the platform. Each function gets `context`
// first. Addresses are written to / read from a 16-byte buffer.
struct HostNameServices {
    void* context;
    // 1 converted, 0 not an address of that family, -1 error.
    int (*textToAddress)(void* context, int family, const char* text, unsigned char* address);
    // Canonical text into `output` (kHostTextSize); returns `output` or null.
    char* (*addressToText)(void* context, int family, const unsigned char* address, char* output);
    // Whether host names may carry UTF-8 (converted to their ASCII form).
    bool idnAvailable;
    // ASCII-compatible form of a UTF-8 name into `output` (kHostTextSize);
    // returns its length, 0 on failure. Used only when idnAvailable.
    std::size_t (*convertToAscii)(void* context, const char* name, char* output);
};

// Cleans up `source` (leading blanks, anything after the first blank, case,
// one trailing dot), puts numeric addresses into canonical text and checks
// and converts host names. Returns `output` (kHostTextSize characters) or
// null when the name is unusable.
char* NormalizeHostNameWith(const HostNameServices& services, const char* source, char* output);

}  // namespace rsh

// Host-name normalization on arbitrary text, with the services it would get
// from three kinds of socket library: a modern one (inet_pton / inet_ntop,
// here the C library's), an old one that leaves IPv4 text to the library's
// own parser, and one with IDN conversion (a stand-in for ToASCII). Properties:
//  - a refusal returns null and leaves the output empty; a result is the
//    output buffer holding 3 to 255 printable characters without upper case
//    (numeric addresses come back in the socket library's canonical text,
//    which is "::" for the unspecified IPv6 address);
//  - normalizing a result once more gives the same text (unless it ends in a
//    dot, of which each pass removes one, or is that short "::").
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "net/host_name_rules.h"

namespace {

int SystemFamily(int family) { return family == rsh::kFamilyIPv6 ? AF_INET6 : AF_INET; }

int ModernTextToAddress(void*, int family, const char* text, unsigned char* address) {
    return inet_pton(SystemFamily(family), text, address);
}

char* ModernAddressToText(void*, int family, const unsigned char* address, char* output) {
    return inet_ntop(SystemFamily(family), address, output, rsh::kHostTextSize) != nullptr ? output : nullptr;
}

int OldTextToAddress(void*, int family, const char* text, unsigned char* address) {
    if (family != rsh::kFamilyIPv4) {
        return -1;
    }
    const std::uint32_t value = rsh::ParseIPv4Value(text);
    for (int k = 0; k < 4; ++k) {
        address[k] = static_cast<unsigned char>(value >> (24 - 8 * k));
    }
    return value == rsh::kIPv4None ? 0 : 1;
}

char* OldAddressToText(void*, int family, const unsigned char* address, char* output) {
    if (family != rsh::kFamilyIPv4) {
        return nullptr;
    }
    std::snprintf(output, rsh::kHostTextSize, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    return output;
}

// Label by label, as ToASCII works: a plain ASCII label stays, any other
// becomes "xn--" and its bytes in hex, so that long UTF-8 names grow past
// the limits as real conversions can; a label that would exceed 63
// characters fails the conversion.
std::size_t StandInToAscii(void*, const char* name, char* output) {
    static const char kHex[] = "0123456789abcdef";
    std::string ascii;
    const std::string text(name);
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string label = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        std::string converted;
        bool plain = true;
        for (const char ch : label) {
            const auto c = static_cast<unsigned char>(ch);
            plain = plain && c < 0x80;
            converted.push_back(kHex[c >> 4]);
            converted.push_back(kHex[c & 15]);
        }
        converted = plain ? label : "xn--" + converted;
        if (converted.size() > rsh::kMaxLabelLength) {
            return 0;
        }
        ascii += converted;
        if (dot == std::string::npos) {
            break;
        }
        ascii.push_back('.');
        start = dot + 1;
    }
    if (ascii.size() > rsh::kHostTextMaxLength) {
        return 0;
    }
    std::memcpy(output, ascii.c_str(), ascii.size() + 1);
    return ascii.size();
}

constexpr rsh::HostNameServices kServices[] = {
    {nullptr, ModernTextToAddress, ModernAddressToText, false, nullptr},
    {nullptr, OldTextToAddress, OldAddressToText, false, nullptr},
    {nullptr, ModernTextToAddress, ModernAddressToText, true, StandInToAscii},
};

void CheckResult(const rsh::HostNameServices& services, const char* result, const char* output) {
    if (result == nullptr) {
        FUZZ_CHECK(output[0] == '\0');
        return;
    }
    FUZZ_CHECK(result == output);
    const std::size_t length = std::strlen(output);
    if (std::strcmp(output, "::") == 0) {
        return;
    }
    FUZZ_CHECK(length >= rsh::kMinHostNameLength && length <= rsh::kHostTextMaxLength);
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(output[i]);
        FUZZ_CHECK(c > 32 && !(c >= 'A' && c <= 'Z'));
        if (services.idnAvailable) FUZZ_CHECK(c < 0x80);
    }
    if (output[length - 1] == '.') {
        return;
    }
    char again[rsh::kHostTextSize];
    const char* second = rsh::NormalizeHostNameWith(services, output, again);
    FUZZ_CHECK(second != nullptr && std::strcmp(second, output) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    for (const rsh::HostNameServices& services : kServices) {
        char output[rsh::kHostTextSize];
        std::memset(output, 'X', sizeof output);
        CheckResult(services, rsh::NormalizeHostNameWith(services, source.c_str(), output), output);
    }
    return 0;
}

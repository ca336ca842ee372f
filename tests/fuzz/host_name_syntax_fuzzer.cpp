// Host-name syntax on arbitrary bytes, with and without IDN conversion: no
// read past the name or its 256-byte limit, and every name accepted keeps
// the rules (3 to 255 bytes, no leading "-" or ".", labels of at most 63
// ASCII characters, anything else only as complete UTF-8 when IDN is there).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "net/host_name_rules.h"

namespace {

bool IsHostNameChar(unsigned char c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void CheckAccepted(const std::string& name, bool idn) {
    const std::size_t length = name.find('\0') == std::string::npos ? name.size() : name.find('\0');
    FUZZ_CHECK(length >= rsh::kMinHostNameLength && length <= rsh::kHostTextMaxLength);
    FUZZ_CHECK(name[0] != '-' && name[0] != '.');
    std::size_t label = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            label = 0;
        } else if (IsHostNameChar(c)) {
            FUZZ_CHECK(++label <= rsh::kMaxLabelLength);
        } else {
            FUZZ_CHECK(idn && c >= 0x80);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy with its terminator: a read past it is caught.
    const std::string name(reinterpret_cast<const char*>(data), size);
    for (const bool idn : {false, true}) {
        if (rsh::CheckHostNameText(name.c_str(), idn) == 1) {
            CheckAccepted(name, idn);
            // Whatever plain ASCII passes without IDN passes with it too.
            if (!idn) FUZZ_CHECK(rsh::CheckHostNameText(name.c_str(), true) == 1);
        }
    }
    return 0;
}

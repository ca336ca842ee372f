// The library's own numeric IPv4 parser on arbitrary text: it never reads
// past the terminator, and every address it accepts comes back the same
// from its dotted-decimal text (and from its one-part decimal form).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "net/host_name_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t value = rsh::ParseIPv4Value(text.c_str());
    if (value == rsh::kIPv4None) {
        return 0;
    }
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFFu, (value >> 8) & 0xFFu,
                  value & 0xFFu);
    FUZZ_CHECK(rsh::ParseIPv4Value(dotted) == value);
    char single[16];
    std::snprintf(single, sizeof single, "%u", value);
    FUZZ_CHECK(rsh::ParseIPv4Value(single) == value);
    return 0;
}

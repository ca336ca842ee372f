// Turning what the application typed into the host name a session keeps.
#include "net/host_name_rules.h"

#include <initializer_list>

namespace rsh {
namespace {

bool IsNumericAddressChar(unsigned char c) {
    return c == '.' || c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Empties `output` as well, so text that a service wrote before the refusal doesn't remain in the
// caller's buffer.
char* Refuse(char* output) {
    output[0] = '\0';
    return nullptr;
}

}  // namespace

char* NormalizeHostNameWith(const HostNameServices& services, const char* source, char* output) {
    if (output == nullptr) {
        return nullptr;
    }
    output[0] = '\0';
    if (source == nullptr) {
        return nullptr;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(source);
    while (*p >= 1 && *p <= 32) {
        ++p;
    }

    char name[kHostTextSize];
    std::size_t length = 0;
    std::size_t numeric = 0;
    // A byte of 32 or less ends the name, terminator included: "host name" gives "host".
    for (; *p > 32; ++p) {
        // A 256th character is refused before it is stored, which keeps the last byte of `name`
        // for the terminator.
        if (length == kHostTextMaxLength) {
            return Refuse(output);
        }
        const unsigned char c = *p;
        if (IsNumericAddressChar(c)) {
            ++numeric;
        }
        name[length++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    // The dot was counted as numeric too, so both counters drop together. For "10.0.0.1." they go
    // from 9 to 8; were `numeric` left at 9, the address branch below would be skipped.
    if (length > 0 && name[length - 1] == '.') {
        --length;
        --numeric;
    }
    name[length] = '\0';
    if (length < kMinHostNameLength) {
        return Refuse(output);
    }

    // A name such as "cafe" also gets in here; when neither family accepts it, it goes on as an
    // ordinary host name.
    if (numeric == length) {
        unsigned char address[16] = {};
        for (const int family : {kFamilyIPv4, kFamilyIPv6}) {
            if (services.textToAddress(services.context, family, name, address) > 0) {
                char* text = services.addressToText(services.context, family, address, output);
                return text != nullptr ? text : Refuse(output);
            }
        }
    }

    if (CheckHostNameText(name, services.idnAvailable) == 0) {
        return Refuse(output);
    }
    std::size_t result = 0;
    if (services.idnAvailable) {
        result = services.convertToAscii(services.context, name, output);
    } else {
        for (result = 0; result < length; ++result) {
            output[result] = name[result];
        }
        output[result] = '\0';
    }
    // A failed conversion arrives here with length 0 and is refused.
    if (result < kMinHostNameLength || result > kHostTextMaxLength) {
        return Refuse(output);
    }
    return output;
}

}  // namespace rsh

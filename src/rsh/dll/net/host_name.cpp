// The socket library's side of host-name normalization.
#include "net/host_name.h"

#include "net/address_text.h"
#include "net/host_name_rules.h"

namespace rsh {
namespace {

// Read from the binding on each call, so the answer follows what BindIdnEntries left there.
bool IdnAvailable() { return g_socketApi.IdnToAscii != nullptr; }

// The context goes unused here because the socket entries live in the global g_socketApi.
int TextToAddressService(void*, int family, const char* text, unsigned char* address) {
    return TextToAddress(family, text, address);
}

char* AddressToTextService(void*, int family, const unsigned char* address, char* output) {
    return AddressToText(family, address, output);
}

// The conversion reports failure as 0 and never returns a negative length, so the cast to an
// unsigned type keeps its value.
std::size_t ConvertService(void*, const char* name, char* output) {
    return static_cast<std::size_t>(ConvertHostNameToAscii(name, output));
}

}  // namespace

char* NormalizeHostName(const char* source, char* output) {
    const HostNameServices services{nullptr, TextToAddressService, AddressToTextService, IdnAvailable(),
                                    ConvertService};
    return NormalizeHostNameWith(services, source, output);
}

int CheckHostNameSyntax(const char* name) { return CheckHostNameText(name, IdnAvailable()); }

}  // namespace rsh

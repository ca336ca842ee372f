// AddressToText and TextToAddress on each path: inet_ntop/inet_pton,
// getnameinfo/getaddrinfo, and the IPv4-only fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "net/address_text.h"
#include "net/host_name_rules.h"
#include "net_test_support.h"

namespace {

using rshtest::SocketStandIns;

const unsigned char kV4[4] = {192, 0, 2, 7};
const unsigned char kV6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

enum class Variant { Bound, GetAddrInfo, GetNameInfo, Fallback, Unbound };

const char* Name(Variant v) {
    switch (v) {
    case Variant::Bound: return "inet_pton/inet_ntop";
    case Variant::GetAddrInfo: return "getaddrinfo/inet_ntop";
    case Variant::GetNameInfo: return "getaddrinfo/getnameinfo";
    case Variant::Fallback: return "stand-in without getaddrinfo";
    default: return "unbound";
    }
}

// Bound, GetAddrInfo and GetNameInfo start from the table passed in and take entries away;
// Fallback and Unbound ignore it. A new enumerator without a case here would silently run as
// Unbound, and it must also be added to the list in ForEach to run at all.
rsh::SocketApi ApiFor(Variant v, const rsh::SocketApi& real) {
    switch (v) {
    case Variant::Bound: return real;
    case Variant::GetAddrInfo: return rshtest::WithoutPton(real);
    case Variant::GetNameInfo: return rshtest::WithoutPtonAndNtop(real);
    case Variant::Fallback: return rshtest::FallbackApi();
    default: return rsh::SocketApi{};
    }
}

class AddressText : public testing::Test {
protected:
    static void SetUpTestSuite() { rshtest::InitializeLibraryOnce(); }

    // Runs `body` with g_socketApi set to each variant in turn.
    static void ForEach(const std::function<void(Variant)>& body) {
        for (Variant v : {Variant::Bound, Variant::GetAddrInfo, Variant::GetNameInfo, Variant::Fallback,
                          Variant::Unbound}) {
            SocketStandIns swap(ApiFor(v, rsh::g_socketApi));
            body(v);
        }
    }
};

// ---- AddressToText ---------------------------------------------------------

struct ToTextCase {
    int family;
    const unsigned char* address;
    const char* expected;  // null: refused with `error`
    DWORD error;
};

TEST_F(AddressText, AddressToTextTable) {
    ForEach([](Variant v) {
        // Both of these variants keep inet_ntop. The IPv6 row therefore expects text from them and
        // from getnameinfo, and a refusal with 10047 from the other two.
        const bool modern = v == Variant::Bound || v == Variant::GetAddrInfo;
        const bool nameInfo = v == Variant::GetNameInfo;
        std::vector<ToTextCase> cases = {
            {AF_INET, kV4, "192.0.2.7", 0},
            {AF_INET6, kV6, modern || nameInfo ? "2001:db8::1" : nullptr, 10047},
        };
        // An unknown family gives 10022 through getnameinfo but 10047 without any system
        // conversion. The inet_ntop variants get no such row; InetNtopRefusesAnUnknownFamily
        // covers them.
        if (nameInfo) {
            cases.push_back({99, kV4, nullptr, 10022});
        } else if (!modern) {
            cases.push_back({99, kV4, nullptr, 10047});
        }
        for (const ToTextCase& c : cases) {
            char output[rsh::kHostTextSize];
            // The fill and the cleared last error keep leftovers of the previous row from passing
            // as this row's result.
            std::memset(output, 'x', sizeof(output));
            SetLastError(0);
            const char* text = rsh::AddressToText(c.family, c.address, output);
            if (c.expected != nullptr) {
                // Compares pointers: success must return the caller's own buffer. A failed ASSERT
                // leaves just this lambda, so ForEach still goes on to the next variant.
                ASSERT_EQ(text, output) << Name(v) << " family " << c.family;
                EXPECT_STREQ(text, c.expected) << Name(v);
            } else {
                EXPECT_EQ(text, nullptr) << Name(v) << " family " << c.family;
                EXPECT_EQ(GetLastError(), c.error) << Name(v) << " family " << c.family;
            }
        }
        char output[rsh::kHostTextSize];
        SetLastError(0);
        EXPECT_EQ(rsh::AddressToText(AF_INET, nullptr, output), nullptr) << Name(v);
        EXPECT_EQ(GetLastError(), 10022u) << Name(v);
        SetLastError(0);
        EXPECT_EQ(rsh::AddressToText(AF_INET, kV4, nullptr), nullptr) << Name(v);
        EXPECT_EQ(GetLastError(), 10022u) << Name(v);
    });
}

TEST_F(AddressText, InetNtopRefusesAnUnknownFamily) {
    char output[rsh::kHostTextSize];
    EXPECT_EQ(rsh::AddressToText(99, kV4, output), nullptr);
    // The error code is recorded rather than checked, so the test requires the refusal but no
    // particular value.
    RecordProperty("inet_ntop_family_99_error", std::to_string(GetLastError()));
}

// ---- TextToAddress ---------------------------------------------------------

struct ToAddressCase {
    int family;
    const char* text;
    // 1 means the address was stored, 0 that the text is no address of that family, and -1 that
    // the call failed and set the last error.
    int expected;
    const unsigned char* bytes;  // checked when expected is 1
    DWORD error;                 // checked when expected is -1
};

TEST_F(AddressText, TextToAddressTable) {
    static const unsigned char kLoopback4[4] = {127, 0, 0, 1};
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ForEach([](Variant v) {
        const bool pton = v == Variant::Bound;
        const bool gai = v == Variant::GetAddrInfo || v == Variant::GetNameInfo;
        const bool fallback = v == Variant::Fallback || v == Variant::Unbound;
        std::vector<ToAddressCase> cases = {
            {AF_INET, "192.0.2.7", 1, kV4, 0},
            {AF_INET, "127.0.0.1", 1, kLoopback4, 0},
            {AF_INET, "1.2.3.256", 0, nullptr, 0},
            {AF_INET, "example.com", 0, nullptr, 0},
            {AF_INET, "::1", 0, nullptr, 0},
            {AF_INET6, "::1", fallback ? -1 : 1, kLoopback6, 10047},
            {AF_INET6, "2001:db8::1", fallback ? -1 : 1, kV6, 10047},
            {AF_INET6, "192.0.2.7", fallback ? -1 : 0, nullptr, 10047},
            // inet_pton takes only the four-part decimal form; the numeric
            // getaddrinfo of Wine (the host's inet_aton) and the library's own
            // parser also take the classic short and hexadecimal forms.
            {AF_INET, "0x7f.1", pton ? 0 : 1, kLoopback4, 0},
            {AF_INET, "127.1", pton ? 0 : 1, kLoopback4, 0},
        };
        if (gai) {
            // getaddrinfo with AF_UNSPEC finds the address, of no family the
            // caller can take.
            cases.push_back({AF_UNSPEC, "192.0.2.7", -1, nullptr, 10047});
        }
        if (fallback) {
            cases.push_back({99, "192.0.2.7", -1, nullptr, 10047});
        }
        for (const ToAddressCase& c : cases) {
            unsigned char address[16];
            std::memset(address, 0xCC, sizeof(address));
            SetLastError(0);
            const int result = rsh::TextToAddress(c.family, c.text, address);
            EXPECT_EQ(result, c.expected) << Name(v) << ": " << c.family << " \"" << c.text << "\"";
            // Both values are tested because EXPECT_EQ does not stop the row: a wrong 1 on a row
            // that expects 0 would otherwise compare against null bytes.
            if (result == 1 && c.expected == 1) {
                const size_t size = c.family == AF_INET6 ? 16 : 4;
                EXPECT_EQ(std::memcmp(address, c.bytes, size), 0) << Name(v) << ": \"" << c.text << "\"";
            }
            if (result == -1 && c.expected == -1) {
                EXPECT_EQ(GetLastError(), c.error) << Name(v) << ": \"" << c.text << "\"";
            }
        }
        unsigned char address[16];
        SetLastError(0);
        EXPECT_EQ(rsh::TextToAddress(AF_INET, nullptr, address), -1) << Name(v);
        EXPECT_EQ(GetLastError(), 10022u) << Name(v);
        SetLastError(0);
        EXPECT_EQ(rsh::TextToAddress(AF_INET, "1.2.3.4", nullptr), -1) << Name(v);
        EXPECT_EQ(GetLastError(), 10022u) << Name(v);
    });
}

TEST_F(AddressText, FallbackStoresTheRefusalValue) {
    SocketStandIns swap(rshtest::FallbackApi());
    unsigned char address[4] = {1, 2, 3, 4};
    // The first four parts equal the buffer's starting bytes, so a parser that stored them before
    // meeting the fifth would leave 1, 2, 3, 4 and fail the comparison below.
    EXPECT_EQ(rsh::TextToAddress(AF_INET, "1.2.3.4.5", address), 0);
    const unsigned char none[4] = {255, 255, 255, 255};
    EXPECT_EQ(std::memcmp(address, none, 4), 0);
}

}  // namespace

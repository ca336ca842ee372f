// NormalizeHostName and ConvertHostNameToAscii over the bindings a socket
// library can give: full, without inet_pton, without inet_pton/inet_ntop,
// the stand-in without getaddrinfo, and without IDN.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "net/host_name.h"
#include "net/host_name_rules.h"
#include "net_test_support.h"

namespace {

using rshtest::SocketStandIns;

// Runs host names through rsh::NormalizeHostName and rsh::ConvertHostNameToAscii and compares the
// text left in the output buffer. Most normalising tests hand a table to CheckNormalizeTable,
// after installing a reduced g_socketApi where the binding matters; the scoped SocketStandIns must
// stay alive while the table runs. The library has to be initialised before that, by the fixture
// or by the test itself. The last test passes its own services to NormalizeHostNameWith and so
// needs no socket table. Labels gives names of an exact length whose labels stay short, for the
// limits at 254 and 255.
std::string Labels(size_t total) {
    std::string name;
    while (name.size() < total) {
        name += (name.size() % 51 == 50) ? '.' : static_cast<char>('a' + name.size() % 26);
    }
    if (name.back() == '.') {
        name.back() = 'z';
    }
    return name;
}

struct NormalizeCase {
    std::string source;
    std::optional<std::string> expected;  // nullopt: refused
};

// `variant` is just a label for the messages; the caller must already have installed the matching
// table.
void CheckNormalizeTable(const char* variant, const std::vector<NormalizeCase>& cases) {
    for (const NormalizeCase& c : cases) {
        char output[rsh::kHostTextSize];
        std::memset(output, 'x', sizeof(output));
        const char* result = rsh::NormalizeHostName(c.source.c_str(), output);
        if (c.expected) {
            // Has to stop on a null result, because the next line builds a std::string from it.
            // The ASSERT returns from this helper alone, so the remaining rows are skipped.
            ASSERT_EQ(result, output) << variant << ": \"" << c.source << "\" refused";
            EXPECT_EQ(std::string(result), *c.expected) << variant << ": \"" << c.source << "\"";
        } else {
            EXPECT_EQ(result, nullptr) << variant << ": \"" << c.source << "\" gave \"" << (result ? result : "")
                                       << "\"";
            // A refusal must also leave an empty string. The fill with 'x' above makes sure that
            // the terminator came from the call.
            EXPECT_EQ(output[0], '\0') << variant << ": \"" << c.source << "\"";
        }
    }
}

// The fixture shares its name with the function under test, so the function has to be written with
// rsh:: inside these tests.
class NormalizeHostName : public testing::Test {
protected:
    static void SetUpTestSuite() { rshtest::InitializeLibraryOnce(); }
};

// Leading blanks and control characters are skipped, the name ends at the next blank or tab, one
// trailing dot goes, and the rest is lower-cased. The minimum of three characters holds for what
// remains: "ab." is refused, while "abc.." loses a single dot and stays "abc.".
TEST_F(NormalizeHostName, CleansUpHostNames) {
    CheckNormalizeTable("bound", {
        {"  Example.COM.", "example.com"},
        {"\t\r\nhost.example more text", "host.example"},
        {"host.example\tmore", "host.example"},
        {"\x01\x1F host.example", "host.example"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a", std::nullopt},
        {"ab", std::nullopt},
        {"ab.", std::nullopt},
        {"abc", "abc"},
        {"abc.", "abc"},
        {"abc..", "abc."},
        {"-abc.com", std::nullopt},
        {".abc.com", std::nullopt},
        {"a_b.com", std::nullopt},
        {"a:b.example", std::nullopt},
        {std::string(63, 'q') + ".com", std::string(63, 'q') + ".com"},
        {std::string(64, 'q') + ".com", std::nullopt},
    });
}

// Text that parses as an address is written back from its bytes, so different spellings meet in
// one form: "0:0:0:0:0:0:0:1" becomes "::1". In "1:0:0:2:0:0:0:3" the longer run of zeros is the
// one shortened.
TEST_F(NormalizeHostName, NumericAddressesInCanonicalText) {
    CheckNormalizeTable("bound", {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1.", "127.0.0.1"},
        {"  127.0.0.1 and more", "127.0.0.1"},
        {"::1", "::1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        // Upper-case hexadecimal is not numeric text; ":" then fails the syntax.
        {"2001:DB8::1", std::nullopt},
        {"::A", std::nullopt},
        // Numeric characters only, but no address: kept as a host name.
        {"deadbeef.cafe", "deadbeef.cafe"},
        {"127.1", "127.1"},
        {"010.0.0.1", "010.0.0.1"},
    });
}

// Names are mapped as well as encoded: upper-case "\xC3\x9C" folds to the same result as
// "\xC3\xBC", and "\xC3\x9F" becomes "ss". With IDN the longest accepted name has 254 characters,
// one less than without it.
TEST_F(NormalizeHostName, InternationalNamesWithIdn) {
    ASSERT_NE(rsh::g_socketApi.IdnToAscii, nullptr);
    CheckNormalizeTable("IDN", {
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
        {"B\xC3\xBC" "cher.Example.", "xn--bcher-kva.example"},
        {"B\xC3\x9C" "CHER.example", "xn--bcher-kva.example"},
        {"\xC3\x9F.de", "ss.de"},
        {"b\xC3\xBC" "cher.exampl\xC3", std::nullopt},
        {"\xC3" "abc.com", std::nullopt},
        {"\xC0\x80" "ab.com", std::nullopt},
        {Labels(254), Labels(254)},
        {Labels(255), std::nullopt},
        {Labels(255) + ".", std::nullopt},
    });
}

// The length limit applies after the cut at a blank but before the trailing dot is dropped.
// Labels(255) + " tail" therefore passes, while Labels(255) + "." counts 256 characters and is
// refused.
TEST_F(NormalizeHostName, PlainAsciiOnlyWithoutIdn) {
    SocketStandIns swap(rshtest::WithoutIdn(rsh::g_socketApi));
    CheckNormalizeTable("no IDN", {
        {"b\xC3\xBC" "cher.example", std::nullopt},
        {"\xC3\x9F.de", std::nullopt},
        {"Plain.Example", "plain.example"},
        {Labels(254), Labels(254)},
        {Labels(255), Labels(255)},
        {Labels(255) + ".", std::nullopt},
        {Labels(256), std::nullopt},
        {Labels(255) + " tail", Labels(255)},
        {"abc..", "abc."},
    });
}

TEST_F(NormalizeHostName, NumericTextThroughGetAddrInfo) {
    SocketStandIns swap(rshtest::WithoutPton(rsh::g_socketApi));
    CheckNormalizeTable("getaddrinfo", {
        {"127.0.0.1", "127.0.0.1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"2001:0db8::0001", "2001:db8::1"},
    });
}

// Here getnameinfo has to produce the canonical text, and it must match what the fully bound table
// gives for the same addresses.
TEST_F(NormalizeHostName, NumericTextThroughGetNameInfo) {
    SocketStandIns swap(rshtest::WithoutPtonAndNtop(rsh::g_socketApi));
    CheckNormalizeTable("getnameinfo", {
        {"127.0.0.1", "127.0.0.1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
    });
}

TEST_F(NormalizeHostName, NumericTextWithoutGetAddrInfo) {
    SocketStandIns swap(rshtest::FallbackApi());
    ASSERT_EQ(rsh::g_socketApi.getaddrinfo, nullptr);
    CheckNormalizeTable("fallback", {
        {"127.0.0.1", "127.0.0.1"},
        {"127.1", "127.0.0.1"},
        {"1.16777215", "1.255.255.255"},
        {"010.0.0.1", "10.0.0.1"},
        // The parser's refusal value: kept as a host name.
        {"255.255.255.255", "255.255.255.255"},
        {"::1", std::nullopt},
        {"example.com", "example.com"},
        // No IDN entries in this table.
        {"b\xC3\xBC" "cher.example", std::nullopt},
    });
}

// A null source still clears the output, so a caller that ignores the result finds no stale text.
// With a null output there is nothing to clear and the call just returns null.
TEST_F(NormalizeHostName, NullArguments) {
    char output[rsh::kHostTextSize] = "previous";
    EXPECT_EQ(rsh::NormalizeHostName(nullptr, output), nullptr);
    EXPECT_EQ(output[0], '\0');
    EXPECT_EQ(rsh::NormalizeHostName("example.com", nullptr), nullptr);
}

TEST_F(NormalizeHostName, OverlongSourceStopsAtTheLimit) {
    const std::string longest(4096, 'a');
    char output[rsh::kHostTextSize];
    EXPECT_EQ(rsh::NormalizeHostName(longest.c_str(), output), nullptr);
}

// ---- ConvertHostNameToAscii ------------------------------------------------

struct AsciiCase {
    std::string name;
    std::string expected;  // empty: refused
};

TEST(ConvertHostNameToAscii, IdnConversionTable) {
    rshtest::InitializeLibraryOnce();
    const std::vector<AsciiCase> cases = {
        {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
        {"example.com", "example.com"},
        {"b\xC3\x9C" "cher.example", "xn--bcher-kva.example"},
        {"\xC3\x9F.de", "ss.de"},
        {Labels(254), Labels(254)},
        {Labels(255), ""},
        {std::string(64, 'a') + ".com", ""},
        {std::string(1000, 'a'), ""},
        {"\xC3", ""},
    };
    for (const AsciiCase& c : cases) {
        char output[rsh::kHostTextSize];
        std::memset(output, 'x', sizeof(output));
        const int length = rsh::ConvertHostNameToAscii(c.name.c_str(), output);
        // The return value is the length without the terminator, so the empty string of a refused
        // row stands for a return of 0 as well as for an empty output.
        EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.name;
        EXPECT_EQ(std::string(output), c.expected) << c.name;
    }
}

TEST(ConvertHostNameToAscii, AsciiCaseIsThePlatformsChoice) {
    // NormalizeHostName lower-cases ASCII itself; nameprep need not (Wine's
    // keeps it, Windows folds it).
    rshtest::InitializeLibraryOnce();
    char output[rsh::kHostTextSize];
    EXPECT_EQ(rsh::ConvertHostNameToAscii("ABC.Example", output), 11);
    // Compared without regard to case, since either spelling is allowed; the property below
    // records which one the platform gave.
    EXPECT_EQ(_stricmp(output, "abc.example"), 0);
    RecordProperty("idn_of_upper_case_ascii", output);
}

TEST(ConvertHostNameToAscii, RefusesWithoutInputOrIdn) {
    rshtest::InitializeLibraryOnce();
    char output[rsh::kHostTextSize] = "previous";
    EXPECT_EQ(rsh::ConvertHostNameToAscii(nullptr, output), 0);
    EXPECT_EQ(output[0], '\0');
    EXPECT_EQ(rsh::ConvertHostNameToAscii("", output), 0);
    EXPECT_EQ(rsh::ConvertHostNameToAscii("example.com", nullptr), 0);
    {
        SocketStandIns swap(rshtest::WithoutIdn(rsh::g_socketApi));
        std::strcpy(output, "previous");
        EXPECT_EQ(rsh::ConvertHostNameToAscii("example.com", output), 0);
        EXPECT_EQ(output[0], '\0');
    }
    {
        // The guard is declared before g_socketApi is changed directly, so that the change stays
        // within this block. Losing this one entry is enough to make the conversion refuse.
        SocketStandIns swap;
        rsh::g_socketApi.IdnToNameprepUnicode = nullptr;
        EXPECT_EQ(rsh::ConvertHostNameToAscii("example.com", output), 0);
    }
}

// ---- the text rules with stand-in services --------------------------------

struct FakeServices {
    int textToAddressCalls = 0;
    std::string lastText;
    static int TextToAddress(void* context, int, const char* text, unsigned char* address) {
        auto* self = static_cast<FakeServices*>(context);
        ++self->textToAddressCalls;
        self->lastText = text;
        std::memset(address, 0, 16);
        // Answers "no address" for each family, which makes the caller try the second one and then
        // go on with the text as a host name.
        return 0;
    }
    static char* AddressToText(void*, int, const unsigned char*, char* output) { return output; }
    static size_t ConvertToAscii(void*, const char* name, char* output) {
        // Stands for a conversion that lengthens the name past the limit.
        const size_t length = std::strlen(name);
        std::memcpy(output, name, length + 1);
        // Claims 300 while 200 characters were copied, so a refusal has to rest on the returned
        // length and not on the text in the buffer.
        return length == 200 ? 300 : length;
    }
};

TEST(NormalizeHostNameWith, UsesOnlyTheGivenServices) {
    FakeServices fake;
    const rsh::HostNameServices services{&fake, FakeServices::TextToAddress, FakeServices::AddressToText, true,
                                         FakeServices::ConvertToAscii};
    char output[rsh::kHostTextSize];
    // Numeric text: both families asked, lower-cased text without the dot.
    EXPECT_STREQ(rsh::NormalizeHostNameWith(services, "1.2.3.4.", output), "1.2.3.4");
    // One call for each address family, since the first answer was 0.
    EXPECT_EQ(fake.textToAddressCalls, 2);
    EXPECT_EQ(fake.lastText, "1.2.3.4");
    // "A" to "F" are not counted as numeric before lower-casing.
    fake.textToAddressCalls = 0;
    EXPECT_STREQ(rsh::NormalizeHostNameWith(services, "ABC", output), "abc");
    // "abc" would count as numeric text, as "deadbeef.cafe" does. A count of 0 shows that the
    // decision was made on the original capitals.
    EXPECT_EQ(fake.textToAddressCalls, 0);
    // A conversion result outside 3..255 is refused.
    EXPECT_EQ(rsh::NormalizeHostNameWith(services, Labels(200).c_str(), output), nullptr);
}

}  // namespace

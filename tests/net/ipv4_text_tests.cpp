// The library's own numeric IPv4 parser and the dotted formatting.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "net/address_text.h"
#include "net/host_name_rules.h"
#include "net_test_support.h"

namespace {

using Bytes = std::array<unsigned char, 4>;

// One row of the parser table. The expected bytes are in network order, first text part first; a
// row without bytes stands for a result of INADDR_NONE.
struct ParseCase {
    std::string text;
    std::optional<Bytes> expected;  // nullopt: refused
};

// The rows show that the last part fills all bytes still open: in "1.2.65535" the value 65535 is
// 0xFFFF and gives 255, 255, while 65536 would need a third byte and is refused. A leading zero
// does not mean octal, so "010" is 10 and "09" is valid. White space ends the text, and what
// follows it is ignored.
const std::vector<ParseCase>& ParseCases() {
    static const std::vector<ParseCase> cases = {
        {"0x7f.1", Bytes{127, 0, 0, 1}},
        {"010.0.0.1", Bytes{10, 0, 0, 1}},
        {"1.2.65535", Bytes{1, 2, 255, 255}},
        {"1.16777215", Bytes{1, 255, 255, 255}},
        {"1.2.3.256", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"", Bytes{0, 0, 0, 0}},
        {"1.2.3.4\t", Bytes{1, 2, 3, 4}},
        {"1.2.3.4x", std::nullopt},
        {"1.2.3.4", Bytes{1, 2, 3, 4}},
        {"1.2.3.4 and more", Bytes{1, 2, 3, 4}},
        {"1.2.3.4\r\n", Bytes{1, 2, 3, 4}},
        {"1.2.65536", std::nullopt},
        {"1.16777216", std::nullopt},
        {"256.1", std::nullopt},
        {"2130706433", Bytes{127, 0, 0, 1}},
        {"0XFF.0xff.0Xa.0", Bytes{255, 255, 10, 0}},
        {"0x", Bytes{0, 0, 0, 0}},
        {"09.08", Bytes{9, 0, 0, 8}},
        {"1..2", Bytes{1, 0, 0, 2}},
        {"1.2.3.", Bytes{1, 2, 3, 0}},
        {"0x1g", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {"-1", std::nullopt},
        {" 1.2.3.4", Bytes{0, 0, 0, 0}},  // a leading blank ends the one empty part
        {"4294967296", Bytes{0, 0, 0, 0}},  // 32-bit arithmetic wraps
        {"0x100000001", Bytes{0, 0, 0, 1}},
    };
    return cases;
}

// Copies the bytes as they lie in memory, so the comparison with the table needs no byte swap of
// its own.
Bytes BytesOf(u_long networkOrder) {
    Bytes bytes;
    std::memcpy(bytes.data(), &networkOrder, 4);
    return bytes;
}

// Runs the table against whatever htonl entry the socket table holds at the time; the variant only
// labels failures, so the caller must set up the entry first.
void CheckParseTable(const char* variant) {
    for (const ParseCase& c : ParseCases()) {
        const u_long value = rsh::ParseIPv4Text(c.text.c_str());
        if (c.expected) {
            EXPECT_EQ(BytesOf(value), *c.expected) << variant << ": \"" << c.text << "\"";
        } else {
            EXPECT_EQ(value, INADDR_NONE) << variant << ": \"" << c.text << "\"";
        }
    }
    EXPECT_EQ(rsh::ParseIPv4Text(nullptr), INADDR_NONE) << variant;
    // The refusal value is also the value of the broadcast address.
    EXPECT_EQ(rsh::ParseIPv4Text("255.255.255.255"), INADDR_NONE) << variant;
}

TEST(ParseIPv4Text, TableWithTheSocketLibrarysByteOrder) {
    rshtest::InitializeLibraryOnce();
    // With a null entry this test would take the same path as the next one and prove nothing about
    // the bound function.
    ASSERT_NE(rsh::g_socketApi.htonl, nullptr);
    CheckParseTable("bound htonl");
}

TEST(ParseIPv4Text, TableWithTheLibrarysOwnByteOrder) {
    // An empty SocketApi has a null htonl, so the parser has to order the bytes itself.
    rshtest::SocketStandIns swap(rsh::SocketApi{});
    CheckParseTable("own htonl");
}

TEST(ParseIPv4Text, HostOrderValueOfTheTextRules) {
    // The first part lands in the top byte and the 1 fills the lower 24 bits: 0x7F000000 + 1.
    EXPECT_EQ(rsh::ParseIPv4Value("0x7f.1"), 0x7F000001u);
    EXPECT_EQ(rsh::ParseIPv4Value("1.2.65535"), 0x0102FFFFu);
    EXPECT_EQ(rsh::ParseIPv4Value("1.2.3.256"), rsh::kIPv4None);
}

TEST(FormatIPv4Text, SocketLibraryOrOwnText) {
    rshtest::InitializeLibraryOnce();
    const u_long address = rsh::ParseIPv4Text("192.0.2.33");
    char own[rsh::kIPv4TextSize] = "";
    const char* text = rsh::FormatIPv4Text(address, own);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "192.0.2.33");
    // The text would be equal on either path; the differing pointer is what shows that the
    // caller's buffer was not used.
    EXPECT_NE(text, own) << "inet_ntoa's own buffer";

    rshtest::SocketStandIns swap;
    // Without inet_ntoa the formatter must write into the caller's buffer and return that same
    // pointer.
    rsh::g_socketApi.inet_ntoa = nullptr;
    // The parts cover one, two and three digits and zeros inside a number, such as 100, 109 and
    // 200, where a formatter that drops zeros would fail.
    const struct {
        const char* text;
    } cases[] = {{"192.0.2.33"}, {"0.0.0.0"}, {"255.255.255.254"}, {"10.20.30.40"}, {"100.9.200.255"},
                 {"1.10.101.109"}};
    for (const auto& c : cases) {
        char buffer[rsh::kIPv4TextSize] = "";
        EXPECT_EQ(rsh::FormatIPv4Text(rsh::ParseIPv4Text(c.text), buffer), buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

}  // namespace

// Host-name syntax, with and without IDN conversion available.
#include <gtest/gtest.h>

#include <string>

#include "net/host_name.h"
#include "net/host_name_rules.h"
#include "net_test_support.h"

namespace {

// Checks which host names pass the syntax rules, using one table of names with two expected
// results each. The table runs twice: through CheckHostNameText, where the caller states whether
// IDN is available, and through CheckHostNameSyntax, which takes that from g_socketApi. The second
// run needs the library initialised and swaps in a table without IDN halfway. Labels builds names
// of an exact length from short labels, so that the total length alone decides; its total must be
// at least 1.
std::string Labels(size_t total, size_t labelLength = 50) {
    std::string name;
    while (name.size() < total) {
        if (!name.empty() && (name.size() + 1) % (labelLength + 1) == 0) {
            name += '.';
        } else {
            name += static_cast<char>('a' + name.size() % 26);
        }
    }
    // Labels(255) would end in a dot at index 254. Replacing it keeps the length and gives a last
    // label of 51 characters, still under the limit of 63.
    if (name.back() == '.') {
        name.back() = 'z';
    }
    return name;
}

struct SyntaxCase {
    // Printed on failure in place of the name, which may hold malformed bytes.
    const char* what;
    std::string name;
    int withoutIdn;
    int withIdn;
};

// Rows that differ between the two columns hold well-formed multi-byte sequences. The check looks
// at byte patterns and not at decoded values, which is why the overlong pair passes with IDN. Some
// literals are split because a hexadecimal escape would otherwise swallow a following letter such
// as "c" or "a".
std::vector<SyntaxCase> SyntaxCases() {
    return {
        {"two characters", "ab", 0, 0},
        {"three characters", "abc", 1, 1},
        {"empty", "", 0, 0},
        {"255 characters", Labels(255), 1, 1},
        {"256 characters", Labels(256), 0, 0},
        {"label of 63", std::string(63, 'a') + ".com", 1, 1},
        {"label of 64", std::string(64, 'a') + ".com", 0, 0},
        {"last label of 64", "a." + std::string(64, 'b'), 0, 0},
        {"label of 63 after a dot", "x." + std::string(63, 'b'), 1, 1},
        {"leading hyphen", "-abc.com", 0, 0},
        {"leading dot", ".abc.com", 0, 0},
        {"trailing hyphen in a label", "abc-.com", 1, 1},
        {"empty label", "abc..com", 1, 1},
        {"upper case", "ABC.Example", 1, 1},
        {"underscore", "a_b.com", 0, 0},
        {"colon", "a:b.com", 0, 0},
        {"blank inside", "ab c.com", 0, 0},
        {"two-byte UTF-8", "b\xC3\xBC" "cher.example", 0, 1},
        {"three-byte UTF-8", "\xE2\x82\xAC" "ab.com", 0, 1},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80" "ab.com", 0, 1},
        {"UTF-8 does not count in a label", std::string(63, 'a') + "\xC3\xBC.com", 0, 1},
        {"cut off at the end", "abc.b\xC3", 0, 0},
        {"three-byte cut off at the end", "abc.\xE2\x82", 0, 0},
        {"lead byte then ASCII", "b\xC3x.com", 0, 0},
        {"three-byte with ASCII inside", "\xE2\x82" "ab.com", 0, 0},
        {"stray continuation", "\xBC" "abc.com", 0, 0},
        {"F8 lead byte", "ab\xF8\x80\x80\x80\x80.com", 0, 0},
        {"FF byte", "ab\xFF.com", 0, 0},
        {"overlong but well-formed", "\xC0\x80" "ab.com", 0, 1},
    };
}

TEST(HostNameSyntax, TextRulesTable) {
    for (const SyntaxCase& c : SyntaxCases()) {
        EXPECT_EQ(rsh::CheckHostNameText(c.name.c_str(), false), c.withoutIdn) << c.what;
        EXPECT_EQ(rsh::CheckHostNameText(c.name.c_str(), true), c.withIdn) << c.what;
    }
    EXPECT_EQ(rsh::CheckHostNameText(nullptr, false), 0);
    EXPECT_EQ(rsh::CheckHostNameText(nullptr, true), 0);
}

TEST(HostNameSyntax, FollowsTheBoundIdnEntry) {
    rshtest::InitializeLibraryOnce();
    ASSERT_NE(rsh::g_socketApi.IdnToAscii, nullptr) << "Wine provides normaliz.dll";
    for (const SyntaxCase& c : SyntaxCases()) {
        EXPECT_EQ(rsh::CheckHostNameSyntax(c.name.c_str()), c.withIdn) << c.what;
    }
    // Installed after the first loop, so the same call must now give the other column:
    // availability is taken from the current table and not remembered.
    rshtest::SocketStandIns swap(rshtest::WithoutIdn(rsh::g_socketApi));
    for (const SyntaxCase& c : SyntaxCases()) {
        EXPECT_EQ(rsh::CheckHostNameSyntax(c.name.c_str()), c.withoutIdn) << c.what;
    }
}

TEST(HostNameSyntax, NeverReadsPastTheLongestName) {
    // A name that is not terminated within 256 bytes is refused after
    // reading at most 256 of them.
    char unterminated[256];
    std::fill(std::begin(unterminated), std::end(unterminated), 'a');
    EXPECT_EQ(rsh::CheckHostNameText(unterminated, true), 0);
    // A result equal to the limit means that no terminator was found within it.
    EXPECT_EQ(rsh::BoundedLength(unterminated, sizeof(unterminated)), sizeof(unterminated));
}

}  // namespace

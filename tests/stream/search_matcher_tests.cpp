// The stream matcher on its own: the first occurrence, whatever the string's
// repeated prefixes and however the stream is cut into pieces.
#include <gtest/gtest.h>

#include "stream/search_matcher.h"

#include <random>
#include <string>
#include <vector>

namespace {

using rsh::SearchMatcher;

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Feeds `stream` in pieces of the given sizes (the last size repeats) and
// returns how many bytes the matcher took before it stopped.
size_t TakenInPieces(const std::string& pattern, const std::string& stream, const std::vector<size_t>& pieces) {
    SearchMatcher matcher;
    EXPECT_TRUE(matcher.Reset(Bytes(pattern), pattern.size()));
    size_t offset = 0;
    size_t piece = 0;
    while (offset < stream.size() && !matcher.found()) {
        const size_t size = std::min(pieces[std::min(piece, pieces.size() - 1)], stream.size() - offset);
        ++piece;
        const size_t taken = matcher.Feed(Bytes(stream) + offset, size);
        EXPECT_TRUE(taken == size || matcher.found()) << "a piece is taken whole unless it holds the match";
        offset += taken;
    }
    return offset;
}

// Where the first occurrence ends, or the whole stream.
size_t ExpectedEnd(const std::string& pattern, const std::string& stream) {
    const size_t at = stream.find(pattern);
    return at == std::string::npos ? stream.size() : at + pattern.size();
}

struct MatchCase {
    const char* name;
    std::string pattern;
    std::string stream;
    size_t end;  // bytes up to and including the first occurrence
};

class FirstOccurrence : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FirstOccurrence, StopsRightAfterItInAnyPieces) {
    const MatchCase& c = GetParam();
    ASSERT_EQ(ExpectedEnd(c.pattern, c.stream), c.end) << "the case itself";
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.stream.size()}) {
        EXPECT_EQ(TakenInPieces(c.pattern, c.stream, {piece}), c.end) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, FirstOccurrence,
    ::testing::Values(
        MatchCase{"BrokenPartialMatchStartsOne", "ab", "aab", 3},
        MatchCase{"TwoLeadingRepeats", "aab", "aaabzz", 4},
        MatchCase{"OverlappingPairs", "abab", "abababx", 4},
        MatchCase{"OverlapAfterBreak", "abab", "abaababx", 7},
        MatchCase{"PeriodicString", "aaaa", "aaabaaaaa", 8},
        MatchCase{"BorderInsideBorder", "abaabab", "abaabaabababx", 10},
        MatchCase{"OneByte", "$", "no$yes$", 3},
        MatchCase{"AtTheVeryStart", "login:", "login: more", 6},
        MatchCase{"NotThere", "xyz", "xy-xzy", 6},
        MatchCase{"HighBytes", "\xE4\xFF", "\xE4\xE4\xFF\x00", 3},
        MatchCase{"NulInsideStream", "$ ", std::string("\0\0$\0$ ", 6), 6}),
    [](const ::testing::TestParamInfo<MatchCase>& p) { return std::string(p.param.name); });

TEST(SearchMatcher, LongStringUsesItsOwnTable) {
    std::string pattern(200, 'a');
    pattern += 'b';
    std::string stream(500, 'a');
    stream += "b tail";
    EXPECT_EQ(TakenInPieces(pattern, stream, {13}), 501u);
}

TEST(SearchMatcher, EmptyStringIsRefusedAndMatchesNothing) {
    SearchMatcher matcher;
    EXPECT_FALSE(matcher.Reset(Bytes("x"), 0));
    EXPECT_EQ(matcher.Feed(Bytes("abc"), 3), 0u);
    EXPECT_FALSE(matcher.found());
}

TEST(SearchMatcher, TakesNothingMoreOnceFoundUntilRestarted) {
    const std::string pattern = "ab";
    SearchMatcher matcher;
    ASSERT_TRUE(matcher.Reset(Bytes(pattern), pattern.size()));
    EXPECT_EQ(matcher.Feed(Bytes("xaby"), 4), 3u);
    EXPECT_TRUE(matcher.found());
    EXPECT_EQ(matcher.Feed(Bytes("ab"), 2), 0u);
    matcher.Restart();
    EXPECT_EQ(matcher.Feed(Bytes("yyab"), 4), 4u);
    EXPECT_TRUE(matcher.found());
}

TEST(SearchMatcher, SavedPositionReplaysAShorterPiece) {
    // The search peeks a piece, but the receive that follows may deliver
    // fewer bytes: it then feeds just those from the saved position.
    const std::string pattern = "abc";
    SearchMatcher matcher;
    ASSERT_TRUE(matcher.Reset(Bytes(pattern), pattern.size()));
    EXPECT_EQ(matcher.Feed(Bytes("xab"), 3), 3u);
    const size_t saved = matcher.position();
    EXPECT_EQ(matcher.Feed(Bytes("cz"), 2), 1u);
    matcher.set_position(saved);
    EXPECT_EQ(matcher.Feed(Bytes("c"), 0), 0u);
    EXPECT_FALSE(matcher.found());
    EXPECT_EQ(matcher.Feed(Bytes("c"), 1), 1u);
    EXPECT_TRUE(matcher.found());
}

TEST(SearchMatcher, AgreesWithPlainFindOnRandomStreams) {
    // Small alphabets make repeated prefixes and near misses common.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        const int alphabet = 2 + round % 3;
        auto text = [&](size_t size) {
            std::string s(size, 'a');
            for (char& c : s) c = static_cast<char>('a' + random() % alphabet);
            return s;
        };
        const std::string pattern = text(1 + random() % 8);
        const std::string stream = text(random() % 64);
        std::vector<size_t> pieces;
        for (int i = 0; i < 6; ++i) pieces.push_back(1 + random() % 9);
        ASSERT_EQ(TakenInPieces(pattern, stream, pieces), ExpectedEnd(pattern, stream))
            << "pattern " << pattern << " stream " << stream;
    }
}

}  // namespace

// The search matcher on arbitrary strings and streams, fed in pieces of
// arbitrary sizes: it takes exactly the bytes up to the end of the first
// occurrence (or all of them when there is none), as a plain search of the
// whole stream finds it, whatever the split; once found it takes nothing
// more; and after a restart it finds the next occurrence behind the first.
// Strings longer than the matcher's inline table are included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "stream/search_matcher.h"

namespace {

// Index just past the first occurrence of `pattern` in `stream` at or after
// `from`, or stream.size() + 1 when there is none.
size_t PlainSearch(const std::vector<unsigned char>& stream, size_t from, const std::vector<unsigned char>& pattern) {
    const auto at = std::search(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end(), pattern.begin(),
                                pattern.end());
    return at == stream.end() ? stream.size() + 1 : static_cast<size_t>(at - stream.begin()) + pattern.size();
}

// Feeds stream[from..] in pieces whose sizes come from `sizes`; returns the
// bytes taken.
size_t FeedInPieces(rsh::SearchMatcher& matcher, const std::vector<unsigned char>& stream, size_t from,
                    const std::vector<unsigned char>& sizes) {
    size_t at = from;
    size_t piece = 0;
    while (at < stream.size()) {
        const size_t size = std::min<size_t>(stream.size() - at, 1 + (sizes.empty() ? 7 : sizes[piece++ % sizes.size()]));
        const size_t taken = matcher.Feed(stream.data() + at, size);
        FUZZ_CHECK(taken <= size);
        at += taken;
        if (matcher.found()) {
            FUZZ_CHECK(matcher.Feed(stream.data() + at, stream.size() - at) == 0);
            return at - from;
        }
        FUZZ_CHECK(taken == size);
    }
    return at - from;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    // Byte 0: string length (1 to 128); byte 1: how many piece sizes follow;
    // then the string, the piece sizes and the stream.
    const size_t length = std::min<size_t>(1 + data[0] % 128, size - 2);
    const size_t sizeCount = std::min<size_t>(data[1] % 16, size - 2 - length);
    const std::vector<unsigned char> pattern(data + 2, data + 2 + length);
    const std::vector<unsigned char> sizes(data + 2 + length, data + 2 + length + sizeCount);
    const std::vector<unsigned char> stream(data + 2 + length + sizeCount, data + size);

    rsh::SearchMatcher matcher;
    FUZZ_CHECK(matcher.Reset(pattern.data(), pattern.size()));
    const size_t first = PlainSearch(stream, 0, pattern);
    const size_t taken = FeedInPieces(matcher, stream, 0, sizes);
    if (first <= stream.size()) {
        FUZZ_CHECK(matcher.found() && taken == first);
        matcher.Restart();
        const size_t second = PlainSearch(stream, first, pattern);
        const size_t more = FeedInPieces(matcher, stream, first, sizes);
        FUZZ_CHECK(matcher.found() == (second <= stream.size()));
        FUZZ_CHECK(more == (second <= stream.size() ? second - first : stream.size() - first));
    } else {
        FUZZ_CHECK(!matcher.found() && taken == stream.size());
    }
    return 0;
}

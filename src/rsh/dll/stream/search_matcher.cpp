/*
 * Searches a stream for a byte string without ever stepping back in the input. Reset builds the
 * fallback table, and Feed uses it to shorten a broken partial match; position_ carries the match
 * length from one piece to the next.
 */
#include "stream/search_matcher.h"

#include <cstring>
#include <new>

namespace rsh {

bool SearchMatcher::Reset(const unsigned char* pattern, size_t length) {
    pattern_ = pattern;
    // Stays 0 until the table is complete, so after a failed Reset, Feed takes nothing and found()
    // is false.
    length_ = 0;
    position_ = 0;
    if (pattern == nullptr || length == 0 || length > UINT32_MAX) {
        return false;
    }
    if (length <= kInlineLength) {
        heap_.reset();
        fallback_ = inline_;
    } else {
        heap_.reset(new (std::nothrow) uint32_t[length]);
        if (!heap_) {
            return false;
        }
        fallback_ = heap_.get();
    }
    fallback_[0] = 0;
    uint32_t k = 0;
    // For "aab" the table becomes 0, 1, 0.
    for (size_t i = 1; i < length; ++i) {
        while (k > 0 && pattern[i] != pattern[k]) {
            k = fallback_[k - 1];
        }
        if (pattern[i] == pattern[k]) {
            ++k;
        }
        fallback_[i] = k;
    }
    length_ = length;
    return true;
}

size_t SearchMatcher::Feed(const unsigned char* bytes, size_t size) {
    if (length_ == 0 || found()) {
        return 0;
    }
    const unsigned char first = pattern_[0];
    size_t i = 0;
    size_t k = position_;
    while (i < size) {
        if (k == 0) {
            // Nothing matched: skip straight to the next candidate start.
            const void* next = std::memchr(bytes + i, first, size - i);
            if (next == nullptr) {
                i = size;
                break;
            }
            i = static_cast<size_t>(static_cast<const unsigned char*>(next) - bytes);
        }
        const unsigned char byte = bytes[i++];
        // Searching "aab" in "aaab": the third a breaks a match of 2, k falls back to 1 and grows
        // to 2 again, and b completes it, so Feed returns 4.
        while (k > 0 && byte != pattern_[k]) {
            k = fallback_[k - 1];
        }
        if (byte == pattern_[k]) {
            ++k;
        }
        if (k == length_) {
            break;
        }
    }
    position_ = k;
    return i;
}

}  // namespace rsh

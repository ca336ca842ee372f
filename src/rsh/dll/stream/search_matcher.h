// Finds the first occurrence of a byte string in a stream that arrives in
// pieces of any size. Overlapping prefixes ("aab" in "aaab", "abab" in
// "abababx") are handled: the state after each byte is the longest prefix of
// the string that ends there (Knuth-Morris-Pratt), so no occurrence that
// started inside a broken partial match is missed.
//
// Plain C++ on purpose: no platform headers, no exceptions, so it can be
// tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rsh {

class SearchMatcher {
public:
    SearchMatcher() = default;
    SearchMatcher(const SearchMatcher&) = delete;
    SearchMatcher& operator=(const SearchMatcher&) = delete;

    // Prepares a search for `length` bytes at `pattern` (which must outlive
    // the matcher's use) and starts with nothing matched. False when the
    // string is empty or its table cannot be allocated.
    bool Reset(const unsigned char* pattern, size_t length);

    // Feeds bytes and returns how many it took: up to and including the end
    // of the first occurrence (then found() is true), or all of them. Once
    // found, further bytes are not taken until Restart().
    size_t Feed(const unsigned char* bytes, size_t size);

    bool found() const { return length_ != 0 && position_ == length_; }
    void Restart() { position_ = 0; }

    // Bytes of the string matched by the latest bytes fed. Saved and restored
    // by a caller that fed bytes it then could not keep.
    size_t position() const { return position_; }
    void set_position(size_t position) { position_ = position; }

private:
    // Strings of usual prompt size need no allocation.
    static constexpr size_t kInlineLength = 64;

    const unsigned char* pattern_ = nullptr;
    size_t length_ = 0;
    size_t position_ = 0;
    // fallback_[i]: length of the longest proper prefix of pattern_[0..i]
    // that is also its suffix.
    uint32_t inline_[kInlineLength] = {};
    std::unique_ptr<uint32_t[]> heap_;
    uint32_t* fallback_ = inline_;
};

}  // namespace rsh

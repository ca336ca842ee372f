// A reproducible byte stream for bulk transfers: position i always holds the
// same byte, and no run of it repeats elsewhere, so lost, repeated or
// shifted blocks show up at the first wrong position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rshtest {

// Each byte is a full mix of its position: no shift of the stream by less
// than 2^64 makes a run of it look like another run (a plain multiplicative
// hash of the position has near-periods, under which a shifted block can
// pass for the right one).
inline uint8_t PatternByte(uint64_t i) {
    uint64_t v = (i + 1) * 0x9E3779B97F4A7C15ull;
    v ^= v >> 31;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 29;
    return static_cast<uint8_t>(v >> 56);
}

inline void FillPattern(uint64_t offset, uint8_t* out, size_t count) {
    for (size_t k = 0; k < count; ++k) out[k] = PatternByte(offset + k);
}

inline std::string PatternText(uint64_t offset, size_t count) {
    std::string s(count, '\0');
    FillPattern(offset, reinterpret_cast<uint8_t*>(s.data()), count);
    return s;
}

// Index of the first byte that differs from the pattern at `offset`, or
// SIZE_MAX when all match.
inline size_t FirstPatternMismatch(uint64_t offset, const uint8_t* data, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        if (data[k] != PatternByte(offset + k)) return k;
    }
    return SIZE_MAX;
}

}  // namespace rshtest

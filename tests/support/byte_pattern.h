// A reproducible byte stream for bulk transfers: position i always holds the
// same byte, and the sequence does not repeat with a short period, so lost,
// repeated or shifted blocks show up at the first wrong position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rshtest {

inline uint8_t PatternByte(uint64_t i) {
    uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
    return static_cast<uint8_t>((v >> 24) ^ static_cast<uint8_t>(i >> 16));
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

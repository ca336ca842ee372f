// Text conversions of the wide-character entry points. The library works in
// 8-bit text only: a W export converts its UTF-16 arguments to UTF-8, calls
// the A form, and converts text results back.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace rsh {

// The thread's system error code holds the library's last error; the
// conversions and allocations of a wrapper report through it and must not
// disturb it.
class SystemErrorKeeper {
public:
    SystemErrorKeeper() : saved_(GetLastError()) {}
    ~SystemErrorKeeper() { SetLastError(saved_); }
    SystemErrorKeeper(const SystemErrorKeeper&) = delete;
    SystemErrorKeeper& operator=(const SystemErrorKeeper&) = delete;

private:
    DWORD saved_;
};

// Room for a converted string, owned by the wrapper call that needs it.
// Strings of ordinary length (user names, commands, error texts) stay in
// the object itself, so such a call allocates nothing.
template <class Char>
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // Room for `count` characters; null when that much cannot be had.
    Char* Reserve(size_t count) {
        if (count <= kInlineCount) {
            return inline_;
        }
        heap_.reset(new (std::nothrow) Char[count]);
        return heap_.get();
    }

private:
    static constexpr size_t kInlineCount = 512 / sizeof(Char);
    Char inline_[kInlineCount];
    std::unique_ptr<Char[]> heap_;
};

// The result of a conversion: a terminated string, or null when the source
// was null or the conversion failed. Conversions use code page 65001 with
// flags 0, so invalid sequences become the substitute character instead of
// failing; an empty string converts to an empty string.
template <class Char>
class ConvertedText {
public:
    using SourceChar = std::conditional_t<std::is_same_v<Char, char>, wchar_t, char>;

    explicit ConvertedText(const SourceChar* source);
    ConvertedText(const ConvertedText&) = delete;
    ConvertedText& operator=(const ConvertedText&) = delete;

    const Char* get() const { return text_; }

private:
    ScratchBuffer<Char> storage_;
    const Char* text_ = nullptr;
};

template <>
ConvertedText<char>::ConvertedText(const wchar_t* source);
template <>
ConvertedText<wchar_t>::ConvertedText(const char* source);

using Utf8Text = ConvertedText<char>;
using WideText = ConvertedText<wchar_t>;

inline Utf8Text Utf8FromWide(LPCWSTR text) { return Utf8Text(text); }
inline WideText WideFromUtf8(LPCSTR text) { return WideText(text); }

// Copies a UTF-8 text into a caller's wide buffer of `capacity` units
// (at least 1), truncating it to fit. Returns the units stored, terminator
// excluded.
INT CopyUtf8ToWide(LPCSTR text, LPWSTR buffer, INT capacity);

// An 8-bit scratch buffer of capacity + 1 bytes for a text getter whose wide
// caller offers `capacity` units.
class NarrowScratch {
public:
    explicit NarrowScratch(INT capacity);
    NarrowScratch(const NarrowScratch&) = delete;
    NarrowScratch& operator=(const NarrowScratch&) = delete;

    LPSTR data() { return data_; }
    INT capacity() const { return capacity_; }

private:
    ScratchBuffer<char> storage_;
    LPSTR data_ = nullptr;
    INT capacity_ = 0;
};

// The wide form of an 8-bit text getter with RshGetErrorStringA's buffer
// conventions; `narrow(LPSTR buffer, INT capacity)` is that getter:
// - a null buffer: the getter's result (the length of its 8-bit text);
// - a capacity of 0 or less: 0, nothing written;
// - otherwise the buffer first holds the empty string; the getter runs on
//   an 8-bit scratch buffer of the same capacity, and a result of 1 or more
//   is converted to UTF-16 and stored, truncated to the buffer. The result
//   is then the length stored in UTF-16 units; a result below 1 is passed on.
template <class NarrowGetter>
INT GetTextAsWide(LPWSTR buffer, INT capacity, NarrowGetter narrow) {
    if (buffer == nullptr) {
        return narrow(nullptr, capacity);
    }
    if (capacity <= 0) {
        return 0;
    }
    buffer[0] = L'\0';
    SystemErrorKeeper keeper;
    NarrowScratch scratch(capacity);
    if (scratch.data() == nullptr) {
        return 0;
    }
    const INT length = narrow(scratch.data(), scratch.capacity());
    if (length < 1) {
        return length;
    }
    return CopyUtf8ToWide(scratch.data(), buffer, capacity);
}

}  // namespace rsh

// The UTF-16/UTF-8 conversions of the wide entry points and the copy of an
// 8-bit text into a wide caller's buffer.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "frame/wide_text.h"

namespace {

using rsh::GetTextAsWide;
using rsh::Utf8FromWide;
using rsh::WideFromUtf8;

// Checks the conversions in both directions against fixed pairs of texts, then the two ways of
// filling a caller's wide buffer. CopyUtf8ToWide shortens a text that does not fit, whereas
// GetTextAsWide calls an 8-bit getter and passes on its refusal as 0 and an empty string. The
// Getter below plays that 8-bit function and records what it was given, so the tests can see both
// the result and the call behind it.
struct ConversionCase {
    const char* name;
    std::wstring wide;
    std::string utf8;
};

// Longer than the space a converted text has inside its object.
const std::wstring kLongWide(5000, L'\u20AC');
// Each euro sign is one UTF-16 unit but three UTF-8 bytes, so the 5000 units of kLongWide
// correspond to 15000 bytes here.
const std::string kLongUtf8 = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "\xE2\x82\xAC";
    return s;
}();

// Must stay below kLongWide and kLongUtf8: objects in one source file are initialized in order,
// and this array copies both strings.
const ConversionCase kRoundTrips[] = {
    {"empty", L"", ""},
    {"ascii", L"ls -l /tmp", "ls -l /tmp"},
    {"two bytes", L"J\u00FCrgen", "J\xC3\xBCrgen"},
    {"three bytes", L"\u20AC100", "\xE2\x82\xAC" "100"},
    {"surrogate pair", L"\U0001F600", "\xF0\x9F\x98\x80"},
    {"long", kLongWide, kLongUtf8},
};

TEST(WideText, ConvertsBothWays) {
    for (const ConversionCase& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        const rsh::Utf8Text utf8 = Utf8FromWide(c.wide.c_str());
        ASSERT_NE(utf8.get(), nullptr);
        EXPECT_EQ(std::string(utf8.get()), c.utf8);

        const rsh::WideText wide = WideFromUtf8(c.utf8.c_str());
        ASSERT_NE(wide.get(), nullptr);
        EXPECT_TRUE(std::wstring(wide.get()) == c.wide);
    }
}

// A null pointer stays distinct from an empty text, which the round trips above expect back as a
// non-null empty string.
TEST(WideText, NullStaysNull) {
    EXPECT_EQ(Utf8FromWide(nullptr).get(), nullptr);
    EXPECT_EQ(WideFromUtf8(nullptr).get(), nullptr);
}

// Invalid input is replaced, not refused: the A form then sees a text.
TEST(WideText, InvalidSequencesBecomeTheSubstituteCharacter) {
    // The literal is split because b is a hex digit and would otherwise become part of the \xFF
    // escape.
    const rsh::WideText wide = WideFromUtf8("a\xFF" "b");
    ASSERT_NE(wide.get(), nullptr);
    EXPECT_TRUE(std::wstring(wide.get()) == L"a\uFFFDb");

    const wchar_t loneSurrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    const rsh::Utf8Text utf8 = Utf8FromWide(loneSurrogate);
    ASSERT_NE(utf8.get(), nullptr);
    EXPECT_EQ(std::string(utf8.get()), "a\xEF\xBF\xBD" "b");
}

TEST(WideText, ConversionsKeepTheThreadsErrorCode) {
    SetLastError(0x80042736u);
    const rsh::Utf8Text utf8 = Utf8FromWide(L"\U0001F600");
    // A lone FF byte is never valid UTF-8, so the replacement path is covered as well as the
    // ordinary one.
    const rsh::WideText wide = WideFromUtf8("\xFF");
    EXPECT_EQ(GetLastError(), 0x80042736u);
}

TEST(WideText, CopyTruncatesToTheBuffer) {
    wchar_t buffer[8];
    EXPECT_EQ(rsh::CopyUtf8ToWide("\xE2\x82\xAC" "uro", buffer, 8), 4);
    EXPECT_TRUE(std::wstring(buffer) == L"\u20ACuro");
    // Capacity 4 leaves room for three units and the terminator, and the result counts only the
    // three.
    EXPECT_EQ(rsh::CopyUtf8ToWide("abcdefghij", buffer, 4), 3);
    EXPECT_TRUE(std::wstring(buffer) == L"abc");
    EXPECT_EQ(rsh::CopyUtf8ToWide("", buffer, 8), 0);
    EXPECT_EQ(buffer[0], L'\0');
}

// An 8-bit getter with RshGetErrorStringA's conventions, whose text is
// "€uro": 6 bytes, 4 UTF-16 units.
struct Getter {
    int calls = 0;
    bool gotBuffer = false;
    INT gotCapacity = 0;
    INT operator()(LPSTR buffer, INT capacity) {
        static const char kText[] = "\xE2\x82\xAC" "uro";
        const INT length = static_cast<INT>(std::strlen(kText));
        ++calls;
        gotBuffer = buffer != nullptr;
        gotCapacity = capacity;
        if (buffer == nullptr) {
            return length;
        }
        // Emptying the buffer comes before the capacity check, so this needs room for at least one
        // byte; a capacity of 0 or less must be stopped before the getter is called.
        buffer[0] = '\0';
        // With a length of 6, capacity 7 is the first that passes.
        if (capacity < length + 1) {
            return 0;
        }
        std::memcpy(buffer, kText, sizeof(kText));
        return length;
    }
};

struct WideBufferCase {
    const char* name;
    bool withBuffer;
    INT capacity;
    INT result;
    const wchar_t* text;  // nullptr: nothing may be written
    bool getterCalled;
};

// Without a buffer the result is 6, the byte length, although the wide text has 4 units; a caller
// that allocates 6 + 1 units thus has enough. With capacity 6 the wide text and its terminator
// would fit in 5 units, but the getter needs 7 bytes and refuses, so the caller gets 0 and an
// empty string.
const WideBufferCase kWideBufferCases[] = {
    {"no buffer: the 8-bit length", false, 0, 6, nullptr, true},
    {"no buffer, negative capacity", false, -1, 6, nullptr, true},
    {"capacity 0", true, 0, 0, nullptr, false},
    {"negative capacity", true, -5, 0, nullptr, false},
    {"capacity INT_MIN", true, INT_MIN, 0, nullptr, false},
    {"room for the 8-bit text", true, 7, 4, L"\u20ACuro", true},
    {"room for the wide text only", true, 6, 0, L"", true},
    {"capacity 1", true, 1, 0, L"", true},
    {"ample", true, 64, 4, L"\u20ACuro", true},
};

TEST(WideText, GetTextAsWideFollowsTheErrorStringConventions) {
    for (const WideBufferCase& c : kWideBufferCases) {
        SCOPED_TRACE(c.name);
        wchar_t buffer[64];
        wmemset(buffer, L'x', 64);
        Getter getter;

        // The lambda refers to the local getter, so its records end up here even if the callable
        // itself is copied.
        const INT result =
            GetTextAsWide(c.withBuffer ? buffer : nullptr, c.capacity, [&getter](LPSTR b, INT n) { return getter(b, n); });

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(getter.calls, c.getterCalled ? 1 : 0);
        // If the getter was not called, its fields still hold their initial values and say
        // nothing.
        if (c.getterCalled) {
            EXPECT_EQ(getter.gotBuffer, c.withBuffer);
            EXPECT_EQ(getter.gotCapacity, c.capacity) << "the getter gets the caller's capacity";
        }
        if (c.text != nullptr) {
            EXPECT_TRUE(std::wstring(buffer) == c.text);
        } else {
            EXPECT_EQ(buffer[0], L'x') << "nothing may be written";
        }
    }
}

// The caller's capacity may be anything up to INT_MAX: the scratch buffer
// does not grow with it.
TEST(WideText, GetTextAsWideWithAnEnormousCapacity) {
    wchar_t buffer[16];
    Getter getter;
    EXPECT_EQ(GetTextAsWide(buffer, INT_MAX, [&getter](LPSTR b, INT n) { return getter(b, n); }), 4);
    EXPECT_TRUE(std::wstring(buffer) == L"\u20ACuro");
    // Only a lower bound is required, since the getter may be offered less than INT_MAX; its 6
    // bytes and terminator need at least 7.
    EXPECT_GT(getter.gotCapacity, 6);
}

}  // namespace

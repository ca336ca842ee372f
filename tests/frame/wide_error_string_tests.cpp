// RshGetErrorStringW through VMRSHV11.dll: the texts of RshGetErrorStringA
// in UTF-16, with capacities counted in UTF-16 units.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "error_texts.h"
#include "last_error.h"
#include "vmrshv11.h"

namespace {

using rshtest::LastErrorIs;

using rshtest::ErrorText;
using rshtest::kErrorTexts;

// Drives RshGetErrorStringW with chosen argument combinations, then with the whole table of known
// texts, and last with a few system codes. The hand-written cases pin down the rules for buffer,
// capacity and last error; the loops over kErrorTexts check the results for texts of other
// lengths. A text is delivered whole or not at all: the result is its length without the
// terminator, or 0. Where a test must tell an emptied buffer from an untouched one, it fills the
// buffer with L'x' before the call.
constexpr DWORD kInvalidHandleId = RSH_ERROR_ID(vmErrorInvalidHandle);
constexpr DWORD kTimeoutId = RSH_ERROR_ID(vmErrorOperationTimeout);

// lastError is set before the call and must still be there afterwards. In rows with an explicit id
// it differs from dwError, so that formatting the wrong one of the two shows up in the result.
struct WideCase {
    const char* what;
    DWORD lastError;
    DWORD dwError;
    bool withBuffer;
    int capacity;
    int result;
    const wchar_t* text;  // nullptr: the buffer is not written
};

// The handle text has 33 units, so 34 is the smallest capacity that works; at 33 the result is 0
// and an empty string, not a text cut to 32 units. A failure with capacity 1 or more empties the
// buffer, while 0 and negative capacities leave it alone. Without a buffer the capacity does not
// matter and the length comes back. In the INT_MAX row only 128 units really exist, so nothing may
// be cleared or filled up to the stated capacity.
constexpr WideCase kWideCases[] = {
    {"capacity 64", kTimeoutId, kInvalidHandleId, true, 64, 33, L"Invalid handle passed to function"},
    {"room for the text with CR LF", kTimeoutId, kInvalidHandleId, true, 36, 33,
     L"Invalid handle passed to function"},
    {"length + 1", kTimeoutId, kInvalidHandleId, true, 34, 33, L"Invalid handle passed to function"},
    {"length: no room for the terminator", kTimeoutId, kInvalidHandleId, true, 33, 0, L""},
    {"capacity 10", kTimeoutId, kInvalidHandleId, true, 10, 0, L""},
    {"capacity 1", kTimeoutId, kInvalidHandleId, true, 1, 0, L""},
    {"capacity 0", kTimeoutId, kInvalidHandleId, true, 0, 0, nullptr},
    {"capacity -1", kTimeoutId, kInvalidHandleId, true, -1, 0, nullptr},
    {"capacity INT_MIN", kTimeoutId, kInvalidHandleId, true, INT_MIN, 0, nullptr},
    {"capacity INT_MAX", kTimeoutId, kInvalidHandleId, true, INT_MAX, 33, L"Invalid handle passed to function"},
    {"no buffer", kTimeoutId, kInvalidHandleId, false, 0, 33, nullptr},
    {"no buffer, capacity 10", kTimeoutId, kInvalidHandleId, false, 10, 33, nullptr},
    {"0 takes the last error", kInvalidHandleId, 0, true, 64, 33, L"Invalid handle passed to function"},
    {"0 without a last error", 0, 0, true, 64, 0, L""},
    {"0 without a last error, no buffer", 0, 0, false, 64, 0, nullptr},
    {"12101 without its two line ends", kTimeoutId, RSH_ERROR_ID(12101), true, 64, 47,
     L"The security subsystem has not been initialized"},
    {"unknown id", kTimeoutId, 0x8004FFFFu, true, 64, 0, L""},
};

TEST(ErrorStringWide, Cases) {
    for (const WideCase& c : kWideCases) {
        SCOPED_TRACE(c.what);
        wchar_t buffer[128];
        wmemset(buffer, L'x', 128);
        RshSetLastError(c.lastError);

        const int result = RshGetErrorStringW(c.dwError, c.withBuffer ? buffer : nullptr, c.capacity);

        EXPECT_EQ(result, c.result);
        // An expected L"" demands a terminator written at buffer[0], which is a different outcome
        // from nullptr, where the L'x' must survive.
        if (c.text != nullptr) {
            EXPECT_TRUE(std::wstring(buffer) == c.text);
        } else {
            EXPECT_EQ(buffer[0], L'x') << "nothing may be written";
        }
        EXPECT_TRUE(LastErrorIs(c.lastError)) << "formatting must not change the last error";
    }
}

TEST(ErrorStringWide, EveryTableEntryYieldsItsText) {
    int mismatches = 0;
    for (const ErrorText& entry : kErrorTexts) {
        const std::string narrow = entry.text;
        const std::wstring expected(narrow.begin(), narrow.end());  // the texts are ASCII
        wchar_t buffer[512];
        const int result = RshGetErrorStringW(RSH_ERROR_ID(entry.code), buffer, 512);
        if (result != static_cast<int>(expected.size()) || expected != buffer) {
            ++mismatches;
            ADD_FAILURE() << "code " << entry.code << ": " << result;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ErrorStringWide, LengthPlusOneHoldsEveryText) {
    int mismatches = 0;
    for (const ErrorText& entry : kErrorTexts) {
        const DWORD id = RSH_ERROR_ID(entry.code);
        // This length is what a caller would use to size its buffer, so the two calls below try
        // exactly that length plus one and then one unit less.
        const int length = RshGetErrorStringW(id, nullptr, 0);
        const std::string narrow = entry.text;
        const std::wstring expected(narrow.begin(), narrow.end());  // the texts are ASCII
        wchar_t buffer[512];
        wmemset(buffer, L'x', 512);
        const int result = RshGetErrorStringW(id, buffer, length + 1);
        // Must be evaluated before the next wmemset, which overwrites the text it compares.
        const bool fits = result == length && expected == buffer;
        wmemset(buffer, L'x', 512);
        const int shortResult = RshGetErrorStringW(id, buffer, length);
        // The short call has to return 0 and also replace the fresh L'x' with a terminator; a
        // truncated text would fail here.
        if (!fits || shortResult != 0 || buffer[0] != L'\0') {
            ++mismatches;
            ADD_FAILURE() << "code " << entry.code << ": length " << length << ", with length + 1: " << result
                          << ", with length: " << shortResult;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// System texts come back as RshGetErrorStringA gives them.
TEST(ErrorStringWide, SystemCodesGiveTheSameTextAsTheAnsiForm) {
    for (DWORD code : {2u, 5u, 87u}) {
        SCOPED_TRACE(code);
        char narrow[512];
        const int narrowLength = RshGetErrorStringA(code, narrow, 512);
        // Two empty results would agree with each other and prove nothing, so the test stops
        // unless the ANSI form found a text.
        ASSERT_GT(narrowLength, 0);
        wchar_t wide[512];

        EXPECT_EQ(RshGetErrorStringW(code, wide, 512), narrowLength);

        const std::string text(narrow);
        EXPECT_TRUE(std::wstring(text.begin(), text.end()) == wide);
    }
}

}  // namespace

// Error texts as an application sees them: through VMRSHV11.dll, whose entry
// point records the module that carries the message table.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstring>
#include <string>

#include "entry_points.h"
#include "guarded_buffer.h"
#include "error_texts.h"
#include "last_error.h"
#include "vmrshv11.h"

namespace {

using rshtest::LastErrorIs;

using rshtest::ErrorText;
using rshtest::kErrorTexts;

constexpr DWORD kInvalidHandleId = RSH_ERROR_ID(vmErrorInvalidHandle);  // 0x80042736
constexpr char kInvalidHandleText[] = "Invalid handle passed to function";
// Counts the characters without the terminator, as the function's result does; the smallest buffer
// that holds the text is therefore 34.
constexpr int kInvalidHandleLength = 33;
// Serves as a last error that differs from the id asked for. A call that described the last error
// instead of its argument, or overwrote it, would show.
constexpr DWORD kTimeoutId = RSH_ERROR_ID(vmErrorOperationTimeout);

// One call of RshGetErrorStringA with the thread's last error set to
// `lastError` beforehand. Buffers start filled with 'x' so that a call that
// must not write can be told from one that stores the empty string.
struct StringCase {
    const char* what;
    DWORD lastError;
    // The id to describe; 0 stands for the thread's last error.
    DWORD dwError;
    bool withBuffer;
    int capacity;
    // Length without the terminator, or 0 when there is no text or the buffer is too small for it.
    int result;
    const char* text;  // expected contents; nullptr: the buffer is not written
};

// Line ends stored with a text do not count towards the room needed. The 33 characters fit at 36,
// 35 and 34, while 33 yields 0 and an empty string, not a shortened text. A buffer with a capacity
// of 0 or less stays unwritten. Without a buffer the capacity is ignored and the length comes
// back, so -1 gives 33 there as well.
constexpr StringCase kStringCases[] = {
    {"message id, ample buffer", kTimeoutId, kInvalidHandleId, true, 64, 33, kInvalidHandleText},
    {"room for the text with CR LF", kTimeoutId, kInvalidHandleId, true, 36, 33, kInvalidHandleText},
    {"room for the text with CR", kTimeoutId, kInvalidHandleId, true, 35, 33, kInvalidHandleText},
    {"length + 1: room for the text and its terminator", kTimeoutId, kInvalidHandleId, true, 34, 33,
     kInvalidHandleText},
    {"length: no room for the terminator", kTimeoutId, kInvalidHandleId, true, 33, 0, ""},
    {"capacity 10", kTimeoutId, kInvalidHandleId, true, 10, 0, ""},
    {"capacity 1", kTimeoutId, kInvalidHandleId, true, 1, 0, ""},
    {"capacity 0", kTimeoutId, kInvalidHandleId, true, 0, 0, nullptr},
    {"capacity -1", kTimeoutId, kInvalidHandleId, true, -1, 0, nullptr},
    {"capacity INT_MIN", kTimeoutId, kInvalidHandleId, true, INT_MIN, 0, nullptr},
    {"capacity 32768", kTimeoutId, kInvalidHandleId, true, 32768, 33, kInvalidHandleText},
    {"capacity INT_MAX", kTimeoutId, kInvalidHandleId, true, INT_MAX, 33, kInvalidHandleText},
    {"no buffer, capacity 0", kTimeoutId, kInvalidHandleId, false, 0, 33, nullptr},
    {"no buffer, capacity -1", kTimeoutId, kInvalidHandleId, false, -1, 33, nullptr},
    {"no buffer, capacity 10", kTimeoutId, kInvalidHandleId, false, 10, 33, nullptr},
    {"0 takes the last error", kInvalidHandleId, 0, true, 64, 33, kInvalidHandleText},
    {"0 takes the last error, no buffer", kInvalidHandleId, 0, false, 64, 33, nullptr},
    {"0 without a last error", 0, 0, true, 64, 0, ""},
    {"0 without a last error, no buffer", 0, 0, false, 0, 0, nullptr},
    {"0 without a last error, capacity 0", 0, 0, true, 0, 0, nullptr},
    {"code the library never raises", kTimeoutId, 0x80042EE5u, true, 64, 30, "Invalid host address specified"},
    {"two line ends", kTimeoutId, RSH_ERROR_ID(12101), true, 64, 47,
     "The security subsystem has not been initialized"},
    {"12102 without its two line ends", kTimeoutId, RSH_ERROR_ID(12102), true, 64, 59,
     "Unable to establish a security context with the remote host"},
    {"room for one of two line ends", kTimeoutId, RSH_ERROR_ID(12101), true, 47 + 3, 47,
     "The security subsystem has not been initialized"},
    {"12101, length + 1", kTimeoutId, RSH_ERROR_ID(12101), true, 47 + 1, 47,
     "The security subsystem has not been initialized"},
    {"12101, length", kTimeoutId, RSH_ERROR_ID(12101), true, 47, 0, ""},
    {"room for both line ends", kTimeoutId, RSH_ERROR_ID(12101), true, 47 + 5, 47,
     "The security subsystem has not been initialized"},
    {"id below the table", kTimeoutId, 0x8004270Fu, true, 64, 0, ""},
    {"id past the table", kTimeoutId, 0x800430D4u, true, 64, 0, ""},
    {"unknown id", kTimeoutId, 0x8004FFFFu, true, 64, 0, ""},
    {"unknown id, no buffer", kTimeoutId, 0x8004FFFFu, false, 0, 0, nullptr},
};

// The text in either form: A as stored, W widened (the texts are ASCII).
template <class Ch>
struct ErrorStringForm;

// The primary template has no definition, so a character type other than the two specialized here
// does not compile.
template <>
struct ErrorStringForm<char> {
    static int Get(DWORD error, char* buffer, int capacity) { return RshGetErrorStringA(error, buffer, capacity); }
};

template <>
struct ErrorStringForm<wchar_t> {
    static int Get(DWORD error, wchar_t* buffer, int capacity) { return RshGetErrorStringW(error, buffer, capacity); }
};

template <class Ch>
std::basic_string<Ch> TextOf(const char* ascii) {
    // Copies character by character with no code page involved, so the wide form is right for
    // ASCII alone. The argument must not be null; the cases without text take another branch
    // before they get here.
    return std::basic_string<Ch>(ascii, ascii + std::strlen(ascii));
}

// Each table runs through RshGetErrorStringA and RshGetErrorStringW; the W
// form counts capacities in UTF-16 units.
template <class Ch>
class ErrorStringForms : public ::testing::Test {};
TYPED_TEST_SUITE(ErrorStringForms, rshtest::TextForms, rshtest::TextFormName);

TYPED_TEST(ErrorStringForms, Cases) {
    using Form = ErrorStringForm<TypeParam>;
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE(c.what);
        // Smaller than some capacities in the table, such as 32768 and INT_MAX. This works because
        // the library stores just the text and its terminator and does not fill the rest; the
        // longest text among the cases has 59 characters.
        TypeParam buffer[128];
        std::fill(std::begin(buffer), std::end(buffer), TypeParam('x'));
        // Set anew for each case: the rows with id 0 take their text from it, and the check at the
        // end of the loop compares against it.
        RshSetLastError(c.lastError);

        const int result = Form::Get(c.dwError, c.withBuffer ? buffer : nullptr, c.capacity);

        EXPECT_EQ(result, c.result);
        if (c.text != nullptr) {
            EXPECT_TRUE(std::basic_string<TypeParam>(buffer) == TextOf<TypeParam>(c.text));
        } else {
            // One element is enough to look at, since storing even the empty string would replace
            // it with a terminator.
            EXPECT_EQ(buffer[0], TypeParam('x')) << "nothing may be written";
        }
        EXPECT_TRUE(LastErrorIs(c.lastError)) << "formatting must not change the last error";
    }
}

// Ids the library's table lacks are looked up among the system's texts.
TEST(ErrorString, SystemCodesGiveTheSystemsText) {
    // These are passed as plain Win32 codes, without RSH_ERROR_ID, and so miss the library's own
    // table.
    for (DWORD code : {2u, 5u, 87u}) {
        SCOPED_TRACE(code);
        char expected[512] = "";
        // The expected text is asked of the system at run time, because its wording depends on the
        // system and its language.
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                 LANG_USER_DEFAULT, expected, sizeof(expected), nullptr);
        // System messages end in a line end, which the library leaves out. The loop strips
        // trailing CR, LF and blanks, so "Denied.\r\n" goes from 9 characters to 7; testing n
        // first keeps the index from going below 0.
        while (n > 0 && (expected[n - 1] == '\r' || expected[n - 1] == '\n' || expected[n - 1] == ' ')) {
            expected[--n] = '\0';
        }
        char buffer[512];
        std::memset(buffer, 'x', sizeof(buffer));
        RshSetLastError(kTimeoutId);

        const int result = RshGetErrorStringA(code, buffer, sizeof(buffer));

        EXPECT_EQ(result, static_cast<int>(n));
        EXPECT_STREQ(buffer, expected);
        // Had the system no text, both strings would be empty and the comparisons above would pass
        // without showing anything.
        EXPECT_GT(result, 0) << "Wine knows a text for this code";
        EXPECT_TRUE(LastErrorIs(kTimeoutId));
    }
}

TYPED_TEST(ErrorStringForms, EveryTableEntryYieldsExactlyItsText) {
    using Form = ErrorStringForm<TypeParam>;
    // Guards against a reference table that was cut short, with which the loop would pass while
    // checking little.
    ASSERT_GT(std::size(kErrorTexts), 300u);
    int mismatches = 0;
    for (const ErrorText& entry : kErrorTexts) {
        const std::basic_string<TypeParam> expected = TextOf<TypeParam>(entry.text);
        TypeParam buffer[512];
        std::fill(std::begin(buffer), std::end(buffer), TypeParam('x'));
        const int result = Form::Get(RSH_ERROR_ID(entry.code), buffer, 512);
        const int length = static_cast<int>(expected.size());
        // Asks for the length with no buffer, which must agree with the length reported when the
        // text is stored.
        const int lengthWithoutBuffer = Form::Get(RSH_ERROR_ID(entry.code), nullptr, 0);
        // Mismatches are reported and the loop goes on, so one run names all the wrong codes.
        // Comparing with the buffer stops at its terminator, which makes a missing or misplaced
        // one show up as different text.
        if (result != length || expected != buffer || lengthWithoutBuffer != length) {
            ++mismatches;
            ADD_FAILURE() << "code " << entry.code << ": got " << result << " (" << lengthWithoutBuffer
                          << " without a buffer), expected " << length << " \"" << entry.text << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The idiom of every text getter: ask for the length, add one for the
// terminator. A buffer one shorter holds nothing.
TYPED_TEST(ErrorStringForms, LengthPlusOneHoldsEveryText) {
    using Form = ErrorStringForm<TypeParam>;
    int mismatches = 0;
    for (const ErrorText& entry : kErrorTexts) {
        const DWORD id = RSH_ERROR_ID(entry.code);
        const std::basic_string<TypeParam> expected = TextOf<TypeParam>(entry.text);
        const int length = Form::Get(id, nullptr, 0);
        TypeParam buffer[512];
        std::fill(std::begin(buffer), std::end(buffer), TypeParam('x'));
        const int result = Form::Get(id, buffer, length + 1);
        const bool fits = result == length && expected == buffer;
        // Filled again, because the text of the call before would otherwise still be there and
        // hide what the short call writes.
        std::fill(std::begin(buffer), std::end(buffer), TypeParam('x'));
        const int shortResult = Form::Get(id, buffer, length);
        // The refused call may write the terminator and nothing more: element 0 is zero and
        // element 1 still holds the fill. A text cut to fit would have changed element 1.
        const bool refused = shortResult == 0 && buffer[0] == TypeParam(0) && buffer[1] == TypeParam('x');
        if (!fits || !refused) {
            ++mismatches;
            ADD_FAILURE() << "code " << entry.code << ": length " << length << ", with length + 1: " << result
                          << ", with length: " << shortResult;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// System texts come back in the W form as the A form gives them.
TEST(ErrorString, SystemCodesGiveTheSameTextInBothForms) {
    for (DWORD code : {2u, 5u, 87u}) {
        SCOPED_TRACE(code);
        char narrow[512];
        const int narrowLength = RshGetErrorStringA(code, narrow, 512);
        ASSERT_GT(narrowLength, 0);
        wchar_t wide[512];

        // Bytes and UTF-16 units give the same number only while the text is ASCII, which this
        // comparison and the widening below both rely on.
        EXPECT_EQ(RshGetErrorStringW(code, wide, 512), narrowLength);

        EXPECT_TRUE(TextOf<wchar_t>(narrow) == wide);
    }
}

TEST(ErrorString, NothingToDescribeRightAfterInitialization) {
    // Leaves an error behind on purpose. RshInitializeA has to reset it to 0, and only then does
    // asking for id 0 find nothing to describe.
    RshSetLastError(vmErrorInvalidHandle);
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    char buffer[64];
    std::memset(buffer, 'x', sizeof(buffer));

    EXPECT_EQ(RshGetErrorStringA(0, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(LastErrorIs(0));
    RshUninitialize();
}

TEST(ErrorString, DescribesTheErrorOfAFailedCall) {
    INITDATAA record{};
    // The record is of the A form but carries the size of the W form, so RshInitializeA refuses it
    // as an invalid argument.
    record.dwSize = sizeof(INITDATAW);
    SetLastError(0);

    ASSERT_FALSE(RshInitializeA(nullptr, reinterpret_cast<ULONG_PTR>(&record)));

    EXPECT_TRUE(LastErrorIs(0x8004271Eu));
    char buffer[128];
    // Id 0 picks up the error the failed call has just recorded; the text can be had although the
    // initialization did not succeed.
    EXPECT_EQ(RshGetErrorStringA(0, buffer, sizeof(buffer)), 35);
    EXPECT_STREQ(buffer, "Invalid argument passed to function");
}

TEST(ErrorString, LastErrorValuesThroughTheLibrary) {
    // A bare code is stored as its full id, while an id that is already complete is kept as it is.
    // 0x10000, one past the 16-bit range, and 0 also come back unchanged.
    RshSetLastError(vmErrorInvalidHandle);
    EXPECT_TRUE(LastErrorIs(kInvalidHandleId));
    RshSetLastError(kInvalidHandleId);
    EXPECT_TRUE(LastErrorIs(kInvalidHandleId));
    RshSetLastError(0x10000);
    EXPECT_TRUE(LastErrorIs(0x10000));
    RshSetLastError(0);
    EXPECT_TRUE(LastErrorIs(0));
}

// Every capacity from 1 to one past the text's length, in buffers that end
// at a no-access page: a terminator or a character past the capacity faults.
TEST(ErrorStringBounds, NoCapacityIsPassed) {
    const int length = RshGetErrorStringA(kTimeoutId, nullptr, 0);
    ASSERT_GT(length, 0);
    for (int capacity = 1; capacity <= length + 1; ++capacity) {
        rshtest::GuardedBuffer narrow(static_cast<size_t>(capacity));
        // Only the last round, with length + 1, has room for text and terminator and returns the
        // length. All shorter capacities return 0 but may still store a terminator, which has to
        // land inside the buffer.
        EXPECT_EQ(RshGetErrorStringA(kTimeoutId, narrow.data(), capacity), capacity == length + 1 ? length : 0)
            << capacity;
        // The capacity counts units and the buffer counts bytes. Multiplying puts the no-access
        // page directly behind the last unit, so a write of one unit too many faults.
        rshtest::GuardedBuffer wide(static_cast<size_t>(capacity) * sizeof(WCHAR));
        // Checks a bound and not an exact value: whatever is stored must leave one unit for the
        // terminator, so a capacity of 1 permits no result but 0.
        EXPECT_LE(RshGetErrorStringW(kTimeoutId, reinterpret_cast<LPWSTR>(wide.data()), capacity), capacity - 1)
            << capacity;
    }
}

}  // namespace

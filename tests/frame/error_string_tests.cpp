// Error texts as an application sees them: through VMRSHV11.dll, whose entry
// point records the module that carries the message table.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "error_texts.h"
#include "last_error.h"
#include "vmrshv11.h"

namespace {

using rshtest::LastErrorIs;

using rshtest::ErrorText;
using rshtest::kErrorTexts;

constexpr DWORD kInvalidHandleId = RSH_ERROR_ID(vmErrorInvalidHandle);  // 0x80042736
constexpr char kInvalidHandleText[] = "Invalid handle passed to function";
constexpr int kInvalidHandleLength = 33;
constexpr DWORD kTimeoutId = RSH_ERROR_ID(vmErrorOperationTimeout);

// One call of RshGetErrorStringA with the thread's last error set to
// `lastError` beforehand. Buffers start filled with 'x' so that a call that
// must not write can be told from one that stores the empty string.
struct StringCase {
    const char* what;
    DWORD lastError;
    DWORD dwError;
    bool withBuffer;
    int capacity;
    int result;
    const char* text;  // expected contents; nullptr: the buffer is not written
};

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

TEST(ErrorString, Cases) {
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE(c.what);
        char buffer[128];
        std::memset(buffer, 'x', sizeof(buffer));
        RshSetLastError(c.lastError);

        const int result = RshGetErrorStringA(c.dwError, c.withBuffer ? buffer : nullptr, c.capacity);

        EXPECT_EQ(result, c.result);
        if (c.text != nullptr) {
            EXPECT_STREQ(buffer, c.text);
        } else {
            EXPECT_EQ(buffer[0], 'x') << "nothing may be written";
        }
        EXPECT_TRUE(LastErrorIs(c.lastError)) << "formatting must not change the last error";
    }
}

// Ids the library's table lacks are looked up among the system's texts.
TEST(ErrorString, SystemCodesGiveTheSystemsText) {
    for (DWORD code : {2u, 5u, 87u}) {
        SCOPED_TRACE(code);
        char expected[512] = "";
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                 LANG_USER_DEFAULT, expected, sizeof(expected), nullptr);
        while (n > 0 && (expected[n - 1] == '\r' || expected[n - 1] == '\n' || expected[n - 1] == ' ')) {
            expected[--n] = '\0';
        }
        char buffer[512];
        std::memset(buffer, 'x', sizeof(buffer));
        RshSetLastError(kTimeoutId);

        const int result = RshGetErrorStringA(code, buffer, sizeof(buffer));

        EXPECT_EQ(result, static_cast<int>(n));
        EXPECT_STREQ(buffer, expected);
        EXPECT_GT(result, 0) << "Wine knows a text for this code";
        EXPECT_TRUE(LastErrorIs(kTimeoutId));
    }
}

TEST(ErrorString, EveryTableEntryYieldsExactlyItsText) {
    ASSERT_GT(std::size(kErrorTexts), 300u);
    int mismatches = 0;
    for (const ErrorText& entry : kErrorTexts) {
        char buffer[512];
        std::memset(buffer, 'x', sizeof(buffer));
        const int result = RshGetErrorStringA(RSH_ERROR_ID(entry.code), buffer, sizeof(buffer));
        const int length = static_cast<int>(std::strlen(entry.text));
        const int lengthWithoutBuffer = RshGetErrorStringA(RSH_ERROR_ID(entry.code), nullptr, 0);
        if (result != length || std::strcmp(buffer, entry.text) != 0 || lengthWithoutBuffer != length) {
            ++mismatches;
            ADD_FAILURE() << "code " << entry.code << ": got " << result << " \"" << std::string(buffer, strnlen(buffer, sizeof(buffer)))
                          << "\" (" << lengthWithoutBuffer << " without a buffer), expected " << length << " \""
                          << entry.text << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The idiom of every text getter: ask for the length, add one for the
// terminator. A buffer one shorter holds nothing.
TEST(ErrorString, LengthPlusOneHoldsEveryText) {
    int mismatches = 0;
    for (const ErrorText& entry : kErrorTexts) {
        const DWORD id = RSH_ERROR_ID(entry.code);
        const int length = RshGetErrorStringA(id, nullptr, 0);
        char buffer[512];
        std::memset(buffer, 'x', sizeof(buffer));
        const int result = RshGetErrorStringA(id, buffer, length + 1);
        const bool fits = result == length && std::strcmp(buffer, entry.text) == 0;
        std::memset(buffer, 'x', sizeof(buffer));
        const int shortResult = RshGetErrorStringA(id, buffer, length);
        const bool refused = shortResult == 0 && buffer[0] == '\0' && buffer[1] == 'x';
        if (!fits || !refused) {
            ++mismatches;
            ADD_FAILURE() << "code " << entry.code << ": length " << length << ", with length + 1: " << result
                          << ", with length: " << shortResult;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ErrorString, NothingToDescribeRightAfterInitialization) {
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
    record.dwSize = sizeof(INITDATAW);
    SetLastError(0);

    ASSERT_FALSE(RshInitializeA(nullptr, reinterpret_cast<ULONG_PTR>(&record)));

    EXPECT_TRUE(LastErrorIs(0x8004271Eu));
    char buffer[128];
    EXPECT_EQ(RshGetErrorStringA(0, buffer, sizeof(buffer)), 35);
    EXPECT_STREQ(buffer, "Invalid argument passed to function");
}

TEST(ErrorString, LastErrorValuesThroughTheLibrary) {
    RshSetLastError(vmErrorInvalidHandle);
    EXPECT_TRUE(LastErrorIs(kInvalidHandleId));
    RshSetLastError(kInvalidHandleId);
    EXPECT_TRUE(LastErrorIs(kInvalidHandleId));
    RshSetLastError(0x10000);
    EXPECT_TRUE(LastErrorIs(0x10000));
    RshSetLastError(0);
    EXPECT_TRUE(LastErrorIs(0));
}

}  // namespace

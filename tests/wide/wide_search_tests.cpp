// RshSearchW: the stream is searched for the UTF-8 bytes of the wide string,
// and what was read comes back as read.
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "library_environment.h"
#include "scripted_server.h"

#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// A search whose result is handed over as a global memory block.
struct BlockResult {
    BOOL result = FALSE;
    DWORD length = 0;
    std::string bytes;  // the block's contents, its terminating 0x00 included
};

BlockResult SearchWideToBlock(HCLIENT h, const wchar_t* text) {
    BlockResult r;
    HGLOBAL block = nullptr;
    r.result = RshSearchW(h, text, &block, &r.length, 0);
    if (r.result && block != nullptr) {
        const auto* p = static_cast<const char*>(GlobalLock(block));
        r.bytes.assign(p, GlobalSize(block) >= r.length + 1 ? r.length + 1 : 0);
        GlobalUnlock(block);
        GlobalFree(block);
    }
    return r;
}

using SearchWide = ServedTest;

TEST_F(SearchWide, FindsTheUtf8EncodingAndStopsRightAfterIt) {
    // The Latin-1 byte of U+00E9 comes first and must not match.
    const std::string before = "caf\xE9 Passwort f\xC3\xBCr caf\xC3\xA9: "s;
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send(before + "next").close(), 5));

    const BlockResult r = SearchWideToBlock(handle(), L"caf\u00E9: ");

    ASSERT_TRUE(r.result) << DescribeLastError();
    EXPECT_EQ(r.length, before.size());
    EXPECT_EQ(Printable(r.bytes), Printable(before + '\0'));
    EXPECT_EQ(ReadUntilEnd(handle(), 5000).data, "next");
}

TEST_F(SearchWide, CopiesIntoTheCallersBuffer) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("ok \xF0\x9F\x98\x80 rest").close(), 5));
    char buffer[64] = {};
    DWORD length = sizeof(buffer);

    ASSERT_TRUE(RshSearchW(handle(), L"\U0001F600", buffer, &length, 0)) << DescribeLastError();

    EXPECT_EQ(std::string(buffer, length), "ok \xF0\x9F\x98\x80");
    EXPECT_EQ(ReadUntilEnd(handle(), 5000).data, " rest");
}

TEST_F(SearchWide, NullAndEmptyStringsAreRefusedAsByTheAnsiForm) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("data").hold(), 5));
    DWORD length = 0;

    RshSetLastError(0);
    EXPECT_FALSE(RshSearchW(handle(), nullptr, nullptr, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    RshSetLastError(0);
    EXPECT_FALSE(RshSearchW(handle(), L"", nullptr, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    RshSetLastError(0);
    EXPECT_FALSE(RshSearchW(INVALID_CLIENT, L"x", nullptr, nullptr, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
}

}  // namespace

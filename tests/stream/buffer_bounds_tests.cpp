// Every export that fills a caller's buffer, with the buffer ending at a
// no-access page and more to give than fits: one byte (or character) past
// the capacity the caller named faults at once instead of passing.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "guarded_buffer.h"
#include "library_environment.h"
#include "scripted_server.h"

#include <string>
#include <vector>

using namespace rshtest;

namespace {

const size_t kCapacities[] = {1, 2, 7, 100, 4096};

TEST(BufferBounds, ReadNeverPassesItsCapacity) {
    ScriptedServer server(Accepting().pattern(64 * 1024).hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    uint64_t position = 0;
    for (const size_t capacity : kCapacities) {
        GuardedBuffer buffer(capacity);
        const int got = RshRead(client.get(), buffer.data(), static_cast<int>(capacity));
        ASSERT_GT(got, 0) << DescribeLastError();
        ASSERT_LE(static_cast<size_t>(got), capacity);
        EXPECT_EQ(FirstPatternMismatch(position, reinterpret_cast<const uint8_t*>(buffer.data()), got), SIZE_MAX);
        position += static_cast<uint64_t>(got);
    }
}

TEST(BufferBounds, StderrReadNeverPassesItsCapacity) {
    ScriptedServer server(
        Script().readRequest(4).connectBack({}, 0).accept().sendStderr(std::string(8192, 'e')).hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5, RSH_OPTION_STDERR));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    for (const size_t capacity : kCapacities) {
        GuardedBuffer buffer(capacity);
        const int got = RshReadStderr(client.get(), buffer.data(), static_cast<int>(capacity));
        ASSERT_GT(got, 0) << DescribeLastError();
        ASSERT_LE(static_cast<size_t>(got), capacity);
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(got)), std::string(static_cast<size_t>(got), 'e'));
    }
}

TEST(BufferBounds, SearchIntoABufferNeverPassesItsLimit) {
    // Bytes a failed search kept, then the socket's: both feed the next one.
    ScriptedServer server(Accepting().send("kept-").pause(1500).pattern(64 * 1024).hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_FALSE(RshSearchA(client.get(), "never", nullptr, nullptr, 0));
    ASSERT_EQ(RshSetTimeout(client.get(), 5), 0);
    for (const size_t capacity : kCapacities) {
        GuardedBuffer buffer(capacity);
        DWORD length = static_cast<DWORD>(capacity);
        ASSERT_TRUE(RshSearchA(client.get(), "never in the stream", buffer.data(), &length, 0)) << DescribeLastError();
        EXPECT_EQ(length, capacity);
    }
    for (const size_t capacity : kCapacities) {
        GuardedBuffer buffer(capacity);
        DWORD length = static_cast<DWORD>(capacity);
        ASSERT_TRUE(RshSearchW(client.get(), L"never in the stream", buffer.data(), &length, 0)) << DescribeLastError();
        EXPECT_EQ(length, capacity);
    }
}

TEST(BufferBounds, ServerWordsNeverPassTheirCapacity) {
    ScriptedServer server(Script().readRequest(4).refuse("Permission denied: no such user here.\n"));
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_FALSE(client.valid());
    const int length = RshGetServerMessageA(nullptr, 0);
    ASSERT_GT(length, 0);
    for (int capacity = 1; capacity <= length + 1; ++capacity) {
        GuardedBuffer narrow(static_cast<size_t>(capacity));
        const int got = RshGetServerMessageA(narrow.data(), capacity);
        EXPECT_EQ(got, capacity == length + 1 ? length : 0) << capacity;
        GuardedBuffer wide(static_cast<size_t>(capacity) * sizeof(WCHAR));
        const int gotWide = RshGetServerMessageW(reinterpret_cast<LPWSTR>(wide.data()), capacity);
        EXPECT_LE(gotWide, capacity - 1) << capacity;
    }
}

// A windowless session keeps its refused exchange: its own words, and the
// poll set the library writes its findings into, at a page's end.
TEST(BufferBounds, SessionWordsAndPollItemsNeverPassTheirEnd) {
    ScriptedServer server(Script().readRequest(4).refuse("Permission denied: no such user here.\n"));
    ASSERT_TRUE(server.listening());
    Client client(RshAsyncExecuteA(server.address().c_str(), server.port(), 5, RSH_OPTION_NOWAIT, "user",
                                   "password", "command", nullptr, 0));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    GuardedBuffer itemMemory(sizeof(RSH_POLLITEM));
    auto* item = reinterpret_cast<RSH_POLLITEM*>(itemMemory.data());
    Deadline deadline(10000);
    bool ended = false;
    while (!ended && !deadline.expired()) {
        *item = RSH_POLLITEM{client.get(), RSH_EVENT_CONNECT, 0, 0};
        ASSERT_NE(RshPoll(item, 1, 100), RSH_ERROR) << DescribeLastError();
        ended = (item->dwRevents & RSH_EVENT_CONNECT) != 0;
    }
    ASSERT_TRUE(ended);
    EXPECT_NE(item->dwError, 0u);
    const int length = RshGetServerMessageExA(client.get(), nullptr, 0);
    ASSERT_GT(length, 0);
    for (int capacity = 1; capacity <= length + 1; ++capacity) {
        GuardedBuffer narrow(static_cast<size_t>(capacity));
        EXPECT_EQ(RshGetServerMessageExA(client.get(), narrow.data(), capacity), capacity == length + 1 ? length : 0)
            << capacity;
        GuardedBuffer wide(static_cast<size_t>(capacity) * sizeof(WCHAR));
        EXPECT_LE(RshGetServerMessageExW(client.get(), reinterpret_cast<LPWSTR>(wide.data()), capacity), capacity - 1)
            << capacity;
    }
}

}  // namespace

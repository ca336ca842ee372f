// Where urgent data meets the other stream calls on a blocking session: a
// search with a length limit when a control byte arrives in the middle of
// it, a read while a size message cannot go out, and output read ahead to a
// mark while the application is not reading. Every buffer the library fills
// here ends at a no-access page.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "guarded_buffer.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "session_access.h"
#include "stream/urgent_data.h"

#include <string>
#include <vector>

using namespace rshtest;
using namespace std::string_literals;

namespace {

HCLIENT Login(const ScriptedServer& server, int timeout) {
    return RshLoginA(server.address().c_str(), server.port(), timeout, 0, "user", "vt100");
}

std::string SizeMessage(int rows, int columns) {
    std::string m = "\xFF\xFFss"s;
    for (int value : {rows, columns, 0, 0}) {
        m += static_cast<char>((value >> 8) & 0xFF);
        m += static_cast<char>(value & 0xFF);
    }
    return m;
}

// ------------------------------------------- search x urgent byte x limit

// The search has taken the first bytes when the urgent byte comes: the
// output in front of its mark is read ahead, and only what is left of the
// limit may be taken from it.
constexpr size_t kFirst = 10;
constexpr size_t kToMark = 180;
constexpr size_t kAfter = 64;

struct SearchUrgentCase {
    std::string name;
    uint8_t control;
    DWORD limit;
};

std::vector<SearchUrgentCase> SearchUrgentCases() {
    std::vector<SearchUrgentCase> cases;
    const std::pair<const char*, uint8_t> controls[] = {
        {"FlowOff", 0x10}, {"FlowOn", 0x20}, {"SizeRequest", 0x80}, {"Flush", 0x02}};
    for (const auto& [label, byte] : controls) {
        for (const DWORD limit : {DWORD(kFirst + 1), DWORD(100), DWORD(kFirst + kToMark), DWORD(254)}) {
            cases.push_back({std::string(label) + "Limit" + std::to_string(limit), byte, limit});
        }
    }
    return cases;
}

class SearchMeetsUrgentByte : public ::testing::TestWithParam<SearchUrgentCase> {};

// Walks the stream as the application sees it: every byte is the next one
// of the pattern, except that a flush may skip, once, the bytes in front of
// its mark that nobody had read.
class StreamWalk {
public:
    explicit StreamWalk(bool flush) : flush_(flush) {}
    ::testing::AssertionResult Take(const char* bytes, size_t count) {
        for (size_t k = 0; k < count; ++k) {
            const auto byte = static_cast<uint8_t>(bytes[k]);
            if (byte != PatternByte(position_) && flush_ && !skipped_ && position_ < kFirst + kToMark &&
                byte == PatternByte(kFirst + kToMark)) {
                position_ = kFirst + kToMark;
                skipped_ = true;
            }
            if (byte != PatternByte(position_)) {
                return ::testing::AssertionFailure() << "wrong byte at " << position_;
            }
            ++position_;
        }
        return ::testing::AssertionSuccess();
    }
    uint64_t position() const { return position_; }

private:
    bool flush_;
    bool skipped_ = false;
    uint64_t position_ = 0;
};

TEST_P(SearchMeetsUrgentByte, NeverTakesMoreThanTheLimitAndLosesNothing) {
    const SearchUrgentCase& c = GetParam();
    ScriptedServer server(Accepting()
                              .pattern(kFirst, 0)
                              .pause(400)
                              .pattern(kToMark, kFirst)
                              .urgent(c.control)
                              .pattern(kAfter, kFirst + kToMark)
                              .hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 2));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    const bool flush = c.control == 0x02;
    constexpr uint64_t kEnd = kFirst + kToMark + kAfter;

    GuardedBuffer found(c.limit);
    ASSERT_TRUE(found.ok());
    DWORD length = c.limit;
    StreamWalk walk(flush);
    if (RshSearchA(client.get(), "never in the stream", found.data(), &length, 0)) {
        ASSERT_LE(length, c.limit);
        ASSERT_TRUE(walk.Take(found.data(), length));
        if (!flush) {
            EXPECT_EQ(length, c.limit < kEnd ? c.limit : kEnd);
        }
    } else {
        // Fewer bytes than the limit arrived (a flush dropped some): the
        // search ran out of time and kept what it read for the reads.
        EXPECT_TRUE(flush) << DescribeLastError();
        EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout)) << DescribeLastError();
    }
    // The rest comes next, each read inside its own guarded buffer.
    while (walk.position() < kEnd) {
        GuardedBuffer piece(7);
        const int got = RshRead(client.get(), piece.data(), 7);
        ASSERT_GT(got, 0) << "at " << walk.position() << ": " << DescribeLastError();
        ASSERT_LE(got, 7);
        ASSERT_TRUE(walk.Take(piece.data(), static_cast<size_t>(got)));
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, SearchMeetsUrgentByte, ::testing::ValuesIn(SearchUrgentCases()), CaseName());

// ------------------------------------------------ a flush x its output on its way

// The control byte can be announced before all the output in front of its
// mark has arrived: the output still on its way is dropped too, as it comes.
class FlushOutrunningItsOutput : public ::testing::TestWithParam<bool> {};

TEST_P(FlushOutrunningItsOutput, DropsEverythingInFrontOfTheMark) {
    const bool bySearch = GetParam();
    constexpr uint64_t kBefore = 77191;
    ScriptedServer server(Accepting().pattern(kBefore, 0).urgent(0x02).pattern(100, kBefore).pause(200).close());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    std::string all;
    uint64_t skippedAt = UINT64_MAX;
    for (;;) {
        char buffer[4096];
        int got = 0;
        if (bySearch) {
            DWORD length = 702;
            if (!RshSearchA(client.get(), "never in the stream", buffer, &length, 0)) {
                ASSERT_TRUE(LastErrorIs(vmErrorOperationTimeout)) << DescribeLastError();
                continue;
            }
            got = static_cast<int>(length);
        } else {
            got = RshRead(client.get(), buffer, sizeof buffer);
        }
        ASSERT_NE(got, RSH_ERROR) << DescribeLastError();
        if (got == 0) {
            break;
        }
        all.append(buffer, static_cast<size_t>(got));
    }
    // What was read before the flush came, then what follows the mark.
    size_t k = 0;
    while (k < all.size() && static_cast<uint8_t>(all[k]) == PatternByte(k)) {
        ++k;
    }
    skippedAt = k;
    const std::string after = all.substr(k);
    EXPECT_EQ(after.size(), 100u) << "read before the flush: " << skippedAt;
    EXPECT_EQ(FirstPatternMismatch(kBefore, reinterpret_cast<const uint8_t*>(after.data()), after.size()), SIZE_MAX)
        << "read before the flush: " << skippedAt;
}

INSTANTIATE_TEST_SUITE_P(ByReadAndSearch, FlushOutrunningItsOutput, ::testing::Bool());

// ---------------------------------------- reads x a size message with no room

// Fills our side of the connection until a write times out: the server reads
// nothing meanwhile. Returns the count written.
uint64_t FillSendBuffer(HCLIENT h) {
    std::vector<char> chunk(64 * 1024);
    uint64_t written = 0;
    for (int round = 0; round < 4096; ++round) {
        FillPattern(written, reinterpret_cast<uint8_t*>(chunk.data()), chunk.size());
        const int sent = RshWrite(h, chunk.data(), static_cast<int>(chunk.size()));
        if (sent == RSH_ERROR) {
            break;
        }
        written += static_cast<uint64_t>(sent);
    }
    return written;
}

TEST(SizeRequestWithFullSendBuffer, ReadsGoOnAndTheSizeGoesWhenThereIsRoom) {
    // The server stops reading, asks for the size and sends output; it reads
    // again only later.
    ScriptedServer server(
        Accepting().pause(3000).urgent(0x80).send(std::string(250, 'o')).pause(1500).awaitClose(30000));
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RshSetWindowSize(client.get(), 24, 80, 0, 0), 0) << DescribeLastError();
    const uint64_t written = FillSendBuffer(client.get());
    ASSERT_TRUE(LastErrorIs(vmErrorOperationTimeout)) << "the send buffer filled: " << DescribeLastError();
    ASSERT_GT(written, 0u);

    ASSERT_EQ(RshSetTimeout(client.get(), 5), 0);
    std::string output;
    while (output.size() < 250) {
        char buffer[512];
        const int got = RshRead(client.get(), buffer, sizeof buffer);
        ASSERT_GT(got, 0) << "after " << output.size() << " bytes: " << DescribeLastError();
        output.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(output, std::string(250, 'o'));

    // Nothing more comes; while this read waits the server reads again, and
    // the size message goes out behind what was written.
    ASSERT_EQ(RshSetTimeout(client.get(), 3), 0);
    char buffer[16];
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout)) << DescribeLastError();
    EXPECT_FALSE(rsh::ControlPending(*RecordOf(client.get())));
    client.reset();
    ASSERT_TRUE(server.waitFinished(10000)) << server.connection();
    const ConnectionRecord r = server.connection();
    EXPECT_EQ(r.bytesReceived, written + 12) << r;
    if (r.received.size() == r.bytesReceived) {
        EXPECT_EQ(Printable(r.received.substr(r.received.size() - 12)), Printable(SizeMessage(24, 80)));
    }
}

// ------------------------------------------ read-ahead x a reader that waits

// The server sends a control byte behind every 64 KiB while the application
// reads 4 KiB at a time: each byte read makes the library read ahead to the
// next mark, and without a bound what it holds grows with the flood.
TEST(ReadAheadToAMark, IsBoundedAndKeepsEveryByteInOrder) {
    constexpr uint64_t kRound = 64 * 1024;
    constexpr int kRounds = 64;
    Script script = Accepting();
    for (int round = 0; round < kRounds; ++round) {
        script.pattern(kRound, kRound * static_cast<uint64_t>(round)).urgent(0x10);
    }
    script.pause(300).close();
    ScriptedServer server(std::move(script));
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    Sleep(300);  // let the flood fill the connection first

    uint64_t position = 0;
    size_t mostKept = 0;
    Deadline deadline(60000);
    for (;;) {
        ASSERT_FALSE(deadline.expired()) << "at " << position;
        char buffer[4096];
        const int got = RshRead(client.get(), buffer, sizeof buffer);
        ASSERT_NE(got, RSH_ERROR) << "at " << position << ": " << DescribeLastError();
        if (got == 0) {
            break;
        }
        for (int k = 0; k < got; ++k) {
            const auto byte = static_cast<uint8_t>(buffer[k]);
            if (byte == PatternByte(position)) {
                ++position;
                continue;
            }
            // Two control bytes that met in one unread stretch: TCP turns
            // the first into an ordinary byte at its own place.
            ASSERT_TRUE(byte == 0x10 && position % kRound == 0) << "wrong byte at " << position;
        }
        const size_t kept = RecordOf(client.get())->kept.size();
        mostKept = kept > mostKept ? kept : mostKept;
    }
    EXPECT_EQ(position, kRound * kRounds);
    EXPECT_LE(mostKept, rsh::kReadAheadLimit + 64 * 1024);
}

}  // namespace

// RshSearchA against the scripted loopback server: the first match, the
// output modes, the bytes kept after a failed search, and its argument errors.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "search_helpers.h"
#include "socket_call_counter.h"

#include <cstring>
#include <string>
#include <thread>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------- the first match

struct FirstMatchCase {
    std::string name;
    std::string marker;
    std::string stream;  // sent in one piece, then "|rest" follows
    std::string found;   // what the search returns
};

class SearchFirstMatch : public ::testing::TestWithParam<FirstMatchCase> {};

TEST_P(SearchFirstMatch, StopsRightAfterItAndTheNextReadContinuesThere) {
    const FirstMatchCase& c = GetParam();
    ScriptedServer server(Accepting().send(c.stream + "|rest").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // `found` must be a beginning of `stream`; the rest of the test relies on it.
    SearchResult r = SearchToHandle(client.get(), c.marker);
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(Printable(r.bytes), Printable(c.found));
    // What the search left has to come out unchanged. For \"aabab\" with \"aab\" found this is
    // \"ab|rest\", so a search that took too much would show here.
    const std::string after = c.stream.substr(c.found.size()) + "|rest";
    EXPECT_EQ(Printable(ReadUntilEnd(client.get(), 5000).data), Printable(after));
}

// With \"ab\" in \"aabab\", a matcher that throws away the second \"a\" finds only the later match
// and returns all five bytes. With \"aab\" in \"aaabaab\", the third \"a\" must leave two bytes
// matched, not one; otherwise the match ending at byte 4 is missed.
INSTANTIATE_TEST_SUITE_P(
    Strings, SearchFirstMatch,
    ::testing::Values(
        // The byte that breaks a partial match may start the match itself.
        FirstMatchCase{"AAB_Finds_AB", "ab", "aabab", "aab"},
        FirstMatchCase{"AAAB_Finds_AAB", "aab", "aaabaab", "aaab"},
        FirstMatchCase{"ABABABX_Finds_ABAB", "abab", "abababx", "abab"},
        FirstMatchCase{"OneByte", "$", "x$y$", "x$"},
        FirstMatchCase{"AtTheStart", "login: ", "login: login: ", "login: "},
        FirstMatchCase{"BytesAbove7F", "\xC3\xA4\xFF", "\xC3\xC3\xA4\xFF\x80", "\xC3\xC3\xA4\xFF"},
        FirstMatchCase{"NulsInTheStream", "# ", "\0\0#\0# "s, "\0\0#\0# "s}),
    CaseName());

TEST(Search, MatchAfterMoreThanOneMegabyteReturnsEveryByteInOrder) {
    // Far beyond one block step and one look at the socket.
    constexpr uint64_t kLead = (1u << 20) + 4321;
    ScriptedServer server(Accepting().pattern(kLead).send("<<END>>after").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    SearchResult r = SearchToHandle(client.get(), "<<END>>");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    const std::string expected = PatternText(0, kLead) + "<<END>>";
    // Guards the test itself: a marker that turned up by chance inside the pattern would end the
    // search early and look like a library error.
    ASSERT_EQ(expected.find("<<END>>"), kLead) << "the pattern itself holds no marker";
    ASSERT_EQ(r.bytes.size(), expected.size());
    // Compared as a plain truth value, so a failure reports the first wrong position and does not
    // print a megabyte of text twice.
    EXPECT_TRUE(r.bytes == expected) << "first wrong byte at "
                                     << FirstPatternMismatch(0, reinterpret_cast<const uint8_t*>(r.bytes.data()), kLead);
    EXPECT_EQ(r.length, expected.size());
    EXPECT_EQ(ReadUntilEnd(client.get(), 5000).data, "after");
}

TEST(Search, MatchSplitAcrossOneByteSegments) {
    // Every byte arrives on its own, and the marker's first bytes also
    // appear as a broken partial match before it.
    ScriptedServer server(Accepting().drip("ab>ab>>prompt>> x", 3).hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // The marker's bytes arrive one by one, so a partial match has to carry over from one look at
    // the socket to the next.
    SearchResult r = SearchToHandle(client.get(), "t>> ");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes, "ab>ab>>prompt>> ");
    // The connection stays open, so the search ended on its match, and the byte right behind it is
    // still there to read.
    EXPECT_EQ(ReadCount(client.get(), 1, 5000).data, "x");
}

TEST(Search, CostsSocketCallsPerChunkNotPerByte) {
    constexpr uint64_t kLead = 1u << 20;
    ScriptedServer server(Accepting().pattern(kLead).send("#END#").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Counting starts after the handshake, so the figures belong to the search alone.
    SocketCallCounter calls;
    SearchResult r = SearchToHandle(client.get(), "#END#");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes.size(), kLead + 5);
    // A wait only after a peek found nothing.
    EXPECT_LE(calls.selects(), calls.peeks());
    // 1048581 bytes in fewer than 3000 calls is about 350 bytes a call or better. A search that
    // received byte by byte would need over a million.
    EXPECT_LT(calls.total(), 3000) << "one call per few hundred bytes at worst";
    RecordProperty("socket_calls_for_1MiB", static_cast<int>(calls.total()));
}

TEST(Search, NextSearchTakesWhatTheLastOneSawWithOneReceive) {
    ScriptedServer server(Accepting().send("a$bb$ccc$dddd").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    DWORD avail = 0;
    // Waits until the whole text of 13 bytes is readable. If the first search saw only part of it,
    // the second would need further calls and the exact counts below would depend on timing.
    for (Deadline deadline(5000); avail < 13 && !deadline.expired();) {
        RshIsReadable(client.get(), 1, &avail);
    }
    ASSERT_EQ(avail, 13u);
    ASSERT_EQ(SearchToHandle(client.get(), "$").bytes, "a$");
    SocketCallCounter calls;
    // The first search took \"a$\" out of the socket but has already looked at the rest. The
    // second can therefore take \"bb$\" with a plain receive, without another peek or wait.
    SearchResult second = SearchToHandle(client.get(), "$");
    EXPECT_EQ(second.bytes, "bb$");
    EXPECT_EQ(calls.total(), 1) << "the bytes were seen already and wait in the socket";
    EXPECT_EQ(calls.receives(), 1);
    // A read in between takes bytes the search saw; the next search must
    // not count on them any more.
    char byte = 0;
    // Takes the first of the three \"c\", so the next result is \"cc$\". A search that still
    // counted from the old position would ask for the wrong number of bytes.
    ASSERT_EQ(RshRead(client.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'c');
    EXPECT_EQ(SearchToHandle(client.get(), "$").bytes, "cc$");
    // 13 bytes less 2, 3, 1 and 3 leave the 4 of \"dddd\".
    ASSERT_EQ(RshIsReadable(client.get(), 1, &avail), TRUE);
    EXPECT_EQ(avail, 4u) << "nothing beyond the match was taken";
    EXPECT_EQ(ReadCount(client.get(), 4, 5000).data, "dddd");
}

// ---------------------------------------------------------------- output modes

TEST(Search, LimitOfTenCopiesExactlyTenBytes) {
    ScriptedServer server(Accepting().send("0123456789ABCDEF").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    char buffer[32];
    // The filler makes untouched bytes visible: a terminator written behind the ten copied bytes
    // would replace the eleventh.
    std::memset(buffer, '~', sizeof buffer);
    // On entry the limit, on return the number of bytes copied.
    DWORD length = 10;
    // Reaching the limit counts as success even without a match, so a caller has to look at the
    // bytes to learn whether the marker was found.
    ASSERT_TRUE(RshSearchA(client.get(), "nowhere", buffer, &length, 0)) << DescribeLastError();
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(std::string(buffer, 11), "0123456789~") << "no terminator after copied bytes";
    EXPECT_EQ(ReadUntilEnd(client.get(), 5000).data, "ABCDEF");
}

TEST(Search, LimitStopsAtAMatchBeforeIt) {
    ScriptedServer server(Accepting().send("ab$cdefgh").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    char buffer[8] = {};
    // The limit is the full size of the buffer. The match ends after 3 bytes, and `length` comes
    // back as 3 and not 8.
    DWORD length = 8;
    ASSERT_TRUE(RshSearchA(client.get(), "$", buffer, &length, 0)) << DescribeLastError();
    EXPECT_EQ(std::string(buffer, length), "ab$");
}

TEST(Search, HandleHoldsCountPlusOneBytesEndingInNul) {
    ScriptedServer server(Accepting().send("hello $ world").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    HGLOBAL block = nullptr;
    DWORD length = 0;
    // A length of 0 with an output address asks for a new memory block, and its handle is stored
    // in `block`. With a nonzero length the same argument is a buffer that the bytes are copied
    // into.
    ASSERT_TRUE(RshSearchA(client.get(), "$ ", &block, &length, 0)) << DescribeLastError();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(GlobalSize(block), 9u);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u) << "handed over unlocked";
    const char* bytes = static_cast<const char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, 9), "hello $ \0"s);
    GlobalUnlock(block);
    // The caller owns the block and frees it. GlobalFree returns null when it has succeeded.
    EXPECT_EQ(GlobalFree(block), nullptr);

    // Without a length the handle still comes, and the count is only in the block.
    block = nullptr;
    ASSERT_TRUE(RshSearchA(client.get(), "ld", &block, nullptr, 0)) << DescribeLastError();
    ASSERT_NE(block, nullptr);
    // The first search left \"world\", which ends in the marker \"ld\": 5 bytes and the closing
    // NUL make 6. Without a length this size is the only place that tells the count.
    EXPECT_EQ(GlobalSize(block), 6u);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(block)), "world");
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST(Search, WithoutBufferConsumesAndDiscards) {
    ScriptedServer server(Accepting().send("skip this$keep").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    DWORD length = 0;
    // With no buffer the length of 0 is no limit: the ten bytes up to and including the \"$\" are
    // consumed, and the reported count stays 0.
    ASSERT_TRUE(RshSearchA(client.get(), "$", nullptr, &length, 0)) << DescribeLastError();
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ReadUntilEnd(client.get(), 5000).data, "keep");
}

TEST(Search, CloseBeforeTheMatchReturnsEveryByteRead) {
    ScriptedServer server(Accepting().send("partial output").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Unlike a time-out, a close before the match succeeds and hands over what was read. Only the
    // missing marker at the end of the bytes tells the two kinds of success apart.
    SearchResult r = SearchToHandle(client.get(), "$ ");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes, "partial output");
    EXPECT_EQ(r.length, 14u);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
    char buffer[4];
    // The bytes were handed over, so none are kept: the next read finds the end of the stream and
    // not \"partial output\" again.
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), 0);
}

// ---------------------------------------------------------------- kept bytes

TEST(Search, TimeOutFailsAndKeepsTheBytesForTheNextRead) {
    ScriptedServer server(Accepting().send("abc").pause(2500).send("def").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    auto start = Clock::now();
    SearchResult r = SearchToHandle(client.get(), "zz");
    EXPECT_FALSE(r.ok);
    // The upper bound of 2400 ms lies below the server's pause of 2500 ms, so \"def\" has not been
    // sent when the search gives up.
    ExpectTimedOut(ElapsedMs(start), 800, 2400);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
    EXPECT_EQ(RshIsBlocking(client.get()), FALSE);

    DWORD avail = 0;
    EXPECT_TRUE(RshIsReadable(client.get(), 0, &avail)) << "kept bytes are ready";
    EXPECT_EQ(avail, 3u);
    char buffer[2];
    {
        SocketCallCounter calls;
        ASSERT_EQ(RshRead(client.get(), buffer, 2), 2);
        EXPECT_EQ(std::string(buffer, 2), "ab");
        // Asks for two bytes and gets the one that is left. A read served from kept bytes does not
        // go on to the socket to fill the buffer, since that could block.
        ASSERT_EQ(RshRead(client.get(), buffer, 2), 1);
        EXPECT_EQ(buffer[0], 'c');
        EXPECT_EQ(calls.total(), 0) << "kept bytes need no socket call";
    }
    // The 1 s limit was there to make the search fail; \"def\" may need longer than that to
    // arrive.
    ASSERT_EQ(RshSetTimeout(client.get(), 10), 0);
    EXPECT_EQ(ReadCount(client.get(), 3, 10000).data, "def");
}

TEST(Search, NextSearchFindsItsMatchInKeptBytesFirst) {
    ScriptedServer server(Accepting().send("one$two$thr").pause(2000).send("ee$tail").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Makes the session keep all 11 bytes of \"one$two$thr\". The pause of 2 s outlasts the
    // time-out, so \"ee$tail\" is not among them.
    EXPECT_FALSE(SearchToHandle(client.get(), "#").ok);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout));
    {
        SocketCallCounter calls;
        SearchResult first = SearchToHandle(client.get(), "$");
        ASSERT_TRUE(first.ok) << DescribeLastError();
        EXPECT_EQ(first.bytes, "one$");
        // Exactly as long as \"two$\", so the match and the limit fall on the same byte, this time
        // in the copying mode.
        DWORD length = 4;
        char copied[4];
        ASSERT_TRUE(RshSearchA(client.get(), "$", copied, &length, 0));
        EXPECT_EQ(std::string(copied, length), "two$");
        EXPECT_EQ(calls.total(), 0) << "matches inside kept bytes need no socket call";
    }
    // The rest of the kept bytes comes first, then the stream.
    ASSERT_EQ(RshSetTimeout(client.get(), 10), 0);
    // The match spans both sources: \"thr\" was kept and \"ee$\" comes from the socket.
    SearchResult third = SearchToHandle(client.get(), "$");
    ASSERT_TRUE(third.ok) << DescribeLastError();
    EXPECT_EQ(third.bytes, "three$");
    EXPECT_EQ(ReadCount(client.get(), 4, 5000).data, "tail");
}

TEST(Search, KeptBytesWithSocketDataAreCountedTogether) {
    ScriptedServer server(Accepting().send("kept").pause(1800).send("new!").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_FALSE(SearchToHandle(client.get(), "#").ok);
    Deadline deadline(5000);
    DWORD avail = 0;
    // The four kept bytes make the session readable at once, so a single call could return 4. The
    // loop goes on until the four from the socket are counted too.
    while (avail < 8 && !deadline.expired()) {
        RshIsReadable(client.get(), 1, &avail);
    }
    EXPECT_EQ(avail, 8u);
    // One read loop has to cross from the kept bytes to the socket with nothing lost or repeated
    // at the border.
    EXPECT_EQ(ReadCount(client.get(), 8, 5000).data, "kept" "new!");
}

TEST(Search, DisconnectDropsKeptBytes) {
    ScriptedServer server(Accepting().send("kept").hold());
    ScriptedServer next(Accepting().send("x").hold());
    ASSERT_TRUE(server.listening() && next.listening());
    Client first(Rexec(server, 1));
    ASSERT_TRUE(first.valid()) << DescribeLastError();
    EXPECT_FALSE(SearchToHandle(first.get(), "#").ok);
    // Saved before the reset, which releases the session, to compare it with the next handle.
    const HCLIENT released = first.get();
    first.reset();
    // The slot is reused at once; the new session starts with nothing kept.
    Client second(Rexec(next, 1));
    ASSERT_TRUE(second.valid()) << DescribeLastError();
    // Equal handles show that the same slot is in use again; only then does the read below say
    // anything about leftovers from the old session.
    EXPECT_EQ(second.get(), released);
    char buffer[4];
    // Four bytes are asked for and one comes. Leftover bytes would have given \"kept\" here.
    EXPECT_EQ(RshRead(second.get(), buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'x') << "the new connection's byte, not the old session's";
    DWORD avail = 0;
    EXPECT_FALSE(RshIsReadable(second.get(), 0, &avail));
}

TEST(Search, ReleaseByAnotherThreadEndsTheSearch) {
    ScriptedServer server(Accepting().send("some").hold());
    ASSERT_TRUE(server.listening());
    // The option lets a second thread use the handle; without it that thread's disconnect would be
    // refused as coming from a thread that does not own the session.
    Client client(Rexec(server, 5, RSH_OPTION_FREETHREAD));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Set after the connect, where a 0 would be replaced by the default. The search must not give
    // up by itself before the other thread has released the session.
    ASSERT_EQ(RshSetTimeout(client.get(), 0), 0);
    const HCLIENT h = client.get();
    std::thread releaser([&] {
        // Waits until the search is reported as blocking, then a little longer, so the release
        // meets it in the middle of its wait and not before its start.
        for (Deadline deadline(10000); !RshIsBlocking(h) && !deadline.expired();) Sleep(5);
        Sleep(300);
        EXPECT_EQ(RshDisconnect(h), 0);
    });
    auto start = Clock::now();
    SearchResult r = SearchToHandle(h, "never");
    // Joined before the checks, since the thread uses locals of this test by reference.
    releaser.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, RSH_ERROR_ID(vmErrorInvalidHandle));
    EXPECT_LT(ElapsedMs(start), 5000);
    // `h` is only a number by now. A query on it must fail and not reach a session that no longer
    // exists.
    EXPECT_EQ(RshGetStatus(h), RSH_ERROR) << "the handle is gone";
    EXPECT_TRUE(server.waitPeerClosed(0, 5000)) << "the connection was closed";
}

// ---------------------------------------------------------------- argument errors

TEST(Search, RefusesBadArgumentsBeforeReadingAnything) {
    ScriptedServer server(Accepting().send("data").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 2));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    HGLOBAL block = nullptr;
    DWORD length = 0;

    EXPECT_FALSE(RshSearchA(client.get(), nullptr, &block, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_FALSE(RshSearchA(client.get(), "", &block, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_FALSE(RshSearchA(INVALID_CLIENT, "x", &block, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
    // A number well away from the open session's handle. It must be looked up and refused like
    // INVALID_CLIENT.
    EXPECT_FALSE(RshSearchA(client.get() + 1000, "x", &block, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));

    // Starts as TRUE, so the check below passes only if the call in the other thread has really
    // returned FALSE.
    BOOL foreign = TRUE;
    DWORD foreignError = 0;
    // The session was opened without the free-threading option and so belongs to the thread that
    // opened it. The error is fetched in the thread that made the call and handed out through a
    // local.
    std::thread([&] {
        foreign = RshSearchA(client.get(), "x", &block, &length, 0);
        foreignError = RshGetLastError();
    }).join();
    EXPECT_FALSE(foreign);
    EXPECT_EQ(foreignError, RSH_ERROR_ID(vmErrorNotHandleOwner));
    // A refused call allocates nothing, so there is no block to free.
    EXPECT_EQ(block, nullptr);

    EXPECT_EQ(ReadCount(client.get(), 4, 5000).data, "data") << "nothing was read by the refused calls";
}

TEST(Search, RefusesWhileABlockingCallIsInProgress) {
    ScriptedServer server(Accepting().pause(1500).send("late").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 10, RSH_OPTION_FREETHREAD));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ReadResult reader;
    // The server stays silent for 1.5 s, so this read sits in its wait while the main thread tries
    // to search.
    std::thread thread([&] { reader = ReadCount(client.get(), 4, 15000); });
    Deadline deadline(5000);
    while (!RshIsBlocking(client.get()) && !deadline.expired()) {
        Sleep(5);
    }
    ASSERT_TRUE(RshIsBlocking(client.get()));
    HGLOBAL block = nullptr;
    // The marker is the very text the reader is waiting for. A search that was let through would
    // take those bytes and leave the reader without them.
    EXPECT_FALSE(RshSearchA(client.get(), "late", &block, nullptr, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorOperationInProgress));
    // `reader` is written by the other thread and may be looked at only after the join.
    thread.join();
    EXPECT_EQ(reader.data, "late") << "the refused search took nothing";
}

}  // namespace

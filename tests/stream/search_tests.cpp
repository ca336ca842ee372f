// RshSearchA against the scripted loopback server: the first match, the
// output modes, the bytes kept after a failed search, and its argument errors.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "entry_points.h"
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
    // Goes into the trace message. One test body loops over the whole table, so without it a
    // failure would not tell which entry broke.
    std::string name;
    // Given as bytes for both forms. A marker that is not valid UTF-8 has no wide spelling, and
    // the test skips it there.
    std::string marker;
    std::string stream;  // sent in one piece, then "|rest" follows
    std::string found;   // what the search returns
};

// In each entry `found` has to be a prefix of `stream`, because the test cuts `found.size()` bytes
// off the front to work out what the next read must return.
const FirstMatchCase kFirstMatchCases[] = {
    // The byte that breaks a partial match may start the match itself.
    {"AAB_Finds_AB", "ab", "aabab", "aab"},
    {"AAAB_Finds_AAB", "aab", "aaabaab", "aaab"},
    {"ABABABX_Finds_ABAB", "abab", "abababx", "abab"},
    {"OneByte", "$", "x$y$", "x$"},
    {"AtTheStart", "login: ", "login: login: ", "login: "},
    {"NulsInTheStream", "# ", "\0\0#\0# "s, "\0\0#\0# "s},
    // Text beyond ASCII is searched for as its UTF-8 bytes: the Latin-1
    // byte of U+00E9 that comes first does not match.
    {"Utf8NotLatin1", "caf\xC3\xA9: ", "caf\xE9 f\xC3\xBCr caf\xC3\xA9: next", "caf\xE9 f\xC3\xBCr caf\xC3\xA9: "},
    {"FourByteCharacter", "\xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80 rest", "ok \xF0\x9F\x98\x80"},
    // Bytes that are no UTF-8: the A form only.
    {"BytesAbove7F", "\xC3\xA4\xFF", "\xC3\xC3\xA4\xFF\x80", "\xC3\xC3\xA4\xFF"},
};

// Each case through RshSearchA and RshSearchW.
template <class Ch>
class SearchFirstMatch : public ServedTest {};
TYPED_TEST_SUITE(SearchFirstMatch, TextForms, TextFormName);

// Starts the server anew for each table entry, searches once and then reads to the end of the
// stream. The second read is what shows that the search took no byte past the match.
TYPED_TEST(SearchFirstMatch, StopsRightAfterItAndTheNextReadContinuesThere) {
    const EntryPoints api = EntryPointsFor<TypeParam>();
    for (const FirstMatchCase& c : kFirstMatchCases) {
        std::wstring unused;
        // Only the success of the conversion matters here; the wide text itself is dropped.
        // BytesAbove7F ends in 0xFF, which UTF-8 never contains, so that entry runs in the A form
        // alone.
        if (api.wide() && !WideFromUtf8(c.marker, &unused)) continue;
        SCOPED_TRACE(c.name);
        // A fatal failure inside Start only leaves Start, so the macro is needed to end the test
        // here as well. The tail goes out together with the stream, which gives the search bytes
        // beyond the match to leave alone.
        ASSERT_NO_FATAL_FAILURE(this->Start(Accepting().send(c.stream + "|rest").close(), 5));
        SearchResult r = SearchToHandle(api, this->handle(), c.marker);
        ASSERT_TRUE(r.ok) << DescribeLastError();
        EXPECT_EQ(Printable(r.bytes), Printable(c.found));
        // For AAB_Finds_AB the stream is "aabab" and the match ends after "aab", so "ab|rest" must
        // still be readable.
        const std::string after = c.stream.substr(c.found.size()) + "|rest";
        EXPECT_EQ(Printable(ReadUntilEnd(this->handle(), 5000).data), Printable(after));
    }
}

// Null, empty, stale and foreign: refused by both forms before anything is
// read.
template <class Ch>
class SearchRefusals : public ServedTest {};
TYPED_TEST_SUITE(SearchRefusals, TextForms, TextFormName);

// The server sends four bytes and keeps the connection open. Each refused call has its error
// checked before the next call can replace it, and the final read proves that the four bytes are
// still there.
TYPED_TEST(SearchRefusals, ComeBeforeReadingAnything) {
    const EntryPoints api = EntryPointsFor<TypeParam>();
    ASSERT_NO_FATAL_FAILURE(this->Start(Accepting().send("data").hold(), 2));
    const HCLIENT h = this->handle();
    HGLOBAL block = nullptr;
    DWORD length = 0;

    EXPECT_FALSE(api.Search(h, nullptr, &block, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_FALSE(api.Search(h, "", &block, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_FALSE(api.Search(INVALID_CLIENT, "x", &block, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
    // A value other than INVALID_CLIENT that has no session behind it gets the same error as
    // INVALID_CLIENT itself.
    EXPECT_FALSE(api.Search(h + 1000, "x", &block, &length, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));

    // Starts as TRUE so that only a call that really returned FALSE can pass the check below.
    BOOL foreign = TRUE;
    DWORD foreignError = 0;
    std::thread([&] {
        foreign = api.Search(h, "x", &block, &length, 0);
        // Fetched inside the thread that made the call, right after it, and carried out in a
        // variable. The join orders both writes before the checks that read them.
        foreignError = RshGetLastError();
    }).join();
    EXPECT_FALSE(foreign);
    EXPECT_EQ(foreignError, RSH_ERROR_ID(vmErrorNotHandleOwner));
    // The five refused calls share this variable, so the check covers them together: none left a
    // block handle behind.
    EXPECT_EQ(block, nullptr);

    EXPECT_EQ(ReadCount(h, 4, 5000).data, "data") << "nothing was read by the refused calls";
}

using Search = ServedTest;

TEST_F(Search, MatchAfterMoreThanOneMegabyteReturnsEveryByteInOrder) {
    // Far beyond one block step and one look at the socket.
    constexpr uint64_t kLead = (1u << 20) + 4321;
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pattern(kLead).send("<<END>>after").close(), 10));
    SearchResult r = SearchToHandle(handle(), "<<END>>");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    const std::string expected = PatternText(0, kLead) + "<<END>>";
    // Guards the expectation itself. Had the generated lead contained the marker, a correct search
    // would stop early and the size check would blame the wrong side.
    ASSERT_EQ(expected.find("<<END>>"), kLead) << "the pattern itself holds no marker";
    // Must be fatal: the mismatch helper below is told to look at kLead bytes of the result, which
    // a shorter result would not have.
    ASSERT_EQ(r.bytes.size(), expected.size());
    // Compared as a plain condition so that a failure prints one offset instead of two texts of a
    // megabyte each.
    EXPECT_TRUE(r.bytes == expected) << "first wrong byte at "
                                     << FirstPatternMismatch(0, reinterpret_cast<const uint8_t*>(r.bytes.data()), kLead);
    EXPECT_EQ(r.length, expected.size());
    EXPECT_EQ(ReadUntilEnd(handle(), 5000).data, "after");
}

TEST_F(Search, MatchSplitAcrossOneByteSegments) {
    // Every byte arrives on its own, and the marker's first bytes also
    // appear as a broken partial match before it.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().drip("ab>ab>>prompt>> x", 3).hold(), 5));
    // The match ends with the 16th byte, the space after "prompt>>". The 17th, "x", has to be left
    // for the read that follows.
    SearchResult r = SearchToHandle(handle(), "t>> ");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes, "ab>ab>>prompt>> ");
    EXPECT_EQ(ReadCount(handle(), 1, 5000).data, "x");
}

TEST_F(Search, CostsSocketCallsPerChunkNotPerByte) {
    constexpr uint64_t kLead = 1u << 20;
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pattern(kLead).send("#END#").hold(), 10));
    // Created after Start, so the calls that set up the connection are not counted.
    SocketCallCounter calls;
    SearchResult r = SearchToHandle(handle(), "#END#");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes.size(), kLead + 5);
    // A wait only after a peek found nothing.
    EXPECT_LE(calls.selects(), calls.peeks());
    // The search returns 1,048,581 bytes, so staying under 3000 calls means more than 349 bytes
    // per call on average.
    EXPECT_LT(calls.total(), 3000) << "one call per few hundred bytes at worst";
    RecordProperty("socket_calls_for_1MiB", static_cast<int>(calls.total()));
}

TEST_F(Search, NextSearchTakesWhatTheLastOneSawWithOneReceive) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("a$bb$ccc$dddd").hold(), 5));
    DWORD avail = 0;
    // Waits until the 13 bytes are all in the socket. With fewer there, the first search could not
    // have seen the second match, and the single call expected below would not be enough. The
    // deadline ends the loop if they never come, and the assertion after it reports that.
    for (Deadline deadline(5000); avail < 13 && !deadline.expired();) {
        RshIsReadable(handle(), 1, &avail);
    }
    ASSERT_EQ(avail, 13u);
    ASSERT_EQ(SearchToHandle(handle(), "$").bytes, "a$");
    SocketCallCounter calls;
    SearchResult second = SearchToHandle(handle(), "$");
    EXPECT_EQ(second.bytes, "bb$");
    // The one call is a receive, so the second search neither peeks nor waits: the first one had
    // already looked past its own match.
    EXPECT_EQ(calls.total(), 1) << "the bytes were seen already and wait in the socket";
    EXPECT_EQ(calls.receives(), 1);
    // A read in between takes bytes the search saw; the next search must
    // not count on them any more.
    char byte = 0;
    ASSERT_EQ(RshRead(handle(), &byte, 1), 1);
    EXPECT_EQ(byte, 'c');
    EXPECT_EQ(SearchToHandle(handle(), "$").bytes, "cc$");
    ASSERT_EQ(RshIsReadable(handle(), 1, &avail), TRUE);
    // Of the 13 bytes, the searches and the read took 2, 3, 1 and 3, which leaves the 4 of "dddd".
    EXPECT_EQ(avail, 4u) << "nothing beyond the match was taken";
    EXPECT_EQ(ReadCount(handle(), 4, 5000).data, "dddd");
}

// ---------------------------------------------------------------- output modes

TEST_F(Search, LimitOfTenCopiesExactlyTenBytes) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("0123456789ABCDEF").close(), 5));
    char buffer[32];
    std::memset(buffer, '~', sizeof buffer);
    // Works in both directions: the room in the buffer going in, the number of bytes copied coming
    // out. Reaching the limit counts as success even though the marker never appeared.
    DWORD length = 10;
    ASSERT_TRUE(RshSearchA(handle(), "nowhere", buffer, &length, 0)) << DescribeLastError();
    EXPECT_EQ(length, 10u);
    // The eleventh byte is still the filler from memset, which shows that nothing was written past
    // the limit.
    EXPECT_EQ(std::string(buffer, 11), "0123456789~") << "no terminator after copied bytes";
    EXPECT_EQ(ReadUntilEnd(handle(), 5000).data, "ABCDEF");
}

TEST_F(Search, LimitStopsAtAMatchBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("ab$cdefgh").close(), 5));
    char buffer[8] = {};
    // The stream holds nine bytes, so the limit of 8 could be reached. The match after three bytes
    // must win and bring the length down to 3.
    DWORD length = 8;
    ASSERT_TRUE(RshSearchA(handle(), "$", buffer, &length, 0)) << DescribeLastError();
    EXPECT_EQ(std::string(buffer, length), "ab$");
}

TEST_F(Search, HandleHoldsCountPlusOneBytesEndingInNul) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("hello $ world").close(), 5));
    HGLOBAL block = nullptr;
    // A zero length, or no length pointer as further down, selects the handle form: the search
    // stores a new global block in `block`, and the caller has to free it.
    DWORD length = 0;
    ASSERT_TRUE(RshSearchA(handle(), "$ ", &block, &length, 0)) << DescribeLastError();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(GlobalSize(block), 9u);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u) << "handed over unlocked";
    const char* bytes = static_cast<const char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, 9), "hello $ \0"s);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);

    // Without a length the handle still comes, and the count is only in the block.
    block = nullptr;
    // Starts after the first match, at "world". Five bytes and the closing NUL make the size of 6,
    // and that NUL is what lets the block be compared as a C string.
    ASSERT_TRUE(RshSearchA(handle(), "ld", &block, nullptr, 0)) << DescribeLastError();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 6u);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(block)), "world");
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST_F(Search, WithoutBufferConsumesAndDiscards) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("skip this$keep").close(), 5));
    DWORD length = 0;
    ASSERT_TRUE(RshSearchA(handle(), "$", nullptr, &length, 0)) << DescribeLastError();
    // Counts bytes handed to the caller, not bytes consumed: ten were taken from the stream, none
    // were delivered.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ReadUntilEnd(handle(), 5000).data, "keep");
}

TEST_F(Search, CloseBeforeTheMatchReturnsEveryByteRead) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("partial output").close(), 5));
    SearchResult r = SearchToHandle(handle(), "$ ");
    // The peer closing ends the search successfully without a match, unlike a timeout, which fails
    // and keeps the bytes. The caller can tell only by looking at the end of the data.
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes, "partial output");
    EXPECT_EQ(r.length, 14u);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    char buffer[4];
    EXPECT_EQ(RshRead(handle(), buffer, sizeof buffer), 0);
}

// ---------------------------------------------------------------- kept bytes

TEST_F(Search, TimeOutFailsAndKeepsTheBytesForTheNextRead) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("abc").pause(2500).send("def").hold(), 1));
    auto start = Clock::now();
    SearchResult r = SearchToHandle(handle(), "zz");
    EXPECT_FALSE(r.ok);
    // The upper bound lies below the server's pause of 2500 ms, so the search has to end by its
    // own timeout and not because "def" arrived.
    ExpectTimedOut(ElapsedMs(start), 800, 2400);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    EXPECT_EQ(RshIsBlocking(handle()), FALSE);

    DWORD avail = 0;
    EXPECT_TRUE(RshIsReadable(handle(), 0, &avail)) << "kept bytes are ready";
    EXPECT_EQ(avail, 3u);
    char buffer[2];
    {
        SocketCallCounter calls;
        ASSERT_EQ(RshRead(handle(), buffer, 2), 2);
        EXPECT_EQ(std::string(buffer, 2), "ab");
        // Two bytes are asked for but one is kept. The read returns that one instead of going to
        // the socket to fill the buffer.
        ASSERT_EQ(RshRead(handle(), buffer, 2), 1);
        EXPECT_EQ(buffer[0], 'c');
        EXPECT_EQ(calls.total(), 0) << "kept bytes need no socket call";
    }
    // The pause may have longer to run than the old timeout of 1 allows, so the limit is raised
    // before waiting for "def".
    ASSERT_EQ(RshSetTimeout(handle(), 10), 0);
    EXPECT_EQ(ReadCount(handle(), 3, 10000).data, "def");
}

TEST_F(Search, NextSearchFindsItsMatchInKeptBytesFirst) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("one$two$thr").pause(2000).send("ee$tail").hold(), 1));
    EXPECT_FALSE(SearchToHandle(handle(), "#").ok);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout));
    {
        SocketCallCounter calls;
        SearchResult first = SearchToHandle(handle(), "$");
        ASSERT_TRUE(first.ok) << DescribeLastError();
        EXPECT_EQ(first.bytes, "one$");
        // The limit equals the length of "two$", so the match completes on the last byte allowed.
        DWORD length = 4;
        char copied[4];
        ASSERT_TRUE(RshSearchA(handle(), "$", copied, &length, 0));
        EXPECT_EQ(std::string(copied, length), "two$");
        EXPECT_EQ(calls.total(), 0) << "matches inside kept bytes need no socket call";
    }
    // The rest of the kept bytes comes first, then the stream.
    ASSERT_EQ(RshSetTimeout(handle(), 10), 0);
    SearchResult third = SearchToHandle(handle(), "$");
    ASSERT_TRUE(third.ok) << DescribeLastError();
    // "thr" was kept by the failed search and "ee$" comes from the socket, so this match spans
    // both sources.
    EXPECT_EQ(third.bytes, "three$");
    EXPECT_EQ(ReadCount(handle(), 4, 5000).data, "tail");
}

TEST_F(Search, KeptBytesWithSocketDataAreCountedTogether) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("kept").pause(1800).send("new!").hold(), 1));
    EXPECT_FALSE(SearchToHandle(handle(), "#").ok);
    Deadline deadline(5000);
    DWORD avail = 0;
    // Polls until the kept four and the four sent after the pause show up in one count. Counting
    // only one source would stay at 4 and run into the deadline.
    while (avail < 8 && !deadline.expired()) {
        RshIsReadable(handle(), 1, &avail);
    }
    EXPECT_EQ(avail, 8u);
    EXPECT_EQ(ReadCount(handle(), 8, 5000).data, "kept" "new!");
}

TEST_F(Search, DisconnectDropsKeptBytes) {
    ScriptedServer server(Accepting().send("kept").hold());
    ScriptedServer next(Accepting().send("x").hold());
    ASSERT_TRUE(server.listening() && next.listening());
    Client first(Rexec(server, 1));
    ASSERT_TRUE(first.valid()) << DescribeLastError();
    EXPECT_FALSE(SearchToHandle(first.get(), "#").ok);
    // Saved before the reset, since the value is needed afterwards to show that the second session
    // got the same handle.
    const HCLIENT released = first.get();
    first.reset();
    // The slot is reused at once; the new session starts with nothing kept.
    Client second(Rexec(next, 1));
    ASSERT_TRUE(second.valid()) << DescribeLastError();
    EXPECT_EQ(second.get(), released);
    char buffer[4];
    // The buffer has room for four bytes, so a leftover "kept" would fill it. A result of 1 means
    // only the new connection's byte was there.
    EXPECT_EQ(RshRead(second.get(), buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'x') << "the new connection's byte, not the old session's";
    DWORD avail = 0;
    EXPECT_FALSE(RshIsReadable(second.get(), 0, &avail));
}

TEST_F(Search, ReleaseByAnotherThreadEndsTheSearch) {
    // The free-thread option lets the releasing thread use a session it did not create; the
    // refusal test above shows a foreign call rejected without it.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("some").hold(), 5, RSH_OPTION_FREETHREAD));
    ASSERT_EQ(RshSetTimeout(handle(), 0), 0);
    const HCLIENT h = handle();
    std::thread releaser([&] {
        // Waits for the search to be in its blocking state, then a little longer, so that the
        // disconnect hits a search already under way. The deadline keeps the join below from
        // hanging should that state never be seen.
        for (Deadline deadline(10000); !RshIsBlocking(h) && !deadline.expired();) Sleep(5);
        Sleep(300);
        EXPECT_EQ(RshDisconnect(h), 0);
    });
    auto start = Clock::now();
    SearchResult r = SearchToHandle(h, "never");
    releaser.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, RSH_ERROR_ID(vmErrorInvalidHandle));
    EXPECT_LT(ElapsedMs(start), 5000);
    EXPECT_EQ(RshGetStatus(h), RSH_ERROR) << "the handle is gone";
    EXPECT_TRUE(server().waitPeerClosed(0, 5000)) << "the connection was closed";
}

// ---------------------------------------------------------------- argument errors

TEST_F(Search, RefusesWhileABlockingCallIsInProgress) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(1500).send("late").hold(), 10, RSH_OPTION_FREETHREAD));
    ReadResult reader;
    // Occupies the session with a read that cannot finish before the server's pause of 1500 ms is
    // over, which leaves time for the search to be tried in between.
    std::thread thread([&] { reader = ReadCount(handle(), 4, 15000); });
    Deadline deadline(5000);
    while (!RshIsBlocking(handle()) && !deadline.expired()) {
        Sleep(5);
    }
    ASSERT_TRUE(RshIsBlocking(handle()));
    HGLOBAL block = nullptr;
    EXPECT_FALSE(RshSearchA(handle(), "late", &block, nullptr, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorOperationInProgress));
    // The result belongs to the reading thread until it has ended, so the join has to come before
    // the check.
    thread.join();
    EXPECT_EQ(reader.data, "late") << "the refused search took nothing";
}

}  // namespace

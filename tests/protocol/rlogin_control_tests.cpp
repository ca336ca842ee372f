// The rlogin control channel against the scripted server: the window-size
// request and the size messages, the output flush, flow control, urgent
// bytes in a row, and sessions that never asked for any of it.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "library_environment.h"
#include "stream/rlogin_control.h"
#include "scripted_server.h"
#include "session_access.h"
#include "socket_call_counter.h"

#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// ------------------------------------------------------------------ helpers

HCLIENT Login(const ScriptedServer& server, int timeout) {
    // The port is the scripted server's own, so whatever sets a login session apart from an rexec
    // one comes from the call and not from the port number.
    return RshLoginA(server.address().c_str(), server.port(), timeout, 0, "user", "vt100");
}

// The 12 bytes RFC 1282 prescribes for a size.
std::string SizeMessage(int rows, int columns, int xPixels, int yPixels) {
    std::string m = "\xFF\xFFss"s;
    // Each value goes out high byte first: 640 is 0x0280 and becomes 02 80. Four header bytes and
    // four values of two bytes make the 12. The message is built here without EncodeWindowSize, so
    // an error there cannot hide in the expected value.
    for (int value : {rows, columns, xPixels, yPixels}) {
        m += static_cast<char>((value >> 8) & 0xFF);
        m += static_cast<char>(value & 0xFF);
    }
    return m;
}

// What the server received after the request, once it holds at least
// `count` bytes or `ms` passed.
std::string ReceivedByServer(const ScriptedServer& server, size_t count, int ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::string received = server.connection().received;
    // Polls a fresh copy every 20 ms. On expiry it returns what has arrived so far, so the
    // caller's comparison fails and shows the bytes. The result may also be longer than `count`,
    // which lets surplus bytes show up as a mismatch.
    while (received.size() < count && Clock::now() < deadline) {
        Sleep(20);
        received = server.connection().received;
    }
    return received;
}

// What the server received within a quiet spell: for "nothing (more) was sent".
std::string ReceivedAfterQuiet(const ScriptedServer& server, int ms = 400) {
    // Sleeps the whole time with no early exit, since only waiting can show that nothing more
    // arrives.
    Sleep(ms);
    return server.connection().received;
}

// The result may be shorter than `count` if the data does not come, so callers compare the whole
// string.
std::string Read(HCLIENT h, size_t count) { return ReadCount(h, count, 10000).data; }

// The reference points into the record of the open session. The calls on the handle change what it
// shows, so the tests fetch it after the read that should have passed the mark, and before the
// client goes.
const rsh::RloginControl& ControlOf(HCLIENT h) { return RecordOf(h)->urgent.control; }

// ------------------------------------------------------ the rules on their own

TEST(ControlRules, SizeMessageIsTwelveBigEndianBytes) {
    unsigned char message[rsh::kWindowSizeMessageLength];
    // The bytes differ from field to field, so swapped fields or a swapped byte order would show.
    // 0xFFFE has its top bit set and would expose a value handled as signed.
    rsh::EncodeWindowSize({0x0102, 0x0304, 0x0506, 0xFFFE}, message);
    EXPECT_EQ(Printable(std::string(reinterpret_cast<char*>(message), sizeof message)),
              Printable("\xFF\xFFss\x01\x02\x03\x04\x05\x06\xFF\xFE"s));
}

TEST(ControlRules, ByteIsReadAsFlags) {
    struct Case {
        uint8_t byte;
        rsh::ToMark toMark;
        bool requested, flow;
    };
    // The bits stand on their own: 0x80 asks for the size, 0x02 discards output, 0x10 turns flow
    // control off and 0x20 turns it on. 0x92 is 0x80 + 0x10 + 0x02 and does three things at once;
    // 0x01 changes nothing.
    const Case cases[] = {
        {0x80, rsh::ToMark::kKeep, true, true},    {0x02, rsh::ToMark::kDiscard, false, true},
        {0x10, rsh::ToMark::kKeep, false, false},  {0x20, rsh::ToMark::kKeep, false, true},
        {0x92, rsh::ToMark::kDiscard, true, false}, {0x01, rsh::ToMark::kKeep, false, true},
    };
    for (const Case& c : cases) {
        // A new object for each byte, since the state builds up. Flow control starts on, so the
        // 0x20 row only shows that it stays on; turning it back on after 0x10 is left to the
        // FlowControl test.
        rsh::RloginControl control;
        // The cast makes the message print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(control.Apply(c.byte), c.toMark) << int(c.byte);
        EXPECT_EQ(control.sizeRequested(), c.requested) << int(c.byte);
        EXPECT_EQ(control.localFlowControl(), c.flow) << int(c.byte);
    }
}

// A message is due when the server has asked, a size is known and that size is not the one sent
// last. Taking it marks it as sent, so the order of the calls below matters: each expectation
// rests on the state the earlier ones left.
TEST(ControlRules, SizeIsDueAfterTheRequestThenOnlyOnChange) {
    rsh::RloginControl control;
    unsigned char message[rsh::kWindowSizeMessageLength];
    EXPECT_FALSE(control.TakeDueMessage(message)) << "nothing asked, nothing known";
    control.SetSize({24, 80, 0, 0});
    EXPECT_FALSE(control.TakeDueMessage(message)) << "not asked yet";
    control.Apply(0x80);
    EXPECT_TRUE(control.TakeDueMessage(message));
    EXPECT_FALSE(control.TakeDueMessage(message)) << "sent already";
    control.SetSize({24, 80, 0, 0});
    control.Apply(0x80);
    EXPECT_FALSE(control.TakeDueMessage(message)) << "same size, asked again";
    control.SetSize({25, 80, 0, 0});
    EXPECT_TRUE(control.TakeDueMessage(message));
    // The rows follow the four header bytes, high byte at index 4 and low byte at index 5, so 25
    // rows show up here.
    EXPECT_EQ(message[5], 25);
}

// ------------------------------------------------------------ window size

TEST(WindowSize, RequestBeforeAnySizeSendsNothingUntilOneIsSet) {
    ScriptedServer server(Accepting().urgent(0x80).send("ready").hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // \"ready\" lies behind the urgent byte, so once it has been read the library has passed the
    // mark and must have taken the request.
    EXPECT_EQ(Read(client.get(), 5), "ready");
    EXPECT_TRUE(ControlOf(client.get()).sizeRequested());
    EXPECT_EQ(Printable(ReceivedAfterQuiet(server)), Printable("")) << "a size went out before one was set";

    // The request is remembered, so setting the size sends the message from within this call; no
    // read follows that could do it.
    ASSERT_EQ(RshSetWindowSize(client.get(), 24, 80, 640, 480), 0) << DescribeLastError();
    EXPECT_EQ(Printable(ReceivedByServer(server, 12)), Printable(SizeMessage(24, 80, 640, 480)));
}

TEST(WindowSize, SizeSetBeforeTheRequestWaitsForIt) {
    // The pause of 400 ms keeps the request back while \"first\" is read and the server's input is
    // checked. Without it the request could overtake that check.
    ScriptedServer server(Accepting().send("first").pause(400).urgent(0x80).send("second").hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RshSetWindowSize(client.get(), 40, 100, 0, 0), 0) << DescribeLastError();
    EXPECT_EQ(Read(client.get(), 5), "first");
    EXPECT_EQ(Printable(server.connection().received), Printable("")) << "a size went out before the server asked";
    // Reading on past the mark is what takes the request, and with it the size set earlier goes
    // out.
    EXPECT_EQ(Read(client.get(), 6), "second");
    EXPECT_EQ(Printable(ReceivedByServer(server, 12)), Printable(SizeMessage(40, 100, 0, 0)));
    // Checked again after a quiet spell: a second copy of the message would make 24 bytes and no
    // longer match.
    EXPECT_EQ(Printable(ReceivedAfterQuiet(server)), Printable(SizeMessage(40, 100, 0, 0)));
}

TEST(WindowSize, SameSizeTwiceIsOneMessageAndAChangeIsAnother) {
    ScriptedServer server(Accepting().urgent(0x80).send("go").hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(Read(client.get(), 2), "go");
    ASSERT_EQ(RshSetWindowSize(client.get(), 40, 100, 0, 0), 0);
    ASSERT_EQ(RshSetWindowSize(client.get(), 40, 100, 0, 0), 0);
    // Waiting out the quiet spell catches a duplicate, which a wait for the first 12 bytes could
    // miss.
    EXPECT_EQ(Printable(ReceivedAfterQuiet(server)), Printable(SizeMessage(40, 100, 0, 0)));
    ASSERT_EQ(RshSetWindowSize(client.get(), 50, 132, 0, 0), 0);
    // The server's record keeps growing from the end of the request, so the first message is still
    // in it and 2 x 12 = 24 bytes are expected.
    EXPECT_EQ(Printable(ReceivedByServer(server, 24)),
              Printable(SizeMessage(40, 100, 0, 0) + SizeMessage(50, 132, 0, 0)));
}

TEST(WindowSize, RepeatedRequestWithTheSameSizeSendsNothingMore) {
    // The pause keeps the two requests apart, so the second does not replace the first before it
    // was seen. \"ab\" spans both marks: the first request sends the size, the second finds it
    // already sent.
    ScriptedServer server(Accepting().urgent(0x80).send("a").pause(200).urgent(0x80).send("b").hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RshSetWindowSize(client.get(), 30, 90, 0, 0), 0);
    EXPECT_EQ(Read(client.get(), 2), "ab");
    EXPECT_EQ(Printable(ReceivedAfterQuiet(server)), Printable(SizeMessage(30, 90, 0, 0)));
}

TEST(WindowSize, ControlBytesAreFlagsNotValues) {
    // 0x90: the size request and flow control off in one byte.
    ScriptedServer server(Accepting().urgent(0x90).send("x").hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RshSetWindowSize(client.get(), 25, 81, 0, 0), 0);
    EXPECT_EQ(Read(client.get(), 1), "x");
    EXPECT_EQ(Printable(ReceivedByServer(server, 12)), Printable(SizeMessage(25, 81, 0, 0)));
    EXPECT_FALSE(ControlOf(client.get()).localFlowControl());
}

TEST(WindowSize, SessionThatSetASizeTakesTheRequestOnAnyPort) {
    // An rexec session opts in by setting a size.
    ScriptedServer server(Accepting().urgent(0x80).send("z").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Without this call an rexec session takes no urgent data, and the 0x80 in front of \"z\"
    // would go unnoticed.
    ASSERT_EQ(RshSetWindowSize(client.get(), 12, 34, 0, 0), 0);
    EXPECT_EQ(Read(client.get(), 1), "z");
    EXPECT_EQ(Printable(ReceivedByServer(server, 12)), Printable(SizeMessage(12, 34, 0, 0)));
}

struct SizeArgumentCase {
    const char* name;
    int rows, columns, xPixels, yPixels;
};

std::ostream& operator<<(std::ostream& os, const SizeArgumentCase& c) { return os << c.name; }

// Each row breaks one argument and leaves the other three valid, so each range check is tested by
// itself. Cut down to 16 bits these values would pass for real sizes: -1 as 65535, 65536 as 0 and
// 70000 as 4464.
const SizeArgumentCase kOutOfRange[] = {
    {"NegativeRows", -1, 80, 0, 0},
    {"ColumnsAbove16Bits", 24, 65536, 0, 0},
    {"NegativeXPixels", 24, 80, -5, 0},
    {"YPixelsAbove16Bits", 24, 80, 0, 70000},
};

class SizeArguments : public ::testing::TestWithParam<SizeArgumentCase> {};

TEST_P(SizeArguments, OutsideSixteenBitsAreRefusedAndNothingIsSent) {
    const SizeArgumentCase& c = GetParam();
    ScriptedServer server(Accepting().urgent(0x80).send("k").hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Reading \"k\" makes sure that the request has been taken. From here on an accepted size
    // would be sent at once, so silence after the bad call shows that its size was dropped.
    EXPECT_EQ(Read(client.get(), 1), "k");
    EXPECT_EQ(RshSetWindowSize(client.get(), c.rows, c.columns, c.xPixels, c.yPixels), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_EQ(Printable(ReceivedAfterQuiet(server, 200)), Printable(""));
    // 0 and 65535 are the ends of the valid range. The exact comparison below also shows that the
    // refused call left no message behind to be sent later.
    ASSERT_EQ(RshSetWindowSize(client.get(), 65535, 0, 65535, 0), 0) << "the limits themselves are valid";
    EXPECT_EQ(Printable(ReceivedByServer(server, 12)), Printable(SizeMessage(65535, 0, 65535, 0)));
}

INSTANTIATE_TEST_SUITE_P(Ranges, SizeArguments, ::testing::ValuesIn(kOutOfRange), CaseName());

TEST(WindowSizeHandle, UnknownHandleIsRefused) {
    // The size itself is valid, so the only thing left to refuse is the handle, which belongs to
    // no session opened here.
    EXPECT_EQ(RshSetWindowSize(static_cast<HCLIENT>(0x7FFFFFF0), 24, 80, 0, 0), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
}

// ------------------------------------------------------------------ flush

constexpr uint64_t kUnreadOutput = 10 * 1024;

TEST(Flush, DropsTenKiBOfUnreadOutputAndKeepsWhatFollows) {
    ScriptedServer server(Accepting().pattern(kUnreadOutput).urgent(0x02).send("after the mark").close());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // The first read comes only after the server has sent everything and closed, so the 10 KiB,
    // the mark and the text behind it are there together and the flush has real output to drop.
    ASSERT_TRUE(server.waitFinished(5000));
    Sleep(200);  // everything is in our socket, unread
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    EXPECT_EQ(r.last, 0);
    EXPECT_EQ(Printable(r.data), Printable("after the mark"));
    // One discard byte is one flush, however many reads it takes to get through the 10240 bytes in
    // front of the mark.
    EXPECT_EQ(ControlOf(client.get()).flushes(), 1u);
}

// Verdict, output, the flush and what follows can all be in our socket
// before the login has read the verdict: the first read still starts after
// the mark, though the connection stays open.
TEST(Flush, ArrivingBeforeTheVerdictWasReadIsActedOnByTheFirstRead) {
    // The server answers before it even reads the request.
    ScriptedServer server(Script().accept().pattern(kUnreadOutput).urgent(0x02).send("after").readRequest(4).hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    Sleep(300);  // everything is in our socket, unread
    EXPECT_EQ(Printable(Read(client.get(), 5)), Printable("after"));
    EXPECT_EQ(ControlOf(client.get()).flushes(), 1u);
}

TEST(Flush, DropsTheBytesAFailedSearchKept) {
    ScriptedServer server(
        Accepting().send("kept-").pause(1500).pattern(kUnreadOutput).urgent(0x02).send("after").close());
    ASSERT_TRUE(server.listening());
    // The time-out of 1 s is shorter than the server's pause of 1.5 s, so the search gives up
    // holding \"kept-\" before the flush is sent.
    Client client(Login(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_FALSE(RshSearchA(client.get(), "never", nullptr, nullptr, 0));
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout));
    ASSERT_TRUE(server.waitFinished(5000));
    Sleep(200);
    ASSERT_EQ(RshSetTimeout(client.get(), 5), 0);
    // By now the old output lies in two places: \"kept-\" in the session and the pattern in the
    // socket. The flush has to clear both, or \"kept-\" would come out in front of \"after\".
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    EXPECT_EQ(Printable(r.data), Printable("after"));
}

TEST(Flush, SearchReturnsOnlyWhatFollowsTheMark) {
    ScriptedServer server(Accepting().pattern(kUnreadOutput).urgent(0x02).send("tail$ rest").close());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_TRUE(server.waitFinished(5000));
    Sleep(200);
    char found[64] = {};
    // On entry the size of the buffer, on return the number of bytes copied, here the 6 of \"tail$
    // \".
    DWORD length = sizeof found;
    // The search must drop what it gathered before the mark; pattern bytes kept from there would
    // land in the result or fill the buffer first.
    ASSERT_TRUE(RshSearchA(client.get(), "$ ", found, &length, 0)) << DescribeLastError();
    EXPECT_EQ(Printable(std::string(found, length)), Printable("tail$ "));
    EXPECT_EQ(Read(client.get(), 4), "rest");
}

TEST(Flush, OutputAlreadyReadStaysReadAndNothingAfterTheMarkIsLost) {
    ScriptedServer server(Accepting().send("shown").pause(300).pattern(kUnreadOutput).urgent(0x02).pause(300)
                              .send("kept after").close());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // These bytes are handed out before the mark arrives, so the flush cannot touch them. It may
    // discard only the pattern that is still unread.
    EXPECT_EQ(Read(client.get(), 5), "shown");
    ASSERT_TRUE(server.waitFinished(5000));
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    EXPECT_EQ(Printable(r.data), Printable("kept after"));
}

// ------------------------------------------------------------ flow control

TEST(FlowControl, OffAndOnAreRecordedAndTheDataFlowsOn) {
    // \"b\" lies behind the byte 0x10 and \"c\" behind 0x20, and the pauses keep the marks apart.
    // Reading one character at a time thus stops between them, where the state can be checked.
    ScriptedServer server(
        Accepting().send("a").pause(200).urgent(0x10).send("b").pause(200).urgent(0x20).send("c").hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_TRUE(ControlOf(client.get()).localFlowControl()) << "starts on";
    EXPECT_EQ(Read(client.get(), 1), "a");
    EXPECT_EQ(Read(client.get(), 1), "b");
    // Has to be checked before the next read, which passes the second mark and turns flow control
    // on again.
    EXPECT_FALSE(ControlOf(client.get()).localFlowControl());
    EXPECT_EQ(ControlOf(client.get()).lastControlByte(), 0x10);
    EXPECT_EQ(Read(client.get(), 1), "c");
    EXPECT_TRUE(ControlOf(client.get()).localFlowControl());
    EXPECT_EQ(ControlOf(client.get()).lastControlByte(), 0x20);
    EXPECT_EQ(Printable(ReceivedAfterQuiet(server, 200)), Printable("")) << "no size asked for, none set";
}

// ------------------------------------------------------- urgent bytes in a row

TEST(UrgentInARow, SecondByteAfterTheFirstWasSeenLeavesNoControlByteInTheData) {
    // The server waits for the size message, so the library has seen the
    // first byte; the stream still holds the output in front of its mark.
    ScriptedServer server(
        Accepting().send("ab").urgent(0x80).readBytes(12).urgent(0x10).send("xy").pause(200).close());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // The server waits in readBytes(12) until the size message comes, so the size must be set
    // before the reads; without it the script would not get as far as the second urgent byte.
    ASSERT_EQ(RshSetWindowSize(client.get(), 40, 100, 0, 0), 0);
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    // The first control byte, 0x80, must not turn into data between \"ab\" and \"xy\" when the
    // second one takes over as the urgent byte.
    EXPECT_EQ(Printable(r.data), Printable("abxy"));
    EXPECT_FALSE(ControlOf(client.get()).localFlowControl());
}

TEST(UrgentInARow, SecondByteAfterTheFirstWasSeenBySearch) {
    ScriptedServer server(
        Accepting().send("ab").urgent(0x80).readBytes(12).urgent(0x10).send("xy$ ").hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RshSetWindowSize(client.get(), 40, 100, 0, 0), 0);
    char found[64] = {};
    DWORD length = sizeof found;
    // The same exchange driven by a search: it has to take the request and answer it while it is
    // still looking for its marker, or the server would not send the marker at all.
    ASSERT_TRUE(RshSearchA(client.get(), "$ ", found, &length, 0)) << DescribeLastError();
    EXPECT_EQ(Printable(std::string(found, length)), Printable("abxy$ "));
}

TEST(UrgentInARow, BackToBackWithNothingUnreadInFront) {
    // The pause lets the verdict be read: the stream stands at the first
    // mark when both bytes come, and the first one is dropped, not shown.
    ScriptedServer server(Accepting().pause(300).urgent(0x80).urgent(0x10).send("xy").pause(200).close());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Lets the server finish first, so both urgent bytes have been sent before the library reads
    // again.
    ASSERT_TRUE(server.waitFinished(5000));
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    EXPECT_EQ(Printable(r.data), Printable("xy"));
    EXPECT_FALSE(ControlOf(client.get()).localFlowControl()) << "the later byte counts";
}

TEST(UrgentInARow, BackToBackBehindUnreadOutputIsTheCaseTcpCannotTellApart) {
    // Both bytes arrive in one stretch the library has not read yet: the
    // stack turns the first into an ordinary byte before anyone could see
    // it as urgent. Documented; this pins it down.
    ScriptedServer server(Accepting().send("ab").urgent(0x80).urgent(0x10).send("xy").pause(200).close());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_TRUE(server.waitFinished(5000));
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    // TCP has one urgent pointer, and the later byte moves it on. The 0x80 therefore stays in the
    // data between \"ab\" and \"xy\", and only 0x10 still arrives as a control byte.
    EXPECT_EQ(Printable(r.data), Printable("ab\x80xy"s));
    EXPECT_FALSE(ControlOf(client.get()).localFlowControl()) << "the later byte is still taken";
}

// ------------------------------------------------ sessions that never asked

TEST(NotAsked, RexecSessionKeepsItsCallsAndNeverReadsUrgentData) {
    ScriptedServer server(Accepting().send("one,").urgent(0x80).send("two").pause(200).close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Created after the handshake, so only the calls of the reads below are counted.
    SocketCallCounter calls;
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    // The urgent byte is missing from the data though nobody fetched it: a socket that does not
    // take urgent data inline keeps it out of ordinary reads.
    EXPECT_EQ(Printable(r.data), Printable("one,two"));
    EXPECT_EQ(calls.urgentReceives(), 0);
    EXPECT_FALSE(ControlOf(client.get()).enabled());
    EXPECT_EQ(Printable(ReceivedAfterQuiet(server, 200)), Printable(""));
}

TEST(NotAsked, LoginSessionsTakeUrgentDataWhateverThePort) {
    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    Client client(Login(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // The server listens on a port of its own and sends no urgent byte here, so the login call
    // alone has switched the control channel on.
    EXPECT_TRUE(ControlOf(client.get()).enabled());
}

}  // namespace

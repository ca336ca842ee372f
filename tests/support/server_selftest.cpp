// Checks the scripted server and the dead-end peers with plain ws2_32
// client sockets, so that the protocol tests can trust what they stand on.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "dead_ends.h"
#include "loopback_address.h"
#include "scripted_server.h"

#include <chrono>
#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

class SupportTest : public ::testing::Test {
protected:
    // Lives in the fixture, so it is built before each test body and destroyed after it: sockets
    // and servers local to a test close while Winsock is still started.
    WinsockScope winsock;
};

// Gives the connected socket, or an empty one after a failure, so callers can test valid().
// `error`, when given, receives ConnectTo's result, which is 0 on success.
Socket ConnectClient(const std::string& address, uint16_t port, int* error = nullptr) {
    Socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    int result = ConnectTo(s.get(), address, port, 5000);
    if (error) *error = result;
    if (result != 0) s.reset();
    return s;
}

Socket ConnectClient(const ScriptedServer& server) { return ConnectClient(server.address(), server.port()); }

// The request of rexec as a client sends it, item by item.
void SendItems(SOCKET s, std::initializer_list<std::string> items) {
    for (const std::string& item : items) {
        // Every item ends in 0x00 and an empty item is that byte alone: {"", "bob"} travels as the
        // five bytes "\0bob\0".
        std::string bytes = item + '\0';
        // A fatal assertion leaves only this helper, not the test that called it; the test goes on
        // to its own checks.
        ASSERT_TRUE(SendAll(s, bytes, 2000));
        // TCP keeps no item boundaries. The pause only makes it likelier that the server meets the
        // items in separate reads.
        Sleep(5);
    }
}

// A reset ends the receive with WSAECONNRESET; under Wine the receive after
// a wait sees an end of stream instead, and only a send tells the reset from
// an orderly close (after a FIN the first send still succeeds).
void ExpectResetSeen(SOCKET s, int status, int error) {
    if (RunningUnderWine() && status == 0) {
        EXPECT_EQ(send(s, "x", 1, 0), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
        return;
    }
    // Also reached under Wine when the receive itself reported an error; only a status of 0 there
    // needs the probing send above.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(error, WSAECONNRESET);
}

long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<Millis>(Clock::now() - since).count();
}

}  // namespace

TEST_F(SupportTest, FreshLoopbackAddressesDifferAndAvoidTheDaemonAddress) {
    std::string a = FreshLoopbackAddress();
    std::string b = FreshLoopbackAddress();
    EXPECT_NE(a, b);
    // With a start position of 0, rfind can match only at the front, so this is a prefix test.
    EXPECT_EQ(a.rfind("127.", 0), 0u);
    EXPECT_NE(a, "127.0.0.1");
}

// Test programs run side by side: each holds a claim on its second octet,
// so that a second program takes another and never binds the same
// addresses and fixed ports.
TEST_F(SupportTest, FreshLoopbackAddressesKeepTheirSecondOctetClaimed) {
    const std::string a = FreshLoopbackAddress();
    const size_t dot = a.find('.', 4);
    ASSERT_NE(dot, std::string::npos) << a;
    const std::string name = "Local\\rshtest-loopback-" + a.substr(4, dot - 4);
    // Opening never creates the mutex, so a handle proves that somebody already holds one by this
    // name. Closing it drops only this test's reference.
    HANDLE claim = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(claim, nullptr) << name;
    if (claim != nullptr) CloseHandle(claim);
}

TEST_F(SupportTest, ListensOnAPrivilegedPortOfAFreshAddress) {
    // The script ends without a close step, yet the client below expects an orderly end of stream:
    // running out of steps must close the connection.
    ScriptedServer server(Script().readRequest(4).accept(), ServerOptions::Port(512));
    ASSERT_TRUE(server.listening()) << server.listenError();
    EXPECT_EQ(server.port(), 512);
    Socket c = ConnectClient(server);
    ASSERT_TRUE(c.valid());
    SendItems(c.get(), {"", "user", "secret", "ls -l"});
    int status = 0;
    // The `s` suffix keeps the zero byte, giving a string of length 1. A plain "\0" would convert
    // to an empty string and the comparison would be with nothing.
    EXPECT_EQ(RecvUntilClose(c.get(), 5000, &status), "\0"s);
    EXPECT_EQ(status, 0);
}

TEST_F(SupportTest, RecordsTheExactRequestAndTheClientPort) {
    ScriptedServer server(Script().readRequest(4).accept().send("output\n"));
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    ASSERT_TRUE(c.valid());
    SendItems(c.get(), {"", "alice", "pw", "echo hi"});
    EXPECT_EQ(RecvUntilClose(c.get(), 5000), "\0output\n"s);
    // The record is read only once the script has finished, so that its fields no longer change
    // under the checks.
    ASSERT_TRUE(server.waitFinished(5000));
    ConnectionRecord r = server.connection();
    EXPECT_TRUE(r.accepted);
    EXPECT_TRUE(r.requestComplete);
    EXPECT_EQ(r.request, "\0alice\0pw\0echo hi\0"s);
    EXPECT_EQ(r.items, (std::vector<std::string>{"", "alice", "pw", "echo hi"}));
    // Both ends must name the same port: what the server saw as the peer's port is what the
    // client's socket is bound to.
    EXPECT_EQ(r.clientPort, LocalPort(c.get()));
    EXPECT_TRUE(r.failure.empty()) << r.failure;
}

TEST_F(SupportTest, AutomaticRequestEndsAfterThreeItemsAndQuiet) {
    // A count of 0 leaves the end of the request open. After three items the client falls silent,
    // and the verdict must come without a fourth.
    ScriptedServer server(Script().readRequest(0, 200).accept());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    ASSERT_TRUE(c.valid());
    SendItems(c.get(), {"", "bob", "bob"});
    EXPECT_EQ(RecvUntilClose(c.get(), 5000), "\0"s);
    EXPECT_EQ(server.items(), (std::vector<std::string>{"", "bob", "bob"}));
}

TEST_F(SupportTest, AutomaticRequestTakesAFourthItem) {
    ScriptedServer server(Script().readRequest(0, 200).accept());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    ASSERT_TRUE(c.valid());
    // The fourth item follows the third by about 5 ms, well inside the 200 given to readRequest,
    // so it must still join the request instead of being cut off.
    SendItems(c.get(), {"", "bob", "bob", "vt100/9600"});
    EXPECT_EQ(RecvUntilClose(c.get(), 5000), "\0"s);
    EXPECT_EQ(server.request(), "\0bob\0bob\0vt100/9600\0"s);
}

TEST_F(SupportTest, IncompleteRequestIsReportedAtTheDeadline) {
    // Four items are asked for and two are sent, so only the 300 ms deadline can end this step.
    ScriptedServer server(Script().readRequest(4, 0, 300).accept());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    ASSERT_TRUE(c.valid());
    SendItems(c.get(), {"", "bob"});
    int status = 0;
    // No verdict byte arrives although accept() is next in the script: a failed read must stop the
    // script, and the connection then ends in order.
    EXPECT_EQ(RecvUntilClose(c.get(), 3000, &status), "");
    EXPECT_EQ(status, 0);
    ConnectionRecord r = server.connection();
    EXPECT_FALSE(r.requestComplete);
    // What did arrive stays in the record, which lets a failing protocol test show how far the
    // client got.
    EXPECT_EQ(r.request, "\0bob\0"s);
    EXPECT_FALSE(r.failure.empty());
}

TEST_F(SupportTest, RefusalSendsFlagAndText) {
    ScriptedServer server(Script().readRequest(3).refuse("Permission denied.\n"));
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    // The hex escape ends at "P" because that is no hex digit. A text starting with a letter from
    // A to F would be swallowed into the escape and need a split literal.
    EXPECT_EQ(RecvUntilClose(c.get(), 5000), "\x01Permission denied.\n"s);
}

TEST_F(SupportTest, CloseBeforeVerdictEndsTheStream) {
    ScriptedServer server(Script().readRequest(3).close());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    // 9 is no status that the receive helpers produce (they give 1, 0, -1 or -2), so a status left
    // unwritten cannot pass for a result.
    int status = 9;
    EXPECT_EQ(RecvUntilClose(c.get(), 5000, &status), "");
    EXPECT_EQ(status, 0);
}

TEST_F(SupportTest, ResetBeforeVerdictFailsTheReceive) {
    ScriptedServer server(Script().readRequest(3).reset());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    int status = 9, error = 0;
    EXPECT_EQ(RecvUntilClose(c.get(), 5000, &status, &error), "");
    ExpectResetSeen(c.get(), status, error);
}

TEST_F(SupportTest, ResetMidStreamAfterData) {
    // A reset may discard data the client has not read yet. The 200 ms pause gives it time to take
    // the verdict and "abc" first.
    ScriptedServer server(Script().readRequest(3).accept().send("abc").pause(200).reset());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    int status = 9, error = 0;
    // Asking for exactly four bytes returns as soon as they are there, before the reset; the next
    // receive then meets the reset by itself.
    EXPECT_EQ(RecvExactly(c.get(), 4, 3000, &status), "\0abc"s);
    EXPECT_EQ(RecvUntilClose(c.get(), 5000, &status, &error), "");
    ExpectResetSeen(c.get(), status, error);
}

TEST_F(SupportTest, OrderlyCloseIsNotMistakenForAReset) {
    ScriptedServer server(Script().readRequest(3).accept().close());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    int status = 9;
    EXPECT_EQ(RecvUntilClose(c.get(), 5000, &status), "\0"s);
    EXPECT_EQ(status, 0);
    // The counterpart to ExpectResetSeen: after an orderly close the first send still succeeds, so
    // a failing send there does point to a reset.
    EXPECT_EQ(send(c.get(), "x", 1, 0), 1);
}

TEST_F(SupportTest, UrgentByteStaysOutOfTheOrdinaryStream) {
    // The pauses keep the connection open for about 300 ms after the urgent byte. The client looks
    // after about 200 ms, when the byte has arrived and the stream has not yet ended.
    ScriptedServer server(Script().readRequest(3).accept().urgent(0x80).pause(100).send("after").pause(200));
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    Sleep(200);
    // The urgent byte is signalled through the exception set.
    EXPECT_EQ(WaitException(c.get(), 1000), 1);
    char oob = 0;
    EXPECT_EQ(recv(c.get(), &oob, 1, MSG_OOB), 1) << WSAGetLastError();
    // Plain char may be signed, in which case 0x80 reads as -128 and would not equal 128 without
    // the cast.
    EXPECT_EQ(static_cast<uint8_t>(oob), 0x80);
    EXPECT_EQ(RecvUntilClose(c.get(), 5000), "\0after"s);
}

TEST_F(SupportTest, UrgentByteAmongDataIsNotInline) {
    // Here nothing fetches the urgent byte with MSG_OOB. With SO_OOBINLINE off, as it is by
    // default, the ordinary reads must still join "one" and "two" without it.
    ScriptedServer server(Script().readRequest(3).accept().send("one").urgent(0x80).send("two"));
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    EXPECT_EQ(RecvUntilClose(c.get(), 5000), "\0onetwo"s);
}

TEST_F(SupportTest, UrgentOnlyIsNotReadable) {
    // The pause lets the client take the verdict byte before the urgent one is sent, so no
    // ordinary data is pending later. hold() keeps the stream open, since an end of stream would
    // also make the socket readable.
    ScriptedServer server(Script().readRequest(3).accept().pause(300).urgent(0x80).hold());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    EXPECT_EQ(RecvExactly(c.get(), 1, 3000), "\0"s);
    // Outlasts the script's 300 ms pause, so the urgent byte is there when the waits begin.
    Sleep(600);
    // What a read-set wait sees when only an urgent byte is pending.
    int readable = WaitReadable(c.get(), 200);
    int exception = WaitException(c.get(), 200);
    // Puts the observed value in the test report, whether or not the check below passes.
    RecordProperty("readable_with_urgent_only", readable);
    EXPECT_EQ(exception, 1);
    EXPECT_EQ(readable, 0);
}

TEST_F(SupportTest, StreamsThePattern) {
    const uint64_t count = 3u << 20;
    ScriptedServer server(Script().readRequest(3).accept().pattern(count));
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    int status = 9;
    std::string all = RecvUntilClose(c.get(), 20000, &status);
    EXPECT_EQ(status, 0);
    // Fatal, because the checks below index into the string. The pattern is 3 << 20 = 3145728
    // bytes and the verdict byte makes it 3145729.
    ASSERT_EQ(all.size(), count + 1);
    EXPECT_EQ(all[0], '\0');
    // The pointer skips the verdict byte, so the pattern is compared from its own offset 0.
    // SIZE_MAX stands for no mismatch.
    EXPECT_EQ(FirstPatternMismatch(0, reinterpret_cast<const uint8_t*>(all.data()) + 1, count), SIZE_MAX);
}

TEST_F(SupportTest, EchoesUntilTheClientCloses) {
    ScriptedServer server(Script().readRequest(3).accept().echo().close());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    EXPECT_EQ(RecvExactly(c.get(), 1, 3000), "\0"s);
    std::string data = PatternText(7, 100000);
    ASSERT_TRUE(SendAll(c.get(), data, 5000));
    EXPECT_EQ(RecvExactly(c.get(), data.size(), 10000), data);
    // Closes only the sending half: the server sees the end of the data and leaves echo(), while
    // the client can still receive the orderly close that follows.
    shutdown(c.get(), SD_SEND);
    int status = 9;
    EXPECT_EQ(RecvUntilClose(c.get(), 5000, &status), "");
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(server.waitFinished(5000));
    ConnectionRecord r = server.connection();
    // Counts the echoed data alone, 100000 bytes; the five bytes of the request are not included.
    EXPECT_EQ(r.bytesReceived, data.size());
    EXPECT_TRUE(r.peerClosed);
    EXPECT_TRUE(r.failure.empty()) << r.failure;
}

TEST_F(SupportTest, DripsOneByteAtATime) {
    ScriptedServer server(Script().readRequest(3).accept().drip("drip", 50));
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    // Takes the verdict byte first, so that the loop below counts only reads of dripped bytes.
    EXPECT_EQ(RecvExactly(c.get(), 1, 3000), "\0"s);
    int reads = 0;
    std::string got;
    char buffer[16];
    Deadline deadline(5000);
    while (!deadline.expired()) {
        // A quiet 100 ms is no end, only a gap between bytes; the loop stops when the server
        // closes or the deadline passes.
        if (WaitReadable(c.get(), 100) != 1) continue;
        int n = recv(c.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        ++reads;
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "drip");
    // Four bytes would ideally take four reads, but a delayed client may find two waiting at once,
    // so one merged read is tolerated.
    EXPECT_GE(reads, 3);
}

TEST_F(SupportTest, HoldStaysSilentAndSeesTheClientClose) {
    ScriptedServer server(Script().readRequest(3).hold());
    ASSERT_TRUE(server.listening());
    Socket c = ConnectClient(server);
    SendItems(c.get(), {"", "u", "u"});
    // 0 means the wait timed out. A closed connection would count as readable, so this rules out
    // both data and an end of stream.
    EXPECT_EQ(WaitReadable(c.get(), 300), 0);
    c.reset();
    EXPECT_TRUE(server.waitPeerClosed(0, 3000));
}

TEST_F(SupportTest, AcceptsSeveralConnectionsInTurn) {
    ScriptedServer server(Script().readRequest(3).accept(), ServerOptions().times(2));
    ASSERT_TRUE(server.listening());
    for (int k = 0; k < 2; ++k) {
        Socket c = ConnectClient(server);
        SendItems(c.get(), {"", "n" + std::to_string(k), "x"});
        // Reading to the close ends the first connection before the second begins, which keeps the
        // records in the order of `k`.
        EXPECT_EQ(RecvUntilClose(c.get(), 5000), "\0"s);
    }
    ASSERT_TRUE(server.waitFinished(5000));
    EXPECT_EQ(server.acceptedCount(), 2u);
    // Connections count from 0, so this is the second one, and its item 1 is the name sent when
    // `k` was 1.
    EXPECT_EQ(server.items(1)[1], "n1");
}

TEST_F(SupportTest, DestructionIsPromptWhateverTheState) {
    auto start = Clock::now();
    {
        // Three states to leave: no client yet, inside hold(), and inside a request read that may
        // last 60000 ms. Locals die in reverse order, so `d` closes before `waiting` and `c`
        // before `holding`, while `idle` never has a client.
        ScriptedServer idle(Script().readRequest(3).accept());
        ASSERT_TRUE(idle.listening());
        ScriptedServer holding(Script().readRequest(3).hold());
        Socket c = ConnectClient(holding);
        SendItems(c.get(), {"", "u", "u"});
        ASSERT_TRUE(holding.waitRequest(0, 3000));
        ScriptedServer waiting(Script().readRequest(4, 0, 60000));
        Socket d = ConnectClient(waiting);
        ASSERT_TRUE(waiting.waitAccepted(0, 3000));
    }
    // The limit covers the setup too, and is far below the 60000 ms deadline, so no destructor may
    // sit that out.
    EXPECT_LT(ElapsedMs(start), 3000);
}

TEST_F(SupportTest, NoConnectionWithinTheAcceptDeadline) {
    // No client ever connects. The server must give up by itself after 200 ms and still leave a
    // record that says why.
    ScriptedServer server(Script().readRequest(3), ServerOptions().acceptWithin(200));
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(server.waitFinished(3000));
    EXPECT_FALSE(server.connection().accepted);
    EXPECT_FALSE(server.connection().failure.empty());
}

TEST_F(SupportTest, ClosedPortRefuses) {
    ClosedPort closed;
    ASSERT_TRUE(closed.ok());
    int error = 0;
    Socket c = ConnectClient(closed.address(), closed.port(), &error);
    // Windows repeats a refused connect before it reports the refusal; the 5000 ms in
    // ConnectClient leave room for that.
    EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST_F(SupportTest, FreshAddressWithoutListenerRefusesOnAFixedPort) {
    int error = 0;
    Socket c = ConnectClient(FreshLoopbackAddress(), 514, &error);
    EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST_F(SupportTest, QueueingListenerConnectsButNeverAnswers) {
    SilentListener silent(SilentListener::Mode::Queueing);
    ASSERT_TRUE(silent.ok());
    Socket c = ConnectClient(silent.address(), silent.port());
    // The system completes the TCP handshake for a listening socket's backlog, so the connect
    // succeeds although nobody accepts it.
    ASSERT_TRUE(c.valid());
    SendItems(c.get(), {"", "u", "u"});
    EXPECT_EQ(WaitReadable(c.get(), 300), 0);
}

TEST_F(SupportTest, SaturatedListenerLeavesConnectsUnanswered) {
    SilentListener silent(SilentListener::Mode::Saturated);
    ASSERT_TRUE(silent.ok());
    RecordProperty("fillers", static_cast<int>(silent.fillers()));
    int error = 0;
    Socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // Calls ConnectTo directly to wait 1500 ms instead of ConnectClient's 5000. WSAETIMEDOUT is
    // what ConnectTo returns when its own wait runs out.
    error = ConnectTo(s.get(), silent.address(), silent.port(), 1500);
    EXPECT_EQ(error, WSAETIMEDOUT);
}

namespace {

// The second channel as the scripted server plays it: it connects back to
// the port of the first item, from the address and port asked for, carries
// standard error there and reads the signal bytes.
TEST_F(SupportTest, ConnectsBackForTheSecondChannel) {
    const struct {
        const char* name;
        bool otherAddress;
        // An empty address in connectBack goes with the server's own address, and a source port of
        // 0 with an ordinary one; the checks on `peer` below hold each case to that.
        uint16_t fromPort;
    } cases[] = {{"reserved", false, Script::kReservedSourcePort}, {"ordinary", false, 0}, {"elsewhere", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string other = FreshLoopbackAddress();
        ScriptedServer server(Script()
                                  .readRequest(4)
                                  .connectBack(c.otherAddress ? other : std::string(), c.fromPort)
                                  .accept()
                                  .sendStderr("err\n")
                                  .readStderr(1)
                                  .closeStderr()
                                  .close());
        ASSERT_TRUE(server.listening());
        Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in local = MakeAddress("127.0.0.1", 0);
        ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        // The listener must be ready before the request goes out, because the server connects back
        // as soon as it has read the port.
        ASSERT_EQ(listen(listener.get(), 1), 0);
        // The bind above asked for port 0, so the system chose one; its number is sent in decimal
        // as the first item, which the other tests leave empty.
        const uint16_t port = LocalPort(listener.get());
        Socket client = ConnectClient(server);
        ASSERT_TRUE(client.valid());
        SendItems(client.get(), {std::to_string(port), "user", "password", "cmd"});
        ASSERT_EQ(WaitReadable(listener.get(), 5000), 1) << server.connection();
        sockaddr_storage peer{};
        int peerLength = sizeof peer;
        Socket back(accept(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength));
        ASSERT_TRUE(back.valid());
        EXPECT_EQ(AddressText(peer), c.otherAddress ? other : server.address());
        if (c.fromPort == Script::kReservedSourcePort) {
            EXPECT_GE(PortOf(peer), 512);
            EXPECT_LE(PortOf(peer), 1023);
        } else {
            EXPECT_GE(PortOf(peer), 1024);
        }
        // The script accepts only after connecting back, so the verdict is read once the second
        // channel stands.
        EXPECT_EQ(RecvExactly(client.get(), 1, 5000), std::string(1, '\0'));
        EXPECT_EQ(RecvExactly(back.get(), 4, 5000), "err\n");
        // One byte satisfies readStderr(1), which lets the script go on to close the second
        // channel.
        ASSERT_TRUE(SendAll(back.get(), "\x02", 2000));
        int status = 0;
        EXPECT_EQ(RecvUntilClose(back.get(), 5000, &status), "");
        EXPECT_EQ(status, 0) << "closed after the signal byte";
        EXPECT_TRUE(server.waitFinished(5000));
        const ConnectionRecord seen = server.connection();
        EXPECT_TRUE(seen.backConnected) << seen;
        EXPECT_EQ(seen.backPort, PortOf(peer));
        EXPECT_EQ(seen.stderrReceived, "\x02");
    }
}

}  // namespace

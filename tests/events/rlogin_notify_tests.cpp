// The rlogin control channel in notification mode: urgent data is the
// library's own business inside its window procedure, never an event.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "test_socket.h"
#include "window_test_support.h"

#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

constexpr int kPumpMs = 10000;

HCLIENT AsyncLogin(const ScriptedServer& server, HWND window) {
    return RshAsyncLoginA(server.address().c_str(), server.port(), 5, 0, "user", "vt100", window, kEventMessage);
}

// Only the events the library defines reach the receivers.
void ExpectOnlyKnownEvents(const EventLog& log) {
    for (const Seen& s : log.seen) {
        EXPECT_TRUE(s.event == RSH_EVENT_CONNECT || s.event == RSH_EVENT_DISCONNECT || s.event == RSH_EVENT_READ ||
                    s.event == RSH_EVENT_WRITE)
            << log.describe();
    }
}

TEST(RloginNotification, SizeRequestIsAnsweredWithoutAnyRead) {
    ScriptedServer server(Accepting().pause(200).urgent(0x80).hold());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncLogin(server, window.get()));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Set while the connection is still on its way.
    ASSERT_EQ(RshSetWindowSize(client.get(), 40, 100, 0, 0), 0) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    const std::string expected = "\xFF\xFFss\x00\x28\x00\x64\x00\x00\x00\x00"s;
    EXPECT_TRUE(PumpUntil([&] { return server.connection().received.size() >= expected.size(); }, kPumpMs))
        << log.describe();
    PumpFor(200);
    EXPECT_EQ(Printable(server.connection().received), Printable(expected));
    EXPECT_EQ(log.count(Seen::By::kCallback, RSH_EVENT_READ), 0u) << "urgent data is no read event";
    ExpectOnlyKnownEvents(log);
}

// The server stops reading our input and then asks for the size: the
// message cannot go out, and the reads in the read events must still take
// the output (a read that tried to send first failed with "would block"
// without a receive, and no read event came again). The size goes out on
// the write notification once the server reads again.
TEST(RloginNotification, SizeRequestWithAFullSendBufferDoesNotStallTheReads) {
    ScriptedServer server(
        Accepting().pause(2500).urgent(0x80).send(std::string(250, 'o')).pause(1000).awaitClose(30000));
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncLogin(server, window.get()));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    ASSERT_TRUE(PumpUntil([&] { return log.count(Seen::By::kCallback, RSH_EVENT_CONNECT) > 0; }, kPumpMs));
    ASSERT_EQ(RshSetWindowSize(client.get(), 24, 80, 0, 0), 0) << DescribeLastError();

    // Fill our side until the socket takes no more.
    std::string chunk(64 * 1024, 'i');
    uint64_t written = 0;
    Deadline filling(10000);
    while (!filling.expired()) {
        const int sent = RshWrite(client.get(), chunk.data(), static_cast<int>(chunk.size()));
        if (sent == RSH_ERROR) {
            ASSERT_TRUE(LastErrorIs(WSAEWOULDBLOCK)) << DescribeLastError();
            break;
        }
        written += static_cast<uint64_t>(sent);
    }
    ASSERT_FALSE(filling.expired());

    std::string output;
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_READ) {
            output += ReadAvailable(h);
        }
    };
    EXPECT_TRUE(PumpUntil([&] { return output.size() >= 250; }, kPumpMs)) << output.size() << " " << log.describe();
    EXPECT_EQ(output, std::string(250, 'o'));
    const std::string size = "\xFF\xFFss\x00\x18\x00\x50\x00\x00\x00\x00"s;
    EXPECT_TRUE(PumpUntil([&] { return server.connection().bytesReceived >= written + size.size(); }, kPumpMs))
        << server.connection();
    client.reset();
    ASSERT_TRUE(PumpUntil([&] { return server.connection().finished; }, kPumpMs)) << server.connection();
    const ConnectionRecord r = server.connection();
    EXPECT_EQ(r.bytesReceived, written + size.size()) << r;
    if (r.received.size() == r.bytesReceived) {
        EXPECT_EQ(Printable(r.received.substr(r.received.size() - size.size())), Printable(size));
    }
}

TEST(RloginNotification, FlushDropsOutputTheApplicationHasNotRead) {
    ScriptedServer server(Accepting().pattern(10 * 1024).urgent(0x02).send("after").pause(200).close());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncLogin(server, window.get()));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    // The application reads only once the server has sent everything and
    // the window has had its notifications.
    ASSERT_TRUE(PumpUntil([&] { return server.connection().finished; }, kPumpMs)) << log.describe();
    PumpFor(300);
    EXPECT_EQ(Printable(ReadAvailable(client.get())), Printable("after"));
    ExpectOnlyKnownEvents(log);
}

// The flush and what follows are in the socket before the verdict was read,
// and the connection stays open: the first read starts after the mark.
TEST(RloginNotification, FlushThatCameWithTheVerdictIsActedOnByTheFirstRead) {
    ScriptedServer server(Script().accept().pattern(10 * 1024).urgent(0x02).send("after").readRequest(4).hold());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncLogin(server, window.get()));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    ASSERT_TRUE(PumpUntil([&] { return log.count(Seen::By::kCallback, RSH_EVENT_CONNECT) > 0; }, kPumpMs))
        << log.describe();
    PumpFor(300);
    EXPECT_EQ(Printable(ReadAvailable(client.get())), Printable("after"));
    ExpectOnlyKnownEvents(log);
}

TEST(RloginNotification, ReadsNeverShowAControlByte) {
    ScriptedServer server(Accepting().send("a").urgent(0x80).send("b").pause(100).urgent(0x10).send("c")
                              .pause(100).urgent(0x20).send("d").pause(200).close());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncLogin(server, window.get()));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    std::string output;
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_READ || event == RSH_EVENT_DISCONNECT) output += ReadAvailable(h);
    };
    ASSERT_TRUE(PumpUntil([&] { return log.count(Seen::By::kCallback, RSH_EVENT_DISCONNECT) > 0; }, kPumpMs))
        << log.describe();
    output += ReadAvailable(client.get());
    EXPECT_EQ(Printable(output), Printable("abcd"));
    ExpectOnlyKnownEvents(log);
}

}  // namespace

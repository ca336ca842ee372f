// The second channel (RSH_OPTION_STDERR) against the scripted server: the
// command's standard error apart, signal bytes, and the checks on the
// back-connection that the usual clients leave out: bound to the command
// connection's address, one connection within the limit while the verdict
// is watched, only from the server's address (and for rsh a reserved port),
// the listener closed after the accept, the request still four sends.
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "library_environment.h"
#include "loopback_address.h"
#include "net/socket_api.h"
#include "scripted_server.h"
#include "session_access.h"
#include "socket_call_counter.h"
#include "socket_stand_ins.h"

#include <iphlpapi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace rshtest;

namespace {

constexpr DWORD kRsh = RSH_OPTION_RESERVEDPORT;

// rexec from an ordinary port, or rsh from a reserved one, to the scripted
// server's own port.
HCLIENT Connect(const ScriptedServer& server, DWORD protocol, int timeout, DWORD more = RSH_OPTION_STDERR,
                HWND window = nullptr, UINT message = 0) {
    const char* second = protocol == kRsh ? "remote" : "password";
    return RshAsyncConnectA(server.address().c_str(), server.port(), timeout, protocol | more, "user", second,
                            "command", nullptr, window, message);
}

struct Protocol {
    const char* name;
    DWORD options;
};
const Protocol kProtocols[] = {{"rexec", 0}, {"rsh", kRsh}};
std::ostream& operator<<(std::ostream& os, const Protocol& p) { return os << p.name; }

// Reads the second channel until it ends (0) or fails.
ReadResult ReadStderrUntilEnd(HCLIENT h, int maxMs) {
    ReadResult r;
    char buffer[4096];
    Deadline deadline(maxMs);
    for (;;) {
        if (deadline.expired()) {
            r.timedOut = true;
            break;
        }
        r.last = RshReadStderr(h, buffer, sizeof buffer);
        r.lastError = RshGetLastError();
        if (r.last <= 0) break;
        ++r.reads;
        r.data.append(buffer, static_cast<size_t>(r.last));
    }
    return r;
}

// Records the local addresses the library binds and the listens it makes.
class BindRecorder {
public:
    BindRecorder() {
        real() = rsh::g_socketApi;
        log().clear();
        listens() = 0;
        rsh::g_socketApi.bind = [](SOCKET s, const sockaddr* a, int l) {
            sockaddr_in copy{};
            std::memcpy(&copy, a, std::min<size_t>(sizeof copy, static_cast<size_t>(l)));
            log().push_back(copy);
            return real().bind(s, a, l);
        };
        rsh::g_socketApi.listen = [](SOCKET s, int backlog) {
            ++listens();
            return real().listen(s, backlog);
        };
    }
    ~BindRecorder() {
        rsh::g_socketApi.bind = real().bind;
        rsh::g_socketApi.listen = real().listen;
    }
    BindRecorder(const BindRecorder&) = delete;
    BindRecorder& operator=(const BindRecorder&) = delete;
    static std::vector<sockaddr_in>& log() {
        static std::vector<sockaddr_in> l;
        return l;
    }
    static std::atomic<int>& listens() {
        static std::atomic<int> n{0};
        return n;
    }

private:
    static rsh::SocketApi& real() {
        static rsh::SocketApi api;
        return api;
    }
};

// Whether the system holds a connection from `address`:`port` in TIME_WAIT
// (its table of TCP connections, as netstat shows it).
bool InTimeWait(const std::string& address, uint16_t port) {
    ULONG size = 0;
    GetTcpTable(nullptr, &size, FALSE);
    std::vector<char> memory(size + 4096);
    size = static_cast<ULONG>(memory.size());
    auto* table = reinterpret_cast<MIB_TCPTABLE*>(memory.data());
    if (GetTcpTable(table, &size, FALSE) != NO_ERROR) {
        ADD_FAILURE() << "GetTcpTable failed";
        return false;
    }
    const DWORD wantAddress = inet_addr(address.c_str());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        if (row.dwState == MIB_TCP_STATE_TIME_WAIT && row.dwLocalAddr == wantAddress &&
            ntohs(static_cast<u_short>(row.dwLocalPort)) == port) {
            return true;
        }
    }
    return false;
}

class SecondChannel : public ::testing::TestWithParam<Protocol> {};

// Standard error and output apart, each to its end; the port item names the
// listener, which (check 4) takes nothing more after the server's connection.
TEST_P(SecondChannel, StandardErrorArrivesApartFromOutput) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(Script()
                              .readRequest(4)
                              .connectBack({}, from)
                              .accept()
                              .sendStderr("err one\n")
                              .send("out\n")
                              .sendStderr("err two\n")
                              .closeStderr()
                              .close());
    ASSERT_TRUE(server.listening());
    BindRecorder binds;
    Client client(Connect(server, p.options, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();

    const ConnectionRecord seen = server.connection();
    ASSERT_EQ(seen.items.size(), 4u) << seen;
    const int port = std::atoi(seen.items[0].c_str());
    EXPECT_EQ(seen.items[0], std::to_string(port)) << "the port in plain decimal";
    EXPECT_EQ(seen.items[1], "user");
    EXPECT_EQ(seen.items[3], "command");
    if (p.options == kRsh) {
        EXPECT_GE(port, 513);
        EXPECT_LE(port, 1023) << "rshd connects back only to a reserved port";
    }
    // Check 1: the listener is bound to the command connection's local
    // address (where the server connected back to), never the wildcard.
    ASSERT_FALSE(BindRecorder::log().empty());
    const sockaddr_in& listener = BindRecorder::log().back();
    EXPECT_EQ(AddressText(listener), seen.clientAddress);
    EXPECT_NE(listener.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(BindRecorder::listens().load(), 1);

    ReadResult out = ReadUntilEnd(client.get(), 10000);
    EXPECT_EQ(out.data, "out\n");
    EXPECT_EQ(out.last, 0) << DescribeLastError();
    ReadResult err = ReadStderrUntilEnd(client.get(), 10000);
    EXPECT_EQ(err.data, "err one\nerr two\n");
    EXPECT_EQ(err.last, 0) << DescribeLastError();
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);

    // Check 4: nothing can connect to the listener any more.
    Socket late(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    EXPECT_EQ(ConnectTo(late.get(), seen.clientAddress, static_cast<uint16_t>(port), 3000), WSAECONNREFUSED);

    // Standard error read to its end, the close leaves the server's end of
    // that connection out of TIME_WAIT: the reserved port the server
    // connected back from is free for its next connection at once (in.rshd
    // takes none that waits, and a fan-out to a few hundred hosts on one
    // machine used them all within a minute).
    client.reset();
    Sleep(100);  // the reset reaches the server
    EXPECT_FALSE(InTimeWait(seen.backAddress, seen.backPort)) << "server's port of the connection back; " << seen;
}

// Check 5: the whole request, the port item first, leaves in one send; the
// server still reads four items and connects back to the port named.
TEST_P(SecondChannel, RequestIsOneSend) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(Script().readRequest(4).connectBack({}, from).accept().hold());
    ASSERT_TRUE(server.listening());
    SocketCallCounter counter;
    Client client(Connect(server, p.options, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    EXPECT_EQ(counter.sends(), 1);
}

// The listener keeps the system's buffer sizes (the accepted socket inherits
// them; standard error is seldom bulk), so it costs two socket calls fewer
// than the command's socket, which gets the library's fixed sizes.
std::vector<std::pair<SOCKET, int>>& BufferOptionLog() {
    static std::vector<std::pair<SOCKET, int>> log;
    return log;
}

int WSAAPI RecordingSetOption(SOCKET s, int level, int option, const char* value, int length) {
    if (level == SOL_SOCKET && (option == SO_SNDBUF || option == SO_RCVBUF || option == SO_EXCLUSIVEADDRUSE)) {
        BufferOptionLog().emplace_back(s, option);
    }
    return SocketStandIns::Real().setsockopt(s, level, option, value, length);
}

TEST_P(SecondChannel, ListenerKeepsTheSystemsBufferSizes) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(Script().readRequest(4).connectBack({}, from).accept().hold());
    ASSERT_TRUE(server.listening());
    BufferOptionLog().clear();
    SocketStandIns standIns;
    rsh::g_socketApi.setsockopt = RecordingSetOption;
    Client client(Connect(server, p.options, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    const auto& log = BufferOptionLog();
    const auto listener = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.second == SO_EXCLUSIVEADDRUSE; });
    ASSERT_NE(listener, log.end()) << "the listener is exclusive";
    const auto on = [&](SOCKET s, int option) {
        return std::count(log.begin(), log.end(), std::make_pair(s, option));
    };
    const SOCKET command = log.front().first;
    EXPECT_NE(command, listener->first);
    EXPECT_EQ(on(command, SO_SNDBUF), 1);
    EXPECT_EQ(on(command, SO_RCVBUF), 1);
    EXPECT_EQ(on(listener->first, SO_SNDBUF), 0);
    EXPECT_EQ(on(listener->first, SO_RCVBUF), 0);
}

// Check 3: a connection from anywhere but the server (another address, or
// for rsh an ordinary port) is closed unread and fails the connect.
struct Foreign {
    const char* name;
    DWORD options;
    bool otherAddress;
    uint16_t fromPort;
    bool accepted;
};
std::ostream& operator<<(std::ostream& os, const Foreign& f) { return os << f.name; }

const Foreign kForeign[] = {
    {"RexecFromAnotherAddress", 0, true, 0, false},
    {"RshFromAnotherAddressReservedPort", kRsh, true, Script::kReservedSourcePort, false},
    {"RshFromOrdinaryPort", kRsh, false, 0, false},
    {"RexecFromOrdinaryPort", 0, false, 0, true},
    {"RexecFromReservedPort", 0, false, Script::kReservedSourcePort, true},
};

class BackConnectionSource : public ::testing::TestWithParam<Foreign> {};

TEST_P(BackConnectionSource, OnlyTheServerMayConnectBack) {
    const Foreign& f = GetParam();
    const std::string other = FreshLoopbackAddress();
    ScriptedServer server(Script()
                              .readRequest(4)
                              .connectBack(f.otherAddress ? other : std::string(), f.fromPort)
                              .sendStderr("injected\n")
                              .accept()
                              .awaitStderrClose(5000)
                              .hold(500));
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    Client client(Connect(server, f.options, 10));
    const long long ms = ElapsedMs(start);
    if (f.accepted) {
        ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
        char buffer[64];
        const INT n = RshReadStderr(client.get(), buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "injected\n");
        return;
    }
    EXPECT_FALSE(client.valid());
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionFailed));
    EXPECT_LT(ms, 5000) << "refused at the accept, not at the limit";
    // The connect's words say where the refused connection came from.
    char words[128] = "";
    ASSERT_GT(RshGetServerMessageA(words, sizeof words), 0);
    const std::string from = "connection back from " + (f.otherAddress ? other : server.address()) + " port ";
    EXPECT_EQ(std::string(words).rfind(from, 0), 0u) << words;
    // The server thread notes its connection back only after the connect
    // returns there, which may be after the client has already refused it.
    EXPECT_TRUE(server.waitFinished(8000));
    EXPECT_TRUE(server.connection().backConnected) << server.connection();
    EXPECT_TRUE(server.connection().backClosed) << "the foreign connection is closed; " << server.connection();
}

INSTANTIATE_TEST_SUITE_P(Sources, BackConnectionSource, ::testing::ValuesIn(kForeign), CaseName());

// Check 2: a refusal on the command connection before any back-connection
// fails at once with the server's text; no back-connection fails at the limit.
TEST_P(SecondChannel, RefusalBeforeTheBackConnectionIsHeardAtOnce) {
    ScriptedServer server(Script().readRequest(4).refuse("2nd port not reserved\n").hold(10000));
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    EXPECT_EQ(Connect(server, GetParam().options, 10), INVALID_CLIENT);
    EXPECT_LT(ElapsedMs(start), 3000);
    EXPECT_TRUE(LastErrorIs(vmErrorAuthenticationFailed));
    char text[128] = {};
    RshGetServerMessageA(text, sizeof text);
    EXPECT_STREQ(text, "2nd port not reserved");
}

TEST_P(SecondChannel, NoBackConnectionFailsAtTheLimit) {
    ScriptedServer server(Script().readRequest(4).hold(10000));
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    EXPECT_EQ(Connect(server, GetParam().options, 2), INVALID_CLIENT);
    ExpectTimedOut(ElapsedMs(start), 1800, 6000);
}

// A server that accepts before it connects back still gets the channel.
TEST_P(SecondChannel, VerdictBeforeTheBackConnection) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(
        Script().readRequest(4).accept().pause(300).connectBack({}, from).sendStderr("late\n").closeStderr().close());
    ASSERT_TRUE(server.listening());
    Client client(Connect(server, p.options, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    EXPECT_EQ(ReadStderrUntilEnd(client.get(), 10000).data, "late\n");
}

TEST_P(SecondChannel, AcceptingWithoutEverConnectingBackFailsAtTheLimit) {
    ScriptedServer server(Script().readRequest(4).accept().hold(10000));
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    EXPECT_EQ(Connect(server, GetParam().options, 2), INVALID_CLIENT);
    ExpectTimedOut(ElapsedMs(start), 1800, 6000);
}

// A server whose connection back is reset before it answers has failed:
// the connect ends at once with the reset, not at the limit as if the
// server were silent.
TEST_P(SecondChannel, ResetOfTheChannelBeforeTheVerdictFailsAtOnce) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(Script().readRequest(4).connectBack({}, from).pause(200).resetStderr().hold(8000));
    ASSERT_TRUE(server.listening());
    const auto start = Clock::now();
    EXPECT_EQ(Connect(server, p.options, 10), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionReset));
    EXPECT_LT(ElapsedMs(start), 3000) << server.connection();
}

// A verdict that follows the end of the channel closely (it may have been
// sent first and come late over the other connection) is still heard.
TEST_P(SecondChannel, ChannelEndedJustBeforeTheVerdictStillConnects) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(
        Script().readRequest(4).connectBack({}, from).closeStderr().pause(300).accept().send("out\n").close());
    ASSERT_TRUE(server.listening());
    Client client(Connect(server, p.options, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    EXPECT_EQ(ReadUntilEnd(client.get(), 10000).data, "out\n");
    EXPECT_EQ(ReadStderrUntilEnd(client.get(), 10000).last, 0);
}

// A reset of the second channel alone leaves the command's stream whole.
TEST_P(SecondChannel, ResetOfTheSecondChannelAlone) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(Script()
                              .readRequest(4)
                              .connectBack({}, from)
                              .accept()
                              .pause(300)
                              .resetStderr()
                              .pause(200)
                              .send("still here\n")
                              .close());
    ASSERT_TRUE(server.listening());
    Client client(Connect(server, p.options, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    ReadResult err = ReadStderrUntilEnd(client.get(), 10000);
    EXPECT_EQ(err.data, "");
    // Wine may report a reset that a wait saw first as an orderly end.
    if (err.last != 0 || !RunningUnderWine()) {
        EXPECT_EQ(err.last, RSH_ERROR);
        EXPECT_EQ(err.lastError, RSH_ERROR_ID(vmErrorConnectionReset));
    }
    ReadResult out = ReadUntilEnd(client.get(), 10000);
    EXPECT_EQ(out.data, "still here\n");
    EXPECT_EQ(out.last, 0) << DescribeLastError();
}

// One signal byte, as the server numbers it; RshDisconnect closes both
// connections and sends nothing on its own.
TEST_P(SecondChannel, SignalIsOneByteAndDisconnectClosesBoth) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(
        Script().readRequest(4).connectBack({}, from).accept().readStderr(2).awaitStderrClose(10000).hold(300));
    ASSERT_TRUE(server.listening());
    Client client(Connect(server, p.options, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    RshSetLastError(0);
    EXPECT_EQ(RshSendSignal(client.get(), 2), 0) << DescribeLastError();
    EXPECT_EQ(RshSendSignal(client.get(), 255), 0) << DescribeLastError();
    EXPECT_EQ(RshGetLastError(), 0u);
    for (const INT bad : {0, -2, 256, 1000}) {
        EXPECT_EQ(RshSendSignal(client.get(), bad), RSH_ERROR) << bad;
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter)) << bad;
    }
    client.reset();
    EXPECT_TRUE(server.waitPeerClosed(0, 5000)) << server.connection();
    EXPECT_TRUE(server.waitFinished(8000));
    const ConnectionRecord seen = server.connection();
    EXPECT_EQ(seen.stderrReceived, std::string("\x02\xff", 2)) << "exactly the two signal bytes";
    EXPECT_TRUE(seen.backClosed) << seen;
}

TEST_P(SecondChannel, IsStderrReadableCountsWhatWaits) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(Script().readRequest(4).connectBack({}, from).accept().pause(300).sendStderr("12345").hold());
    ASSERT_TRUE(server.listening());
    Client client(Connect(server, p.options, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    DWORD avail = 99;
    EXPECT_FALSE(RshIsStderrReadable(client.get(), 0, &avail));
    EXPECT_EQ(avail, 0u);
    Deadline deadline(5000);
    while (!RshIsStderrReadable(client.get(), 1, &avail) && !deadline.expired()) {
    }
    Sleep(100);  // the five bytes may come in more than one segment
    ASSERT_TRUE(RshIsStderrReadable(client.get(), 1, &avail));
    EXPECT_EQ(avail, 5u);
    EXPECT_FALSE(RshIsReadable(client.get(), 0, nullptr)) << "the command's stream has nothing";
}

// Reading standard error waits within the session's limit and honours
// RshCancel, as RshRead does.
TEST_P(SecondChannel, ReadStderrWaitsWithinTheLimitAndIsCanceled) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    ScriptedServer server(Script().readRequest(4).connectBack({}, from).accept().hold());
    ASSERT_TRUE(server.listening());
    Client client(Connect(server, p.options | RSH_OPTION_FREETHREAD, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    char buffer[16];
    auto start = Clock::now();
    EXPECT_EQ(RshReadStderr(client.get(), buffer, sizeof buffer), RSH_ERROR);
    ExpectTimedOut(ElapsedMs(start), 900, 4000);

    ASSERT_EQ(RshSetTimeout(client.get(), 30), 0);
    std::thread canceler([&] {
        Sleep(300);
        RshCancel(client.get());
    });
    start = Clock::now();
    const int result = RshReadStderr(client.get(), buffer, sizeof buffer);
    // Before the join, which may change the thread's system error.
    EXPECT_TRUE(LastErrorIs(vmErrorOperationCanceled));
    canceler.join();
    EXPECT_EQ(result, RSH_ERROR);
    EXPECT_LT(ElapsedMs(start), 5000);
}

INSTANTIATE_TEST_SUITE_P(Protocols, SecondChannel, ::testing::ValuesIn(kProtocols), CaseName());

// Without the option nothing changes: an empty first item, no listener, and
// the new calls say the session has no second channel.
TEST(WithoutSecondChannel, RequestAndCallsAsBefore) {
    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    BindRecorder binds;
    Client client(Connect(server, 0, 5, 0));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(server.request(), std::string("\0user\0password\0command\0", 23));
    EXPECT_EQ(BindRecorder::listens().load(), 0);
    EXPECT_TRUE(BindRecorder::log().empty());

    char buffer[8];
    DWORD avail = 7;
    EXPECT_EQ(RshReadStderr(client.get(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationNotSupported));
    EXPECT_FALSE(RshIsStderrReadable(client.get(), 0, &avail));
    EXPECT_TRUE(LastErrorIs(vmErrorOperationNotSupported));
    EXPECT_EQ(avail, 0u);
    EXPECT_EQ(RshSendSignal(client.get(), 2), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationNotSupported));

    EXPECT_EQ(RshReadStderr(INVALID_CLIENT, buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
    EXPECT_EQ(RshSendSignal(0x7FFF0000, 2), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
}

TEST(WithoutSecondChannel, LoginIgnoresTheOption) {
    ScriptedServer server(Script().readRequest(4).accept().hold());
    ASSERT_TRUE(server.listening());
    Client client(RshLoginA(server.address().c_str(), server.port(), 5, RSH_OPTION_STDERR, "user", "vt100"));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    EXPECT_EQ(server.items().at(0), "") << "rlogin has no port item";
}

TEST(SecondChannelArguments, BufferChecksFollowRshRead) {
    ScriptedServer server(Script().readRequest(4).connectBack({}, 0).accept().hold());
    ASSERT_TRUE(server.listening());
    Client client(Connect(server, 0, 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
    char buffer[4];
    EXPECT_EQ(RshReadStderr(client.get(), nullptr, 4), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidBuffer));
    EXPECT_EQ(RshReadStderr(client.get(), buffer, 0), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorBufferTooSmall));
    INT result = 0;
    DWORD error = 0;
    std::thread other([&] {
        result = RshReadStderr(client.get(), buffer, sizeof buffer);
        error = RshGetLastError();
    });
    other.join();
    EXPECT_EQ(result, RSH_ERROR);
    EXPECT_EQ(error, RSH_ERROR_ID(vmErrorNotHandleOwner));
}

// ---------------------------------------------------------------- notification mode

bool Pump(const std::function<bool()>& done, int ms) {
    Deadline deadline(ms);
    while (!done()) {
        if (deadline.expired()) return false;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

struct Seen {
    std::vector<UINT> events;
    std::string stderrText;
    bool stderrEnded = false;
    int wouldBlock = 0;
};
Seen* g_seen = nullptr;

void CALLBACK OnEvent(HCLIENT h, UINT event, DWORD /*error*/, ULONG_PTR /*param*/) {
    g_seen->events.push_back(event);
    if (event != RSH_EVENT_STDERR) return;
    char buffer[256];
    const INT n = RshReadStderr(h, buffer, sizeof buffer);
    if (n > 0) {
        g_seen->stderrText.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
        g_seen->stderrEnded = true;
    } else if (RshGetLastError() == RSH_ERROR_ID(vmErrorOperationWouldBlock)) {
        ++g_seen->wouldBlock;
    }
}

TEST_P(SecondChannel, StderrEventsInNotificationMode) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    HWND window = CreateWindowA("STATIC", "notify", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ScriptedServer server(Script()
                              .readRequest(4)
                              .connectBack({}, from)
                              .accept()
                              .pause(200)
                              .sendStderr("warning\n")
                              .pause(200)
                              .closeStderr()
                              .send("data\n")
                              .hold(5000));
    ASSERT_TRUE(server.listening());
    Seen seen;
    g_seen = &seen;
    Client client(Connect(server, p.options, 10, RSH_OPTION_STDERR, window, WM_USER + 7));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RshRegisterEvent(client.get(), RSH_EVENT_STDERR | RSH_EVENT_CONNECT, OnEvent, 0), 0);
    EXPECT_TRUE(Pump([&] { return seen.stderrEnded; }, 10000)) << server.connection();
    EXPECT_EQ(seen.stderrText, "warning\n");
    // Never a wait in notification mode: nothing there is "would block".
    char buffer[8];
    EXPECT_EQ(RshReadStderr(client.get(), buffer, sizeof buffer), 0) << "closed stays closed";
    EXPECT_TRUE(Pump([&] { return RshIsReadable(client.get(), 0, nullptr) != 0; }, 5000));
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), 5);
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationWouldBlock));
    g_seen = nullptr;
    client.reset();
    DestroyWindow(window);
}

// In notification mode nothing waits for the server: its connection back is
// taken on the listener's FD_ACCEPT (or, when the answer's notification
// comes first, at the answer), so whichever the server sends first the
// exchange is the request's one send and no select. The listener's
// registration makes it non-blocking too: one registration each for the
// command connection, the listener and the channel, and no ioctl.
TEST_P(SecondChannel, NotificationModeTakesTheChannelWithoutAWait) {
    const Protocol& p = GetParam();
    const uint16_t from = p.options == kRsh ? Script::kReservedSourcePort : 0;
    HWND window = CreateWindowA("STATIC", "notify", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    struct Case {
        const char* name;
        Script script;
    };
    Case cases[] = {
        {"back connection first", Script().readRequest(4).connectBack({}, from).pause(100).accept().hold(3000)},
        {"verdict first", Script().readRequest(4).accept().pause(300).connectBack({}, from).hold(3000)},
    };
    for (Case& c : cases) {
        ScriptedServer server(c.script);
        ASSERT_TRUE(server.listening());
        Seen seen;
        g_seen = &seen;
        SocketCallCounter counter;
        Client client(Connect(server, p.options, 10, RSH_OPTION_STDERR, window, WM_USER + 7));
        ASSERT_TRUE(client.valid()) << DescribeLastError();
        ASSERT_EQ(RshRegisterEvent(client.get(), RSH_EVENT_CONNECT, OnEvent, 0), 0);
        EXPECT_TRUE(Pump([&] { return !seen.events.empty(); }, 10000)) << c.name << "; " << server.connection();
        EXPECT_TRUE(RshIsConnected(client.get())) << c.name << ": " << DescribeLastError();
        EXPECT_NE(RecordOf(client.get())->second.socket, INVALID_SOCKET) << c.name;
        EXPECT_EQ(counter.sends(), 1) << c.name;
        EXPECT_EQ(counter.selects(), 0) << c.name;
        EXPECT_EQ(counter.ioctls(), 0) << c.name;
        EXPECT_EQ(counter.asyncSelects(), 3) << c.name;
        g_seen = nullptr;
    }
    DestroyWindow(window);
}

// A mask of only RSH_EVENT_STDERR takes a session with the channel into
// notification mode (the event comes from socket notifications); a session
// without it stays as it is.
TEST(SecondChannelEvents, StderrMaskEntersNotificationModeOnlyWithTheChannel) {
    HWND window = CreateWindowA("STATIC", "events", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    for (const DWORD more : {DWORD(RSH_OPTION_STDERR), DWORD(0)}) {
        ScriptedServer server(more != 0 ? Script().readRequest(4).connectBack({}, 0).accept().hold(3000)
                                        : Script().readRequest(4).accept().hold(3000));
        ASSERT_TRUE(server.listening());
        Client client(Connect(server, 0, 10, more));
        ASSERT_TRUE(client.valid()) << DescribeLastError() << "; " << server.connection();
        ASSERT_EQ(RshEnableEventsEx(client.get(), window, WM_USER + 3, RSH_EVENT_STDERR), 0) << DescribeLastError();
        rsh::ClientSession* session = RecordOf(client.get());
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->notifyWindow, more != 0 ? window : nullptr) << "options " << more;
        EXPECT_EQ(RshDisableEvents(client.get()), 0);
        EXPECT_EQ(session->notifyWindow, nullptr);
    }
    DestroyWindow(window);
}

// A frozen session holds the second channel's notifications too and
// delivers them when thawed; the release of a session in notification mode
// closes both connections once its window has taken what was queued.
TEST(SecondChannelEvents, HeldWhileFrozenAndBothClosedOnRelease) {
    HWND window = CreateWindowA("STATIC", "freeze", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ScriptedServer server(Script()
                              .readRequest(4)
                              .connectBack({}, 0)
                              .accept()
                              .pause(300)
                              .sendStderr("held\n")
                              .awaitStderrClose(10000)
                              .hold(3000));
    ASSERT_TRUE(server.listening());
    Seen seen;
    g_seen = &seen;
    HCLIENT h = Connect(server, 0, 10, RSH_OPTION_STDERR, window, WM_USER + 9);
    ASSERT_NE(h, INVALID_CLIENT) << DescribeLastError();
    ASSERT_EQ(RshRegisterEvent(h, RSH_EVENT_STDERR | RSH_EVENT_CONNECT, OnEvent, 0), 0);
    ASSERT_TRUE(Pump([&] { return !seen.events.empty(); }, 10000)) << "connected";
    ASSERT_EQ(RshFreezeEvents(h, TRUE), 0);
    // The bytes arrive and their notification is held.
    ASSERT_TRUE(Pump([&] { return RshIsStderrReadable(h, 0, nullptr) != 0; }, 5000));
    Pump([] { return false; }, 200);
    EXPECT_EQ(seen.stderrText, "");
    ASSERT_EQ(RshFreezeEvents(h, FALSE), 0);
    EXPECT_TRUE(Pump([&] { return seen.stderrText == "held\n"; }, 5000)) << seen.stderrText;

    ASSERT_EQ(RshDisconnect(h), 0);
    EXPECT_TRUE(Pump([&] { return server.connection().backClosed; }, 5000)) << server.connection();
    EXPECT_TRUE(server.waitPeerClosed(0, 5000)) << server.connection();
    g_seen = nullptr;
    DestroyWindow(window);
}

}  // namespace

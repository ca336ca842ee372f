// Socket operations against a loopback peer, and with scripted socket
// library entries where the order of calls matters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/address_resolution.h"
#include "net/address_text.h"
#include "net/host_name.h"
#include "net/socket_ops.h"
#include "net/socket_startup.h"
#include "net_test_support.h"
#include "vmrshv11.h"

namespace {

using rshtest::OwnedSocket;
using rshtest::RecordingHooks;
using rshtest::SocketStandIns;

// ---- before initialization ------------------------------------------------

constexpr SOCKET kSomeSocket = 100;

// Arguments for calls that must fail before they get to use them.
struct {
    int value = 1;
    int length = sizeof(int);
    u_long argument = 0;
    sockaddr_in address{};
    fd_set set{};
    timeval timeout{0, 0};
    char buffer[8] = {};
} g_args;

// Also run alone, as its own CTest entry, in a process where nothing has been
// initialized; inside the full run the unbound table is recreated.
TEST(Uninitialized, EveryOperationFailsWith10093) {
    // Recorded for the report only and never checked: 1 means no socket module had been loaded
    // when this test began.
    RecordProperty("fresh_process", rsh::g_socketLibrary.socketModule == nullptr ? 1 : 0);
    // The default SocketApi takes the place of whatever table an earlier test in the same process
    // left bound, so the calls below find no socket library entries.
    SocketStandIns swap(rsh::SocketApi{});
    RecordingHooks hooks;

    const SOCKET s = kSomeSocket;
    // Each call is made on its own so that the error it leaves can be read.
    using Call = long long (*)();
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // Call. That is why their arguments come from g_args and kSomeSocket and not from locals such
    // as s. Results of different types are widened to long long; INVALID_SOCKET goes through the
    // same cast on both sides, so the comparison holds whether SOCKET has 32 or 64 bits.
    const struct {
        const char* operation;
        Call call;
        // The failure value differs by operation: INVALID_SOCKET for creation, 0 for the IPv6
        // query, which answers "not available", and -1 for the rest.
        long long failure;
    } calls[] = {
        {"SocketCreate", [] { return static_cast<long long>(rsh::SocketCreate(AF_INET)); },
         static_cast<long long>(INVALID_SOCKET)},
        {"SocketCreate IPv6", [] { return static_cast<long long>(rsh::SocketCreate(AF_INET6)); },
         static_cast<long long>(INVALID_SOCKET)},
        {"SocketSetOption", [] { return static_cast<long long>(rsh::SocketSetOption(kSomeSocket, SOL_SOCKET, SO_REUSEADDR, &g_args.value)); }, -1},
        {"SocketGetOption", [] { return static_cast<long long>(rsh::SocketGetOption(kSomeSocket, SOL_SOCKET, SO_ERROR, &g_args.value, &g_args.length)); }, -1},
        {"SocketBind", [] { return static_cast<long long>(rsh::SocketBind(kSomeSocket, reinterpret_cast<sockaddr*>(&g_args.address), 16)); }, -1},
        {"SocketConnect", [] { return static_cast<long long>(rsh::SocketConnect(kSomeSocket, reinterpret_cast<sockaddr*>(&g_args.address), 16)); }, -1},
        {"SocketSelect", [] { return static_cast<long long>(rsh::SocketSelect(&g_args.set, nullptr, nullptr, &g_args.timeout)); }, -1},
        {"SocketReceive", [] { return static_cast<long long>(rsh::SocketReceive(kSomeSocket, g_args.buffer, 8)); }, -1},
        {"SocketPeek", [] { return static_cast<long long>(rsh::SocketPeek(kSomeSocket, g_args.buffer, 8)); }, -1},
        {"SocketSend", [] { return static_cast<long long>(rsh::SocketSend(kSomeSocket, g_args.buffer, 8)); }, -1},
        {"SocketIoctl", [] { return static_cast<long long>(rsh::SocketIoctl(kSomeSocket, FIONBIO, &g_args.argument)); }, -1},
        {"SocketClose", [] { return static_cast<long long>(rsh::SocketClose(kSomeSocket)); }, -1},
        {"SocketAsyncSelect", [] { return static_cast<long long>(rsh::SocketAsyncSelect(kSomeSocket, nullptr, 0, 0)); }, -1},
        {"SocketIPv6Available", [] { return static_cast<long long>(rsh::SocketIPv6Available()); }, 0},
    };
    for (const auto& c : calls) {
        // Clearing the error first keeps the 10093 of the previous row from passing for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(c.call(), c.failure) << c.operation;
        EXPECT_EQ(GetLastError(), 10093u) << c.operation;
    }
    // The message is evaluated only when the expectation fails, and then there is at least one
    // call, so front() is not reached on an empty list.
    EXPECT_TRUE(hooks.calls().empty()) << rshtest::ToString(hooks.calls().front());

    // Neither the byte order nor the set test needs the socket library.
    const u_short port = rsh::SocketHtons(513);
    // 513 is 0x0201, so network order puts 2 first and 1 second. An unswapped value on a
    // little-endian machine would give 1 and then 2.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&port)[0], 2);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&port)[1], 1);
    fd_set one{};
    rsh::SocketSetOnly(one, s);
    EXPECT_EQ(rsh::SocketIsSet(s, &one), 1);

    // The resolver reports even this failure to its hook.
    ADDRINFOA* list = nullptr;
    // Unlike the socket operations, the resolver returns the error code itself, and the same code
    // is the first argument its hook receives.
    EXPECT_EQ(rsh::ResolveHostName("localhost", nullptr, &list), 10093);
    ASSERT_EQ(hooks.calls().size(), 1u);
    EXPECT_EQ(hooks.calls()[0].hook, "resolve");
    EXPECT_EQ(hooks.calls()[0].args[0], 10093);

    // Numeric text needs no socket library at all.
    char output[256];
    // In the two-part form the last number fills the remaining three bytes, so 127.1 becomes
    // 127.0.0.1.
    EXPECT_STREQ(rsh::NormalizeHostName("127.1", output), "127.0.0.1");
}

// ---- with the library started ----------------------------------------------

class SocketOps : public testing::Test {
protected:
    // Runs once before the first test of the suite, so every SocketOps test can count on a bound
    // socket table.
    static void SetUpTestSuite() { rshtest::InitializeLibraryOnce(); }
};

int ReadIntOption(SOCKET s, int level, int option) {
    // The value starts at -1 so that a failed query does not look like an answer of 0 or 1. The
    // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
    int value = -1;
    int length = sizeof(value);
    EXPECT_EQ(getsockopt(s, level, option, reinterpret_cast<char*>(&value), &length), 0);
    return value;
}

TEST_F(SocketOps, CreatedSocketsCarryTheBufferSizes) {
    for (int family : {AF_INET, AF_INET6}) {
        OwnedSocket s(rsh::SocketCreate(family));
        ASSERT_NE(s.get(), INVALID_SOCKET) << family;
        // The sizes are read back with getsockopt directly, so the check does not depend on the
        // library's own option wrapper. 131072 is 128 KiB and 262144 is 256 KiB.
        const int sendBuffer = ReadIntOption(s.get(), SOL_SOCKET, SO_SNDBUF);
        const int receiveBuffer = ReadIntOption(s.get(), SOL_SOCKET, SO_RCVBUF);
        RecordProperty("sndbuf_family_" + std::to_string(family), sendBuffer);
        RecordProperty("rcvbuf_family_" + std::to_string(family), receiveBuffer);
        EXPECT_EQ(sendBuffer, 131072) << family;
        EXPECT_EQ(receiveBuffer, 262144) << family;
        EXPECT_EQ(ReadIntOption(s.get(), SOL_SOCKET, SO_TYPE), SOCK_STREAM);
    }
}

// Option calls made right after socket(), recorded on their way to ws2_32.
struct OptionCall {
    int level;
    int option;
    int value;
    int length;
    // Compares all four members, so comparing two vectors checks the number, the order and the
    // content of the option calls.
    bool operator==(const OptionCall&) const = default;
};
// The recorder is installed as a plain function pointer and cannot carry state, so its log and the
// entry it forwards to are globals that each test must set before use.
std::vector<OptionCall> g_optionCalls;
decltype(&::setsockopt) g_realSetSockOpt;

int WSAAPI RecordingSetSockOpt(SOCKET s, int level, int option, const char* value, int length) {
    int v = 0;
    // Copies four bytes whatever length says, so the recorder suits only options of at least int
    // size. The length is logged separately and compared with the expected 4.
    std::memcpy(&v, value, sizeof(v));
    g_optionCalls.push_back({level, option, v, length});
    // Forwarding to the real entry lets the option take effect, so creation proceeds as it would
    // without the recorder.
    return g_realSetSockOpt(s, level, option, value, length);
}

TEST_F(SocketOps, CreationOptionsInOrder) {
    const struct {
        int family;
        std::vector<OptionCall> expected;
    } cases[] = {
        {AF_INET, {{SOL_SOCKET, SO_SNDBUF, 131072, 4}, {SOL_SOCKET, SO_RCVBUF, 262144, 4}}},
        {AF_INET6,
         {{IPPROTO_IPV6, 23, 10, 4}, {SOL_SOCKET, SO_SNDBUF, 131072, 4}, {SOL_SOCKET, SO_RCVBUF, 262144, 4}}},
    };
    for (const auto& c : cases) {
        SocketStandIns swap;
        // The forwarding target comes from the saved table. Reading it from g_socketApi after the
        // next line would make the recorder call itself.
        g_realSetSockOpt = swap.saved().setsockopt;
        rsh::g_socketApi.setsockopt = RecordingSetSockOpt;
        // The log is shared by the cases; without this the IPv6 case would also see the two calls
        // of the IPv4 case.
        g_optionCalls.clear();
        OwnedSocket s(rsh::SocketCreate(c.family));
        ASSERT_NE(s.get(), INVALID_SOCKET);
        EXPECT_EQ(g_optionCalls, c.expected) << c.family;
    }
}

TEST_F(SocketOps, FailedSocketIsReturnedWithoutOptions) {
    SocketStandIns swap;
    g_realSetSockOpt = swap.saved().setsockopt;
    rsh::g_socketApi.setsockopt = RecordingSetSockOpt;
    g_optionCalls.clear();
    WSASetLastError(0);
    // No address family has the number 12345, so socket() itself fails. The wrapper must then hand
    // back INVALID_SOCKET without calling setsockopt on it, which could also replace the error the
    // caller wants to read.
    EXPECT_EQ(rsh::SocketCreate(12345), INVALID_SOCKET);
    // The exact code may depend on the platform, so the test only asks that some error is left and
    // records which one.
    EXPECT_NE(WSAGetLastError(), 0);
    RecordProperty("socket_bad_family_error", WSAGetLastError());
    EXPECT_TRUE(g_optionCalls.empty());
}

TEST_F(SocketOps, SendAndReceiveOverLoopback) {
    rshtest::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    OwnedSocket client(rsh::SocketCreate(AF_INET));
    OwnedSocket peer;
    const sockaddr_in remote = listener.address();
    // The connection completes against the listener's backlog, so connect can return before Accept
    // is called and one thread can play both sides.
    ASSERT_EQ(rsh::SocketConnect(client.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)), 0);
    peer.reset(listener.Accept());
    ASSERT_NE(peer.get(), INVALID_SOCKET);

    // One end of each transfer uses the library and the other calls ws2_32 directly, so an error
    // in a wrapper cannot be hidden by a matching error at the far end.
    EXPECT_EQ(rsh::SocketSend(client.get(), "hello", 5), 5);
    // The bounded wait makes a lost message fail the test after five seconds instead of leaving
    // recv blocked.
    ASSERT_EQ(rshtest::WaitReadable(peer.get(), 5000), 1);
    char buffer[16] = {};
    EXPECT_EQ(recv(peer.get(), buffer, sizeof(buffer), 0), 5);
    EXPECT_STREQ(buffer, "hello");

    ASSERT_EQ(send(peer.get(), "back", 4, 0), 4);
    ASSERT_EQ(rshtest::WaitReadable(client.get(), 5000), 1);
    u_long pending = 0;
    // FIONREAD reports the waiting bytes without taking them, so the receive below still gets all
    // 4.
    EXPECT_EQ(rsh::SocketIoctl(client.get(), FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 4u);
    // Without clearing, the four bytes of "back" would land on "hello" and the string would read
    // "backo".
    std::memset(buffer, 0, sizeof(buffer));
    EXPECT_EQ(rsh::SocketReceive(client.get(), buffer, sizeof(buffer)), 4);
    EXPECT_STREQ(buffer, "back");

    fd_set readable{};
    rsh::SocketSetOnly(readable, client.get());
    // 50000 microseconds are 50 ms. A select that runs out of time returns 0, which shows that the
    // receive took everything.
    timeval shortWait{0, 50000};
    EXPECT_EQ(rsh::SocketSelect(&readable, nullptr, nullptr, &shortWait), 0) << "nothing more to read";
}

// closesocket that looks at the peer first: by then our FIN must be there.
SOCKET g_peerOfClose = INVALID_SOCKET;
// -2 is a value recv does not return, so it still tells "nothing was received" apart from end of
// stream (0) and failure (-1).
int g_peerReceiveBeforeClose = -2;
decltype(&::closesocket) g_realCloseSocket;

int WSAAPI CheckingCloseSocket(SOCKET s) {
    // A FIN makes the peer readable and its recv returns 0. If none arrives within two seconds the
    // marker stays at -2 and the test fails, but the socket is closed all the same.
    if (rshtest::WaitReadable(g_peerOfClose, 2000) == 1) {
        char byte;
        g_peerReceiveBeforeClose = recv(g_peerOfClose, &byte, 1, 0);
    }
    return g_realCloseSocket(s);
}

TEST_F(SocketOps, OrderlyShutdownBeforeClose) {
    rshtest::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    // Held as a bare SOCKET because SocketClose below ends its life; an owning wrapper would close
    // it a second time.
    const SOCKET client = rsh::SocketCreate(AF_INET);
    ASSERT_NE(client, INVALID_SOCKET);
    OwnedSocket peer;
    ASSERT_TRUE(rshtest::ConnectClient(listener, client, peer));

    SocketStandIns swap;
    g_realCloseSocket = swap.saved().closesocket;
    rsh::g_socketApi.closesocket = CheckingCloseSocket;
    g_peerOfClose = peer.get();
    g_peerReceiveBeforeClose = -2;
    EXPECT_EQ(rsh::SocketClose(client), 0);
    EXPECT_EQ(g_peerReceiveBeforeClose, 0) << "the peer saw the end of the stream before closesocket";
}

int g_shutdownCalls = 0;
// Counts the attempt and fails without shutting anything down. Since SocketClose must still return
// 0 below, this also checks that a failed shutdown does not change the result.
int WSAAPI CountingShutdown(SOCKET, int) {
    ++g_shutdownCalls;
    return SOCKET_ERROR;
}

TEST_F(SocketOps, RealListenerIsClosedWithoutShutdown) {
    // Wine answers the SO_ACCEPTCONN query with 1 for a listener, so no
    // shutdown (which would fail with WSAENOTCONN) is attempted.
    rshtest::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    EXPECT_EQ(ReadIntOption(listener.socket(), SOL_SOCKET, SO_ACCEPTCONN), 1);
    OwnedSocket unconnected(rsh::SocketCreate(AF_INET));
    EXPECT_EQ(ReadIntOption(unconnected.get(), SOL_SOCKET, SO_ACCEPTCONN), 0);

    SocketStandIns swap;
    rsh::g_socketApi.shutdown = CountingShutdown;
    g_shutdownCalls = 0;
    // release() gives up ownership, so the listener does not close the same handle again when it
    // is destroyed.
    EXPECT_EQ(rsh::SocketClose(listener.release()), 0);
    EXPECT_EQ(g_shutdownCalls, 0);
    EXPECT_EQ(rsh::SocketClose(unconnected.release()), 0);
    EXPECT_EQ(g_shutdownCalls, 1) << "a socket that is not listening gets its shutdown";
}

// Scripted entries for the close sequence.
struct CloseScript {
    // The first three fields are what the scripted entries answer: the return value of getsockopt,
    // the SO_ACCEPTCONN value it writes, and the return value of closesocket.
    int queryResult = 0;
    int listening = 0;
    int closeResult = 0;
    // One line for each scripted call, in the order made.
    std::vector<std::string> calls;
};
CloseScript g_close;

int WSAAPI ScriptedGetSockOpt(SOCKET, int level, int option, char* value, int* length) {
    // The log includes the value the caller passed in, so a query whose variable was not set to 0
    // beforehand shows up as a different start.
    g_close.calls.push_back("getsockopt(" + std::to_string(level) + "," + std::to_string(option) + "," +
                            std::to_string(*length) + ",start=" + std::to_string(*reinterpret_cast<int*>(value)) +
                            ")");
    // The value is written even when the query is scripted to fail. In that case it is 0, which
    // reads as "not listening", so only a check of the return value keeps shutdown from being
    // called.
    std::memcpy(value, &g_close.listening, sizeof(int));
    return g_close.queryResult;
}
int WSAAPI ScriptedShutdown(SOCKET, int how) {
    g_close.calls.push_back("shutdown(" + std::to_string(how) + ")");
    return SOCKET_ERROR;  // ignored either way
}
int WSAAPI ScriptedCloseSocket(SOCKET) {
    g_close.calls.push_back("closesocket");
    return g_close.closeResult;
}

TEST_F(SocketOps, CloseSequenceTable) {
    // 65535 is SOL_SOCKET, 2 is SO_ACCEPTCONN and 4 is the size of the int that receives the
    // answer.
    const std::string query = "getsockopt(65535,2,4,start=0)";
    // Shutdown, with 1 for SD_SEND, is expected only if the query ran, succeeded and said 0, and
    // the entry is bound. closesocket comes last in every row, and its result is the one returned.
    const struct {
        const char* what;
        bool getsockopt;
        bool shutdown;
        int queryResult;
        int listening;
        int closeResult;
        std::vector<std::string> expected;
    } cases[] = {
        {"connected", true, true, 0, 0, 0, {query, "shutdown(1)", "closesocket"}},
        {"listening", true, true, 0, 1, 0, {query, "closesocket"}},
        {"query fails", true, true, SOCKET_ERROR, 0, 0, {query, "closesocket"}},
        {"no getsockopt", false, true, 0, 0, 0, {"closesocket"}},
        {"no shutdown", true, false, 0, 0, 0, {query, "closesocket"}},
        {"closesocket fails", true, true, 0, 0, SOCKET_ERROR, {query, "shutdown(1)", "closesocket"}},
    };
    for (const auto& c : cases) {
        SocketStandIns swap;
        rsh::g_socketApi.getsockopt = c.getsockopt ? ScriptedGetSockOpt : nullptr;
        rsh::g_socketApi.shutdown = c.shutdown ? ScriptedShutdown : nullptr;
        rsh::g_socketApi.closesocket = ScriptedCloseSocket;
        g_close = CloseScript{c.queryResult, c.listening, c.closeResult, {}};
        RecordingHooks hooks;
        // Not a real socket: the entries that the close sequence uses are all scripted, and the
        // number only has to reappear in the hook's arguments.
        const SOCKET s = static_cast<SOCKET>(0x4321);
        EXPECT_EQ(rsh::SocketClose(s), c.closeResult) << c.what;
        EXPECT_EQ(g_close.calls, c.expected) << c.what;
        // Only closesocket reaches a hook; the query and shutdown do not.
        const std::vector<rshtest::HookCall> expectedHooks = {{"closesocket", {c.closeResult, 0x4321}}};
        EXPECT_EQ(hooks.calls(), expectedHooks) << c.what;
    }
    SocketStandIns swap;
    rsh::g_socketApi.closesocket = nullptr;
    // The query entry stays bound to show that a missing closesocket is noticed first, before
    // anything is done to the socket.
    rsh::g_socketApi.getsockopt = ScriptedGetSockOpt;
    g_close = CloseScript{};
    SetLastError(0);
    EXPECT_EQ(rsh::SocketClose(static_cast<SOCKET>(1)), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), 10093u);
    EXPECT_TRUE(g_close.calls.empty());
}

TEST_F(SocketOps, SocketIsSetTable) {
    const SOCKET a = static_cast<SOCKET>(11), b = static_cast<SOCKET>(22), c = static_cast<SOCKET>(33);
    struct Case {
        const char* what;
        std::vector<SOCKET> entries;
        // Kept apart from entries so that a row can leave a socket in the array but outside the
        // count, as in "beyond the count", where b is stored at index 1 but only index 0 counts.
        u_int count;  // fd_count as stored (may disagree with entries)
        SOCKET probe;
        int expected;
    };
    const Case cases[] = {
        {"only entry", {a}, 1, a, 1},
        {"absent", {a, b}, 2, c, 0},
        {"last entry", {a, b, c}, 3, c, 1},
        {"first entry", {a, b, c}, 3, a, 1},
        {"duplicates", {b, b}, 2, b, 1},
        {"count 0", {a}, 0, a, 0},
        {"beyond the count", {a, b}, 1, b, 0},
        {"INVALID_SOCKET entry", {INVALID_SOCKET}, 1, INVALID_SOCKET, 1},
        {"count above 64 is capped", std::vector<SOCKET>(64, a), 1000, a, 1},
    };
    for (const Case& k : cases) {
        fd_set set{};
        for (size_t i = 0; i < k.entries.size(); ++i) {
            // The array holds 64 sockets by default, so no row may list more than that.
            set.fd_array[i] = k.entries[i];
        }
        set.fd_count = k.count;
        EXPECT_EQ(rsh::SocketIsSet(k.probe, &set), k.expected) << k.what;
    }
    EXPECT_EQ(rsh::SocketIsSet(a, nullptr), 0) << "null set";
}

TEST_F(SocketOps, ByteOrderBoundAndOwn) {
    for (bool bound : {true, false}) {
        SocketStandIns swap;
        if (!bound) {
            // With the entries null the conversion has to work without ws2_32 and give the same
            // bytes as the bound functions.
            rsh::g_socketApi.htons = nullptr;
            rsh::g_socketApi.htonl = nullptr;
        }
        const u_short port = rsh::SocketHtons(513);
        const u_long address = rsh::SocketHtonl(0x7F000001u);
        unsigned char portBytes[2];
        unsigned char addressBytes[4];
        std::memcpy(portBytes, &port, 2);
        std::memcpy(addressBytes, &address, 4);
        EXPECT_EQ(portBytes[0], 2) << bound;
        EXPECT_EQ(portBytes[1], 1) << bound;
        EXPECT_EQ(addressBytes[0], 127) << bound;
        EXPECT_EQ(addressBytes[1], 0) << bound;
        EXPECT_EQ(addressBytes[2], 0) << bound;
        EXPECT_EQ(addressBytes[3], 1) << bound;
        EXPECT_EQ(rsh::SocketHtonl(0x01020304u), htonl(0x01020304u)) << bound;
        EXPECT_EQ(rsh::SocketHtons(0xABCD), htons(0xABCD)) << bound;
    }
}

}  // namespace

// Every traced socket call reaches its hook once, right after the call, with
// the call's result and arguments in the documented order; untraced calls
// reach none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/address_resolution.h"
#include "net/socket_ops.h"
#include "net_test_support.h"

namespace {

using rshtest::Arg;
using rshtest::HookCall;
using rshtest::OwnedSocket;
using rshtest::RecordingHooks;

// GoogleTest builds a new fixture object for each test, so hooks_ and its log are not shared
// between tests, while the library is initialized once for the suite.
class TraceHooks : public testing::Test {
protected:
    static void SetUpTestSuite() { rshtest::InitializeLibraryOnce(); }

    // Compares the whole log and then empties it, even after a mismatch, so each check covers just
    // the calls made since the last one and one wrong call does not spoil the later checks. An
    // empty expected list states that nothing was traced.
    void ExpectCalls(const std::vector<HookCall>& expected, const char* what) {
        EXPECT_EQ(hooks_.calls(), expected) << what << "\n  got: " << Describe(hooks_.calls());
        hooks_.clear();
    }
    static std::string Describe(const std::vector<HookCall>& calls) {
        std::string text;
        for (const HookCall& call : calls) {
            text += rshtest::ToString(call) + " ";
        }
        return text;
    }

    RecordingHooks hooks_;
};

TEST_F(TraceHooks, ConnectionLifeReachesEachHook) {
    rshtest::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    // Drops anything recorded while the listener was set up.
    hooks_.clear();

    // A bare SOCKET, since the test closes it through SocketClose at the end to see that hook as
    // well.
    const SOCKET s = rsh::SocketCreate(AF_INET);
    ASSERT_NE(s, INVALID_SOCKET);
    // The buffer-size options of creation are not traced.
    ExpectCalls({{"socket", {Arg(s), AF_INET, SOCK_STREAM, IPPROTO_TCP}}}, "SocketCreate");

    const int one = 1;
    int r = rsh::SocketSetOption(s, SOL_SOCKET, SO_REUSEADDR, &one);
    // The result comes first, then the arguments as ws2_32 takes them. 0xFFFF is SOL_SOCKET, and
    // the length 4 is added by the wrapper, whose caller passes none. Pointers are expected as the
    // caller's own addresses, here that of one.
    ExpectCalls({{"setsockopt", {r, Arg(s), 0xFFFF, SO_REUSEADDR, Arg(&one), 4}}}, "SocketSetOption");

    sockaddr_in local{};
    // The port stays 0, so the system picks a free one and the bind cannot clash with another
    // program.
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r = rsh::SocketBind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    EXPECT_EQ(r, 0);
    ExpectCalls({{"bind", {r, Arg(s), Arg(&local), 16}}}, "SocketBind");

    // In non-blocking mode connect usually returns SOCKET_ERROR while the connection is still
    // under way. That is why its result is not checked for 0 below, only compared with what the
    // hook received.
    u_long nonBlocking = 1;
    r = rsh::SocketIoctl(s, static_cast<long>(FIONBIO), &nonBlocking);
    EXPECT_EQ(r, 0);
    ExpectCalls({{"ioctlsocket", {r, Arg(s), Arg(static_cast<long>(FIONBIO)), Arg(&nonBlocking)}}}, "SocketIoctl");

    const sockaddr_in remote = listener.address();
    r = rsh::SocketConnect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote));
    ExpectCalls({{"connect", {r, Arg(s), Arg(&remote), 16}}}, "SocketConnect");

    // Waiting for the connection: a select that succeeds is not traced.
    fd_set writable{};
    rsh::SocketSetOnly(writable, s);
    timeval wait{5, 0};
    // The socket becomes writable once the connection stands; 1 is the number of ready sockets.
    EXPECT_EQ(rsh::SocketSelect(nullptr, &writable, nullptr, &wait), 1);
    EXPECT_EQ(rsh::SocketIsSet(s, &writable), 1);
    ExpectCalls({}, "SocketSelect success");

    // Starts at -1 so that the 0 read back must have been written by the query. SO_ERROR (0x1007)
    // being 0 means the connection attempt succeeded.
    int error = -1;
    int length = sizeof(error);
    r = rsh::SocketGetOption(s, SOL_SOCKET, SO_ERROR, &error, &length);
    EXPECT_EQ(error, 0);
    ExpectCalls({{"getsockopt", {r, Arg(s), 0xFFFF, 0x1007, Arg(&error), Arg(&length)}}}, "SocketGetOption");

    // Back to blocking mode for the transfers. This ioctl is traced too, so its record is dropped
    // to keep it out of the check after the send.
    nonBlocking = 0;
    rsh::SocketIoctl(s, static_cast<long>(FIONBIO), &nonBlocking);
    hooks_.clear();

    OwnedSocket peer(listener.Accept());
    ASSERT_NE(peer.get(), INVALID_SOCKET);

    const char data[] = "ping";
    r = rsh::SocketSend(s, data, 4);
    EXPECT_EQ(r, 4);
    ExpectCalls({{"send", {4, Arg(s), Arg(data), 4, 0}}}, "SocketSend");

    // Sent with ws2_32 directly, so it leaves no record of its own.
    ASSERT_EQ(send(peer.get(), "pong", 4, 0), 4);
    fd_set readable{};
    rsh::SocketSetOnly(readable, s);
    timeval timeout{5, 0};
    // Waiting for the data first means the peek finds it there; the set is passed by the caller
    // and select rewrites it in place.
    ASSERT_EQ(rsh::SocketSelect(&readable, nullptr, nullptr, &timeout), 1);
    char buffer[32];
    // A peek is the recv hook with MSG_PEEK; it leaves the bytes in the socket.
    r = rsh::SocketPeek(s, buffer, sizeof(buffer));
    EXPECT_EQ(r, 4);
    ExpectCalls({{"recv", {4, Arg(s), Arg(buffer), 32, MSG_PEEK}}}, "SocketPeek");
    r = rsh::SocketReceive(s, buffer, sizeof(buffer));
    EXPECT_EQ(r, 4);
    ExpectCalls({{"recv", {4, Arg(s), Arg(buffer), 32, 0}}}, "SocketReceive");

    // A select that times out is not traced either.
    rsh::SocketSetOnly(readable, s);
    // 10000 microseconds are 10 ms. The bytes were consumed by the receive above, so the select
    // has nothing to report and returns 0.
    timeval none{0, 10000};
    EXPECT_EQ(rsh::SocketSelect(&readable, nullptr, nullptr, &none), 0);
    ExpectCalls({}, "SocketSelect timeout");

    // The SO_ACCEPTCONN query and the shutdown are not traced.
    r = rsh::SocketClose(s);
    EXPECT_EQ(r, 0);
    ExpectCalls({{"closesocket", {0, Arg(s)}}}, "SocketClose");
}

TEST_F(TraceHooks, FailuresAreTracedToo) {
    // socket() refusing the family still reaches its hook, with INVALID_SOCKET.
    EXPECT_EQ(rsh::SocketCreate(12345), INVALID_SOCKET);
    ExpectCalls({{"socket", {Arg(INVALID_SOCKET), 12345, SOCK_STREAM, IPPROTO_TCP}}}, "SocketCreate failure");

    // Opening and closing a socket gives a handle value that is no longer open, so each call below
    // fails inside ws2_32. It is made with socket() directly to keep the creation out of the log.
    OwnedSocket closed(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const SOCKET gone = closed.get();
    closed.reset();

    char buffer[4] = {};
    EXPECT_EQ(rsh::SocketSend(gone, buffer, 4), SOCKET_ERROR);
    ExpectCalls({{"send", {-1, Arg(gone), Arg(buffer), 4, 0}}}, "SocketSend failure");
    EXPECT_EQ(rsh::SocketReceive(gone, buffer, 4), SOCKET_ERROR);
    ExpectCalls({{"recv", {-1, Arg(gone), Arg(buffer), 4, 0}}}, "SocketReceive failure");
    EXPECT_EQ(rsh::SocketPeek(gone, buffer, 4), SOCKET_ERROR);
    ExpectCalls({{"recv", {-1, Arg(gone), Arg(buffer), 4, MSG_PEEK}}}, "SocketPeek failure");

    // A failing select is traced exactly once, with -1 and 64.
    fd_set readable{};
    rsh::SocketSetOnly(readable, gone);
    timeval timeout{0, 0};
    EXPECT_EQ(rsh::SocketSelect(&readable, nullptr, nullptr, &timeout), SOCKET_ERROR);
    // After the result and the 64 come the three sets and the timeout; the two sets that were not
    // given appear as 0.
    ExpectCalls({{"select", {-1, 64, Arg(&readable), 0, 0, Arg(&timeout)}}}, "SocketSelect failure");

    const int r = rsh::SocketClose(gone);
    EXPECT_EQ(r, SOCKET_ERROR);
    ExpectCalls({{"closesocket", {-1, Arg(gone)}}}, "SocketClose failure");
}

TEST_F(TraceHooks, AsyncSelectReachesItsHook) {
    // WSAAsyncSelect needs a window to notify. A message-only window serves for that without
    // showing anything on the screen.
    HWND window = CreateWindowExA(0, "STATIC", "net test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    OwnedSocket s(rsh::SocketCreate(AF_INET));
    hooks_.clear();
    const long mask = FD_READ | FD_CLOSE;
    int r = rsh::SocketAsyncSelect(s.get(), window, 9215, mask);
    EXPECT_EQ(r, 0);
    ExpectCalls({{"WSAAsyncSelect", {r, Arg(s.get()), Arg(window), 9215, mask}}}, "SocketAsyncSelect");
    // An event mask of 0 turns the notifications off again, and this call is traced like the one
    // that turned them on.
    r = rsh::SocketAsyncSelect(s.get(), window, 0, 0);
    ExpectCalls({{"WSAAsyncSelect", {r, Arg(s.get()), Arg(window), 0, 0}}}, "SocketAsyncSelect off");
    DestroyWindow(window);
}

TEST_F(TraceHooks, ResolverHookOncePerResolution) {
    // Kept in a variable so that the call and the expected record use the same pointer; two equal
    // literals need not share an address.
    const char* localhost = "localhost";
    ADDRINFOA request{};
    ADDRINFOA* list = nullptr;
    int r = rsh::ResolveHostName(localhost, &request, &list);
    EXPECT_EQ(r, 0);
    ExpectCalls({{"resolve", {0, Arg(localhost), 0, Arg(&request), Arg(&list)}}}, "found");
    rsh::FreeHostAddresses(list);  // freeaddrinfo is not traced
    ExpectCalls({}, "FreeHostAddresses");

    // IPv4 then IPv6 inside one resolution: still one hook call.
    const char* name = "no-such-host.invalid";
    // The list was freed above, so the stale pointer is cleared before the variable is used again.
    list = nullptr;
    r = rsh::ResolveHostName(name, &request, &list);
    // The .invalid domain is reserved and does not resolve; 11001 is WSAHOST_NOT_FOUND.
    EXPECT_EQ(r, 11001);
    ExpectCalls({{"resolve", {11001, Arg(name), 0, Arg(&request), Arg(&list)}}}, "not found");

    // Null hints pass through as null.
    r = rsh::ResolveHostName(localhost, nullptr, &list);
    ExpectCalls({{"resolve", {r, Arg(localhost), 0, 0, Arg(&list)}}}, "no hints");
    rsh::FreeHostAddresses(list);

    // ResolveHostAddress: one resolution per request family.
    INTERNET_ADDRESS address{};
    // The IPv6 request finds nothing (11001), a second request succeeds, and the family actually
    // found, AF_INET, is returned. That makes two resolver records, checked in this order below.
    EXPECT_EQ(rsh::ResolveHostAddress("localhost", AF_INET6, &address), AF_INET);
    ASSERT_EQ(hooks_.calls().size(), 2u);
    EXPECT_EQ(hooks_.calls()[0].args[0], 11001);
    EXPECT_EQ(hooks_.calls()[1].args[0], 0);
}

}  // namespace

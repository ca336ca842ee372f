// Connection paths that a real loopback stack does not take on its own: the
// connect wait failing without an error, the reserved-port search running out
// or failing, socket creation refused (with stand-ins for chosen socket
// library entries), and connections over IPv6.
#include <gtest/gtest.h>

#include "session_access.h"
#include "client_helpers.h"
#include "dead_ends.h"
#include "library_environment.h"
#include "loopback_address.h"
#include "net/socket_startup.h"
#include "net_test_support.h"
#include "protocol/reserved_port.h"
#include "scripted_server.h"
#include "session/session_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// The socket library as bound before a test replaced entries; the stand-ins
// pass on whatever they do not change.
rsh::SocketApi g_real;

class StandIn : public ::testing::Test {
protected:
    void SetUp() override { g_real = swap_.saved(); }
    rshtest::SocketStandIns swap_;
};

u_short PortOf(const sockaddr* address) { return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port); }

// ---------------------------------------------------------------- connect wait

struct ConnectWaitCase {
    const char* name;
    int result;        // what the connect wait's select returns
    int error;         // and the socket error it leaves when it fails
    bool exception;    // the socket is reported in the exception set
    DWORD expected;    // the connect's error
};

std::ostream& operator<<(std::ostream& os, const ConnectWaitCase& c) { return os << c.name; }

const ConnectWaitCase* g_wait = nullptr;

// The connect is real, but always reported as still in progress, so that the
// library waits for it.
int WSAAPI PendingConnect(SOCKET s, const sockaddr* address, int length) {
    const int result = g_real.connect(s, address, length);
    if (result == 0) {
        g_real.WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return result;
}

// The connect wait (write and exception sets) answers as the case says; every
// other wait is real.
int WSAAPI ScriptedConnectWait(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const PTIMEVAL limit) {
    if (writeSet == nullptr || exceptSet == nullptr) {
        return g_real.select(count, readSet, writeSet, exceptSet, limit);
    }
    writeSet->fd_count = 0;
    if (!g_wait->exception) {
        exceptSet->fd_count = 0;
    }
    g_real.WSASetLastError(g_wait->error);
    return g_wait->result;
}

const ConnectWaitCase kConnectWaitCases[] = {
    // The socket library may fail the wait without naming an error; the
    // thread's last error is then 0 (after a successful initialization), and
    // must not be taken for "connected".
    {"FailedWaitWithoutErrorIsRefused", SOCKET_ERROR, 0, false, vmErrorConnectionRefused},
    {"FailedWaitReportsItsError", SOCKET_ERROR, WSAENETDOWN, false, WSAENETDOWN},
    {"ExceptionWithoutPendingErrorIsRefused", 1, 0, true, vmErrorConnectionRefused},
    {"WaitThatRunsOutTimesOut", 0, 0, false, vmErrorOperationTimeout},
};

class ConnectWait : public StandIn, public ::testing::WithParamInterface<ConnectWaitCase> {};

TEST_P(ConnectWait, FailsTheConnectionAndSendsNothing) {
    const ConnectWaitCase& c = GetParam();
    g_wait = &c;
    ScriptedServer server(Accepting().send("ok").hold(), ServerOptions().acceptWithin(3000));
    ASSERT_TRUE(server.listening());
    rsh::g_socketApi.connect = PendingConnect;
    rsh::g_socketApi.select = ScriptedConnectWait;
    RshSetLastError(0);
    Client client(Rexec(server, 5));
    EXPECT_FALSE(client.valid()) << "taken as connected";
    EXPECT_TRUE(LastErrorIs(c.expected));
    EXPECT_FALSE(server.waitRequest(0, 300)) << "the request went out";
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ConnectWait, ::testing::ValuesIn(kConnectWaitCases), CaseName());

// ---------------------------------------------------------------- reserved ports

struct PortSearchCase {
    const char* name;
    u_short start;                   // where the process's port cursor stands
    int (*bindError)(u_short port);  // 0: the bind succeeds (without binding anything)
    bool connectCollides;            // every connect fails with "address in use"
    DWORD expected;
    std::vector<u_short> ports;      // every port bound, in order
    int sockets;                     // sockets created (each one closed again)
};

std::ostream& operator<<(std::ostream& os, const PortSearchCase& c) { return os << c.name; }

std::vector<u_short> PortsDownTo(u_short last) {
    std::vector<u_short> ports;
    for (u_short p = 1023; p >= last; --p) ports.push_back(p);
    return ports;
}

// One whole cycle from `start`: down to 513, then from 1023 down to start + 1.
std::vector<u_short> CycleFrom(u_short start) {
    std::vector<u_short> ports;
    for (u_short p = start; p >= 513; --p) ports.push_back(p);
    for (u_short p = 1023; p > start; --p) ports.push_back(p);
    return ports;
}

struct PortSearchLog {
    const PortSearchCase* current = nullptr;
    std::vector<u_short> ports;
    std::vector<int> lengths;
    int sockets = 0;
    int closes = 0;
    int connects = 0;
} g_search;

SOCKET WSAAPI CountedSocket(int family, int type, int protocol) {
    const SOCKET s = g_real.socket(family, type, protocol);
    if (s != INVALID_SOCKET) ++g_search.sockets;
    return s;
}

int WSAAPI CountedClose(SOCKET s) {
    ++g_search.closes;
    return g_real.closesocket(s);
}

int WSAAPI ScriptedBind(SOCKET, const sockaddr* address, int length) {
    const u_short port = PortOf(address);
    g_search.ports.push_back(port);
    g_search.lengths.push_back(length);
    const int error = g_search.current->bindError(port);
    if (error == 0) return 0;
    g_real.WSASetLastError(error);
    return SOCKET_ERROR;
}

int WSAAPI CollidingConnect(SOCKET s, const sockaddr* address, int length) {
    ++g_search.connects;
    if (!g_search.current->connectCollides) return g_real.connect(s, address, length);
    g_real.WSASetLastError(WSAEADDRINUSE);
    return SOCKET_ERROR;
}

const PortSearchCase kPortSearchCases[] = {
    // Every candidate busy: the search ends with the error of port 513's bind
    // and never tries 512.
    {"AllPortsBusyReportsTheLastBindError", 1023,
     [](u_short port) { return port == 513 ? WSAEADDRNOTAVAIL : WSAEADDRINUSE; }, false, WSAEADDRNOTAVAIL,
     PortsDownTo(513), 1},
    // A port another socket holds may be refused as "access denied" (Wine
    // with address reuse; Windows for an exclusive holder): it is busy, and
    // the next port is tried. The connect itself is real and refused.
    {"AccessDeniedIsABusyPort", 1023,
     [](u_short port) { return port == 1023 ? WSAEACCES : port == 1022 ? WSAEADDRINUSE : 0; }, false,
     WSAECONNREFUSED, PortsDownTo(1021), 1},
    // Only a search where every port was refused means no right to bind one.
    {"EveryPortRefusedIsAccessDenied", 1023, [](u_short) { return WSAEACCES; }, false, WSAEACCES,
     PortsDownTo(513), 1},
    // Any other bind error ends the search at once.
    {"OtherBindErrorEndsTheSearch", 1023, [](u_short port) { return port == 1020 ? WSAEINVAL : WSAEADDRINUSE; },
     false, WSAEINVAL, PortsDownTo(1020), 1},
    // A connect that collides moves on to the next port, with a new socket,
    // and gives up after one cycle.
    {"CollisionRetryStopsAfterOneCycle", 1023, [](u_short) { return 0; }, true, WSAEADDRINUSE, PortsDownTo(513),
     511},
    // A search that starts lower wraps from 513 to 1023 once, trying each
    // port once.
    {"SearchWrapsOnceAndTriesEachPortOnce", 600, [](u_short) { return WSAEADDRINUSE; }, false, WSAEADDRINUSE,
     CycleFrom(600), 1},
    {"CollisionsWrapOnceToo", 514, [](u_short) { return 0; }, true, WSAEADDRINUSE, CycleFrom(514), 511},
};

class ReservedPortSearch : public StandIn, public ::testing::WithParamInterface<PortSearchCase> {};

TEST_P(ReservedPortSearch, EndsWithItsError) {
    const PortSearchCase& c = GetParam();
    g_search = PortSearchLog{};
    g_search.current = &c;
    rsh::SetNextReservedPort(c.start);
    rsh::g_socketApi.socket = CountedSocket;
    rsh::g_socketApi.closesocket = CountedClose;
    rsh::g_socketApi.bind = ScriptedBind;
    rsh::g_socketApi.connect = CollidingConnect;
    const std::string host = FreshLoopbackAddress();  // never reached
    Client client(RshExecuteA(host.c_str(), 0, 5, 0, "u", nullptr, "id"));
    EXPECT_FALSE(client.valid());
    EXPECT_TRUE(LastErrorIs(c.expected));
    EXPECT_EQ(g_search.ports, c.ports);
    EXPECT_EQ(std::count(g_search.ports.begin(), g_search.ports.end(), u_short{512}), 0);
    EXPECT_EQ(g_search.lengths, std::vector<int>(c.ports.size(), int{sizeof(sockaddr_in)}));
    EXPECT_EQ(g_search.sockets, c.sockets);
    EXPECT_EQ(g_search.closes, g_search.sockets) << "every socket is closed again";
    // A search that bound a port goes on to a real connect, refused here.
    const int connects = c.connectCollides ? c.sockets : c.expected == WSAECONNREFUSED ? 1 : 0;
    EXPECT_EQ(g_search.connects, connects);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReservedPortSearch, ::testing::ValuesIn(kPortSearchCases), CaseName());

// A connect to the unspecified address fails at once from every port, for a
// reason no other port can change: the search ends with the first failure
// instead of trying 511 ports.
int WSAAPI UnavailableConnect(SOCKET, const sockaddr*, int) {
    ++g_search.connects;
    g_real.WSASetLastError(WSAEADDRNOTAVAIL);
    return SOCKET_ERROR;
}

TEST_F(StandIn, ConnectToTheUnspecifiedAddressEndsTheSearchAtOnce) {
    g_search = PortSearchLog{};
    rsh::SetNextReservedPort(1023);
    rsh::g_socketApi.socket = CountedSocket;
    rsh::g_socketApi.closesocket = CountedClose;
    rsh::g_socketApi.connect = UnavailableConnect;
    Client client(RshExecuteA("0.0.0.0", 0, 5, 0, "u", nullptr, "id"));
    EXPECT_FALSE(client.valid());
    EXPECT_TRUE(LastErrorIs(WSAEADDRNOTAVAIL));
    EXPECT_EQ(g_search.connects, 1);
    EXPECT_EQ(g_search.sockets, 1);
    EXPECT_EQ(g_search.closes, 1);
}

// ---------------------------------------------------------------- socket creation

int g_refusal = 0;

SOCKET WSAAPI RefusedSocket(int, int, int) {
    g_real.WSASetLastError(g_refusal);
    return INVALID_SOCKET;
}

using SocketCreation = StandIn;

// The error reported is the refusal's own, not one left from an earlier call.
TEST_F(SocketCreation, RefusalIsReportedWithItsOwnCode) {
    rsh::g_socketApi.socket = RefusedSocket;
    const std::string host = FreshLoopbackAddress();
    for (int code : {WSAEMFILE, WSAENOBUFS, WSAEAFNOSUPPORT}) {
        g_refusal = code;
        RshSetLastError(vmErrorOperationTimeout);
        Client client(RshConnectA(host.c_str(), 512, 5, 0, "u", "pw", "id", nullptr));
        EXPECT_FALSE(client.valid());
        EXPECT_TRUE(LastErrorIs(static_cast<DWORD>(code))) << code;
    }
}

// ---------------------------------------------------------------- IPv6

// Records the bind the library makes (length and port) while it lives.
struct BindLog {
    std::vector<int> lengths;
    std::vector<u_short> ports;
} g_binds;

void WINAPI RecordBind(int, SOCKET, const sockaddr* address, int length) {
    g_binds.lengths.push_back(length);
    g_binds.ports.push_back(PortOf(address));
}

// These connections ask for IPv6 first. Numeric IPv6 text is looked up as
// IPv6 with or without the option (IPv6TextWithoutThePreference): asked as
// IPv4, Wine's getaddrinfo fails it with -9 (its host resolver's "address
// family" code, left untranslated) rather than WSAHOST_NOT_FOUND.
constexpr DWORD kIPv6First = RSH_OPTION_PREFER_IPV6;

TEST(IPv6, RexecToTheIPv6LoopbackAddress) {
    ScriptedServer server(Accepting().send("v6").close(), ServerOptions().alsoIPv6());
    ASSERT_TRUE(server.listening()) << server.listenError();
    Client client(RshExecuteA("::1", server.port(), 5, kIPv6First, "user", "password", "command"));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(ReadUntilEnd(client.get(), 5000).data, "v6");
    ConnectionRecord r = server.connection();
    EXPECT_EQ(r.clientAddress, "::1");
    EXPECT_EQ(r.request, "\0user\0password\0command\0"s);
    EXPECT_GT(r.clientPort, 1023) << "no reserved port for rexec";
}

// The reserved-port bind uses the remote address's family and length: 28
// bytes for IPv6.
TEST(IPv6, ReservedPortBindHas28Bytes) {
    ScriptedServer server(Script().readRequest(4).accept().hold(), ServerOptions().alsoIPv6());
    ASSERT_TRUE(server.listening()) << server.listenError();
    g_binds = BindLog{};
    const rsh::TraceApi savedHooks = rsh::g_traceApi;
    rsh::g_traceApi.bind = RecordBind;
    Client client(
        RshConnectA("::1", server.port(), 5, kIPv6First | RSH_OPTION_RESERVEDPORT, "u", "u", "id", nullptr));
    rsh::g_traceApi = savedHooks;
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_TRUE(server.waitRequest());
    ConnectionRecord r = server.connection();
    EXPECT_EQ(r.clientAddress, "::1");
    EXPECT_EQ(r.request, "\0u\0u\0id\0"s);
    EXPECT_GE(r.clientPort, 513);
    EXPECT_LE(r.clientPort, 1023);
    ASSERT_FALSE(g_binds.lengths.empty());
    EXPECT_EQ(g_binds.lengths.back(), int{sizeof(sockaddr_in6)});
    EXPECT_EQ(g_binds.ports.back(), r.clientPort);
}

// A host name that resolves to the IPv6 loopback address when IPv6 is asked
// for and to the server's IPv4 address otherwise (the test machine's name
// service has no such name for both families).
constexpr char kDualStackName[] = "dual-stack.test";
std::string g_ipv4Address;

INT WSAAPI DualStackGetAddrInfo(PCSTR node, PCSTR service, const ADDRINFOA* hints, PADDRINFOA* result) {
    if (node != nullptr && std::strcmp(node, kDualStackName) == 0) {
        const bool ipv6 = hints != nullptr && hints->ai_family == AF_INET6;
        node = ipv6 ? ScriptedServer::kIPv6Address : g_ipv4Address.c_str();
    }
    return g_real.getaddrinfo(node, service, hints, result);
}

// The protocol enumeration without its IPv6 records.
int WSAAPI IPv4OnlyProtocols(LPINT protocols, LPWSAPROTOCOL_INFOA buffer, LPDWORD length) {
    const int count = g_real.WSAEnumProtocolsA(protocols, buffer, length);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (buffer[i].iAddressFamily != AF_INET6) buffer[kept++] = buffer[i];
    }
    return count < 0 ? count : kept;
}

struct PreferCase {
    const char* name;
    bool provider;
};

std::ostream& operator<<(std::ostream& os, const PreferCase& c) { return os << c.name; }

const PreferCase kPreferCases[] = {
    {"WithIPv6ProviderReachesIPv6", true},
    {"WithoutIPv6ProviderDropsTheOptionAndReachesIPv4", false},
};

class PreferIPv6 : public StandIn, public ::testing::WithParamInterface<PreferCase> {
protected:
    // The probe's enumeration is cached for the process: make it run again
    // now, and again after the test (its buffer then holds this test's list).
    void SetUp() override {
        StandIn::SetUp();
        rsh::g_socketLibrary.protocolCount.store(-1);
    }
    void TearDown() override { rsh::g_socketLibrary.protocolCount.store(-1); }
};

TEST_P(PreferIPv6, OptionFollowsTheProvider) {
    const PreferCase& c = GetParam();
    ScriptedServer server(Script().readRequest(4).accept().hold(), ServerOptions().alsoIPv6());
    ASSERT_TRUE(server.listening()) << server.listenError();
    g_ipv4Address = server.address();
    rsh::g_socketApi.getaddrinfo = DualStackGetAddrInfo;
    if (!c.provider) rsh::g_socketApi.WSAEnumProtocolsA = IPv4OnlyProtocols;

    Client client(RshConnectA(kDualStackName, server.port(), 5, RSH_OPTION_PREFER_IPV6, "u", "pw", "id", nullptr));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_TRUE(server.waitRequest());
    EXPECT_EQ(server.connection().clientAddress == ScriptedServer::kIPv6Address, c.provider)
        << server.connection().clientAddress;
    rsh::ClientSession* session = rshtest::RecordOf(client.get());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ((session->options & RSH_OPTION_PREFER_IPV6) != 0, c.provider);
    EXPECT_EQ(session->remoteAddress.ipFamily, c.provider ? AF_INET6 : AF_INET);
}

INSTANTIATE_TEST_SUITE_P(Providers, PreferIPv6, ::testing::ValuesIn(kPreferCases), CaseName());

// Numeric IPv6 text is looked up as IPv6 without being asked to prefer it.
TEST(IPv6, IPv6TextWithoutThePreference) {
    ScriptedServer server(Accepting().send("v6").close(), ServerOptions().alsoIPv6());
    ASSERT_TRUE(server.listening()) << server.listenError();
    Client client(RshExecuteA("::1", server.port(), 5, 0, "user", "password", "command"));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(ReadUntilEnd(client.get(), 5000).data, "v6");
    EXPECT_EQ(server.connection().clientAddress, "::1");
}

// ---------------------------------------------------------------- names

// A name that the stand-in resolver answers with the addresses a test gives,
// in that order; every other name goes to the real resolver.
constexpr char kManyAddressName[] = "many-addresses.test";
struct AddressList {
    int code = 0;  // the resolver's answer
    std::vector<sockaddr_in> addresses;
    std::vector<ADDRINFOA> records;
    std::vector<std::string> connects;  // addresses the library connected to
};
AddressList g_list;

void AnswerWith(int code, const std::vector<std::string>& addresses) {
    g_list = AddressList{};
    g_list.code = code;
    for (const std::string& text : addresses) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, text.c_str(), &address.sin_addr);
        g_list.addresses.push_back(address);
    }
    g_list.records.resize(g_list.addresses.size());
    for (size_t i = 0; i < g_list.records.size(); ++i) {
        ADDRINFOA& record = g_list.records[i];
        record.ai_family = AF_INET;
        record.ai_socktype = SOCK_STREAM;
        record.ai_addrlen = sizeof(sockaddr_in);
        record.ai_addr = reinterpret_cast<sockaddr*>(&g_list.addresses[i]);
        record.ai_next = i + 1 < g_list.records.size() ? &g_list.records[i + 1] : nullptr;
    }
}

INT WSAAPI ListGetAddrInfo(PCSTR node, PCSTR service, const ADDRINFOA* hints, PADDRINFOA* result) {
    if (node == nullptr || std::strcmp(node, kManyAddressName) != 0) {
        return g_real.getaddrinfo(node, service, hints, result);
    }
    *result = g_list.code == 0 && !g_list.records.empty() ? g_list.records.data() : nullptr;
    return g_list.code;
}

void WSAAPI ListFreeAddrInfo(PADDRINFOA list) {
    if (list != nullptr && (g_list.records.empty() || list != g_list.records.data())) {
        g_real.freeaddrinfo(list);
    }
}

int WSAAPI RecordingConnect(SOCKET s, const sockaddr* address, int length) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    }
    g_list.connects.push_back(text);
    return g_real.connect(s, address, length);
}

class ManyAddresses : public StandIn {
protected:
    void SetUp() override {
        StandIn::SetUp();
        rsh::g_socketApi.getaddrinfo = ListGetAddrInfo;
        rsh::g_socketApi.freeaddrinfo = ListFreeAddrInfo;
        rsh::g_socketApi.connect = RecordingConnect;
    }
};

// As glibc's rcmd does, an address that refuses is followed by the next one
// of the name; the first that answers is kept.
TEST_F(ManyAddresses, ARefusingAddressIsFollowedByTheNext) {
    ScriptedServer server(Accepting().send("second").close(), ServerOptions().times(3));
    ASSERT_TRUE(server.listening()) << server.listenError();
    ClosedPort refusing(FreshLoopbackAddress(), server.port());
    ClosedPort alsoRefusing(FreshLoopbackAddress(), server.port());
    ASSERT_TRUE(refusing.ok() && alsoRefusing.ok());
    const struct {
        const char* what;
        std::vector<std::string> addresses;
        bool connects;
    } cases[] = {
        {"the first refuses, the second answers", {refusing.address(), server.address()}, true},
        {"two refuse, the third answers", {refusing.address(), alsoRefusing.address(), server.address()}, true},
        {"the first answers", {server.address(), refusing.address()}, true},
        {"every address refuses", {refusing.address(), alsoRefusing.address()}, false},
    };
    size_t served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerWith(0, c.addresses);
        Client client(RshExecuteA(kManyAddressName, server.port(), 5, 0, "user", "password", "command"));
        if (!c.connects) {
            EXPECT_FALSE(client.valid());
            EXPECT_EQ(RshGetLastError(), RSH_ERROR_ID(WSAECONNREFUSED)) << "the last address's refusal";
            EXPECT_EQ(g_list.connects, c.addresses) << "each address once";
            continue;
        }
        ASSERT_TRUE(client.valid()) << DescribeLastError();
        ASSERT_TRUE(server.waitRequest(served));
        EXPECT_EQ(server.connection(served).request, "\0user\0password\0command\0"s);
        const auto answering = std::find(c.addresses.begin(), c.addresses.end(), server.address());
        EXPECT_EQ(g_list.connects, std::vector<std::string>(c.addresses.begin(), answering + 1));
        rsh::ClientSession* session = rshtest::RecordOf(client.get());
        ASSERT_NE(session, nullptr);
        in_addr kept{};
        std::memcpy(&kept, session->remoteAddress.ipNumber, 4);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &kept, text, sizeof(text));
        EXPECT_EQ(text, server.address()) << "the session names the address it reached";
        ++served;
    }
}

// One time limit covers all addresses: an address that never answers uses it
// up, and no address after it is tried.
TEST_F(ManyAddresses, AnUnansweredAddressEndsTheConnectAtTheLimit) {
    ScriptedServer server(Accepting().close());
    ASSERT_TRUE(server.listening()) << server.listenError();
    SilentListener silent(SilentListener::Mode::Saturated, FreshLoopbackAddress(), server.port());
    ClosedPort refusing(FreshLoopbackAddress(), server.port());
    ASSERT_TRUE(silent.ok() && refusing.ok());
    const std::vector<std::string> addresses = {refusing.address(), silent.address(), server.address()};
    AnswerWith(0, addresses);
    Client client(RshExecuteA(kManyAddressName, server.port(), 1, 0, "user", "password", "command"));
    EXPECT_FALSE(client.valid());
    EXPECT_EQ(RshGetLastError(), RSH_ERROR_ID(vmErrorOperationTimeout));
    EXPECT_EQ(g_list.connects, std::vector<std::string>(addresses.begin(), addresses.begin() + 2));
    EXPECT_EQ(server.acceptedCount(), 0u);
}

// The resolver's own answer reaches the caller of a connect.
TEST_F(ManyAddresses, TheResolversAnswerReachesTheCaller) {
    for (const int code : {WSATRY_AGAIN, WSANO_DATA, WSAHOST_NOT_FOUND}) {
        AnswerWith(code, {});
        Client client(RshExecuteA(kManyAddressName, 512, 5, 0, "user", "password", "command"));
        EXPECT_FALSE(client.valid());
        EXPECT_EQ(RshGetLastError(), RSH_ERROR_ID(static_cast<DWORD>(code))) << code;
        EXPECT_TRUE(g_list.connects.empty());
    }
}

}  // namespace

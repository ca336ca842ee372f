// The bytes each entry point puts on the wire, the port it connects to, the
// local port it connects from, and the argument checks that come first.
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "entry_points.h"
#include "library_environment.h"
#include "loopback_address.h"
#include "protocol/reserved_port.h"
#include "scripted_server.h"
#include "trace/trace_api.h"

#include <atomic>
#include <deque>
#include <functional>
#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// The range the local port is checked against: Reserved means 513 to 1023, Ordinary means anything
// above 1023.
enum class Source { Reserved, Ordinary };

// One row of the request table. The host is not part of a row, because the test starts a new
// server for each row and hands its address to the call.
struct RequestCase {
    const char* name;
    // Where the server listens. In rows that pass port 0 this is also the proof of the default:
    // RexecDefaultPort passes 0 and can only reach its server if the library chose 512.
    uint16_t serverPort;
    // The empty first item counts too: "\0alice\0pw\0id\0" is four items, and a request without a
    // command, such as "\0dave\0pw\0", is three.
    int items;  // request items the server expects
    // Takes the entry points as an argument so that one row serves both text forms. The caller
    // owns the handle it returns.
    std::function<HCLIENT(const EntryPoints& api, const char* host)> call;
    // Built from literals with the s suffix, which keep their embedded NUL bytes. Without the
    // suffix the text would end at its first byte, since each request starts with a NUL.
    std::string expected;
    // Reserved is expected from Execute without a password on port 514, and from Connect when the
    // reserved port option goes with port 0. Naming port 514 in Connect is not enough:
    // ConnectRshPortWithoutReservedOption expects an ordinary port.
    Source source;
};


// Three runs of different letters, so that a cut or shifted name differs visibly from the right
// one. The two names below are cut from this one, and the tables use them while they are
// initialized, so the order of these definitions matters.
const std::string kUser300 = std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c');
// The longest user name or second name that is accepted: 100 times a and 27 times b.
const std::string kUser127 = kUser300.substr(0, 127);
// One byte over the limit, which is enough to be refused.
const std::string kUser128 = kUser300.substr(0, 128);
// The numbered pieces ("echo 0; echo 1; ...") make each stretch of the command different, so a
// lost or repeated block would show in the comparison. The loop usually overshoots, because it
// adds whole pieces, and substr then trims the text to exactly 6035 bytes.
const std::string kCommand6035 = [] {
    std::string s;
    for (int k = 0; s.size() < 6035; ++k) s += "echo " + std::to_string(k) + "; ";
    return s.substr(0, 6035);
}();
// The longest command that is accepted and sent whole.
const std::string kCommand5119 = kCommand6035.substr(0, 5119);
// The shortest command that is refused for its length.
const std::string kCommand5120 = kCommand6035.substr(0, 5120);
// Given to Connect, Execute and Login alike, and each must refuse it as a host name.
const std::string kHost256 = std::string(256, 'h');

// One UTF-16 unit but three bytes, so a limit that counted units would let through about three
// times too much. This is what the byte limit rows are built on.
const std::string kEuro = "\xE2\x82\xAC";  // U+20AC: three UTF-8 bytes

// The count is in repetitions, not bytes: Repeat(kEuro, 40) is 120 bytes long. A count of 0 gives
// an empty string.
std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Rows that pass port 0 pin down the defaults: Execute goes to 512 with a password and to 514
// without one, Login goes to 513, and Connect goes to 512, or to 514 with the reserved port
// option. Where no second name is given and the port allows that, the user name is sent twice. A
// null and an empty argument have separate rows with the same result. Login appends "/9600" to the
// terminal name, while Connect sends what it is given unchanged.
const RequestCase kRequestCases[] = {
    {"RexecDefaultPort", 512, 4,
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "alice", "s3cret", "ls -l /tmp"); },
     "\0alice\0s3cret\0ls -l /tmp\0"s, Source::Ordinary},
    {"RexecIgnoresReservedPortOption", 512, 4,
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, RSH_OPTION_RESERVEDPORT, "alice", "pw", "id"); },
     "\0alice\0pw\0id\0"s, Source::Ordinary},
    {"RexecExplicitPort", 512, 4,
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 512, 5, 0, "alice", "pw", "id"); },
     "\0alice\0pw\0id\0"s, Source::Ordinary},
    {"RexecWithPasswordOnRshPort", 514, 4,
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 514, 5, 0, "alice", "pw", "id"); },
     "\0alice\0pw\0id\0"s, Source::Ordinary},
    {"RshNullPassword", 514, 4,
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "bob", nullptr, "uname -a"); },
     "\0bob\0bob\0uname -a\0"s, Source::Reserved},
    {"RshEmptyPasswordExplicitPort", 514, 4,
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 514, 5, 0, "bob", "", "uname -a"); },
     "\0bob\0bob\0uname -a\0"s, Source::Reserved},
    {"RloginDefaultTerminal", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, "carol", nullptr); },
     "\0carol\0carol\0unknown/9600\0"s, Source::Ordinary},
    {"RloginEmptyTerminal", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, "carol", ""); },
     "\0carol\0carol\0unknown/9600\0"s, Source::Ordinary},
    {"RloginGivenTerminal", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.Login(h, 513, 5, 0, "carol", "vt100"); },
     "\0carol\0carol\0vt100/9600\0"s, Source::Ordinary},
    {"RloginLongestTerminal", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, "carol", std::string(122, 't').c_str()); },
     "\0carol\0carol\0"s + std::string(122, 't') + "/9600\0"s, Source::Ordinary},
    {"RloginIgnoresReservedPortOption", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, RSH_OPTION_RESERVEDPORT, "carol", "xterm"); },
     "\0carol\0carol\0xterm/9600\0"s, Source::Ordinary},
    {"RloginOnRshPort", 514, 4,
     [](const EntryPoints& api, const char* h) { return api.Login(h, 514, 5, 0, "carol", "ansi"); },
     "\0carol\0carol\0ansi/9600\0"s, Source::Ordinary},
    {"ConnectWithCommand", 512, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, "dave", "pw", "date", nullptr); },
     "\0dave\0pw\0date\0"s, Source::Ordinary},
    {"ConnectNullCommandSendsThreeItems", 512, 3,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, "dave", "pw", nullptr, nullptr); },
     "\0dave\0pw\0"s, Source::Ordinary},
    {"ConnectEmptyCommandSendsThreeItems", 512, 3,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, "dave", "pw", "", nullptr); },
     "\0dave\0pw\0"s, Source::Ordinary},
    {"ConnectDefaultReservedPortUsesUserTwice", 514, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 0, 5, RSH_OPTION_RESERVEDPORT, "erin", nullptr, "w", nullptr); },
     "\0erin\0erin\0w\0"s, Source::Reserved},
    {"ConnectDefaultPortWithRemoteUser", 512, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 0, 5, 0, "erin", "remote", "w", nullptr); },
     "\0erin\0remote\0w\0"s, Source::Ordinary},
    {"ConnectRloginPortUsesUserTwice", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 513, 5, 0, "erin", "", "vt100/9600", nullptr); },
     "\0erin\0erin\0vt100/9600\0"s, Source::Ordinary},
    {"ConnectRshPortWithoutReservedOption", 514, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 514, 5, 0, "erin", nullptr, "w", nullptr); },
     "\0erin\0erin\0w\0"s, Source::Ordinary},
    // Text of exactly a field's length is sent whole (longer text is refused,
    // see the argument checks).
    {"ConnectSendsA127CharacterUserNameWhole", 512, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, kUser127.c_str(), "pw", "id", nullptr); },
     "\0"s + kUser127 + "\0pw\0id\0"s, Source::Ordinary},
    {"ConnectSendsA127CharacterSecondNameWhole", 512, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, "u", kUser127.c_str(), "id", nullptr); },
     "\0u\0"s + kUser127 + "\0id\0"s, Source::Ordinary},
    {"ExecuteSendsA127CharacterUserNameTwice", 514, 4,
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, kUser127.c_str(), nullptr, "id"); },
     "\0"s + kUser127 + "\0"s + kUser127 + "\0id\0"s, Source::Reserved},
    {"ConnectSendsA5119CharacterCommandWhole", 512, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, "u", "pw", kCommand5119.c_str(), nullptr); },
     "\0u\0pw\0"s + kCommand5119 + "\0"s, Source::Ordinary},
    {"ConnectAcceptsTheHighestPort", 65535, 4,
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 65535, 5, 0, "u", "pw", "id", nullptr); },
     "\0u\0pw\0id\0"s, Source::Ordinary},
    // Text beyond ASCII goes out as its UTF-8 bytes in both forms, and the
    // limits count those bytes, not characters.
    {"RexecNonAscii", 512, 4,
     [](const EntryPoints& api, const char* h) {
         // A hex escape swallows every hex digit that follows it. Here each one is followed by a
         // letter such as r, s or t, which ends it. In the next row a b follows \xB6, so that
         // literal has to be split in two.
         return api.Execute(h, 0, 5, 0, "J\xC3\xBCrgen", "p\xC3\xA4ss\xE2\x82\xAC", "echo \xC3\xA9t\xC3\xA9");
     },
     "\0J\xC3\xBCrgen\0p\xC3\xA4ss\xE2\x82\xAC\0echo \xC3\xA9t\xC3\xA9\0"s, Source::Ordinary},
    {"RshNonAsciiUserTwice", 514, 4,
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "b\xC3\xB6" "b", nullptr, "uname"); },
     "\0b\xC3\xB6" "b\0b\xC3\xB6" "b\0uname\0"s, Source::Reserved},
    {"AsyncExecuteWithoutWindowBlocks", 512, 4,
     [](const EntryPoints& api, const char* h) {
         // The command is one character of four UTF-8 bytes, which UTF-16 holds as a surrogate
         // pair. The W form therefore passes only if both units are joined into one sequence. With
         // nullptr and 0 as its last arguments, the call must return a client that is already
         // connected, as the checks after it are those of the blocking forms.
         return api.AsyncExecute(h, 512, 5, 0, "u", "pw", "\xF0\x9F\x98\x80", nullptr, 0);
     },
     "\0u\0pw\0\xF0\x9F\x98\x80\0"s, Source::Ordinary},
    {"RloginNonAsciiTerminal", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, "c\xC3\xA4rol", "vt\xC3\xA9"); },
     "\0c\xC3\xA4rol\0c\xC3\xA4rol\0vt\xC3\xA9/9600\0"s, Source::Ordinary},
    // 40 characters of three bytes: 120 of the 122 bytes a terminal name has.
    {"RloginTerminalOf120Bytes", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, "u", Repeat(kEuro, 40).c_str()); },
     "\0u\0u\0"s + Repeat(kEuro, 40) + "/9600\0"s, Source::Ordinary},
    {"AsyncLoginWithoutWindowBlocks", 513, 4,
     [](const EntryPoints& api, const char* h) { return api.AsyncLogin(h, 0, 5, 0, "u", "xterm", nullptr, 0); },
     "\0u\0u\0xterm/9600\0"s, Source::Ordinary},
    {"ConnectNonAsciiSecondNameAndCommand", 512, 4,
     [](const EntryPoints& api, const char* h) {
         // Both variable fields of Connect carry text beyond ASCII at once. The second name is two
         // characters but four bytes, so an item sized by characters would lose half of it.
         return api.Connect(h, 512, 5, 0, "dave", "\xC3\x9F\xC3\x9F", "cat \xC3\xA5.txt", nullptr);
     },
     "\0dave\0\xC3\x9F\xC3\x9F\0cat \xC3\xA5.txt\0"s, Source::Ordinary},
    {"AsyncConnectWithoutWindowBlocks", 512, 4,
     [](const EntryPoints& api, const char* h) {
         // Must put the same bytes on the wire as Connect does with the same names and command,
         // and be connected on return.
         return api.AsyncConnect(h, 512, 5, 0, "u", "pw", "id", nullptr, nullptr, 0);
     },
     "\0u\0pw\0id\0"s, Source::Ordinary},
    // 42 characters of three bytes and one of one: the 127 bytes a user name
    // may have, though far fewer than 127 UTF-16 units.
    {"UserNameOf127Bytes", 512, 4,
     [](const EntryPoints& api, const char* h) {
         // 42 * 3 + 1 = 127 bytes, but only 43 UTF-16 units. The temporary string lives until the
         // whole return expression is evaluated, so the pointer stays valid for the length of the
         // call.
         return api.Connect(h, 512, 5, 0, (Repeat(kEuro, 42) + "a").c_str(), "pw", "id", nullptr);
     },
     "\0"s + Repeat(kEuro, 42) + "a\0pw\0id\0"s, Source::Ordinary},
    {"CommandOf5119Bytes", 512, 4,
     [](const EntryPoints& api, const char* h) {
         // 1706 * 3 + 1 = 5119 bytes in 1707 UTF-16 units: the longest command again, this time
         // with the limit reached by bytes alone.
         return api.Connect(h, 512, 5, 0, "u", "pw", (Repeat(kEuro, 1706) + "a").c_str(), nullptr);
     },
     "\0u\0pw\0"s + Repeat(kEuro, 1706) + "a\0"s, Source::Ordinary},
};

// Each case through the A and the W form: the same bytes on the wire.
template <class Ch>
class RequestBytes : public ::testing::Test {};
// Instantiates the test once for each type in TextForms, so a row added to the table is run in
// each form without further work.
TYPED_TEST_SUITE(RequestBytes, TextForms, TextFormName);

// The rows run in one loop inside one test. A failed ASSERT leaves the test and skips the
// remaining rows, while a failed EXPECT lets the loop go on.
TYPED_TEST(RequestBytes, AreSentExactlyFromTheRightPort) {
    const EntryPoints api = EntryPointsFor<TypeParam>();
    for (const RequestCase& c : kRequestCases) {
        SCOPED_TRACE(c.name);
        // Has to listen before the call, which connects before it returns. It holds the connection
        // open afterwards, so that the state checks at the end of the loop see a live session.
        ScriptedServer server(Script().readRequest(c.items).accept().hold(), ServerOptions::Port(c.serverPort));
        ASSERT_TRUE(server.listening()) << server.listenError();
        // Takes over the handle and closes it at the end of the round. Being declared after the
        // server, the client is destroyed first, while its peer still exists.
        Client client(c.call(api, server.address().c_str()));
        ASSERT_TRUE(client.valid()) << DescribeLastError();
        // The record is filled on the server's side, so it is read only once the first connection,
        // index 0, has delivered its request.
        ASSERT_TRUE(server.waitRequest(0, 5000));
        ConnectionRecord r = server.connection();
        // Compares whole strings, length included, so surplus bytes fail as well as wrong ones.
        // Printable is for the message only, as the requests contain NUL bytes.
        EXPECT_EQ(r.request, c.expected) << "got " << Printable(r.request) << "\nwant " << Printable(c.expected);
        // Ties the two descriptions in a row together: a row whose item count does not match its
        // expected bytes fails here.
        EXPECT_EQ(r.items.size(), static_cast<size_t>(c.items));
        if (c.source == Source::Reserved) {
            EXPECT_GE(r.clientPort, 513) << "rsh must connect from a reserved port";
            EXPECT_LE(r.clientPort, 1023) << "rsh must connect from a reserved port";
        } else {
            // Also guards the rows that pass the reserved port option to Execute with a password
            // or to Login, where the option must have no effect.
            EXPECT_GT(r.clientPort, 1023) << "no reserved port may be bound here";
        }
        // The session must be connected and idle once the call returns, with no read or write in
        // progress.
        EXPECT_EQ(RshIsConnected(client.get()), TRUE);
        EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
        // Holds for each row, including those whose call waited for the connection: the wait does
        // not leave the client in blocking mode.
        EXPECT_EQ(RshIsBlocking(client.get()), FALSE);
    }
}

// A terminal name too long for the terminal string is refused, never cut and
// never written past its buffer.
TEST(RloginTerminal, OverLongNameIsRefused) {
    // Well past the limit of 122 characters, which together with the five of "/9600" make 127. The
    // limit itself is covered by the rows with 122 and 123 characters.
    const std::string terminal(200, 't');
    // Listens on the port that Login uses by default, so a request sent in spite of the bad name
    // would be noticed here. No connection should come, so the time the server waits for one is
    // bounded.
    ScriptedServer server(Script().readRequest(4).accept().hold(), ServerOptions::Port(513).acceptWithin(1000));
    ASSERT_TRUE(server.listening());
    Client client(RshLoginA(server.address().c_str(), 0, 5, 0, "u", terminal.c_str()));
    EXPECT_FALSE(client.valid());
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    // Success means waiting out the full 200 ms, since only time can show that no connection
    // arrives.
    EXPECT_FALSE(server.waitAccepted(0, 200));
}

// Only 16 bits of a port reach the socket address: 70000 would reach 4464.
TEST(RemotePort, OutOfRangePortNeverReachesTheWrappedPort) {
    // Listens exactly where a truncated port would lead: 70000 - 65536 = 4464. Without a listener
    // there, a wrapped connect would merely be refused, and the mistake would look like an
    // ordinary failure.
    ScriptedServer server(Script().readRequest(4).accept().hold(), ServerOptions::Port(70000 - 65536).acceptWithin(1000));
    ASSERT_TRUE(server.listening()) << server.listenError();
    // All the other arguments are valid, so the port is the only possible reason for the refusal.
    Client client(RshConnectA(server.address().c_str(), 70000, 5, 0, "u", "password", "id", nullptr));
    EXPECT_FALSE(client.valid());
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_FALSE(server.waitAccepted(0, 500)) << "the password went to port 4464";
}

// Sessions to different servers share one reserved port: the bind reuses the
// address, and the connections differ in their remote ends. What they leave
// in TIME_WAIT then holds one port, not one per server. A server reached
// from the shared port already takes the next port down, which is shared
// from then on.
TEST(RshSourcePort, ConnectionsToDifferentServersShareOnePort) {
    // One connection after another: the first gives way after a second.
    ScriptedServer a(Script().readRequest(4).accept().hold(1000), ServerOptions::Port(514).times(2));
    // The three servers use the same port on different addresses, which is what lets one local
    // port serve them all. Only a and b are told to expect two connections, because c is visited
    // once.
    ScriptedServer b(Script().readRequest(4).accept().hold(1000), ServerOptions::Port(514).times(2));
    // Needs no limit on its hold, as no second connection is waiting for its turn.
    ScriptedServer c(Script().readRequest(4).accept().hold(), ServerOptions::Port(514));
    ASSERT_TRUE(a.listening() && b.listening() && c.listening());
    // The starting point of the search is state shared by the whole process, and earlier tests
    // leave it anywhere. Setting it makes 1000 the highest port possible here.
    rsh::SetNextReservedPort(1000);
    // Keeps the five sessions open together, since a port is only shared while its earlier
    // connections still exist. A deque is used because emplace_back on it never moves the elements
    // it already has.
    std::deque<Client> clients;
    // If no port is busy, a, b and c are reached from 1000. The second visit to a cannot use 1000
    // again and takes 999, and the second visit to b then shares 999.
    for (const ScriptedServer* server : {&a, &b, &c, &a, &b}) {
        clients.emplace_back(RshExecuteA(server->address().c_str(), 0, 5, 0, "u", nullptr, "true"));
        ASSERT_TRUE(clients.back().valid()) << DescribeLastError();
    }
    // The index counts the connections a server has received, so 1 is the second visit. The ports
    // are compared only after all five requests have arrived.
    ASSERT_TRUE(a.waitRequest(0) && b.waitRequest(0) && c.waitRequest() && a.waitRequest(1) && b.waitRequest(1));
    // Taken from the first connection instead of being assumed to be 1000, because that port may
    // be busy on this machine.
    const uint16_t shared = a.clientPort(0);
    EXPECT_GE(shared, 513);
    EXPECT_LE(shared, 1000);
    EXPECT_EQ(b.clientPort(0), shared);
    EXPECT_EQ(c.clientPort(), shared);
    // A connection is identified by both addresses and both ports. With the server's address, its
    // port and the client's address all the same, only the local port can set the second one
    // apart.
    EXPECT_LT(a.clientPort(1), shared) << "a second connection to a server takes the next port down";
    EXPECT_GE(a.clientPort(1), 513);
    EXPECT_EQ(b.clientPort(1), a.clientPort(1)) << "which the next round shares";
}

// The bind to a port a live connection uses succeeds again (the address is
// reused), so a search that comes back to it collides with that connection
// in connect, and moves on to the next reserved port.
TEST(RshSourcePort, ConnectionThatCollidesTakesTheNextPort) {
    // One address for all three connections, so no two of them can have the same local port.
    ScriptedServer server(Script().readRequest(4).accept().hold(1000), ServerOptions::Port(514).times(3));
    ASSERT_TRUE(server.listening());
    std::deque<Client> clients;  // never moved: a Client cannot be
    for (size_t i = 0; i < 3; ++i) {
        // Undoes the step down that the library makes after each connection. Without it the second
        // search would start below the first port and never collide. The third search has to get
        // past two live connections: 1023, then 1022, then 1021.
        rsh::SetNextReservedPort(1023);  // every search starts on the first one's port
        clients.emplace_back(RshExecuteA(server.address().c_str(), 0, 5, 0, "u", nullptr, "true"));
        ASSERT_TRUE(clients.back().valid()) << DescribeLastError();
        // Waits for connection i before the next one starts, so that the indexes below follow the
        // order of the calls.
        ASSERT_TRUE(server.waitRequest(i));
    }
    // 1023, 1022, 1021, unless earlier connections of this machine still
    // hold some of them: each one lower than the one before.
    EXPECT_LE(server.clientPort(0), 1023);
    // The comparison is strict, as an equal port would mean that the second search did not move
    // on.
    EXPECT_LT(server.clientPort(1), server.clientPort(0));
    EXPECT_LT(server.clientPort(2), server.clientPort(1));
}

// Each search starts just below the port the previous one took, so
// back-to-back connections never meet their own earlier ones (still open,
// or in TIME_WAIT) on the same port. (The wrap from 513 to 1023 is shown
// with stand-ins: listeners on 513 and 514 make those ports busy here.)
TEST(RshSourcePort, BackToBackConnectionsTakeTheNextPortsDown) {
    // The server closes each connection once it has accepted the request, in contrast to the test
    // above, where the connections stay open and collide.
    ScriptedServer server(Script().readRequest(4).accept().close(), ServerOptions::Port(514).times(3));
    ASSERT_TRUE(server.listening());
    // Set once, before the loop: the steps down that follow must come from the library's own
    // record. 600 is far enough above 513 for three searches to finish without wrapping.
    rsh::SetNextReservedPort(600);
    for (size_t i = 0; i < 3; ++i) {
        // Lives for one round only, so the client's end is closed before the next search begins.
        Client client(RshExecuteA(server.address().c_str(), 0, 5, 0, "u", nullptr, "true"));
        ASSERT_TRUE(client.valid()) << DescribeLastError();
        ASSERT_TRUE(server.waitRequest(i));
    }
    // 600, 599, 598, unless earlier connections of this machine still hold
    // some of them.
    EXPECT_LE(server.clientPort(0), 600);
    // Must be lower even though the first session is already closed: the search does not go back
    // to a port because its connection has ended.
    EXPECT_LT(server.clientPort(1), server.clientPort(0));
    EXPECT_LT(server.clientPort(2), server.clientPort(1));
    // Shows that the search has not come near the bottom of the range, so the falling order above
    // does not depend on the wrap.
    EXPECT_GT(server.clientPort(2), 513);
}

// A reserved port that another socket holds (here a listener on every
// address) is busy whether or not that socket allows address reuse; Wine
// reports it as "access denied" to a socket that does. The search takes the
// next lower port instead of failing.
TEST(RshSourcePort, PortHeldByAnotherSocketIsPassedOver) {
    // Both kinds of holder must count as busy, although the bind can fail with a different error
    // for each.
    for (const bool holderReuses : {false, true}) {
        SCOPED_TRACE(holderReuses ? "holder with SO_REUSEADDR" : "holder without SO_REUSEADDR");
        // The raw socket calls below need Winsock to be started in this process. Declared before
        // the holder, it is destroyed after it, so the socket is closed while Winsock is still up.
        WinsockScope winsock;
        Socket holder(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_TRUE(holder.valid());
        const BOOL reuse = holderReuses ? TRUE : FALSE;
        // Must come before the bind, since the option affects only binds made after it is set.
        ASSERT_EQ(setsockopt(holder.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse), 0);
        // A port no earlier connection left in TIME_WAIT.
        u_short held = 0;
        // Tries ports downwards from 1020 to 521 with the same socket, which a failed bind leaves
        // usable for the next attempt. The first success sets held and ends the loop. Stopping
        // above 520 leaves several reserved ports below the held one for the library to find.
        for (u_short port = 1020; port > 520 && held == 0; --port) {
            // Zero initialization leaves the address at INADDR_ANY, so the holder occupies the
            // port on every local address, including whichever one the library binds to.
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(port);
            if (bind(holder.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) held = port;
        }
        // Fails if none of the ports tried could be bound, in which case the rest would prove
        // nothing.
        ASSERT_NE(held, 0);
        // Makes the port firmly taken: on some systems two sockets that both allow reuse may share
        // a port as long as neither is listening.
        ASSERT_EQ(listen(holder.get(), 1), 0);

        ScriptedServer server(Script().readRequest(4).accept().hold(1000), ServerOptions::Port(514));
        ASSERT_TRUE(server.listening());
        // Starts the search on the busy port itself, so passing over it is the first thing the
        // library has to do.
        rsh::SetNextReservedPort(held);
        Client client(RshExecuteA(server.address().c_str(), 0, 5, 0, "u", nullptr, "true"));
        ASSERT_TRUE(client.valid()) << DescribeLastError();
        ASSERT_TRUE(server.waitRequest());
        // The next lower port, unless an earlier connection of this machine
        // still holds that one too.
        EXPECT_LT(server.clientPort(), held);
        // Together with the check above: the search went down and stayed in the reserved range,
        // without falling back to an ordinary port.
        EXPECT_GE(server.clientPort(), 513);
    }
}

// ---------------------------------------------------------------- argument checks

struct ArgumentCase {
    // Shown as the trace of a failure. In the names, Before separates two bad arguments, the first
    // of which must decide the error.
    const char* name;
    std::function<HCLIENT(const EntryPoints& api, const char* host)> call;  // host: an address where nothing listens
    // The error the call must leave behind. If several arguments are bad, this is the one for the
    // argument that is checked first.
    DWORD code;
};


// Rows with more than one bad argument fix the order of the checks.
// ExecuteEmptyHostBeforeRloginPort has an empty host, port 513, an empty user and an empty
// command, and must report the host. The range of the port comes after the text: port 70000 with
// an over-long command reports the command. The bad ports are ones that 16 bits would turn into
// usable values: 66050 would become 514, 65536 would become 0 (the default) and -1 would become
// 65535.
const ArgumentCase kArgumentCases[] = {
    // RshExecuteA: host, then port 513, then user, then password/port, then command.
    {"ExecuteNullHost", [](const EntryPoints& api, const char*) { return api.Execute(nullptr, 0, 5, 0, "u", "pw", "id"); },
     vmErrorInvalidHostName},
    {"ExecuteEmptyHost", [](const EntryPoints& api, const char*) { return api.Execute("", 0, 5, 0, "u", "pw", "id"); },
     vmErrorInvalidHostName},
    {"ExecuteEmptyHostBeforeRloginPort", [](const EntryPoints& api, const char*) { return api.Execute("", 513, 5, 0, "", nullptr, ""); },
     vmErrorInvalidHostName},
    {"ExecuteRloginPortBeforeEmptyUser", [](const EntryPoints& api, const char* h) { return api.Execute(h, 513, 5, 0, "", "pw", "id"); },
     vmErrorInvalidServicePort},
    {"ExecuteRloginPortWithoutPassword", [](const EntryPoints& api, const char* h) { return api.Execute(h, 513, 5, 0, "u", nullptr, ""); },
     vmErrorInvalidServicePort},
    {"ExecuteNullUser", [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, nullptr, "pw", "id"); },
     vmErrorInvalidUserName},
    {"ExecuteEmptyUserBeforeCommand", [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "", "pw", ""); },
     vmErrorInvalidUserName},
    {"ExecuteNoPasswordOnRexecPort", [](const EntryPoints& api, const char* h) { return api.Execute(h, 512, 5, 0, "u", nullptr, "id"); },
     vmErrorInvalidPassword},
    {"ExecuteNoPasswordOnRexecPortBeforeEmptyCommand",
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 512, 5, 0, "u", "", ""); }, vmErrorInvalidPassword},
    {"ExecuteNoPasswordOnOtherPort", [](const EntryPoints& api, const char* h) { return api.Execute(h, 2514, 5, 0, "u", nullptr, "id"); },
     vmErrorInvalidPassword},
    {"ExecuteEmptyCommandWithPassword", [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "u", "pw", ""); },
     vmErrorInvalidCommand},
    {"ExecuteNullCommandWithPassword", [](const EntryPoints& api, const char* h) { return api.Execute(h, 512, 5, 0, "u", "pw", nullptr); },
     vmErrorInvalidCommand},
    {"ExecuteEmptyCommandWithoutPassword", [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "u", nullptr, ""); },
     vmErrorInvalidCommand},
    // RshLoginA: host, then user.
    {"LoginNullHost", [](const EntryPoints& api, const char*) { return api.Login(nullptr, 0, 5, 0, "u", "vt100"); }, vmErrorInvalidHostName},
    {"LoginEmptyHostBeforeEmptyUser", [](const EntryPoints& api, const char*) { return api.Login("", 0, 5, 0, "", nullptr); },
     vmErrorInvalidHostName},
    {"LoginNullUser", [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, nullptr, "vt100"); }, vmErrorInvalidUserName},
    {"LoginEmptyUser", [](const EntryPoints& api, const char* h) { return api.Login(h, 513, 5, 0, "", nullptr); }, vmErrorInvalidUserName},
    // RshConnectA: host, then user, then the second name rule.
    {"ConnectNullHost", [](const EntryPoints& api, const char*) { return api.Connect(nullptr, 512, 5, 0, "u", "pw", "id", nullptr); },
     vmErrorInvalidHostName},
    {"ConnectEmptyHostBeforeEmptyUser", [](const EntryPoints& api, const char*) { return api.Connect("", 512, 5, 0, "", "", "", nullptr); },
     vmErrorInvalidHostName},
    {"ConnectNullUser", [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, nullptr, "pw", "id", nullptr); },
     vmErrorInvalidUserName},
    {"ConnectEmptyUserBeforeSecondName", [](const EntryPoints& api, const char* h) { return api.Connect(h, 0, 5, 0, "", nullptr, "id", nullptr); },
     vmErrorInvalidUserName},
    {"ConnectDefaultPortWithoutReservedOptionNeedsSecondName",
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 0, 5, 0, "u", nullptr, "id", nullptr); }, vmErrorInvalidPassword},
    {"ConnectDefaultPortEmptySecondName", [](const EntryPoints& api, const char* h) { return api.Connect(h, 0, 5, 0, "u", "", "id", nullptr); },
     vmErrorInvalidPassword},
    {"ConnectRexecPortEmptySecondName",
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, RSH_OPTION_RESERVEDPORT, "u", "", "id", nullptr); },
     vmErrorInvalidPassword},
    {"ConnectOtherPortNoSecondName", [](const EntryPoints& api, const char* h) { return api.Connect(h, 2513, 5, 0, "u", nullptr, nullptr, nullptr); },
     vmErrorInvalidPassword},
    // Over-long text is refused, never cut; each with the error of its field.
    {"ConnectHostOf256", [](const EntryPoints& api, const char*) { return api.Connect(kHost256.c_str(), 512, 5, 0, "u", "pw", "id", nullptr); },
     vmErrorInvalidHostName},
    {"ExecuteHostOf256", [](const EntryPoints& api, const char*) { return api.Execute(kHost256.c_str(), 0, 5, 0, "u", "pw", "id"); },
     vmErrorInvalidHostName},
    {"LoginHostOf256", [](const EntryPoints& api, const char*) { return api.Login(kHost256.c_str(), 0, 5, 0, "u", nullptr); },
     vmErrorInvalidHostName},
    {"ConnectUserOf128", [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, kUser128.c_str(), "pw", "id", nullptr); },
     vmErrorInvalidUserName},
    {"ConnectUserOf300", [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, kUser300.c_str(), "pw", "id", nullptr); },
     vmErrorInvalidUserName},
    {"ExecuteRshUserOf128", [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, kUser128.c_str(), nullptr, "id"); },
     vmErrorInvalidUserName},
    {"LoginUserOf128", [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, kUser128.c_str(), "vt100"); },
     vmErrorInvalidUserName},
    {"ConnectSecondNameOf128",
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, "u", kUser128.c_str(), "id", nullptr); },
     vmErrorInvalidPassword},
    {"ExecutePasswordOf128", [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "u", kUser128.c_str(), "id"); },
     vmErrorInvalidPassword},
    {"ConnectOverLongUserBeforeSecondName",
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, kUser128.c_str(), kUser128.c_str(), "id", nullptr); },
     vmErrorInvalidUserName},
    {"ConnectCommandOf5120",
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, "u", "pw", kCommand5120.c_str(), nullptr); },
     vmErrorInvalidCommand},
    {"ExecuteCommandOf6035", [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "u", "pw", kCommand6035.c_str()); },
     vmErrorInvalidCommand},
    {"ExecuteRshCommandOf6035",
     [](const EntryPoints& api, const char* h) { return api.Execute(h, 0, 5, 0, "u", nullptr, kCommand6035.c_str()); }, vmErrorInvalidCommand},
    {"ConnectOverLongSecondNameBeforeCommand",
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 512, 5, 0, "u", kUser128.c_str(), kCommand6035.c_str(), nullptr); },
     vmErrorInvalidPassword},
    {"LoginTerminalOf123", [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, "u", std::string(123, 't').c_str()); },
     vmErrorInvalidParameter},
    // Ports outside 0..65535.
    {"ConnectPort70000", [](const EntryPoints& api, const char* h) { return api.Connect(h, 70000, 5, 0, "u", "pw", "id", nullptr); },
     vmErrorInvalidParameter},
    {"ConnectPort65536", [](const EntryPoints& api, const char* h) { return api.Connect(h, 65536, 5, 0, "u", "pw", "id", nullptr); },
     vmErrorInvalidParameter},
    {"ConnectNegativePort", [](const EntryPoints& api, const char* h) { return api.Connect(h, -1, 5, 0, "u", "pw", "id", nullptr); },
     vmErrorInvalidParameter},
    {"ConnectReservedPortOptionPort66050",
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 66050, 5, RSH_OPTION_RESERVEDPORT, "u", "u", "id", nullptr); },
     vmErrorInvalidParameter},
    {"ExecutePort70000", [](const EntryPoints& api, const char* h) { return api.Execute(h, 70000, 5, 0, "u", "pw", "id"); },
     vmErrorInvalidParameter},
    {"LoginPort70000", [](const EntryPoints& api, const char* h) { return api.Login(h, 70000, 5, 0, "u", "vt100"); },
     vmErrorInvalidParameter},
    {"ConnectOverLongCommandBeforePort",
     [](const EntryPoints& api, const char* h) { return api.Connect(h, 70000, 5, 0, "u", "pw", kCommand6035.c_str(), nullptr); },
     vmErrorInvalidCommand},
    // One byte more than each field holds, in characters of three bytes.
    {"LoginTerminalOf123Bytes",
     [](const EntryPoints& api, const char* h) { return api.Login(h, 0, 5, 0, "u", Repeat(kEuro, 41).c_str()); },
     vmErrorInvalidParameter},
    {"UserNameOf128Bytes",
     [](const EntryPoints& api, const char* h) {
         // 42 * 3 + 2 = 128 bytes in only 44 UTF-16 units, so the W form refuses this name only if
         // it measures the converted text.
         return api.Execute(h, 0, 5, 0, (Repeat(kEuro, 42) + "ab").c_str(), "pw", "id");
     },
     vmErrorInvalidUserName},
    {"CommandOf5120Bytes",
     [](const EntryPoints& api, const char* h) {
         // 1706 * 3 + 2 = 5120 bytes, one more than the row that is accepted, and far below the
         // limit if counted in UTF-16 units.
         return api.Connect(h, 512, 5, 0, "u", "pw", (Repeat(kEuro, 1706) + "ab").c_str(), nullptr);
     },
     vmErrorInvalidCommand},
    // The asynchronous forms check the same arguments first.
    {"AsyncExecuteEmptyHost",
     [](const EntryPoints& api, const char*) { return api.AsyncExecute("", 0, 5, 0, "u", "pw", "id", nullptr, 0); },
     vmErrorInvalidHostName},
    {"AsyncExecuteNullUser",
     [](const EntryPoints& api, const char* h) { return api.AsyncExecute(h, 0, 5, 0, nullptr, "pw", "id", nullptr, 0); },
     vmErrorInvalidUserName},
    {"AsyncLoginEmptyHost",
     [](const EntryPoints& api, const char*) { return api.AsyncLogin("", 0, 5, 0, "u", nullptr, nullptr, 0); },
     vmErrorInvalidHostName},
    {"AsyncConnectEmptyHost",
     [](const EntryPoints& api, const char*) {
         // The failure has to show in the returned handle and the last error, as it does for
         // Connect, and not at some later time.
         return api.AsyncConnect("", 512, 5, 0, "u", "pw", "id", nullptr, nullptr, 0);
     },
     vmErrorInvalidHostName},
    {"AsyncConnectNullUser",
     [](const EntryPoints& api, const char* h) {
         // The host is valid here, so the check has to get past it and stop at the null user name.
         return api.AsyncConnect(h, 512, 5, 0, nullptr, "pw", "id", nullptr, nullptr, 0);
     },
     vmErrorInvalidUserName},
};

// Counts the resolutions and sockets the library makes while it lives.
class SocketLayerWatch {
public:
    // Saves the whole table before any entry is replaced. The count starts from zero with each
    // watch, so only one may be alive at a time: a second would reset the count of the first.
    SocketLayerWatch() : saved_(rsh::g_traceApi) {
        Count() = 0;
        // Ignores its arguments, so each reported lookup counts, whatever its outcome.
        rsh::g_traceApi.resolve = [](int, const char*, const char*, const ADDRINFOA*, ADDRINFOA**) { ++Count(); };
        rsh::g_traceApi.socket = [](SOCKET, int, int, int) { ++Count(); };
    }
    // Restores the table however the scope is left, so that later tests do not run with these
    // callbacks.
    ~SocketLayerWatch() { rsh::g_traceApi = saved_; }
    // A copy would write the saved table back a second time, perhaps over callbacks set in the
    // meantime.
    SocketLayerWatch(const SocketLayerWatch&) = delete;
    SocketLayerWatch& operator=(const SocketLayerWatch&) = delete;
    int calls() const { return Count().load(); }

private:
    // Static because the callbacks capture nothing and so cannot reach a watch object. Atomic so
    // that they may run on any thread.
    static std::atomic<int>& Count() {
        static std::atomic<int> count{0};
        return count;
    }
    rsh::TraceApi saved_;
};

// Each case through the A and the W form: the same error, before any
// resolution or socket.
template <class Ch>
class ArgumentChecks : public ::testing::Test {};
TYPED_TEST_SUITE(ArgumentChecks, TextForms, TextFormName);

// Uses no ASSERT, so one failing row does not keep the others from being tried.
TYPED_TEST(ArgumentChecks, FailBeforeAnySessionWithTheirError) {
    const EntryPoints api = EntryPointsFor<TypeParam>();
    // Shared by all rows. Should a bad argument slip through, the call would fail with some other
    // error or be counted by the watch, so it could not pass unnoticed.
    const std::string host = FreshLoopbackAddress();  // nothing listens: a connect would be refused
    for (const ArgumentCase& c : kArgumentCases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left. Neighbouring rows often expect the same code, so a
        // call that failed without setting an error could otherwise pass on the old one.
        RshSetLastError(0);
        // Created anew for each row and before its call, so the count belongs to that call alone.
        SocketLayerWatch watch;
        auto start = Clock::now();
        // Kept as a plain handle, because the expected result is that there is no session to own.
        HCLIENT h = c.call(api, host.c_str());
        EXPECT_EQ(h, INVALID_CLIENT);
        // Ends a session that should not exist, so that it does not linger through the remaining
        // rows.
        if (h != INVALID_CLIENT) RshDisconnect(h);
        EXPECT_TRUE(LastErrorIs(c.code));
        // A refusal based on the arguments alone has nothing to wait for, so even a slow machine
        // should stay well under a second.
        EXPECT_LT(ElapsedMs(start), 1000);
        EXPECT_EQ(watch.calls(), 0) << "no resolution and no socket before the arguments are accepted";
    }
}

TEST(LastError, IsKeptAsAMessageId) {
    RshSetLastError(0);
    EXPECT_EQ(RshExecuteA("", 0, 5, 0, "u", "pw", "id"), INVALID_CLIENT);
    // The full 32-bit value is expected, not the bare number: 11001 is 0x2AF9, which gives
    // 0x80042AF9. The two parts share no bits, so the or works like an addition.
    EXPECT_EQ(RshGetLastError(), 0x80040000UL | 11001UL);
}

}  // namespace

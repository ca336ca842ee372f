// The wide entry points: what they put on the wire (every text as its UTF-8
// bytes, limits counted in bytes) and that null, empty and over-long wide
// strings are refused exactly as their ANSI forms refuse them.
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "library_environment.h"
#include "loopback_address.h"
#include "scripted_server.h"

#include <functional>
#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// Wide strings are built from the host's text at run time.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Repeats by bytes, not characters: 40 copies of a three-byte string give 120 bytes. A count of
// zero gives an empty string.
std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Stays above the tables and the over-long strings because their initialisers copy it.
// Namespace-scope objects in one source file are initialised in order of definition, so a later
// position would have them read it before it is constructed.
const std::string kEuro = "\xE2\x82\xAC";  // U+20AC: three UTF-8 bytes

// Says which range the client's own port must fall in: Reserved means at most 1023, Ordinary means
// above that.
enum class Source { Reserved, Ordinary };

// One call together with the complete request it must produce. The server port, the item count and
// the expected bytes depend on each other, so change them together.
struct WideRequestCase {
    const char* name;
    // Where the scripted server listens. Many rows pass port 0 to the call, so this is also the
    // check on the default port: RshExecuteW with a password must reach 512, and with a null
    // password 514.
    uint16_t serverPort;
    // Number of zero-terminated strings the server reads before it accepts. The empty one in front
    // counts: "\0dave\0pw\0" is three items, namely the empty string, dave and pw.
    int items;
    std::function<HCLIENT(const wchar_t* host)> call;
    // The whole request with its zero bytes. Literals need the s suffix, since conversion from a
    // plain char pointer would stop at the leading zero and leave an empty string.
    std::string expected;
    Source source;
};

// Lets GoogleTest show a failing parameter by its name instead of dumping the bytes of the
// structure.
std::ostream& operator<<(std::ostream& os, const WideRequestCase& c) { return os << c.name; }

// A null or empty password on port 514 makes the user name appear twice, and a null or empty
// terminal becomes "unknown". Literals such as "\xB6" "b" are split because a hex escape takes
// every hex digit that follows, so the letter b would become part of the number.
const WideRequestCase kWideRequestCases[] = {
    {"ExecuteRexecNonAscii", 512, 4,
     [](const wchar_t* h) { return RshExecuteW(h, 0, 5, 0, L"J\u00FCrgen", L"p\u00E4ss\u20AC", L"echo \u00E9t\u00E9"); },
     "\0J\xC3\xBCrgen\0p\xC3\xA4ss\xE2\x82\xAC\0echo \xC3\xA9t\xC3\xA9\0"s, Source::Ordinary},
    {"ExecuteRshNullPassword", 514, 4,
     [](const wchar_t* h) { return RshExecuteW(h, 0, 5, 0, L"b\u00F6b", nullptr, L"uname"); },
     "\0b\xC3\xB6" "b\0b\xC3\xB6" "b\0uname\0"s, Source::Reserved},
    {"ExecuteRshEmptyPassword", 514, 4,
     [](const wchar_t* h) { return RshExecuteW(h, 514, 5, 0, L"bob", L"", L"id"); },
     "\0bob\0bob\0id\0"s, Source::Reserved},
    {"AsyncExecuteWithoutWindowBlocks", 512, 4,
     [](const wchar_t* h) { return RshAsyncExecuteW(h, 512, 5, 0, L"u", L"pw", L"\U0001F600", nullptr, 0); },
     "\0u\0pw\0\xF0\x9F\x98\x80\0"s, Source::Ordinary},
    {"LoginNonAsciiTerminal", 513, 4,
     [](const wchar_t* h) { return RshLoginW(h, 0, 5, 0, L"c\u00E4rol", L"vt\u00E9"); },
     "\0c\xC3\xA4rol\0c\xC3\xA4rol\0vt\xC3\xA9/9600\0"s, Source::Ordinary},
    {"LoginNullTerminal", 513, 4, [](const wchar_t* h) { return RshLoginW(h, 0, 5, 0, L"carol", nullptr); },
     "\0carol\0carol\0unknown/9600\0"s, Source::Ordinary},
    {"LoginEmptyTerminal", 513, 4, [](const wchar_t* h) { return RshLoginW(h, 0, 5, 0, L"carol", L""); },
     "\0carol\0carol\0unknown/9600\0"s, Source::Ordinary},
    // 40 characters of three bytes: 120 of the 122 bytes a terminal name has.
    {"LoginTerminalOf120Bytes", 513, 4,
     [](const wchar_t* h) { return RshLoginW(h, 0, 5, 0, L"u", std::wstring(40, L'\u20AC').c_str()); },
     "\0u\0u\0"s + Repeat(kEuro, 40) + "/9600\0"s, Source::Ordinary},
    {"AsyncLoginWithoutWindowBlocks", 513, 4,
     [](const wchar_t* h) { return RshAsyncLoginW(h, 0, 5, 0, L"u", L"xterm", nullptr, 0); },
     "\0u\0u\0xterm/9600\0"s, Source::Ordinary},
    {"ConnectNonAsciiSecondNameAndCommand", 512, 4,
     [](const wchar_t* h) { return RshConnectW(h, 512, 5, 0, L"dave", L"\u00DF\u00DF", L"cat \u00E5.txt", nullptr); },
     "\0dave\0\xC3\x9F\xC3\x9F\0cat \xC3\xA5.txt\0"s, Source::Ordinary},
    {"ConnectNullCommandSendsThreeItems", 512, 3,
     [](const wchar_t* h) { return RshConnectW(h, 512, 5, 0, L"dave", L"pw", nullptr, nullptr); },
     "\0dave\0pw\0"s, Source::Ordinary},
    {"ConnectEmptyCommandSendsThreeItems", 512, 3,
     [](const wchar_t* h) { return RshConnectW(h, 512, 5, 0, L"dave", L"pw", L"", nullptr); },
     "\0dave\0pw\0"s, Source::Ordinary},
    {"ConnectReservedPortNullSecondName", 514, 4,
     [](const wchar_t* h) { return RshConnectW(h, 0, 5, RSH_OPTION_RESERVEDPORT, L"erin", nullptr, L"w", nullptr); },
     "\0erin\0erin\0w\0"s, Source::Reserved},
    {"AsyncConnectWithoutWindowBlocks", 512, 4,
     [](const wchar_t* h) { return RshAsyncConnectW(h, 512, 5, 0, L"u", L"pw", L"id", nullptr, nullptr, 0); },
     "\0u\0pw\0id\0"s, Source::Ordinary},
    // 42 characters of three bytes and one of one: the 127 bytes a user name
    // may have, though far fewer than 127 UTF-16 units.
    {"UserNameOf127Bytes", 512, 4,
     [](const wchar_t* h) {
         // The temporary wide string lives until the full expression ends, so its pointer stays
         // valid throughout the call. It holds 43 UTF-16 units for 42 * 3 + 1 = 127 bytes.
         return RshConnectW(h, 512, 5, 0, (std::wstring(42, L'\u20AC') + L"a").c_str(), L"pw", L"id", nullptr);
     },
     "\0"s + Repeat(kEuro, 42) + "a\0pw\0id\0"s, Source::Ordinary},
    {"CommandOf5119Bytes", 512, 4,
     [](const wchar_t* h) {
         // 1706 * 3 + 1 = 5119 bytes from only 1707 UTF-16 units. The refusal table has the same
         // text with one more letter, so the two rows together pin the limit from both sides.
         return RshConnectW(h, 512, 5, 0, L"u", L"pw", (std::wstring(1706, L'\u20AC') + L"a").c_str(), nullptr);
     },
     "\0u\0pw\0"s + Repeat(kEuro, 1706) + "a\0"s, Source::Ordinary},
};

class WideRequestBytes : public ::testing::TestWithParam<WideRequestCase> {};

// Runs one row against a live server: the call must connect, send exactly the expected bytes, use
// the right kind of local port and leave the connection open.
TEST_P(WideRequestBytes, AreTheUtf8Bytes) {
    const WideRequestCase& c = GetParam();
    // Constructed before the call because the client connects during it. The script holds the
    // connection after accepting, so the final connected check is not upset by the server closing.
    ScriptedServer server(Script().readRequest(c.items).accept().hold(), ServerOptions::Port(c.serverPort));
    // A port that can't be bound is reported here with its own error, rather than showing up later
    // as a failed connect.
    ASSERT_TRUE(server.listening()) << server.listenError();
    Client client(c.call(Wide(server.address()).c_str()));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Must come before the record is taken, otherwise the record could lack part of the request.
    ASSERT_TRUE(server.waitRequest(0, 5000));
    const ConnectionRecord r = server.connection();
    // Comparing std::string objects covers embedded zeros and the length, so a missing or extra
    // terminator fails too. Printable is used for the message because the raw text contains zero
    // bytes.
    EXPECT_EQ(r.request, c.expected) << "got " << Printable(r.request) << "\nwant " << Printable(c.expected);
    if (c.source == Source::Reserved) {
        EXPECT_LE(r.clientPort, 1023) << "rsh must connect from a reserved port";
    } else {
        EXPECT_GT(r.clientPort, 1023) << "no reserved port may be bound here";
    }
    EXPECT_EQ(RshIsConnected(client.get()), TRUE);
}

// CaseName supplies the test name suffixes. GoogleTest requires these to be unique within the
// suite and made of letters, digits and underscores, which limits what a row's name may contain.
INSTANTIATE_TEST_SUITE_P(Protocols, WideRequestBytes, ::testing::ValuesIn(kWideRequestCases), CaseName());

// ------------------------------------------------ refusals equal to the ANSI form

// One refused call made through both forms with the same arguments: null
// for null, the empty string for the empty string, UTF-8 for UTF-16.
struct PairCase {
    const char* name;
    // Rows that test a null or empty host ignore this argument and pass their own; the others use
    // it so that the host is not the reason for the refusal.
    std::function<HCLIENT(const char* host)> ansi;
    std::function<HCLIENT(const wchar_t* host)> wide;
};

std::ostream& operator<<(std::ostream& os, const PairCase& c) { return os << c.name; }

// One byte more than each field holds, in characters of three bytes.
const std::string kTerminal123 = Repeat(kEuro, 41);
// 42 * 3 + 2 = 128 bytes, one more than the longest user name accepted in the request table.
const std::string kUser128 = Repeat(kEuro, 42) + "ab";
// 1706 * 3 + 2 = 5120 bytes, where the request table succeeds with 5119.
const std::string kCommand5120 = Repeat(kEuro, 1706) + "ab";

// Both calls in a row need matching arguments, or comparing their errors proves nothing. Some rows
// differ from an accepted request in one respect only: a null second name is refused here with
// port 0 and no options, yet accepted above with RSH_OPTION_RESERVEDPORT.
const PairCase kPairCases[] = {
    {"ExecuteNullHost", [](const char*) { return RshExecuteA(nullptr, 0, 5, 0, "u", "pw", "id"); },
     [](const wchar_t*) { return RshExecuteW(nullptr, 0, 5, 0, L"u", L"pw", L"id"); }},
    {"ExecuteEmptyHost", [](const char*) { return RshExecuteA("", 0, 5, 0, "u", "pw", "id"); },
     [](const wchar_t*) { return RshExecuteW(L"", 0, 5, 0, L"u", L"pw", L"id"); }},
    {"ExecuteNullUser", [](const char* h) { return RshExecuteA(h, 0, 5, 0, nullptr, "pw", "id"); },
     [](const wchar_t* h) { return RshExecuteW(h, 0, 5, 0, nullptr, L"pw", L"id"); }},
    {"ExecuteEmptyUser", [](const char* h) { return RshExecuteA(h, 0, 5, 0, "", "pw", "id"); },
     [](const wchar_t* h) { return RshExecuteW(h, 0, 5, 0, L"", L"pw", L"id"); }},
    {"ExecuteNullPasswordOnRexecPort", [](const char* h) { return RshExecuteA(h, 512, 5, 0, "u", nullptr, "id"); },
     [](const wchar_t* h) { return RshExecuteW(h, 512, 5, 0, L"u", nullptr, L"id"); }},
    {"ExecuteEmptyPasswordOnRexecPort", [](const char* h) { return RshExecuteA(h, 512, 5, 0, "u", "", "id"); },
     [](const wchar_t* h) { return RshExecuteW(h, 512, 5, 0, L"u", L"", L"id"); }},
    {"ExecuteNullCommand", [](const char* h) { return RshExecuteA(h, 0, 5, 0, "u", "pw", nullptr); },
     [](const wchar_t* h) { return RshExecuteW(h, 0, 5, 0, L"u", L"pw", nullptr); }},
    {"ExecuteEmptyCommand", [](const char* h) { return RshExecuteA(h, 0, 5, 0, "u", "pw", ""); },
     [](const wchar_t* h) { return RshExecuteW(h, 0, 5, 0, L"u", L"pw", L""); }},
    {"ExecuteRloginPort", [](const char* h) { return RshExecuteA(h, 513, 5, 0, "u", "pw", "id"); },
     [](const wchar_t* h) { return RshExecuteW(h, 513, 5, 0, L"u", L"pw", L"id"); }},
    {"AsyncExecuteEmptyHost", [](const char*) { return RshAsyncExecuteA("", 0, 5, 0, "u", "pw", "id", nullptr, 0); },
     [](const wchar_t*) { return RshAsyncExecuteW(L"", 0, 5, 0, L"u", L"pw", L"id", nullptr, 0); }},
    {"AsyncExecuteNullUser",
     [](const char* h) { return RshAsyncExecuteA(h, 0, 5, 0, nullptr, "pw", "id", nullptr, 0); },
     [](const wchar_t* h) { return RshAsyncExecuteW(h, 0, 5, 0, nullptr, L"pw", L"id", nullptr, 0); }},
    {"LoginNullHost", [](const char*) { return RshLoginA(nullptr, 0, 5, 0, "u", "vt100"); },
     [](const wchar_t*) { return RshLoginW(nullptr, 0, 5, 0, L"u", L"vt100"); }},
    {"LoginEmptyUser", [](const char* h) { return RshLoginA(h, 0, 5, 0, "", nullptr); },
     [](const wchar_t* h) { return RshLoginW(h, 0, 5, 0, L"", nullptr); }},
    // 41 characters of three bytes do not fit the 122 bytes of a terminal name.
    {"LoginTerminalOf123Bytes", [](const char* h) { return RshLoginA(h, 0, 5, 0, "u", kTerminal123.c_str()); },
     [](const wchar_t* h) { return RshLoginW(h, 0, 5, 0, L"u", std::wstring(41, L'\u20AC').c_str()); }},
    {"UserNameOf128Bytes", [](const char* h) { return RshExecuteA(h, 0, 5, 0, kUser128.c_str(), "pw", "id"); },
     [](const wchar_t* h) {
         // Has to spell the same text as kUser128. In UTF-16 it is just 44 units, so a limit
         // counted in units would let it through.
         return RshExecuteW(h, 0, 5, 0, (std::wstring(42, L'\u20AC') + L"ab").c_str(), L"pw", L"id");
     }},
    {"CommandOf5120Bytes",
     [](const char* h) { return RshConnectA(h, 512, 5, 0, "u", "pw", kCommand5120.c_str(), nullptr); },
     [](const wchar_t* h) {
         // The wide twin of kCommand5120: 1708 units that become 5120 bytes.
         return RshConnectW(h, 512, 5, 0, L"u", L"pw", (std::wstring(1706, L'\u20AC') + L"ab").c_str(), nullptr);
     }},
    {"AsyncLoginEmptyHost", [](const char*) { return RshAsyncLoginA("", 0, 5, 0, "u", nullptr, nullptr, 0); },
     [](const wchar_t*) { return RshAsyncLoginW(L"", 0, 5, 0, L"u", nullptr, nullptr, 0); }},
    {"ConnectNullHost", [](const char*) { return RshConnectA(nullptr, 512, 5, 0, "u", "pw", "id", nullptr); },
     [](const wchar_t*) { return RshConnectW(nullptr, 512, 5, 0, L"u", L"pw", L"id", nullptr); }},
    {"ConnectEmptyUser", [](const char* h) { return RshConnectA(h, 512, 5, 0, "", "pw", "id", nullptr); },
     [](const wchar_t* h) { return RshConnectW(h, 512, 5, 0, L"", L"pw", L"id", nullptr); }},
    {"ConnectNullSecondName", [](const char* h) { return RshConnectA(h, 0, 5, 0, "u", nullptr, "id", nullptr); },
     [](const wchar_t* h) { return RshConnectW(h, 0, 5, 0, L"u", nullptr, L"id", nullptr); }},
    {"ConnectEmptySecondName", [](const char* h) { return RshConnectA(h, 0, 5, 0, "u", "", "id", nullptr); },
     [](const wchar_t* h) { return RshConnectW(h, 0, 5, 0, L"u", L"", L"id", nullptr); }},
    {"AsyncConnectEmptyHost",
     [](const char*) { return RshAsyncConnectA("", 512, 5, 0, "u", "pw", "id", nullptr, nullptr, 0); },
     [](const wchar_t*) { return RshAsyncConnectW(L"", 512, 5, 0, L"u", L"pw", L"id", nullptr, nullptr, 0); }},
    {"AsyncConnectNullUser",
     [](const char* h) { return RshAsyncConnectA(h, 512, 5, 0, nullptr, "pw", "id", nullptr, nullptr, 0); },
     [](const wchar_t* h) { return RshAsyncConnectW(h, 512, 5, 0, nullptr, L"pw", L"id", nullptr, nullptr, 0); }},
};

class WideRefusals : public ::testing::TestWithParam<PairCase> {};

// Makes the ANSI call first and takes its error as the reference, so no error code is written into
// the table.
TEST_P(WideRefusals, MatchTheAnsiForm) {
    const PairCase& c = GetParam();
    const std::string host = FreshLoopbackAddress();  // nothing listens there

    // Clears any code left by earlier work, so a nonzero value afterwards comes from the call
    // itself.
    RshSetLastError(0);
    const HCLIENT ansi = c.ansi(host.c_str());
    // Read at once, because the reset and the wide call that follow overwrite it.
    const DWORD ansiError = RshGetLastError();
    // Without this second reset, a wide form that failed without setting an error would still show
    // the ANSI call's code and pass the comparison.
    RshSetLastError(0);
    const HCLIENT wide = c.wide(Wide(host).c_str());
    const DWORD wideError = RshGetLastError();

    EXPECT_EQ(ansi, INVALID_CLIENT);
    EXPECT_EQ(wide, INVALID_CLIENT);
    // Rules out two refusals that agree merely because neither reported an error.
    EXPECT_NE(ansiError, 0u);
    EXPECT_EQ(wideError, ansiError) << std::hex << "wide 0x" << wideError << ", ansi 0x" << ansiError;
    // The code must also be visible through the Win32 call. Nothing that changes the thread's last
    // error may be added between the wide call and this line.
    EXPECT_EQ(GetLastError(), wideError);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, WideRefusals, ::testing::ValuesIn(kPairCases), CaseName());

}  // namespace

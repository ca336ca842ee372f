// vmrsh.exe as a user runs it: a child process with its standard streams on
// pipes, against the scripted loopback server (suite Vmrsh) and against the
// real in.rexecd, in.rshd and in.rlogind (suite VmrshInterop, registered as
// its own CTest entry with the interop label).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "loopback_address.h"
#include "byte_pattern.h"
#include "dead_ends.h"
#include "scripted_server.h"
#include "vmrsh_runner.h"

using namespace rshtest;
using namespace vmrshtest;
using namespace std::string_literals;

namespace {

// Only this name goes on the command line after -P. The fixtures store the value under it, and the
// servers' recorded requests show that value as their third item.
constexpr wchar_t kPasswordVariable[] = L"VMRSH_TEST_PASSWORD";

// Every byte value, in runs that include the line ends a text-mode stream
// would change (LF, CR LF, CR, Ctrl+Z).
std::string EveryByteValue(int rounds) {
    // Round r starts at byte r and wraps, so round 1 runs 1, 2, ... 255, 0. No two rounds are
    // alike up to 256 of them, and a lost, doubled or swapped round changes the result. Each round
    // adds 256 + 5 bytes: 64 rounds give 16704 bytes, 16 give 4176.
    std::string bytes;
    for (int r = 0; r < rounds; ++r) {
        for (int b = 0; b < 256; ++b) {
            bytes += static_cast<char>((b + r) & 0xFF);
        }
        // This append stops at the first zero byte, so a zero must not be added to this literal;
        // the loop above already supplies that value.
        bytes += "\n\r\n\r\x1a";
    }
    return bytes;
}

// vmrsh by rexec to a scripted server: -P, -l user, -p port, the address.
// These servers answer on the one connection, as a server merging standard
// error does: --merge-stderr (the second channel has its tests in
// vmrsh_stderr_tests.cpp).
std::vector<std::wstring> Rexec(const ScriptedServer& server, std::vector<std::wstring> options = {}) {
    // The host goes in last, so extra options stay in front of it and With can append the words of
    // the command behind it. The port and address are read from the server here, so it has to be
    // listening before this is called.
    std::vector<std::wstring> args = {L"--merge-stderr", L"-P", kPasswordVariable, L"-l", L"user", L"-p",
                                      std::to_wstring(server.port())};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(Wide(server.address()));
    return args;
}

// The list is taken by value: a temporary from Rexec can be extended in place, and a named list of
// the caller, as in SaysWhatWentWrongAndWhy, stays unchanged.
std::vector<std::wstring> With(std::vector<std::wstring> args, const std::vector<std::wstring>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class Vmrsh : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetEnvironmentVariableW(kPasswordVariable, L"password"); }
};

// ---------------------------------------------------------------- command line

struct CommandLineCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::wstring> args;
    // 0 for help and version, 2 for a command line that is refused. The value also decides which
    // of the two streams must stay empty.
    DWORD exitCode;
    std::vector<std::string> out;  // parts of standard output
    std::vector<std::string> err;  // parts of standard error
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const CommandLineCase& c) { return os << c.name; }

// Has to stand above the table: objects at namespace scope in one source file are initialised from
// top to bottom, and the rows copy this string.
const std::string kTryHelp = "Try 'vmrsh --help'";

const CommandLineCase kCommandLines[] = {
    {"Help",
     {L"--help"},
     0,
     {"usage: vmrsh [options] host command", "--login", "--status", "Exit status", "vmrsh -w hosts", "--group",
      "standard input is not sent"},
     {}},
    {"ShortHelp", {L"-h"}, 0, {"usage: vmrsh"}, {}},
    {"HelpWins", {L"-t", L"5", L"--help", L"host"}, 0, {"usage: vmrsh"}, {}},
    {"Version",
     {L"--version"},
     0,
     {"vmrsh 11.0.2218\n", "library: Velmora Remote Command Library 11.0 build 2218\n", "VMRSHV11.dll",
      "file version 11.0.2218.0\n"},
     {}},
    {"Nothing", {}, 2, {}, {"vmrsh: no host given\n", kTryHelp}},
    {"UnknownLongOption", {L"--bogus", L"host", L"id"}, 2, {}, {"vmrsh: unknown option --bogus\n", kTryHelp}},
    {"UnknownShortOption", {L"-j", L"host", L"id"}, 2, {}, {"unknown option -j\n"}},
    {"FlagWithValue", {L"-nx", L"host", L"id"}, 2, {}, {"unknown option -nx\n"}},
    {"TimeoutTooLarge", {L"-t", L"601", L"host", L"id"}, 2, {}, {"-t 601 is out of range (0 to 600)\n"}},
    {"TimeoutNegative", {L"-t", L"-1", L"host", L"id"}, 2, {}, {"-t needs a number from 0 to 600, not '-1'\n"}},
    {"TimeoutAttached", {L"-tabc", L"host", L"id"}, 2, {}, {"-t needs a number from 0 to 600, not 'abc'\n"}},
    {"PortZero", {L"-p", L"0", L"host", L"id"}, 2, {}, {"-p 0 is out of range (1 to 65535)\n"}},
    {"PortTooLarge", {L"-p", L"65536", L"host", L"id"}, 2, {}, {"-p 65536 is out of range (1 to 65535)\n"}},
    {"MissingValue", {L"-l"}, 2, {}, {"-l needs a value\n"}},
    {"EmptyTraceFile", {L"--trace=", L"host", L"id"}, 2, {}, {"--trace needs a value\n"}},
    {"NoCommand", {L"host"}, 2, {}, {"no command given (use --login for an interactive session)\n"}},
    {"LoginWithCommand", {L"--login", L"host", L"id"}, 2, {}, {"--login takes no command\n"}},
    {"LoginWithPassword", {L"--login", L"-P", L"V", L"host"}, 2, {}, {"-P (rexec) does not apply\n"}},
    {"LoginWithStatus", {L"--status", L"--login", L"host"}, 2, {}, {"--status needs a command"}},
    {"HelpNamesTheLimitsAndTheLocalUser",
     {L"--help"},
     0,
     {"-L name", "Limits: user names and the password 127 bytes each, the command 5119 bytes", "141"},
     {}},
    {"RshOnAnotherPort",
     {L"-l", L"user", L"-p", L"2514", L"host", L"id"},
     2,
     {},
     {"vmrsh: -p 2514: without -P the command runs by rsh, which servers offer on port 514 only; to reach a server "
      "on another port, run the command by rexec there (-P VARIABLE -p PORT)\n",
      kTryHelp}},
    {"LocalUserWithRexec", {L"-P", L"V", L"-L", L"me", L"host", L"id"}, 2, {}, {"rexec (-P) sends no local user\n"}},
    {"UserNameTooLong",
     {L"-l", std::wstring(128, L'u'), L"host", L"id"},
     2,
     {},
     {"vmrsh: the user name (-l) is 128 bytes long; the limit is 127 bytes\n"}},
    {"LocalUserNameTooLong",
     {L"-l", L"u", L"-L", std::wstring(64, L'\u00e9'), L"host", L"id"},
     2,
     {},
     {"vmrsh: the local user name (-L) is 128 bytes long; the limit is 127 bytes\n"}},
    {"CommandTooLong",
     {L"-l", L"user", L"127.0.0.1", std::wstring(5000, L'x'), std::wstring(119, L'y')},
     2,
     {},
     {"vmrsh: the command is 5120 bytes long; the limit is 5119 bytes\n"}},
    {"CommandTooLongWithStatus",
     {L"--status", L"-l", L"user", L"127.0.0.1", std::wstring(5100, L'x')},
     2,
     {},
     {"vmrsh: the command is ", " bytes long with the ", " bytes --status adds; the limit is 5119 bytes\n"}},
    {"EscapeOfTwoCharacters", {L"--login", L"-e", L"ab", L"host"}, 2, {}, {"-e needs one character, not 'ab'\n"}},
    {"EscapeWithoutLogin", {L"-e", L"!", L"host", L"id"}, 2, {}, {"-e sets the escape character of --login"}},
    {"HelpNamesEscapeAndEightBit", {L"--help"}, 0, {"-e c ", "-8 "}, {}},
    {"HelpNamesThePdshAndClushHabits",
     {L"--help"},
     0,
     {"  -S ", "  -q ", "--idle seconds", "With -w, as in pdsh: the connect and the answer only", "user@host",
      "-b, --group", "--sort", "--outdir DIR", "--errdir DIR", "this is\n                rsh's -L, not clush's"},
     {}},
    {"QueryRunsNothing",
     {L"-q", L"-l", L"me", L"-L", L"local", L"root@192.0.2.1", L"uptime"},
     0,
     {"host: 192.0.2.1\n", "by rsh as root (local user local)\n", "command: uptime\n"},
     {}},
    {"PasswordVariableUnset",
     {L"-P", L"VMRSH_TEST_UNSET", L"-l", L"user", L"127.0.0.1", L"id"},
     2,
     {},
     {"vmrsh: environment variable VMRSH_TEST_UNSET is not set\n"}},
};

// Needs no password: the rows with -P name other variables, and they expect an answer before any
// server is involved.
class VmrshCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(VmrshCommandLine, AnswersAndExitStatus) {
    const CommandLineCase& c = GetParam();
    RunRequest request;
    request.args = c.args;
    request.env = {{L"VMRSH_TEST_UNSET", L""}};
    const RunResult r = RunVmrsh(request);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    for (const std::string& part : c.out) {
        EXPECT_TRUE(Contains(r.out, part)) << "missing \"" << part << "\" in\n" << r.out;
    }
    for (const std::string& part : c.err) {
        EXPECT_TRUE(Contains(r.err, part)) << "missing \"" << part << "\" in\n" << r.err;
    }
    if (c.exitCode == 0) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.out, "") << "a refused command line sends nothing to standard output";
    }
}

// The last argument names each test after its row, so a single row can be picked with a filter
// such as Cases/VmrshCommandLine.AnswersAndExitStatus/Help.
INSTANTIATE_TEST_SUITE_P(Cases, VmrshCommandLine, ::testing::ValuesIn(kCommandLines),
                         [](const ::testing::TestParamInfo<CommandLineCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- data

TEST_F(Vmrsh, OutputIsByteExact) {
    const std::string bytes = EveryByteValue(64);
    // The four items read are those of a rexec request: the port for standard error (empty when
    // the streams are merged), the user, the password and the command.
    ScriptedServer server(Script().readRequest(4).accept().send(bytes).close());
    ASSERT_TRUE(server.listening());
    const RunResult r = RunVmrsh({With(Rexec(server), {L"cat", L"file"})});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    // The size is compared on its own so that a failure tells how many bytes were lost or added.
    // The contents go through EXPECT_TRUE, which does not print 16 KB of binary data.
    EXPECT_EQ(r.out.size(), bytes.size());
    EXPECT_TRUE(r.out == bytes) << "output differs from what the server sent";
    EXPECT_EQ(r.err, "");
    // The server works alongside the child, so its record is read only after this wait says the
    // request is there.
    ASSERT_TRUE(server.waitRequest());
    // The two arguments cat and file arrive as one string, joined by a single space.
    EXPECT_EQ(server.items(), (std::vector<std::string>{"", "user", "password", "cat file"}));
}

// The server echoes until the input ends and then answers: the answer comes
// only if vmrsh ended the input after copying it.
TEST_F(Vmrsh, InputIsCopiedByteExactAndEnded) {
    const std::string bytes = EveryByteValue(16) + "a\nb\n";
    ScriptedServer server(Script().readRequest(4).accept().echo(20000).send("end of input\n").close());
    ASSERT_TRUE(server.listening());
    RunRequest request{With(Rexec(server), {L"wc", L"-l"})};
    request.input = bytes;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_TRUE(r.out == bytes + "end of input\n") << r.out.size() << " bytes";
    EXPECT_TRUE(server.waitFinished(5000));
    EXPECT_TRUE(server.peerClosed());
    EXPECT_TRUE(server.connection().received == bytes);
}

// -n: the command reads end of file at once, and nothing of the input
// (kept open here) is sent.
TEST_F(Vmrsh, NoInputEndsTheInputAtOnce) {
    ScriptedServer server(Script().readRequest(4).accept().awaitClose(20000).send("closed\n").close());
    ASSERT_TRUE(server.listening());
    RunRequest request{With(Rexec(server, {L"-n"}), {L"cat"})};
    request.input = "must not be sent\n";
    request.keepInputOpen = true;
    request.deadlineMs = 30000;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "closed\n");
    EXPECT_EQ(server.connection().bytesReceived, 0u);
}

// Both directions at once: 64 MiB in while the echo comes back. Reading
// only after writing would deadlock once the buffers are full.
TEST_F(Vmrsh, LargeRoundTripInBothDirectionsAtOnce) {
    constexpr uint64_t kTotal = 64ull << 20;
    ScriptedServer server(Script().readRequest(4).accept().echo(240000).close());
    ASSERT_TRUE(server.listening());
    RunRequest request{With(Rexec(server, {L"-t", L"60"}), {L"cat"})};
    request.deadlineMs = 300000;
    PatternCheck check;
    UsePatternRoundTrip(request, kTotal, check);
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(check.received, kTotal);
    EXPECT_EQ(check.mismatches, 0u);
    std::printf("[ measure  ] 64 MiB through vmrsh both ways (scripted echo): %lld ms, %.1f MB/s each way\n", r.ms,
                MegabytesPerSecond(kTotal, r.ms));
}

// Input from a file comes in whole pieces whose last bytes may go out in
// front of the next piece: every size, around the piece size and with odd
// tails, arrives whole and in order.
TEST_F(Vmrsh, FileInputArrivesWholeWhateverItsSize) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "vmrsh-input-" + std::to_string(GetCurrentProcessId()) + ".bin";
    for (const uint64_t size : {uint64_t{1}, uint64_t{65535}, uint64_t{1} << 20, (uint64_t{1} << 20) + 1,
                                (uint64_t{3} << 20) + 777}) {
        SCOPED_TRACE(size);
        {
            std::string bytes(static_cast<size_t>(size), '\0');
            rshtest::FillPattern(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        ScriptedServer server(Script().readRequest(4).accept().echo(60000).close());
        ASSERT_TRUE(server.listening());
        RunRequest request{With(Rexec(server, {L"-t", L"60"}), {L"cat"})};
        request.inputFile = Wide(path);
        request.deadlineMs = 120000;
        PatternCheck check;
        CheckPatternOutput(request, check);
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        EXPECT_EQ(check.received, size);
        EXPECT_EQ(check.mismatches, 0u);
    }
    DeleteFileA(path.c_str());
}

// ---------------------------------------------------------------- time limits

struct LimitCase {
    const char* name;
    const wchar_t* limit;  // nullptr: no -t
    int silentMs;          // how long the server is silent after accepting
    DWORD exitCode;
    // The whole of standard output, compared for equality: either the late line or nothing.
    const char* out;
};

std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

// -t bounds each wait once connected and 0 takes the bound away; without
// -t nothing bounds a running command: 'sleep 25; echo done', a quiet make
// or a backup is silent for longer than the library's default of 20 s.
const LimitCase kLimits[] = {
    {"OneSecondRunsOut", L"1", 2500, 1, ""},
    {"ZeroWaitsWithoutLimit", L"0", 2500, 0, "late\n"},
    {"FiveSecondsSuffice", L"5", 2500, 0, "late\n"},
    {"NoLimitByDefault", nullptr, 21500, 0, "late\n"},
};

// A suite of its own with the same password setup as Vmrsh, because a parameterised test needs a
// fixture with a parameter.
class VmrshLimit : public ::testing::TestWithParam<LimitCase> {
protected:
    static void SetUpTestSuite() { SetEnvironmentVariableW(kPasswordVariable, L"password"); }
};

TEST_P(VmrshLimit, BoundsEveryWaitAfterTheConnect) {
    const LimitCase& c = GetParam();
    ScriptedServer server(Script().readRequest(4).accept().pause(c.silentMs).send("late\n").close());
    ASSERT_TRUE(server.listening());
    std::vector<std::wstring> options;
    if (c.limit != nullptr) {
        options = {L"-t", c.limit};
    }
    RunRequest request{With(Rexec(server, options), {L"sleep 2; echo late"})};
    request.keepInputOpen = true;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    EXPECT_EQ(r.out, c.out);
    if (c.exitCode != 0) {
        EXPECT_TRUE(Contains(r.err, "reading the output: The specified operation has timed out")) << r.err;
        EXPECT_TRUE(Contains(r.err, "vmrsh: hint: the server sent nothing within the time limit")) << r.err;
        EXPECT_TRUE(Contains(r.err, ": gave up on the command; it may still be running there\n")) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VmrshLimit, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

// Output silent for longer than -t while the input keeps moving: the run
// goes on, because the connection is not idle.
TEST_F(Vmrsh, SilentOutputWhileInputMovesIsNotATimeOut) {
    ScriptedServer server(Script().readRequest(4).accept().awaitClose(20000).send("got it\n").close());
    ASSERT_TRUE(server.listening());
    RunRequest request{With(Rexec(server, {L"-t", L"1"}), {L"cat > file"})};
    request.feed = [](HANDLE pipe) {
        for (int i = 0; i < 10; ++i) {
            Sleep(300);
            if (!WriteAll(pipe, "x", 1)) {
                return;
            }
        }
    };
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "got it\n");
    EXPECT_EQ(server.connection().received, "xxxxxxxxxx");
}

// ---------------------------------------------------------------- errors

struct FailureCase {
    const char* name;
    // What the server does with the request. Each row reads all four items first, so the failures
    // come after the connection is made and the request is sent.
    Script script;
    bool rsh;  // no -P: rsh to port 514 from a reserved port
    // Placed in front of the host, in the rsh form as well as in the rexec form.
    std::vector<std::wstring> options;
    std::vector<std::string> err;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

// Followed by the server's address and a colon, this is how a failure message must begin.
const std::string kHostPrefix = "vmrsh: ";

// The rows differ in how the server leaves off, and the hint has to follow that. A refusal is
// shown in the server's own words, a plain close under rexec points to the user name or password,
// a dropped connection under rsh points to the client, and silence runs into -t 1.
std::vector<FailureCase> FailureCases() {
    return {
        {"RefusalShowsTheServersWords",
         Script().readRequest(4).refuse("Login incorrect\n").close(),
         false,
         {},
         {": Unable to authenticate the specified user\n", " said: Login incorrect\n"}},
        {"RexecClosedBeforeAnswering",
         Script().readRequest(4).close(),
         false,
         {},
         {": Server closed data connection\n", "hint: the server closed the connection without answering; rexec "
                                               "servers do that for a wrong user name or password\n"}},
        {"RshDroppedWithoutAnswer",
         Script().readRequest(4).reset(),
         true,
         {},
         {"hint: the server dropped the connection without answering; usually this client is not trusted"}},
        {"SilentServerTimesOut",
         Script().readRequest(4).hold(),
         false,
         {L"-t", L"1"},
         {": The specified operation has timed out\n", "hint: the server sent nothing within the time limit"}},
    };
}

class VmrshFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    static void SetUpTestSuite() { SetEnvironmentVariableW(kPasswordVariable, L"password"); }
};

TEST_P(VmrshFailure, SaysWhatWentWrongAndWhy) {
    const FailureCase& c = GetParam();
    // rsh is offered on port 514 only, so that case needs the fixed port, and an address of its
    // own keeps it apart from other servers there. The rexec cases can use whatever port the
    // server got, since they pass it with -p.
    ScriptedServer server(c.script, c.rsh ? ServerOptions::At(FreshLoopbackAddress(), 514) : ServerOptions{});
    ASSERT_TRUE(server.listening()) << server.listenError();
    std::vector<std::wstring> args;
    // Leaving out -P is what selects rsh. No -p is given either, because the server already
    // listens on the port rsh uses.
    if (c.rsh) {
        args = {L"-l", L"user"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(Wide(server.address()));
    } else {
        args = Rexec(server, c.options);
    }
    const RunResult r = RunVmrsh({With(args, {L"id"})});
    // 1 stands for a run that failed at or after the connection; a command line that is refused
    // beforehand gives 2.
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 looks at the start of the text only, so this checks that the message
    // begins with the program and the server's address.
    EXPECT_EQ(r.err.rfind(kHostPrefix + server.address() + ": ", 0), 0u) << r.err;
    for (const std::string& part : c.err) {
        EXPECT_TRUE(Contains(r.err, part)) << "missing \"" << part << "\" in\n" << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VmrshFailure, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

TEST_F(Vmrsh, NothingListeningIsRefusedWithAHint) {
    ClosedPort closed;
    ASSERT_TRUE(closed.ok());
    // Spelled out in full because Rexec takes its port and address from a scripted server, and
    // here there is none.
    const RunResult r = RunVmrsh({{L"-P", kPasswordVariable, L"-l", L"user", L"-p", std::to_wstring(closed.port()),
                                   Wide(closed.address()), L"id"}});
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "The connection has been refused by the remote host\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "hint: nothing accepts connections on that port")) << r.err;
}

// Said before anything is sent (the library would only report an invalid
// password); see the RshOnAnotherPort command line.
TEST_F(Vmrsh, RshOnAnotherPortIsRefusedBeforeConnecting) {
    // Listens although nothing should arrive: only a server that could have accepted makes the
    // missing connection below a meaningful result.
    ScriptedServer server(Script().readRequest(4).accept().close());
    ASSERT_TRUE(server.listening());
    const RunResult r = RunVmrsh({{L"-l", L"user", L"-p", std::to_wstring(server.port()), Wide(server.address()),
                                   L"id"}});
    EXPECT_EQ(r.exitCode, 2u) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "which servers offer on port 514 only")) << r.err;
    // Gives a connection half a second to show up, so a passing run takes at least that long here.
    EXPECT_FALSE(server.waitAccepted(0, 500)) << "nothing may reach the server";
}

TEST_F(Vmrsh, PasswordOverTheLimitIsRefusedWithItsLength) {
    RunRequest request{{L"-P", L"VMRSH_LONG_PASSWORD", L"-l", L"user", L"127.0.0.1", L"id"}};
    request.env = {{L"VMRSH_LONG_PASSWORD", std::wstring(128, L'p')}};
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 2u) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "vmrsh: the password in VMRSH_LONG_PASSWORD is 128 bytes long; the limit is 127 "
                                "bytes\n"))
        << r.err;
    EXPECT_FALSE(Contains(r.err, std::string(128, 'p'))) << "the password itself is never shown";
}

// The longest command the request holds reaches the server whole.
TEST_F(Vmrsh, CommandAtTheLimitIsSentWhole) {
    // 5000 + 1 + 118 = 5119 bytes, the joining space included. One more y gives the CommandTooLong
    // row, which is refused.
    const std::string command = std::string(5000, 'x') + " " + std::string(118, 'y');
    ScriptedServer server(Script().readRequest(4).accept().close());
    ASSERT_TRUE(server.listening());
    const RunResult r = RunVmrsh({With(Rexec(server), {Wide(std::string(5000, 'x')), Wide(std::string(118, 'y'))})});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    ASSERT_TRUE(server.waitRequest());
    const std::vector<std::string> items = server.items();
    // Ends the test if items are missing, because the lines below index the fourth one.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].size(), 5119u);
    EXPECT_TRUE(items[3] == command);
}

// Output that arrived before a failure reaches standard output in full,
// also what --status held back while looking for its marker.
TEST_F(Vmrsh, OutputBeforeAFailureIsKept) {
    const struct {
        std::vector<std::wstring> options;
        DWORD exitCode;
    } cases[] = {{{L"-t", L"1"}, 1}, {{L"-t", L"1", L"--status"}, 255}};
    for (const auto& c : cases) {
        ScriptedServer server(Script().readRequest(4).accept().send("partial output").hold(8000));
        ASSERT_TRUE(server.listening());
        RunRequest request{With(Rexec(server, c.options), {L"cat"})};
        request.keepInputOpen = true;
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        EXPECT_EQ(r.out, "partial output");
        EXPECT_TRUE(Contains(r.err, "reading the output: The specified operation has timed out")) << r.err;
    }
}

TEST_F(Vmrsh, StatusWithoutItsMarkerIsReported) {
    ScriptedServer server(Script().readRequest(4).accept().send("hello\n").close());
    ASSERT_TRUE(server.listening());
    const RunResult r = RunVmrsh({With(Rexec(server, {L"--status"}), {L"echo", L"hello"})});
    EXPECT_EQ(r.exitCode, 255u) << Describe(r);
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_TRUE(Contains(r.err, "the command's exit status did not arrive")) << r.err;
    // The command runs in a subshell, followed by the marker's echo.
    const std::vector<std::string> items = server.items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].rfind("( eval 'echo hello' ); echo \"vmrsh-exit-", 0), 0u) << items[3];
}

// Output cut by a reset while it streams: under Wine a reset that no
// receive waited for reads as the end, so the run may look complete; with
// --status it never passes for a success (the marker line is missing).
TEST_F(Vmrsh, ResetOutputNeverPassesWithStatus) {
    ScriptedServer server(Script().readRequest(4).accept().pattern(uint64_t(8) << 20).reset());
    ASSERT_TRUE(server.listening());
    const RunResult r = RunVmrsh({With(Rexec(server, {L"--status"}), {L"cat big"})});
    EXPECT_EQ(r.exitCode, 255u) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "the command's exit status did not arrive") ||
                Contains(r.err, "reading the output: "))
        << r.err;
}

// --status holds back only what may still be its marker: a line followed
// by silence is shown at once, not when more output or the end comes.
TEST_F(Vmrsh, StatusPassesOutputOnAsItComes) {
    ScriptedServer server(
        Script().readRequest(4).accept().send("step1\n").pause(3000).send("step2\nvmrsh-exit").close());
    ASSERT_TRUE(server.listening());
    RunRequest request{With(Rexec(server, {L"--status"}), {L"echo step1; sleep 3; echo step2"})};
    const auto start = std::chrono::steady_clock::now();
    long long firstMs = -1;
    std::string out;
    request.onOutput = [&](const char* data, size_t size) {
        if (firstMs < 0) {
            firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count();
        }
        out.append(data, size);
    };
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 255u) << Describe(r);  // the server sent no marker line
    EXPECT_EQ(out, "step1\nstep2\nvmrsh-exit") << "what looked like the marker's start comes out at the end";
    ASSERT_GE(firstMs, 0);
    EXPECT_LT(firstMs, r.ms - 2000) << "step1 must arrive while the server is silent";
}

// vmrsh host yes | head -c 10: the reader goes away; vmrsh ends at once,
// quietly, with the status a shell shows for SIGPIPE.
TEST_F(Vmrsh, ClosedOutputPipeEndsQuietly) {
    for (const std::vector<std::wstring>& options : {std::vector<std::wstring>{}, {L"--status"}}) {
        ScriptedServer server(Script().readRequest(4).accept().pattern(256ull << 20, 0, 30000).close());
        ASSERT_TRUE(server.listening());
        RunRequest request{With(Rexec(server, options), {L"yes"})};
        request.closeOutputAfter = 10;
        request.deadlineMs = 30000;
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, 141u) << Describe(r);
        EXPECT_EQ(r.out.size(), 10u);
        EXPECT_EQ(r.err, "");
        EXPECT_LT(r.ms, 20000);
    }
}

// rsh and rlogin send the local user first, the remote account second:
// the server looks the pair up in the account's .rhosts.
TEST_F(Vmrsh, LocalUserIsTheWindowsLoginUnlessGiven) {
    const struct {
        const char* what;
        std::vector<std::wstring> options;
        std::vector<std::string> names;  // local, remote
    } cases[] = {
        {"default", {L"-l", L"remote"}, {"winuser", "remote"}},
        {"-L", {L"-L", L"other", L"-l", L"remote"}, {"other", "remote"}},
        {"no -l: the remote account is the local user", {}, {"winuser", "winuser"}},
        {"no -l with -L", {L"-L", L"other"}, {"other", "other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(Script().readRequest(4).accept().close(), ServerOptions::At(FreshLoopbackAddress(), 514));
        ASSERT_TRUE(server.listening()) << server.listenError();
        std::vector<std::wstring> args = c.options;
        args.push_back(L"--merge-stderr");  // the script answers on one connection
        args.push_back(Wide(server.address()));
        args.push_back(L"id");
        RunRequest request{args};
        request.env = {{L"USERNAME", L"winuser"}};
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        ASSERT_TRUE(server.waitRequest());
        EXPECT_EQ(server.items(), (std::vector<std::string>{"", c.names[0], c.names[1], "id"}));
        EXPECT_LT(server.clientPort(), 1024) << "rsh from a reserved port";
    }
}

// ---------------------------------------------------------------- login

TEST_F(Vmrsh, LoginSendsTheTerminalFromAReservedPortAndEndsOnTildeDot) {
    const struct {
        const wchar_t* term;
        const char* terminal;
    } cases[] = {{L"xterm-test", "xterm-test/9600"}, {L"", "vt100/9600"}};
    for (const auto& c : cases) {
        ScriptedServer server(Script().readRequest(4).send("\0$ "s).awaitClose(20000).close());
        ASSERT_TRUE(server.listening());
        RunRequest request{{L"--login", L"-l", L"user", L"-p", std::to_wstring(server.port()), Wide(server.address())}};
        request.env = {{L"TERM", c.term}, {L"USERNAME", L"winuser"}};
        // ~~ at a line start sends one ~; ~x is sent as typed; ~. ends.
        request.input = "a\n~~b\n~x\nc~.\n~.\nnever sent\n";
        request.keepInputOpen = true;
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        EXPECT_EQ(r.out, "$ ");
        ASSERT_TRUE(server.waitFinished(5000));
        EXPECT_EQ(server.items(), (std::vector<std::string>{"", "winuser", "user", c.terminal}));
        EXPECT_LT(server.clientPort(), 1024) << "rlogin from a reserved port";
        EXPECT_EQ(server.connection().received, "a\n~b\n~x\nc~.\n");
    }
}

// -e chooses the escape character; ~ is then ordinary. -8 (rlogin's 8-bit
// path) is accepted and changes nothing.
TEST_F(Vmrsh, LoginEscapeCharacterIsChosenWithE) {
    ScriptedServer server(Script().readRequest(4).send("\0$ "s).awaitClose(20000).close());
    ASSERT_TRUE(server.listening());
    RunRequest request{{L"--login", L"-8", L"-e", L"!", L"-l", L"user", L"-p", std::to_wstring(server.port()),
                     Wide(server.address())}};
    request.input = "a\n~.\n!!b\n!x\n!.\nnever sent\n";
    request.keepInputOpen = true;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "$ ");
    ASSERT_TRUE(server.waitFinished(5000));
    EXPECT_EQ(server.connection().received, "a\n~.\n!b\n!x\n");
}

// The server's size request is taken out of band (never shown), and with
// standard output on a pipe there is no window whose size could be sent.
TEST_F(Vmrsh, LoginWithoutAConsoleAnswersNoSizeRequestAndShowsNoControlByte) {
    ScriptedServer server(
        Script().readRequest(4).send("\0"s).urgent(0x80).pause(100).send("$ ").awaitClose(20000).close());
    ASSERT_TRUE(server.listening());
    RunRequest request{{L"--login", L"-l", L"user", L"-p", std::to_wstring(server.port()), Wide(server.address())}};
    request.input = "ls\n~.";
    request.keepInputOpen = true;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "$ ");
    ASSERT_TRUE(server.waitFinished(5000));
    EXPECT_EQ(server.connection().received, "ls\n") << "no size message";
}

// A server that does not end the login when its input ends: ~. still ends
// vmrsh, after a short grace, with rlogin's "closed connection." line.
TEST_F(Vmrsh, TildeDotEndsEvenWhenTheServerStaysOpen) {
    ScriptedServer server(Script().readRequest(4).send("\0$ "s).hold(30000));
    ASSERT_TRUE(server.listening());
    RunRequest request{{L"--login", L"-l", L"user", L"-p", std::to_wstring(server.port()), Wide(server.address())}};
    request.input = "~.";
    request.keepInputOpen = true;
    request.deadlineMs = 20000;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "$ ");
    EXPECT_EQ(r.err, "vmrsh: closed connection.\n");
    EXPECT_TRUE(server.waitPeerClosed(0, 5000));
}

// A login whose piped input has ended and that meets a password prompt:
// nobody will answer, so it ends at the limit (-t, else 20 s).
TEST_F(Vmrsh, PipedLoginAtAPasswordPromptEndsAtTheLimit) {
    const struct {
        std::vector<std::wstring> options;
        long long atLeastMs;
        long long belowMs;
    } cases[] = {{{L"-t", L"2"}, 1500, 15000}, {{}, 19000, 40000}};
    for (const auto& c : cases) {
        ScriptedServer server(Script().readRequest(4).send("\0Password: "s).hold(60000));
        ASSERT_TRUE(server.listening());
        std::vector<std::wstring> args = {L"--login", L"-l", L"user", L"-p", std::to_wstring(server.port())};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(Wide(server.address()));
        RunRequest request{args};
        request.deadlineMs = 60000;
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, 1u) << Describe(r);
        EXPECT_EQ(r.out, "Password: ");
        EXPECT_TRUE(Contains(r.err, "reading the output: The specified operation has timed out")) << r.err;
        EXPECT_TRUE(Contains(r.err, ": gave up on the login session; it may still be running there\n")) << r.err;
        EXPECT_GE(r.ms, c.atLeastMs);
        EXPECT_LT(r.ms, c.belowMs);
    }
}

// ---------------------------------------------------------------- text and tracing

TEST_F(Vmrsh, NonAsciiArgumentsReachTheServerAsUtf8) {
    ScriptedServer server(Script().readRequest(4).accept().close());
    ASSERT_TRUE(server.listening());
    // Written out because Rexec always passes the user name user, and here the name itself has to
    // hold a character outside ASCII.
    const RunResult r = RunVmrsh({{L"--merge-stderr", L"-P", kPasswordVariable, L"-l", L"j\u00fcrgen", L"-p",
                                   std::to_wstring(server.port()), Wide(server.address()), L"echo",
                                   L"gr\u00fc\u00df", L"\u4e2d"}});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    // U+00FC becomes C3 BC, U+00DF becomes C3 9F and U+4E2D becomes E4 B8 AD. A \x escape takes in
    // every hex digit that follows, so the character after one must not be a hex digit; r and the
    // space are fine.
    EXPECT_EQ(server.items(),
              (std::vector<std::string>{"", "j\xc3\xbcrgen", "password", "echo gr\xc3\xbc\xc3\x9f \xe4\xb8\xad"}));
}

TEST_F(Vmrsh, TraceRecordsTheRunWithoutThePassword) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "vmrsh-trace-" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(path.c_str());
    ScriptedServer server(Script().readRequest(4).accept().awaitClose(10000).send("ok\n").close());
    ASSERT_TRUE(server.listening());
    RunRequest request{With(Rexec(server, {L"--trace", Wide(path)}), {L"cat"})};
    request.input = "input";
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "ok\n");
    std::ifstream file(path, std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    EXPECT_TRUE(Contains(trace, "connect(s=")) << trace;
    EXPECT_TRUE(Contains(trace, "send(s=")) << trace;
    EXPECT_TRUE(Contains(trace, ", how=SD_SEND) = 0")) << trace;
    EXPECT_FALSE(Contains(trace, "password")) << trace;
    DeleteFileA(path.c_str());
}

// The trace names the rlogin server's urgent byte where the library took it.
TEST_F(Vmrsh, TraceShowsTheUrgentByteOfALogin) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "vmrsh-urgent-" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(path.c_str());
    // On rlogin's own port: without a console there is no size to set, so
    // the port is what makes the session take the control channel.
    ScriptedServer server(
        Script().readRequest(4).send("\0"s).urgent(0x80).pause(100).send("$ ").awaitClose(20000).close(),
        ServerOptions::At(FreshLoopbackAddress(), 513));
    ASSERT_TRUE(server.listening()) << server.listenError();
    RunRequest request{{L"--login", L"--trace", Wide(path), L"-l", L"user", Wide(server.address())}};
    request.input = "~.";
    request.keepInputOpen = true;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    std::ifstream file(path, std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    EXPECT_TRUE(Contains(trace, ", len=1, flags=1) = 1 (urgent byte 0x80)")) << trace;
    EXPECT_TRUE(Contains(trace, "FD_OOB") || Contains(trace, "cmd=SIOCATMARK")) << trace;
    DeleteFileA(path.c_str());
}

}  // namespace

// vmrsh with the second channel, its default: the command's standard error
// on vmrsh's standard error, apart from the output, against the scripted
// server (suite VmrshStderr) and the real daemons (suite
// VmrshInteropStderr, run with the interop label); the rules that turn
// console interrupts into signals (suite InterruptRules).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "interrupt_forward.h"
#include "scripted_server.h"
#include "interop_account.h"
#include "loopback_address.h"
#include "vmrsh_runner.h"

using namespace rshtest;
using namespace vmrshtest;

namespace {

// `-P` takes the name of a variable, not the password, so the password stays off the command line.
constexpr wchar_t kPasswordVariable[] = L"VMRSH_TEST_PASSWORD";

std::vector<std::wstring> RexecArgs(const ScriptedServer& server, std::vector<std::wstring> options,
                                    const std::wstring& command) {
    // Options go before the host, since what follows the host is the command. The port comes from
    // the running server, so the server has to exist before the arguments are built.
    std::vector<std::wstring> args = {L"-P", kPasswordVariable, L"-l", L"user", L"-p",
                                      std::to_wstring(server.port())};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(Wide(server.address()));
    args.push_back(command);
    return args;
}

class VmrshStderr : public ::testing::Test {
protected:
    // Set in the test process itself; each child started later inherits it.
    static void SetUpTestSuite() { SetEnvironmentVariableW(kPasswordVariable, L"password"); }
};

// `vmrsh host cmd > file` keeps only the output in the file, byte for byte.
TEST_F(VmrshStderr, StandardErrorApartFromTheOutput) {
    // All 256 byte values, among them NUL, CR, LF and 0x1A, so that any text-mode translation on
    // the way would show.
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    // Error text is sent both before and after the output, so a mix-up of the channels would show
    // at either end of the bytes.
    ScriptedServer server(Script()
                              .readRequest(4)
                              .connectBack({}, 0)
                              .accept()
                              .sendStderr("tar: Removing leading '/'\n")
                              .send(bytes)
                              .sendStderr("second warning\n")
                              .closeStderr()
                              .close());
    ASSERT_TRUE(server.listening());
    const RunResult r = RunVmrsh({RexecArgs(server, {}, L"tar -cf - /etc/ssh")});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    // Compared inside EXPECT_TRUE, which keeps the raw bytes out of a failure message.
    EXPECT_TRUE(r.out == bytes) << "output differs from what the server sent";
    EXPECT_EQ(r.err, "tar: Removing leading '/'\nsecond warning\n");
    const std::vector<std::string> items = server.items();
    // Has to be an ASSERT, because the next line indexes the list. The four items are port, user,
    // password and command.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_NE(items[0], "") << "the port item asks for the second channel";
}

// --merge-stderr: the old single stream, no port item.
TEST_F(VmrshStderr, MergeKeepsTheServersSingleStream) {
    // The script makes no connection back, and the empty first item expected below is how the
    // request says that none is wanted.
    ScriptedServer server(Script().readRequest(4).accept().send("out\nerr\n").close());
    ASSERT_TRUE(server.listening());
    const RunResult r = RunVmrsh({RexecArgs(server, {L"--merge-stderr"}, L"id")});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "out\nerr\n");
    EXPECT_EQ(server.items(), (std::vector<std::string>{"", "user", "password", "id"}));
}

// A server that never connects back (an inbound firewall or NAT stops it):
// the time-out, said as what it most likely is, with the way out; one that
// connects back from another address: refused, naming both addresses and
// the way out.
TEST_F(VmrshStderr, NoBackConnectionSaysWhyAndTheWayOut) {
    ScriptedServer server(Script().readRequest(4).hold(10000));
    ASSERT_TRUE(server.listening());
    const RunResult r = RunVmrsh({RexecArgs(server, {L"-t", L"1"}, L"id")});
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "The specified operation has timed out")) << r.err;
    EXPECT_TRUE(Contains(r.err, "it took the command but its connection back for standard error did not arrive"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "or use --merge-stderr, which needs none")) << r.err;
    EXPECT_FALSE(Contains(r.err, "the server sent nothing")) << r.err;

    const std::string elsewhere = FreshLoopbackAddress();
    ScriptedServer foreign(Script().readRequest(4).connectBack(elsewhere, 0).accept().send("out\n").close());
    ASSERT_TRUE(foreign.listening());
    const RunResult f = RunVmrsh({RexecArgs(foreign, {L"-t", L"5"}, L"id")});
    EXPECT_EQ(f.exitCode, 1u) << Describe(f);
    EXPECT_EQ(f.out, "");
    // Both addresses: where the connection back came from, and the one
    // vmrsh reached.
    EXPECT_TRUE(Contains(f.err, "came from " + elsewhere + " port ")) << f.err;
    EXPECT_TRUE(Contains(f.err, ", not from " + foreign.address() + ",")) << f.err;
    EXPECT_FALSE(Contains(f.err, "said: connection back")) << "the library's note is no server's words: " << f.err;
    EXPECT_TRUE(Contains(f.err, "--merge-stderr needs no connection back")) << f.err;
}

// How the second channel's end decides the run: standard error that comes
// while the output is silent keeps the run alive under -t, standard error
// that ends after the output is read to its end, and one that ends with a
// reset is said and fails the run.
TEST_F(VmrshStderr, TheSecondChannelsEndIsWaitedForAndJudged) {
    Script ticking = Script().readRequest(4).connectBack({}, 0).accept();
    for (int i = 0; i < 5; ++i) {
        ticking.sendStderr("tick\n").pause(600);
    }
    ticking.send("done\n").closeStderr().close();
    struct Case {
        const char* name;
        Script script;
        std::vector<std::wstring> options;
        DWORD exitCode;
        std::string out;
        std::vector<std::string> errParts;
    } cases[] = {
        {"ProgressOnStandardErrorOnly", ticking, {L"-t", L"1"}, 0, "done\n", {"tick\ntick\ntick\ntick\ntick\n"}},
        {"LateStandardError",
         Script().readRequest(4).connectBack({}, 0).accept().send("out\n").close().pause(3000)
             .sendStderr("late-err\n").closeStderr(),
         {}, 0, "out\n", {"late-err\n"}},
        {"LateStandardErrorWithinTheLimit",
         Script().readRequest(4).connectBack({}, 0).accept().send("out\n").close().pause(3000)
             .sendStderr("late-err\n").closeStderr(),
         {L"-t", L"5"}, 0, "out\n", {"late-err\n"}},
        {"StandardErrorPastTheLimit",
         Script().readRequest(4).connectBack({}, 0).accept().send("out\n").close().hold(8000),
         {L"-t", L"1"}, 1, "out\n", {"waiting for standard error to end", "gave up on the command"}},
        {"StandardErrorReset",
         Script().readRequest(4).connectBack({}, 0).accept().sendStderr("part").pause(300).resetStderr()
             .pause(300).send("out\n").close(),
         {}, 1, "out\n", {"part", "reading standard error: "}},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script);
        ASSERT_TRUE(server.listening()) << c.name;
        const RunResult r = RunVmrsh({RexecArgs(server, c.options, L"work")});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << Describe(r);
        EXPECT_EQ(r.out, c.out) << c.name;
        for (const std::string& part : c.errParts) {
            EXPECT_TRUE(Contains(r.err, part)) << c.name << ": " << r.err;
        }
    }
}

TEST_F(VmrshStderr, MergeDoesNotApplyToLogin) {
    // No scripted server runs here: the pair of options is to be turned down with exit code 2,
    // apart from the 1 that a time-out gives.
    const RunResult r = RunVmrsh({{L"--login", L"--merge-stderr", L"host"}});
    EXPECT_EQ(r.exitCode, 2u) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "--merge-stderr does not apply")) << r.err;
}

// ---------------------------------------------------------------- interrupt rules

TEST(InterruptRules, ConsoleEventsBecomeSignals) {
    struct Step {
        DWORD control;
        ULONGLONG at;
        int signal;
        bool ends;
        int exitCode;
    };
    // The times are in milliseconds. Ctrl+Break at 10500 comes 500 after a Ctrl+C and still does
    // not end vmrsh, so it does not count as the second one. The third step is 2000 after the
    // first Ctrl+C and starts afresh; the fourth is 999 after the third and ends the run.
    const Step steps[] = {
        {CTRL_C_EVENT, 10000, 2, false, 0},      // SIGINT to the command
        {CTRL_BREAK_EVENT, 10500, 3, false, 0},  // SIGQUIT
        {CTRL_C_EVENT, 12000, 2, false, 0},      // more than a second after the last Ctrl+C
        {CTRL_C_EVENT, 12999, 15, true, 130},    // the second within a second ends vmrsh
    };
    // One object takes all the steps in order, because each decision depends on the time of an
    // earlier Ctrl+C.
    InterruptRules rules;
    for (const Step& s : steps) {
        const InterruptDecision d = rules.OnControl(s.control, s.at);
        EXPECT_EQ(d.signal, s.signal) << s.at;
        EXPECT_EQ(d.endVmrsh, s.ends) << s.at;
        if (s.ends) {
            EXPECT_EQ(d.exitCode, s.exitCode) << s.at;
        }
    }
    // Still 2, although the last decision sent 15: what ended the run was a Ctrl+C, which fits the
    // exit code 130 = 128 + 2.
    EXPECT_EQ(rules.lastSignal(), 2);
    for (const DWORD close : {DWORD(CTRL_CLOSE_EVENT), DWORD(CTRL_LOGOFF_EVENT), DWORD(CTRL_SHUTDOWN_EVENT)}) {
        // A new object each time, so that the event is the first one it sees: closing, logging off
        // and shutting down end vmrsh at once, with 128 + 15 = 143.
        InterruptRules fresh;
        const InterruptDecision d = fresh.OnControl(close, 1);
        EXPECT_EQ(d.signal, 15);
        EXPECT_TRUE(d.endVmrsh);
        EXPECT_EQ(d.exitCode, 143);
    }
    EXPECT_EQ(InterruptExitCode(2), 130) << "an interrupted run is never 0";
}

// ---------------------------------------------------------------- the daemons

class VmrshInteropStderr : public ::testing::Test {
protected:
    void SetUp() override {
        InteropAccount account;
        if (!LoadInteropAccount(&account)) return;
        // Both names stay empty when no account could be loaded.
        host_ = Wide(account.host);
        user_ = Wide(account.user);
    }

    std::vector<std::wstring> Args(bool rexec, const std::wstring& command, std::vector<std::wstring> options = {}) {
        std::vector<std::wstring> args;
        // `-P` is all that sets the two variants apart; the tests that loop over `rexec` run the
        // same command both ways.
        if (rexec) args = {L"-P", L"RSH_TEST_PASSWORD"};
        args.push_back(L"-l");
        args.push_back(user_);
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(host_);
        args.push_back(command);
        return args;
    }

    std::wstring host_;
    std::wstring user_;
};

// The first complaint of the issue: tar's warning went into the archive.
TEST_F(VmrshInteropStderr, TarArchiveStaysValidAndItsWarningGoesToStandardError) {
    for (const bool rexec : {false, true}) {
        const RunResult r = RunVmrsh({Args(rexec, L"tar -cf - /etc/ssh")});
        EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        // An archive ends with two zero blocks of 512 bytes, so 1024 is the least possible. It has
        // to be an ASSERT, as compare() below throws when the output is shorter than 257 bytes.
        ASSERT_GE(r.out.size(), 1024u) << Describe(r);
        EXPECT_EQ(r.out.size() % 512, 0u) << "whole tar records";
        // The magic stands at offset 257 of the first header. A 26-byte warning in front would
        // move it to 283 and also spoil the multiple of 512.
        EXPECT_EQ(r.out.compare(257, 5, "ustar"), 0) << "a tar header first";
        EXPECT_EQ(r.out.find("Removing leading"), std::string::npos) << "no warning inside the archive";
        EXPECT_TRUE(Contains(r.err, "Removing leading")) << r.err;
    }
}

TEST_F(VmrshInteropStderr, StatusWorksWithTheSecondChannel) {
    for (const bool rexec : {false, true}) {
        const RunResult r = RunVmrsh({Args(rexec, L"echo out; echo oops >&2; exit 3", {L"--status"})});
        EXPECT_EQ(r.exitCode, 3u) << Describe(r);
        // An exact comparison, so anything that `--status` needs for carrying the exit code must
        // not show up in the output.
        EXPECT_EQ(r.out, "out\n");
        EXPECT_EQ(r.err, "oops\n");
    }
}

// Progress on standard error alone keeps a run under -t going; standard
// error written after the output ended still arrives (netkit rsh shows it).
TEST_F(VmrshInteropStderr, StandardErrorIsProgressAndIsReadToItsEnd) {
    const RunResult ticking =
        RunVmrsh({Args(false, L"for i in 1 2 3 4; do echo tick >&2; sleep 1; done; echo done", {L"-t", L"2"})});
    EXPECT_EQ(ticking.exitCode, 0u) << Describe(ticking);
    EXPECT_EQ(ticking.out, "done\n");
    EXPECT_EQ(ticking.err, "tick\ntick\ntick\ntick\n");
    for (const bool rexec : {false, true}) {
        const RunResult late = RunVmrsh({Args(rexec, L"echo out; exec >&- <&-; sleep 3; echo late-err >&2")});
        EXPECT_EQ(late.exitCode, 0u) << Describe(late);
        EXPECT_EQ(late.out, "out\n");
        EXPECT_EQ(late.err, "late-err\n");
    }
}

TEST_F(VmrshInteropStderr, MergeGivesTheServersOrder) {
    // The order can be checked only because all three lines share one stream; between two separate
    // channels it would not be fixed.
    const RunResult r = RunVmrsh({Args(false, L"echo out; echo err >&2; echo more", {L"--merge-stderr"})});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "out\nerr\nmore\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace

// vmrcp.exe: which arguments are remote (its own parser, compiled in), its
// usage errors, and copies against the real daemons, on one host and over
// the 64 fan-out addresses (127.0.1.1 .. 127.0.1.64), checked by SHA-256.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "interop_account.h"
#include "local_tree.h"
#include "remote_path.h"
#include "vmrsh_runner.h"
#include "vmrshv11.h"

using namespace rshtest;

namespace {

// ------------------------------------------------------------ endpoints

struct EndpointCase {
    // For rows where remote is false the table expects user and host to be empty and path to be
    // the whole argument, unchanged.
    std::string argument;
    bool remote;
    std::string user, host, path;
};

// The rows fix the order of the rules. The first colon outside brackets splits host from path, so
// "node01:a:b" gives the path "a:b", and the last @ before it ends the user, so "a@b@host:f" gives
// "a@b". A single letter before the colon is a drive, a slash or backslash before it makes the
// argument a local path, and an empty host (":file", "@:file", "[]:x") is local too.
const EndpointCase kEndpoints[] = {
    {"host:/tmp/f", true, "", "host", "/tmp/f"},
    {"host:", true, "", "host", ""},
    {"user@host:dir/f", true, "user", "host", "dir/f"},
    {"a@b@host:f", true, "a@b", "host", "f"},
    {"[::1]:/tmp/f", true, "", "::1", "/tmp/f"},
    {"me@[fe80::1%eth0]:x", true, "me", "fe80::1%eth0", "x"},
    {"host:C:\\x", true, "", "host", "C:\\x"},
    {"node01:a:b", true, "", "node01", "a:b"},
    {"C:\\dir\\file", false, "", "", "C:\\dir\\file"},
    {"C:file", false, "", "", "C:file"},
    {"c:/dir/file", false, "", "", "c:/dir/file"},
    {"\\\\server\\share\\file", false, "", "", "\\\\server\\share\\file"},
    {"//server/share/file", false, "", "", "//server/share/file"},
    {"dir\\a:b", false, "", "", "dir\\a:b"},
    {"./a:b", false, "", "", "./a:b"},
    {":file", false, "", "", ":file"},
    {"@:file", false, "", "", "@:file"},
    {"plain.txt", false, "", "", "plain.txt"},
    {"[::1]", false, "", "", "[::1]"},
    {"[]:x", false, "", "", "[]:x"},
};

class Endpoints : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoints, AreLocalOrRemoteAsRcpReadsThem) {
    const EndpointCase& c = GetParam();
    const Endpoint e = ParseEndpoint(c.argument);
    EXPECT_EQ(e.remote, c.remote) << c.argument;
    EXPECT_EQ(e.user, c.user) << c.argument;
    EXPECT_EQ(e.host, c.host) << c.argument;
    EXPECT_EQ(e.path, c.path) << c.argument;
}

// Each row becomes a test of its own, named by its index because no name generator is given. A row
// inserted in the middle therefore renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, Endpoints, ::testing::ValuesIn(kEndpoints));

// A trailing slash must not yield an empty name: "/var/log/" gives "log".
TEST(RemotePaths, BaseNamesAndPatterns) {
    EXPECT_EQ(RemoteBaseName("/var/log/"), "log");
    EXPECT_EQ(RemoteBaseName("/etc/hosts"), "hosts");
    EXPECT_EQ(RemoteBaseName("f"), "f");
    EXPECT_TRUE(HasPattern("/var/log/*.log"));
    EXPECT_FALSE(HasPattern("/var/log/syslog"));
}

// --------------------------------------------------------------- runner

struct VmrcpRun {
    // Keeps this value when the process could not be started, so it matches none of the exit codes
    // 0, 1 and 2 that the tests expect.
    DWORD exit = 0xFFFFFFFF;
    std::string out, err;
};

// Reads until the pipe breaks, which happens once the last write handle is closed. It owns the
// read handle and closes it, so the caller must not.
void Drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) into.append(buffer, got);
    CloseHandle(pipe);
}

// vmrcp.exe beside the test program, its output and error on pipes.
VmrcpRun RunVmrcp(const std::vector<std::string>& args, int deadlineMs = 240000) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe(self);
    // The + 1 keeps the backslash: "C:\t\tests.exe" becomes "C:\t\vmrcp.exe".
    exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"vmrcp.exe";
    std::wstring line = vmrshtest::QuoteArgument(exe);
    for (const std::string& arg : args) line += L" " + vmrshtest::QuoteArgument(WidenUtf8(arg));
    // Makes both ends of each pipe inheritable. The read ends are taken back below, so that the
    // child gets only the write ends.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = outWrite;
    start.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    VmrcpRun run;
    // CreateProcessW may write into the command line, so it gets the string's own buffer. Handle
    // inheritance must be on for the child to receive the pipe ends.
    const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &start, &process);
    // The parent's copies of the write ends must go before the readers are joined. While one stays
    // open, ReadFile never sees the end of the pipe and the join would hang. This also ends the
    // readers when the start failed.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    // Both pipes are emptied at the same time and while the child runs; otherwise a child that
    // fills one of them would block and run into the deadline.
    std::thread outReader(Drain, outRead, std::ref(run.out));
    std::thread errReader(Drain, errRead, std::ref(run.err));
    if (started) {
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(deadlineMs)) != WAIT_OBJECT_0) {
            // A run past its deadline ends with 0xDEAD, which no test expects. Termination is
            // asynchronous, so the second wait lets the process finish before its exit code is
            // read.
            TerminateProcess(process.hProcess, 0xDEAD);
            WaitForSingleObject(process.hProcess, 5000);
        }
        GetExitCodeProcess(process.hProcess, &run.exit);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // The threads write into run.out and run.err, so both must have ended before the result is
    // returned.
    outReader.join();
    errReader.join();
    return run;
}

// ---------------------------------------------------------- usage errors

TEST(VmrcpUsage, RefusesWhatItCannotDo) {
    struct Case {
        // says is a part of the expected standard error, not the whole of it.
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"ha:/x", "hb:/y"}, "one remote host to another is not supported"},
        {{"C:\\a", "C:\\b"}, "are local"},
        {{"only-one"}, "at least one source and a destination"},
        {{"--program", "ftp", "a", "h:b"}, "rcp or scp"},
        {{"--from", "/x", "C:\\"}, "--from goes with -w"},
        {{"-w", "h[1-", "a", "/b"}, "-w h[1-"},
        {{"-z", "a", "h:b"}, "unknown option -z"},
        {{"-w", "h[1-600]", "-f", "600", "a", "/b"}, "at most 511"},
        {{"-P", "VMRCP_NOT_SET", "a", "h:b"}, "the variable is not set"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The -P row runs exactly as listed; the others get the two options in front, so
        // {"only-one"} runs as -l x -L y only-one.
        if (args.front() != "-P") args.insert(args.begin(), {"-l", "x", "-L", "y"});
        const VmrcpRun run = RunVmrcp(args, 30000);
        // Exit code 2 marks a usage error, as against the 1 that the interop tests below expect
        // from a copy that failed.
        EXPECT_EQ(run.exit, 2u) << args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// -------------------------------------------------------- the daemons

class VmrcpInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RshInitializeA(nullptr, 0)); }
    static void TearDownTestSuite() { RshUninitialize(); }
    void SetUp() override {
        if (!LoadInteropAccount(&account_)) return;
        // Set only after the account was loaded, because TearDown takes an empty remote_ to mean
        // that there is no folder to remove. The process id and the test name keep runs and tests
        // out of each other's folders.
        remote_ = "/tmp/vmrcp-tool-" + std::to_string(GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Remote returns no exit status. The chain prints "ok" only if both rm and mkdir
        // succeeded.
        ASSERT_EQ(Remote("rm -rf " + ShellQuoted(remote_) + " && mkdir -p " + ShellQuoted(remote_) + " && echo ok"), "ok\n");
    }
    void TearDown() override {
        if (!remote_.empty()) Remote("rm -rf " + ShellQuoted(remote_));
    }
    // Runs one command and returns its output. A failed connection comes back as the text "connect
    // failed", which then shows up in the failing comparison.
    std::string Remote(const std::string& command) {
        const HCLIENT client = RshExecuteA(account_.host, 0, 60, 0, account_.user, nullptr, command.c_str());
        if (client == INVALID_CLIENT) return "connect failed";
        std::string output;
        char buffer[4096];
        // Zero or a negative result ends the loop, so a read error returns what had arrived by
        // then.
        for (INT n; (n = RshRead(client, buffer, sizeof(buffer))) > 0;) output.append(buffer, static_cast<size_t>(n));
        RshDisconnect(client);
        return output;
    }
    std::vector<std::string> Args(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-l", account_.user, "-q"});
        return args;
    }
    std::string At(const std::string& path) const { return std::string(account_.host) + ":" + path; }

    InteropAccount account_;
    std::string remote_;
};

TEST_F(VmrcpInterop, OneHostUpAndDownWithFoldersAndScp) {
    LocalTree up("tool-up"), down("tool-down");
    // 2,097,169 bytes: the odd 17 leaves a partial last block for buffers of a power-of-two size.
    const std::string bytes = RandomBytes((2 << 20) + 17, 5);
    up.WriteFile("data.bin", bytes);
    up.MakeFolder("tree");
    up.MakeFolder("tree/empty");
    // The space in the name shows whether it survives the command line and the protocol in both
    // directions.
    up.WriteFile("tree/a b", "x");
    for (const char* program : {"rcp", "scp"}) {
        SCOPED_TRACE(program);
        VmrcpRun run = RunVmrcp(Args({"-r", "--program", program, NarrowToUtf8(up.Path("data.bin")),
                                 NarrowToUtf8(up.Path("tree")), At(remote_)}));
        ASSERT_EQ(run.exit, 0u) << run.err;
        EXPECT_EQ(run.err, "") << "no progress line when standard error is no console";
        // sha256sum prints a file name after the digest; cut keeps the 64 hex digits and ends the
        // line.
        EXPECT_EQ(Remote("sha256sum < " + ShellQuoted(remote_ + "/data.bin") + " | cut -c1-64"), Sha256Hex(bytes) + "\n");
        // LC_ALL=C sorts by byte value, so the expected order does not depend on the server's
        // locale.
        EXPECT_EQ(Remote("cd " + ShellQuoted(remote_) + " && find tree | LC_ALL=C sort"), "tree\ntree/a b\ntree/empty\n");

        // Clears what the rcp round fetched, so that the listing shows the tree scp brings.
        // data.bin stays, and the second round copies over an existing file.
        RemoveTree(down.Path("tree"));
        run = RunVmrcp(Args({"-r", "--program", program, At(remote_ + "/data.bin"), At(remote_ + "/tree"),
                             down.rootUtf8()}));
        ASSERT_EQ(run.exit, 0u) << run.err;
        EXPECT_EQ(Sha256OfFile(down.Path("data.bin")), Sha256Hex(bytes));
        EXPECT_EQ(down.List(), (std::vector<std::string>{"data.bin", "tree/", "tree/a b", "tree/empty/"}));
        // Without this the scp round could pass on files that rcp had left on the server.
        Remote("rm -rf " + ShellQuoted(remote_ + "/tree") + " " + ShellQuoted(remote_ + "/data.bin"));
    }
}

// -P: rexec with the password from the variable; the remote program and
// the copy are the same.
TEST_F(VmrcpInterop, RexecWithThePasswordFromAVariable) {
    LocalTree local("tool-rexec");
    local.WriteFile("f", "by rexec\n");
    // The argument is the variable's name, which keeps the password off the command line. The
    // child finds it in the environment it inherits.
    VmrcpRun run = RunVmrcp(Args({"-P", "RSH_TEST_PASSWORD", NarrowToUtf8(local.Path("f")), At(remote_)}));
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_EQ(Remote("cat " + ShellQuoted(remote_ + "/f")), "by rexec\n");
    // "back" does not exist yet, so it becomes the name of the new file rather than a folder to
    // copy into.
    run = RunVmrcp(Args({"-P", "RSH_TEST_PASSWORD", At(remote_ + "/f"), NarrowToUtf8(local.Path("back"))}));
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_EQ(local.ReadFile("back"), "by rexec\n");
}

TEST_F(VmrcpInterop, FailuresExitOneWithTheServersWords) {
    LocalTree local("tool-fail");
    const VmrcpRun run = RunVmrcp(Args({At(remote_ + "/missing"), local.rootUtf8()}));
    EXPECT_EQ(run.exit, 1u);
    EXPECT_NE(run.err.find("said: rcp: " + remote_ + "/missing: No such file or directory"), std::string::npos)
        << run.err;
    // A failed fetch must not leave an empty file behind.
    EXPECT_TRUE(local.List().empty());
}

// Every fan-out address gets its copy, each session writing its own file
// (named by its shell's process id, since all addresses share one file
// system), and fetching names each host's file NAME.HOST.
TEST_F(VmrcpInterop, FanOutOver64HostsBothWays) {
    const char* count = NonEmptyEnv("RSH_TEST_FANOUT_HOSTS");
    // Text that is not a number reads as 0 and so counts as too few hosts.
    if (count == nullptr || std::atoi(count) < 64) {
        // FAIL returns from the test, so under CI the skip below is not reached.
        if (NonEmptyEnv("CI") != nullptr) FAIL() << "CI must run the fan-out interop tests";
        GTEST_SKIP() << "the 64 fan-out addresses are not set up (tests/interop/daemons.sh hosts 64)";
    }
    LocalTree up("fan-up"), down("fan-down");
    const std::string bytes = RandomBytes(1 << 20, 64);
    up.WriteFile("payload", bytes);
    VmrcpRun run = RunVmrcp(Args({"-w", "127.0.1.[1-64]", "-f", "16", NarrowToUtf8(up.Path("payload")),
                             remote_ + "/copy.$$"}));
    ASSERT_EQ(run.exit, 0u) << run.err;
    // wc counts the copies, and sort -u folds their digests into one line only if all are equal.
    // The expected output is therefore "64" and a single digest.
    EXPECT_EQ(Remote("cd " + ShellQuoted(remote_) + " && ls | wc -l && sha256sum copy.* | cut -c1-64 | sort -u"),
              "64\n" + Sha256Hex(bytes) + "\n");

    // The process ids in the names are not known here, so the first copy listed, equal to the
    // others by the check above, gets a fixed name to fetch.
    Remote("cd " + ShellQuoted(remote_) + " && cp \"$(ls | head -1)\" served");
    run = RunVmrcp(Args({"-w", "127.0.1.[1-64]", "--from", remote_ + "/served", down.rootUtf8()}));
    ASSERT_EQ(run.exit, 0u) << run.err;
    const std::vector<std::string> fetched = down.List();
    // With exactly 64 entries and each of the 64 names checked below, no unexpected file can be
    // among them.
    ASSERT_EQ(fetched.size(), 64u);
    for (int i = 1; i <= 64; ++i) {
        const std::string name = "served.127.0.1." + std::to_string(i);
        EXPECT_EQ(Sha256OfFile(down.Path(name)), Sha256Hex(bytes)) << name;
    }
}

TEST_F(VmrcpInterop, FanOutReportsEachFailedHostAndSumsUp) {
    LocalTree up("fan-fail");
    up.WriteFile("f", "x");
    // Nothing listens on 127.0.0.2; the rest are the daemons.
    const VmrcpRun run = RunVmrcp(Args({"-w", std::string(account_.host) + ",127.0.0.2", NarrowToUtf8(up.Path("f")),
                                   remote_}));
    // One failed host is enough for exit code 1, even though the other copy succeeded.
    EXPECT_EQ(run.exit, 1u) << run.err;
    EXPECT_NE(run.err.find("vmrcp: 127.0.0.2: connect: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vmrcp: failed on 1 of 2 hosts: 127.0.0.2"), std::string::npos) << run.err;
    // The reachable host still got its file; "x" has no newline because the file has none.
    EXPECT_EQ(Remote("cat " + ShellQuoted(remote_ + "/f")), "x");
}

}  // namespace

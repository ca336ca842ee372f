// vmrsh.exe against Debian's in.rexecd, in.rshd and in.rlogind on
// 127.0.0.1 (started by tests/interop/daemons.sh): the uses the README
// shows, as a user would type them. The password reaches vmrsh only through
// the environment variable named by -P.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vmrsh_runner.h"

using namespace vmrshtest;

namespace {

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

enum class Via { kRexec, kRsh };

class VmrshInterop : public ::testing::Test {
protected:
    void SetUp() override {
        const char* host = Env("RSH_TEST_HOST");
        const char* user = Env("RSH_TEST_USER");
        if (host == nullptr || user == nullptr || Env("RSH_TEST_PASSWORD") == nullptr) {
            if (Env("CI") != nullptr) {
                FAIL() << "CI must run the interop tests: RSH_TEST_HOST/USER/PASSWORD are not set";
            }
            GTEST_SKIP() << "the daemons are not running (run scripts/test.sh as root)";
        }
        host_ = Wide(host);
        user_ = Wide(user);
        const char* relay = Env("RSH_TEST_RLOGIN_RELAY_PORT");
        relayPort_ = Wide(relay != nullptr ? relay : "2513");
    }

    // vmrsh [-P RSH_TEST_PASSWORD] -l user [options] host command
    std::vector<std::wstring> Args(Via via, const std::wstring& command, std::vector<std::wstring> options = {}) const {
        std::vector<std::wstring> args;
        if (via == Via::kRexec) {
            args = {L"-P", L"RSH_TEST_PASSWORD"};
        }
        args.push_back(L"-l");
        args.push_back(user_);
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(host_);
        args.push_back(command);
        return args;
    }

    std::wstring host_;
    std::wstring user_;
    std::wstring relayPort_;
};

// A file with every byte value (and the line ends a text-mode stream would
// change), where the test account can read it.
class ByteFile {
public:
    ByteFile() {
        const std::string name = "vmrsh-client-" + std::to_string(GetCurrentProcessId()) + ".bin";
        unixPath_ = "/tmp/" + name;
        windowsPath_ = "Z:\\tmp\\" + name;
        for (int round = 0; round < 256; ++round) {
            for (int b = 0; b < 256; ++b) {
                bytes_ += static_cast<char>((b * 7 + round) & 0xFF);
            }
            bytes_ += "\r\n\n\x1a";
        }
        std::ofstream(windowsPath_, std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    }
    ~ByteFile() { DeleteFileA(windowsPath_.c_str()); }
    const std::string& bytes() const { return bytes_; }
    const std::string& unixPath() const { return unixPath_; }

private:
    std::string bytes_;
    std::string unixPath_;
    std::string windowsPath_;
};

TEST_F(VmrshInterop, BinaryOutputAndInputAreByteExact) {
    ByteFile file;
    for (Via via : {Via::kRexec, Via::kRsh}) {
        const RunResult out = RunVmrsh({Args(via, Wide("cat " + file.unixPath()))});
        EXPECT_EQ(out.exitCode, 0u) << Describe(out);
        EXPECT_EQ(out.out.size(), file.bytes().size());
        EXPECT_TRUE(out.out == file.bytes()) << "cat of the file differs";

        RunSpec request{Args(via, L"cat")};
        request.input = file.bytes();
        const RunResult round = RunVmrsh(request);
        EXPECT_EQ(round.exitCode, 0u) << Describe(round);
        EXPECT_TRUE(round.out == file.bytes()) << "the round trip through cat differs";
    }
}

TEST_F(VmrshInterop, PipedInputEndsAndWcCountsIt) {
    for (Via via : {Via::kRexec, Via::kRsh}) {
        RunSpec request{Args(via, L"wc -l")};
        request.input = "a\nb\n";
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        EXPECT_EQ(r.out, "2\n");
    }
}

TEST_F(VmrshInterop, NoInputEndsACommandThatReadsAtOnce) {
    RunSpec request{Args(Via::kRsh, L"cat; echo done", {L"-n"})};
    request.input = "must not arrive\n";
    request.keepInputOpen = true;
    request.deadlineMs = 30000;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_LT(r.ms, 20000);
}

// A command silent for 2 s: -t 1 runs out, -t 0 waits (the same rule lets
// 'sleep 25; echo done' through, which the library's default of 20 s would
// not).
TEST_F(VmrshInterop, TimeLimitZeroWaitsForASilentCommand) {
    const struct {
        const wchar_t* limit;
        DWORD exitCode;
        const char* out;
    } cases[] = {{L"1", 1, ""}, {L"0", 0, "done\n"}};
    for (const auto& c : cases) {
        const RunResult r = RunVmrsh({Args(Via::kRsh, L"sleep 2; echo done", {L"-t", c.limit})});
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(VmrshInterop, StatusIsTheRemoteCommandsExitStatus) {
    const struct {
        Via via;
        const wchar_t* command;
        const char* input;
        DWORD exitCode;
        const char* out;
    } cases[] = {
        {Via::kRsh, L"exit 7", "", 7, ""},
        {Via::kRexec, L"exit 7", "", 7, ""},
        {Via::kRsh, L"echo hi; exit 3", "", 3, "hi\n"},
        {Via::kRsh, L"printf abc", "", 0, "abc"},
        {Via::kRsh, L"echo 'it'\\''s'; false", "", 1, "it's\n"},
        {Via::kRsh, L"read x; echo got $x", "v\n", 0, "got v\n"},
        {Via::kRsh, L"echo oops >&2; exit 255", "", 255, ""},  // "oops" on standard error
    };
    for (const auto& c : cases) {
        RunSpec request{Args(c.via, c.command, {L"--status"})};
        request.input = c.input;
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        EXPECT_EQ(r.out, c.out);
    }
    // Without --status a complete run is 0 whatever the command returned.
    const RunResult plain = RunVmrsh({Args(Via::kRsh, L"exit 7")});
    EXPECT_EQ(plain.exitCode, 0u) << Describe(plain);
}

// An interactive login driven through piped input, straight to in.rlogind
// from a reserved port and through the relay.
TEST_F(VmrshInterop, LoginRunsTypedCommandsUntilExit) {
    for (const std::wstring& port : {std::wstring(L"513"), relayPort_}) {
        RunSpec request{{L"--login", L"-l", user_, L"-p", port, host_}};
        request.input = "echo h''i\nexit\n";
        request.deadlineMs = 30000;
        // in.rlogind's login path sometimes drops input typed ahead of the
        // shell's first read (seen once in several runs on a loaded
        // machine): a second session decides.
        RunResult r = RunVmrsh(request);
        for (int attempt = 1; attempt < 3 && !Contains(r.out, "\r\nhi\r\n"); ++attempt) {
            r = RunVmrsh(request);
        }
        EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        EXPECT_TRUE(Contains(r.out, "\r\nhi\r\n")) << r.out;
    }
}

TEST_F(VmrshInterop, RefusalsSayWhy) {
    RunSpec request{{L"-P", L"VMRSH_WRONG_PASSWORD", L"-l", user_, host_, L"id"}};
    request.env = {{L"VMRSH_WRONG_PASSWORD", L"wrong-password"}};
    const RunResult wrong = RunVmrsh(request);
    EXPECT_EQ(wrong.exitCode, 1u) << Describe(wrong);
    EXPECT_TRUE(Contains(wrong.err, "rexec servers do that for a wrong user name or password")) << wrong.err;

    const RunResult untrusted = RunVmrsh({{L"-l", L"root", host_, L"id"}});
    EXPECT_EQ(untrusted.exitCode, 1u) << Describe(untrusted);
    EXPECT_TRUE(Contains(untrusted.err, "Unable to authenticate the specified user\n")) << untrusted.err;
    EXPECT_TRUE(Contains(untrusted.err, " said: Permission denied.\n")) << untrusted.err;
}

TEST_F(VmrshInterop, LargeRoundTripThroughCat) {
    constexpr uint64_t kTotal = 64ull << 20;
    RunSpec request{Args(Via::kRsh, L"cat")};
    request.deadlineMs = 300000;
    PatternCheck check;
    UsePatternRoundTrip(request, kTotal, check);
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(check.received, kTotal);
    EXPECT_EQ(check.mismatches, 0u);
    std::printf("[ measure  ] 64 MiB through vmrsh and in.rshd's cat, both ways at once: %lld ms, %.1f MB/s each way\n",
                r.ms, MegabytesPerSecond(kTotal, r.ms));
}

}  // namespace

// vmrsh.exe against Debian's in.rexecd, in.rshd and in.rlogind on
// 127.0.0.1 (started by tests/interop/daemons.sh): the uses the README
// shows, as a user would type them. The password reaches vmrsh only through
// the environment variable named by -P.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "interop_account.h"
#include "vmrsh_runner.h"

using namespace vmrshtest;
using rshtest::InteropAccount;
using rshtest::LoadInteropAccount;
using rshtest::NonEmptyEnv;

namespace {

enum class Via { kRexec, kRsh };

class VmrshInterop : public ::testing::Test {
protected:
    void SetUp() override {
        InteropAccount account;
        if (!LoadInteropAccount(&account)) return;
        host_ = Wide(account.host);
        user_ = Wide(account.user);
        // vmrsh sends the Windows login as the local user; the test account's
        // .rhosts trusts the account itself, so that is the login here.
        wchar_t login[256];
        const DWORD length = GetEnvironmentVariableW(L"USERNAME", login, 256);
        savedLogin_ = length > 0 && length < 256 ? std::wstring(login, length) : std::wstring();
        SetEnvironmentVariableW(L"USERNAME", user_.c_str());
        loginSet_ = true;
        const char* relay = NonEmptyEnv("RSH_TEST_RLOGIN_RELAY_PORT");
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

    void TearDown() override {
        if (loginSet_) {
            SetEnvironmentVariableW(L"USERNAME", savedLogin_.empty() ? nullptr : savedLogin_.c_str());
        }
    }

    std::wstring host_;
    std::wstring user_;
    std::wstring relayPort_;
    std::wstring savedLogin_;
    bool loginSet_ = false;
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

        RunRequest request{Args(via, L"cat")};
        request.input = file.bytes();
        const RunResult round = RunVmrsh(request);
        EXPECT_EQ(round.exitCode, 0u) << Describe(round);
        EXPECT_TRUE(round.out == file.bytes()) << "the round trip through cat differs";
    }
}

TEST_F(VmrshInterop, PipedInputEndsAndWcCountsIt) {
    for (Via via : {Via::kRexec, Via::kRsh}) {
        RunRequest request{Args(via, L"wc -l")};
        request.input = "a\nb\n";
        const RunResult r = RunVmrsh(request);
        EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        EXPECT_EQ(r.out, "2\n");
    }
}

TEST_F(VmrshInterop, NoInputEndsACommandThatReadsAtOnce) {
    RunRequest request{Args(Via::kRsh, L"cat; echo done", {L"-n"})};
    request.input = "must not arrive\n";
    request.keepInputOpen = true;
    request.deadlineMs = 30000;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_LT(r.ms, 20000);
}

// A command silent for 2 s: -t 1 runs out, -t 0 waits.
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
        RunRequest request{Args(c.via, c.command, {L"--status"})};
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
// from a reserved port and through the relay. in.rlogind's login path may
// drop input typed ahead of the shell's first read, so the commands are
// typed as a user would, each once the shell has answered the last.
TEST_F(VmrshInterop, LoginRunsTypedCommandsUntilExit) {
    for (const std::wstring& port : {std::wstring(L"513"), relayPort_}) {
        SCOPED_TRACE(port);
        RunRequest request{{L"--login", L"-l", user_, L"-p", port, host_}};
        std::mutex mutex;
        std::condition_variable changed;
        std::string out;
        request.onOutput = [&](const char* data, size_t size) {
            std::lock_guard lock(mutex);
            out.append(data, size);
            changed.notify_all();
        };
        // Each line once the shell is ready for it: `exit` only after the
        // output is in, as in.rlogind may drop what a shell wrote just
        // before it exited.
        const auto typeAfter = [&](HANDLE input, const std::string& shown, const std::string& typed) {
            {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return Contains(out, shown); });
            }
            DWORD written = 0;
            WriteFile(input, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr);
        };
        request.feed = [&](HANDLE input) {
            typeAfter(input, "$ ", "echo h''i\n");
            typeAfter(input, "\r\nhi\r\n", "exit\n");
        };
        request.deadlineMs = 30000;
        const RunResult r = RunVmrsh(request);
        std::lock_guard lock(mutex);
        EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        EXPECT_TRUE(Contains(out, "\r\nhi\r\n")) << out;
    }
}

TEST_F(VmrshInterop, RefusalsSayWhy) {
    RunRequest request{{L"-P", L"VMRSH_WRONG_PASSWORD", L"-l", user_, host_, L"id"}};
    request.env = {{L"VMRSH_WRONG_PASSWORD", L"wrong-password"}};
    const RunResult wrong = RunVmrsh(request);
    EXPECT_EQ(wrong.exitCode, 1u) << Describe(wrong);
    EXPECT_TRUE(Contains(wrong.err, "rexec servers do that for a wrong user name or password")) << wrong.err;

    const RunResult untrusted = RunVmrsh({{L"-l", L"root", host_, L"id"}});
    EXPECT_EQ(untrusted.exitCode, 1u) << Describe(untrusted);
    EXPECT_TRUE(Contains(untrusted.err, "Unable to authenticate the specified user\n")) << untrusted.err;
    EXPECT_TRUE(Contains(untrusted.err, " said: Permission denied.\n")) << untrusted.err;
}

// No limit once the command runs, unless -t asks for one: in.rshd's command
// is silent for longer than the library's default of 20 s.
TEST_F(VmrshInterop, SilentCommandOutlastsTheConnectLimit) {
    RunRequest request{Args(Via::kRsh, L"sleep 21; echo done")};
    request.deadlineMs = 60000;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err, "");
}

// in.rshd checks the pair (local user, remote account) against the
// account's .rhosts, which trusts the test account: the Windows login
// (USERNAME, set to the account by SetUp) by default, or -L.
TEST_F(VmrshInterop, LocalUserDecidesTrust) {
    const struct {
        std::vector<std::wstring> options;
        DWORD exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {{}, 0, nullptr, ""},
        {{L"-L", user_}, 0, nullptr, ""},
        {{L"-L", L"vmrsh-untrusted"}, 1, "", " said: Permission denied.\n"},
    };
    const std::string account(user_.begin(), user_.end());
    for (const auto& c : cases) {
        const RunResult r = RunVmrsh({Args(Via::kRsh, L"id -un", c.options)});
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        EXPECT_EQ(r.out, c.out != nullptr ? c.out : account + "\n");
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    }
}

TEST_F(VmrshInterop, StatusPassesOutputOnAsItComes) {
    RunRequest request{Args(Via::kRsh, L"echo step1; sleep 3; echo step2; exit 4", {L"--status"})};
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
    EXPECT_EQ(r.exitCode, 4u) << Describe(r);
    EXPECT_EQ(out, "step1\nstep2\n");
    ASSERT_GE(firstMs, 0);
    EXPECT_LT(firstMs, r.ms - 2000) << "step1 must arrive while the command sleeps";
}

TEST_F(VmrshInterop, ClosedOutputPipeEndsQuietly) {
    RunRequest request{Args(Via::kRsh, L"yes")};
    request.closeOutputAfter = 10;
    request.deadlineMs = 30000;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 141u) << Describe(r);
    EXPECT_EQ(r.out, "y\ny\ny\ny\ny\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(VmrshInterop, CommandAtTheLimitRuns) {
    const std::string text(5119 - 5, 'x');
    const RunResult r = RunVmrsh({Args(Via::kRsh, Wide("echo " + text))});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_TRUE(r.out == text + "\n") << r.out.size() << " bytes";
}

// A local user the account does not trust: in.rlogind hands over to
// login(1), which asks for a password. The piped input has ended, so nobody
// answers, and vmrsh ends at the limit.
TEST_F(VmrshInterop, PipedLoginAtAPasswordPromptEndsAtTheLimit) {
    RunRequest request{{L"--login", L"-L", L"vmrsh-untrusted", L"-l", user_, L"-t", L"3", L"-p", relayPort_, host_}};
    request.deadlineMs = 30000;
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    EXPECT_TRUE(Contains(r.out, "Password: ")) << r.out;
    EXPECT_TRUE(Contains(r.err, ": gave up on the login session; it may still be running there\n")) << r.err;
    EXPECT_LT(r.ms, 20000);
}

TEST_F(VmrshInterop, LargeRoundTripThroughCat) {
    constexpr uint64_t kTotal = 64ull << 20;
    RunRequest request{Args(Via::kRsh, L"cat")};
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

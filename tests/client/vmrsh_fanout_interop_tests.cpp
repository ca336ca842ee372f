// vmrsh -w against Debian's in.rshd and in.rexecd on 64 loopback addresses
// (127.0.1.1 .. 127.0.1.64, from `tests/interop/daemons.sh hosts 64`): every
// host's output complete and correctly prefixed, line by line; --group;
// --status with a mix of exit codes; and, beside the daemons, addresses
// where nothing listens, a server that turns the user away and one that
// stays silent, each reported while the others are unaffected.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_list.h"
#include "loopback_address.h"
#include "scripted_server.h"
#include "vmrsh_runner.h"

using namespace rshtest;
using namespace vmrshtest;

namespace {

// Several tests below write the 64 out in their host lists and expected summaries, so a change
// here has to be made there too.
constexpr int kHosts = 64;
constexpr int kLinesPerHost = 200;

// A variable that is set but empty counts as missing. The pointer belongs to the C runtime and
// must not be freed.
const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// A last piece without a line end is returned as a line, and a final line end adds no empty one,
// so "a\nb" and "a\nb\n" give the same result.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each line split at its first ": " into host and rest.
std::map<std::string, std::vector<std::string>> ByHost(const std::string& text) {
    std::map<std::string, std::vector<std::string>> hosts;
    for (const auto& line : Lines(text)) {
        const size_t colon = line.find(": ");
        hosts[colon == std::string::npos ? std::string() : line.substr(0, colon)].push_back(
            colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return hosts;
}

std::string Address(int i) { return "127.0.1." + std::to_string(i); }

// SetUp checks that the daemons are there and replaces USERNAME for the whole process; TearDown
// puts it back, so tests that run later in the same process see the old value.
class VmrshInteropFanOut : public ::testing::Test {
protected:
    void SetUp() override {
        const char* user = Env("RSH_TEST_USER");
        const char* hosts = Env("RSH_TEST_FANOUT_HOSTS");
        // atoi gives 0 for text that is not a number, so such a value counts as too few hosts.
        if (user == nullptr || Env("RSH_TEST_PASSWORD") == nullptr || hosts == nullptr ||
            std::atoi(hosts) < kHosts) {
            // A skip would let a CI run pass without having tested anything, so there the missing
            // setup is a failure. Both macros return from SetUp before USERNAME is touched.
            if (Env("CI") != nullptr) {
                FAIL() << "CI must run the fan-out interop tests: RSH_TEST_FANOUT_HOSTS must be 64 or more";
            }
            GTEST_SKIP() << "the daemons do not serve 64 addresses (tests/interop/daemons.sh hosts 64)";
        }
        user_ = Wide(user);
        wchar_t login[256];
        const DWORD length = GetEnvironmentVariableW(L"USERNAME", login, 256);
        // When the value fits, the call returns its length without the terminator; when it does
        // not, it returns the size needed. The buffer is therefore read only for results from 1 to
        // 255.
        savedLogin_ = length > 0 && length < 256 ? std::wstring(login, length) : std::wstring();
        // The .rhosts trusts the account itself from the fan-out addresses.
        SetEnvironmentVariableW(L"USERNAME", user_.c_str());
        loginSet_ = true;
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed SetUp as well, when nothing was
        // saved. Without this check USERNAME would then be deleted.
        if (loginSet_) {
            SetEnvironmentVariableW(L"USERNAME", savedLogin_.empty() ? nullptr : savedLogin_.c_str());
        }
    }

    // The -P option selects rexec and takes the name of the variable that holds the password, not
    // the password itself; without it the run uses rsh. The command goes last, behind the options.
    std::vector<std::wstring> Args(bool rexec, std::vector<std::wstring> options, const std::wstring& command) const {
        std::vector<std::wstring> args;
        if (rexec) {
            args = {L"-P", L"RSH_TEST_PASSWORD"};
        }
        args.push_back(L"-l");
        args.push_back(user_);
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(command);
        return args;
    }

    std::wstring user_;
    std::wstring savedLogin_;
    bool loginSet_ = false;
};

TEST_F(VmrshInteropFanOut, EveryHostCompleteAndPrefixedByRshAndRexec) {
    // The remote shell prints 200 numbered lines, one warning on standard error and a last piece
    // without a line end, which has to arrive as a line of its own behind the host's name.
    const std::wstring command = L"i=1; while [ $i -le " + std::to_wstring(kLinesPerHost) +
                                 L" ]; do echo \"line $i of the output\"; i=$((i+1)); done; echo \"warning\" >&2;"
                                 L" printf 'no line end'";
    std::vector<std::string> expected;
    for (int i = 1; i <= kLinesPerHost; ++i) {
        expected.push_back("line " + std::to_string(i) + " of the output");
    }
    expected.push_back("no line end");
    for (const bool rexec : {false, true}) {
        SCOPED_TRACE(rexec ? "rexec" : "rsh");
        const RunResult r =
            RunVmrsh({Args(rexec, {L"-w", L"127.0.1.[1-" + std::to_wstring(kHosts) + L"]"}, command)});
        ASSERT_EQ(r.exitCode, 0u) << Describe(r);
        const auto out = ByHost(r.out);
        const auto err = ByHost(r.err);
        // Checking the count as well as the names catches output under a wrong name or none: a
        // line without a prefix would make a 65th entry.
        EXPECT_EQ(out.size(), static_cast<size_t>(kHosts));
        for (int h = 1; h <= kHosts; ++h) {
            const auto found = out.find(Address(h));
            ASSERT_NE(found, out.end()) << Address(h);
            EXPECT_EQ(found->second, expected) << Address(h);
            const auto warned = err.find(Address(h));
            ASSERT_NE(warned, err.end()) << Address(h) << ": " << r.err;
            EXPECT_EQ(warned->second, std::vector<std::string>{"warning"}) << Address(h);
        }
    }
}

TEST_F(VmrshInteropFanOut, GroupFoldsTheSameOutput) {
    const RunResult r = RunVmrsh({Args(false, {L"-w", L"127.0.1.[1-64]", L"--group"}, L"echo same; echo lines")});
    ASSERT_EQ(r.exitCode, 0u) << Describe(r);
    // The header has 14 characters, so the rules around it show their least width of 16. Comparing
    // the whole text also proves that no host fell out of the group.
    EXPECT_EQ(r.out, "----------------\n127.0.1.[1-64]\n----------------\nsame\nlines\n");
}

// Each host exits with a status of its own choosing and says which: the
// report of every non-zero one, the summary and the exit status follow it.
TEST_F(VmrshInteropFanOut, StatusPerHost) {
    for (const bool rexec : {false, true}) {
        SCOPED_TRACE(rexec ? "rexec" : "rsh");
        // The status comes from the remote shell's process number, so it differs between hosts and
        // the test cannot know it beforehand; the echoed line tells which one to expect.
        const RunResult r = RunVmrsh({Args(rexec, {L"-w", L"127.0.1.[1-64]", L"--status"},
                                           L"s=$(( $$ % 3 )); echo \"status $s\"; exit $s")});
        ASSERT_LE(r.exitCode, 1u) << Describe(r);
        const auto out = ByHost(r.out);
        const auto err = ByHost(r.err);
        std::vector<std::string> nonZero;
        for (int h = 1; h <= kHosts; ++h) {
            const auto found = out.find(Address(h));
            ASSERT_NE(found, out.end()) << Address(h) << ": " << r.out;
            ASSERT_EQ(found->second.size(), 1u) << Address(h);
            // Drops the 7 characters of "status ", so "status 2" leaves "2".
            const std::string status = found->second[0].substr(7);
            const auto reported = err.find(Address(h));
            if (status == "0") {
                EXPECT_EQ(reported, err.end()) << Address(h) << ": " << r.err;
            } else {
                nonZero.push_back(Address(h));
                ASSERT_NE(reported, err.end()) << Address(h) << ": " << r.err;
                EXPECT_EQ(reported->second, std::vector<std::string>{"exit " + status}) << Address(h);
            }
        }
        // All 64 statuses may happen to be 0, and then the run has to succeed. Otherwise, with
        // hosts 1, 2 and 4 non-zero, the summary reads "3 of 64 hosts: 127.0.1.[1-2,4]".
        if (nonZero.empty()) {
            EXPECT_EQ(r.exitCode, 0u) << Describe(r);
        } else {
            EXPECT_EQ(r.exitCode, 1u) << Describe(r);
            EXPECT_TRUE(Contains(r.err, "vmrsh: non-zero exit on " + std::to_string(nonZero.size()) + " of 64 hosts: " +
                                            hostlist::CompactHostList(nonZero) + "\n"))
                << r.err;
        }
    }
}

// -S: vmrsh's exit status is the largest of the hosts' (pdsh's -S).
TEST_F(VmrshInteropFanOut, LargestStatusWithS) {
    // The remainder by 7 keeps statuses between 0 and 6, and the largest one echoed is what vmrsh
    // has to return.
    const RunResult r = RunVmrsh({Args(false, {L"-w", L"127.0.1.[1-16]", L"-S"},
                                       L"s=$(( $$ % 7 )); echo \"status $s\"; exit $s")});
    int largest = 0;
    for (const auto& [host, lines] : ByHost(r.out)) {
        ASSERT_EQ(lines.size(), 1u) << host;
        largest = std::max(largest, std::atoi(lines[0].substr(7).c_str()));
    }
    EXPECT_EQ(r.exitCode, static_cast<DWORD>(largest)) << Describe(r);
}

// Late standard error on every host (`exec >&-` and a write after the
// output ended): none is lost; `yes | head`: the run ends with 141.
TEST_F(VmrshInteropFanOut, LateStandardErrorAndAClosedPipe) {
    // The shell closes its own output and input, so the output stream ends about three seconds
    // before the warning is written. A client that stopped at the end of output would lose it.
    const RunResult r = RunVmrsh({Args(false, {L"-w", L"127.0.1.[1-8]"},
                                       L"echo out; exec >&- <&-; sleep 3; echo late-err >&2")});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    const auto err = ByHost(r.err);
    for (int h = 1; h <= 8; ++h) {
        const auto found = err.find(Address(h));
        ASSERT_NE(found, err.end()) << Address(h) << ": " << r.err;
        EXPECT_EQ(found->second, std::vector<std::string>{"late-err"}) << Address(h);
    }
    RunRequest piped{Args(false, {L"-w", L"127.0.1.[1-4]"}, L"yes")};
    piped.closeOutputAfter = 64;
    piped.deadlineMs = 30000;
    const RunResult head = RunVmrsh(piped);
    // 141 is 128 plus 13, the number of SIGPIPE, as a shell reports a command ended by that
    // signal.
    EXPECT_EQ(head.exitCode, 141u) << Describe(head);
    // The command would run on without end, so this bound, well below the 30 second deadline,
    // shows that the closed pipe ended the run.
    EXPECT_LT(head.ms, 10000) << Describe(head);
}

// A wrong rexec password: in.rexecd closes without a word on every host;
// the summary is followed once by the hint that the single-host mode gives.
TEST_F(VmrshInteropFanOut, WrongRexecPasswordGivesTheHintOnce) {
    // Built by hand because Args would name the variable with the right password.
    RunRequest request{{L"-P", L"VMRSH_WRONG_PASSWORD", L"-l", user_, L"-w", L"127.0.1.[1-4]", L"id"}};
    request.env = {{L"VMRSH_WRONG_PASSWORD", L"wrongpw"}};
    const RunResult r = RunVmrsh(request);
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    const std::string hint =
        "vmrsh: hint: the server closed the connection without answering; rexec servers do that for a wrong user "
        "name or password\n";
    const size_t at = r.err.find(hint);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(hint, at + 1), std::string::npos) << "once: " << r.err;
    // If the summary is missing, find returns npos, the largest size_t, and the comparison fails
    // as it should.
    EXPECT_GT(at, r.err.find("vmrsh: failed on 4 of 4 hosts")) << r.err;
}

// The daemons on 16 addresses beside three where nothing listens, a server
// that turns the user away (in.rshd's words) and one that never answers.
TEST_F(VmrshInteropFanOut, FailingHostsBesideTheDaemons) {
    ScriptedServer away(Script().readRequest(4).refuse("Permission denied.\n"),
                        ServerOptions::At(FreshLoopbackAddress(), 514));
    // The server holds the connection for 20 seconds, far beyond the 3 seconds of -t, so it is
    // vmrsh's own limit that ends this host.
    ScriptedServer silent(Script().readRequest(4).hold(20000), ServerOptions::At(FreshLoopbackAddress(), 514));
    ASSERT_TRUE(away.listening() && silent.listening());
    const std::vector<std::string> refused = {"127.0.2.1", "127.0.2.2", "127.0.2.3"};
    // The failing addresses stand between the working ones, so a failure that stopped the hosts
    // after it would be noticed. The list names 16 daemons and 5 failing hosts, the 21 of the
    // summary.
    const std::string list = "127.0.1.[1-8]," + refused[0] + "," + away.address() + ",127.0.1.[9-12]," + refused[1] +
                             "," + silent.address() + ",127.0.1.[13-16]," + refused[2];
    const RunResult r = RunVmrsh({Args(false, {L"-t", L"3", L"-w", Wide(list)}, L"echo fine")});
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    const auto out = ByHost(r.out);
    for (int h = 1; h <= 16; ++h) {
        const auto found = out.find(Address(h));
        ASSERT_NE(found, out.end()) << Address(h) << ": " << r.out;
        EXPECT_EQ(found->second, std::vector<std::string>{"fine"});
    }
    const auto err = ByHost(r.err);
    for (const auto& host : refused) {
        // The check has to stop the test here, since err.at throws for a host without an entry.
        ASSERT_NE(err.find(host), err.end()) << r.err;
        EXPECT_TRUE(Contains(err.at(host)[0], "error: ") && Contains(err.at(host)[0], "refused")) << r.err;
    }
    ASSERT_NE(err.find(away.address()), err.end()) << r.err;
    EXPECT_TRUE(Contains(err.at(away.address())[0], "the server said \"Permission denied.\"")) << r.err;
    ASSERT_NE(err.find(silent.address()), err.end()) << r.err;
    EXPECT_TRUE(Contains(err.at(silent.address())[0], "timed out")) << r.err;
    // Kept in the order of the list, because the compact form places a group where its first host
    // stands.
    std::vector<std::string> failed = {refused[0], away.address(), refused[1], silent.address(), refused[2]};
    EXPECT_TRUE(Contains(r.err, "vmrsh: failed on 5 of 21 hosts: " + hostlist::CompactHostList(failed) + "\n"))
        << r.err;
}

}  // namespace

// vmrsh -w against scripted servers on several loopback addresses, all on
// one port: prefixed whole lines per host, standard error apart, failures
// (refused, turned away, silent) reported while the other hosts finish,
// --group, -u, -x and host files; and the command lines it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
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

constexpr wchar_t kPasswordVariable[] = L"VMRSH_TEST_PASSWORD";

// Scripted servers on fresh addresses sharing the first one's port, as the
// hosts of a fan-out share the service port.
class ServerFarm {
public:
    explicit ServerFarm(uint16_t port = 0) : port_(port) {}

    // `connections`: runs of vmrsh the server answers, one after another.
    ScriptedServer& Add(const Script& script, int connections = 1) {
        servers_.push_back(std::make_unique<ScriptedServer>(
            script, ServerOptions::At(FreshLoopbackAddress(), port_).times(connections)));
        port_ = servers_.back()->port();
        names_.push_back(servers_.back()->address());
        return *servers_.back();
    }
    // An address where nothing listens.
    std::string AddNothing() {
        names_.push_back(FreshLoopbackAddress());
        return names_.back();
    }
    bool AllListening() const {
        return std::all_of(servers_.begin(), servers_.end(), [](const auto& s) { return s->listening(); });
    }
    uint16_t port() const { return port_; }
    const std::vector<std::string>& names() const { return names_; }
    std::wstring List() const {
        std::string list;
        for (const auto& name : names_) {
            list += (list.empty() ? "" : ",") + name;
        }
        return Wide(list);
    }

private:
    uint16_t port_;
    std::vector<std::unique_ptr<ScriptedServer>> servers_;
    std::vector<std::string> names_;
};

std::vector<std::wstring> RexecFanOut(const ServerFarm& farm, std::vector<std::wstring> options,
                                      const std::wstring& command) {
    std::vector<std::wstring> args = {L"-P", kPasswordVariable, L"-l", L"user", L"-p", std::to_wstring(farm.port()),
                                      L"-w", farm.List()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(command);
    return args;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of `text` that begin with "host: ", without that prefix, in order.
std::vector<std::string> LinesOf(const std::string& text, const std::string& host) {
    std::vector<std::string> mine;
    const std::string prefix = host + ": ";
    for (const auto& line : Lines(text)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            mine.push_back(line.substr(prefix.size()));
        }
    }
    return mine;
}

// Each case runs with the hosts on one polling thread and spread over three
// (VMRSH_POLL_THREADS), where the threads meet: lines of hosts on different
// threads, hints said once, --group and --sort gathered, a gone reader, -u.
std::wstring g_pollThreads = L"1";

RunResult RunFanOut(RunRequest request) {
    request.env.emplace_back(L"VMRSH_POLL_THREADS", g_pollThreads);
    return RunVmrsh(request);
}

class VmrshFanOut : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { SetEnvironmentVariableW(kPasswordVariable, L"password"); }
    void SetUp() override { g_pollThreads = std::to_wstring(GetParam()); }
};

// Output arriving in pieces that cut lines, on several hosts at once: every
// line whole behind its host's name, in the host's order, standard error
// likewise on standard error, and output without a final line end whole at
// the end.
TEST_P(VmrshFanOut, PrefixedWholeLinesPerHost) {
    ServerFarm farm;
    std::map<std::string, int> index;
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        farm.Add(Script()
                     .readRequest(4)
                     .connectBack({}, 0)
                     .accept()
                     .send("first " + n + "\nsecond ")
                     .pause(50 * i)
                     .sendStderr("warn")
                     .send("line " + n + "\nthird")
                     .sendStderr("ing " + n + "\n")
                     .pause(30)
                     .send(" line without end " + n)
                     .closeStderr()
                     .close());
    }
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(farm, {}, L"report")});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    for (size_t i = 0; i < farm.names().size(); ++i) {
        const std::string n = std::to_string(i);
        const std::string& host = farm.names()[i];
        EXPECT_EQ(LinesOf(r.out, host),
                  (std::vector<std::string>{"first " + n, "second line " + n, "third line without end " + n}))
            << r.out;
        EXPECT_EQ(LinesOf(r.err, host), std::vector<std::string>{"warning " + n}) << r.err;
    }
    EXPECT_EQ(Lines(r.out).size(), 15u) << "no line outside a host's: " << r.out;
    EXPECT_EQ(Lines(r.err).size(), 5u) << r.err;
}

// -N: the same lines without the names; a line still never mixes with another's.
TEST_P(VmrshFanOut, NoPrefixKeepsLinesWhole) {
    ServerFarm farm;
    for (int i = 0; i < 3; ++i) {
        farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("abc").pause(100).send("def\n").closeStderr().close());
    }
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(farm, {L"-N"}, L"x")});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, "abcdef\nabcdef\nabcdef\n");
}

// A host that refuses the connection, one whose server turns the user away,
// one that never answers: one error line each (with the server's words when
// it said some, and only its own), a summary, exit 1; the good hosts' output
// is complete.
TEST_P(VmrshFanOut, FailuresReportedOthersUnaffected) {
    ServerFarm farm;
    farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("good one\n").closeStderr().close());
    const std::string refused = farm.AddNothing();
    farm.Add(Script().readRequest(4).refuse("Permission denied.\n"));
    const std::string turnedAway = farm.names().back();
    farm.Add(Script().readRequest(4).hold(15000));
    const std::string silent = farm.names().back();
    farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("good two\n").closeStderr().close());
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(farm, {L"-t", L"2"}, L"id")});
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    EXPECT_EQ(LinesOf(r.out, farm.names()[0]), std::vector<std::string>{"good one"}) << r.out;
    EXPECT_EQ(LinesOf(r.out, farm.names()[4]), std::vector<std::string>{"good two"}) << r.out;
    const auto refusedLines = LinesOf(r.err, refused);
    ASSERT_EQ(refusedLines.size(), 1u) << r.err;
    EXPECT_TRUE(Contains(refusedLines[0], "error: ") && Contains(refusedLines[0], "refused")) << r.err;
    const auto awayLines = LinesOf(r.err, turnedAway);
    ASSERT_EQ(awayLines.size(), 1u) << r.err;
    EXPECT_TRUE(Contains(awayLines[0], "the server said \"Permission denied.\"")) << r.err;
    const auto silentLines = LinesOf(r.err, silent);
    ASSERT_EQ(silentLines.size(), 1u) << r.err;
    EXPECT_TRUE(Contains(silentLines[0], "timed out")) << r.err;
    EXPECT_FALSE(Contains(silentLines[0], "Permission denied")) << "another host's words: " << r.err;
    std::vector<std::string> failed{refused, turnedAway, silent};
    EXPECT_TRUE(Contains(r.err, "vmrsh: failed on 3 of 5 hosts: " + hostlist::CompactHostList(failed) + "\n"))
        << r.err;
}

// Standard error that ends after the output (a background process of the
// command holds it and writes late) is waited for and shown, as rsh shows
// it; -u still bounds the host.
TEST_P(VmrshFanOut, StandardErrorIsReadToItsOwnEnd) {
    ServerFarm farm;
    farm.Add(Script().readRequest(4).connectBack({}, 0).accept().sendStderr("started\n").send("done\n").close()
                 .pause(3000).sendStderr("late-err\n").closeStderr());
    farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("other\n").closeStderr().close());
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(farm, {}, L"daemon &")});
    const auto& n = farm.names();
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(LinesOf(r.out, n[0]), std::vector<std::string>{"done"}) << r.out;
    EXPECT_EQ(LinesOf(r.err, n[0]), (std::vector<std::string>{"started", "late-err"})) << r.err;
    EXPECT_EQ(LinesOf(r.out, n[1]), std::vector<std::string>{"other"}) << r.out;

    ServerFarm held;
    held.Add(Script().readRequest(4).connectBack({}, 0).accept().send("done\n").close().hold(20000));
    ASSERT_TRUE(held.AllListening());
    const RunResult bounded = RunFanOut({RexecFanOut(held, {L"-u", L"2"}, L"daemon &")});
    EXPECT_EQ(bounded.exitCode, 1u) << Describe(bounded);
    EXPECT_LT(bounded.ms, 10000) << "held until the server let go";
    EXPECT_TRUE(Contains(bounded.err, held.names()[0] + ": error: vmrsh stopped the command after 2 s (-u)"))
        << bounded.err;
}

// `vmrsh -w ... yes | head`: the run ends as soon as the reader goes,
// quietly, with the status of a command ended by SIGPIPE, and every command
// is signalled.
TEST_P(VmrshFanOut, ClosedOutputPipeEndsTheRun) {
    ServerFarm farm;
    std::vector<ScriptedServer*> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(&farm.Add(Script().readRequest(4).connectBack({}, 0).accept().pattern(uint64_t(4) << 30)));
    }
    ASSERT_TRUE(farm.AllListening());
    RunRequest request{RexecFanOut(farm, {}, L"yes")};
    request.closeOutputAfter = 4096;
    request.deadlineMs = 30000;
    const RunResult r = RunFanOut(request);
    EXPECT_EQ(r.exitCode, 141u) << Describe(r);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.err, "") << "quietly, as for one host";
    for (ScriptedServer* server : servers) {
        EXPECT_TRUE(server->waitFinished(10000)) << server->connection();
    }
}

// One hint for each cause, after the summary: a wrong rexec password (the
// server closes without a word), nothing listening, a server that neither
// answers nor connects back.
TEST_P(VmrshFanOut, FailuresGiveTheirHintOnce) {
    ServerFarm farm;
    farm.Add(Script().readRequest(4).close());
    farm.Add(Script().readRequest(4).close());
    farm.AddNothing();
    farm.Add(Script().readRequest(4).hold(15000));
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(farm, {L"-t", L"2"}, L"id")});
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    const std::vector<std::string> hints = {
        "vmrsh: hint: the server closed the connection without answering; rexec servers do that for a wrong user "
        "name or password\n",
        "vmrsh: hint: nothing accepts connections on that port",
        "vmrsh: hint: no answer within the time limit. With standard error apart",
    };
    for (const std::string& hint : hints) {
        const size_t first = r.err.find(hint);
        EXPECT_NE(first, std::string::npos) << hint << "\n" << r.err;
        EXPECT_EQ(r.err.find(hint, first + 1), std::string::npos) << "said twice: " << hint;
        EXPECT_GT(first, r.err.find("vmrsh: failed on 4 of 4 hosts")) << "after the summary";
    }
    EXPECT_TRUE(Contains(r.err, "--merge-stderr, which needs none")) << r.err;
}

// --group: identical outputs once, under the compact list of their hosts,
// groups in host order.
TEST_P(VmrshFanOut, GroupFoldsIdenticalOutputs) {
    ServerFarm farm;
    for (int i = 0; i < 4; ++i) {
        const std::string text = i == 2 ? "Linux other\n" : "Linux same\nsecond line\n";
        farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send(text).closeStderr().close());
    }
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(farm, {L"--group"}, L"uname")});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    const auto& n = farm.names();
    auto block = [](const std::string& header, const std::string& text) {
        const std::string rule(std::max<size_t>(16, header.size()), '-');
        return rule + "\n" + header + "\n" + rule + "\n" + text;
    };
    const std::string same = hostlist::CompactHostList({n[0], n[1], n[3]});
    EXPECT_EQ(r.out, block(same, "Linux same\nsecond line\n") + block(n[2], "Linux other\n"));
}

// -u: a command still running after its bound is signalled (SIGTERM on the
// second channel), and the host counts as failed.
TEST_P(VmrshFanOut, CommandLimitSignalsAndFails) {
    ServerFarm farm;
    ScriptedServer& slow =
        farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("started\n").readStderr(1, 15000).hold(3000));
    farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("quick\n").closeStderr().close());
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(farm, {L"-u", L"1"}, L"sleep 60")});
    EXPECT_EQ(r.exitCode, 1u) << Describe(r);
    EXPECT_EQ(LinesOf(r.out, farm.names()[0]), std::vector<std::string>{"started"}) << r.out;
    EXPECT_EQ(LinesOf(r.out, farm.names()[1]), std::vector<std::string>{"quick"}) << r.out;
    EXPECT_TRUE(Contains(r.err, farm.names()[0] + ": error: vmrsh stopped the command after 1 s (-u)")) << r.err;
    ASSERT_TRUE(slow.waitFinished(10000));
    EXPECT_EQ(slow.connection().stderrReceived, "\x0f") << slow.connection();
}

// pdsh's and clush's habits: user@host runs as that user there; -t bounds
// the connect and the answer only (a host silent for longer once running
// is fine) and --idle the silence; -b is --group, --sort orders by name.
TEST_P(VmrshFanOut, PdshHabits) {
    ServerFarm farm;
    ScriptedServer& asRoot = farm.Add(
        Script().readRequest(4).connectBack({}, 0).accept().pause(2500).send("b\n").closeStderr().close());
    ScriptedServer& asDefault =
        farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("a\n").closeStderr().close());
    ASSERT_TRUE(farm.AllListening());
    const auto& n = farm.names();
    // Listed in reverse, the second with its user.
    const std::wstring list = Wide(n[1] + ",root@" + n[0]);
    const auto args = [&](std::vector<std::wstring> options) {
        std::vector<std::wstring> a = {L"-P", kPasswordVariable, L"-l", L"user", L"-p", std::to_wstring(farm.port()),
                                       L"-w", list, L"-t", L"1"};
        a.insert(a.end(), options.begin(), options.end());
        a.push_back(L"id");
        return a;
    };
    const RunResult r = RunFanOut({args({L"--sort"})});
    EXPECT_EQ(r.exitCode, 0u) << "-t 1 bounds the answer only: " << Describe(r);
    EXPECT_EQ(r.out, n[0] + ": b\n" + n[1] + ": a\n") << "by host name, not as listed";
    ASSERT_EQ(asRoot.items().size(), 4u) << asRoot.connection();
    ASSERT_EQ(asDefault.items().size(), 4u) << asDefault.connection();
    EXPECT_EQ(asRoot.items()[1], "root");
    EXPECT_EQ(asDefault.items()[1], "user");

    ServerFarm idle;
    idle.Add(Script().readRequest(4).connectBack({}, 0).accept().pause(2500).send("late\n").closeStderr().close());
    ASSERT_TRUE(idle.AllListening());
    const RunResult bounded = RunFanOut({RexecFanOut(idle, {L"--idle", L"1"}, L"id")});
    EXPECT_EQ(bounded.exitCode, 1u) << Describe(bounded);
    EXPECT_TRUE(Contains(bounded.err, idle.names()[0] + ": error: ") && Contains(bounded.err, "(nothing for 1 s)"))
        << bounded.err;

    ServerFarm groups;
    for (const char* text : {"same\n", "other\n", "same\n"}) {
        groups.Add(Script().readRequest(4).connectBack({}, 0).accept().send(text).closeStderr().close(), 2);
    }
    ASSERT_TRUE(groups.AllListening());
    const auto& g = groups.names();
    const std::wstring reversed = Wide(g[2] + "," + g[1] + "," + g[0]);
    const std::vector<std::wstring> common = {L"-P", kPasswordVariable, L"-l", L"user", L"-p",
                                              std::to_wstring(groups.port()), L"-w", reversed};
    auto with = [&](std::vector<std::wstring> more) {
        std::vector<std::wstring> a = common;
        a.insert(a.end(), more.begin(), more.end());
        a.push_back(L"id");
        return a;
    };
    const RunResult asListed = RunFanOut({with({L"-b"})});
    const RunResult byName = RunFanOut({with({L"--group", L"--sort"})});
    auto block = [](const std::string& header, const std::string& text) {
        const std::string rule(std::max<size_t>(16, header.size()), '-');
        return rule + "\n" + header + "\n" + rule + "\n" + text;
    };
    const std::string same = hostlist::CompactHostList({g[0], g[2]});
    EXPECT_EQ(asListed.out, block(same, "same\n") + block(g[1], "other\n")) << "-b is --group";
    EXPECT_EQ(byName.out, block(same, "same\n") + block(g[1], "other\n"));
}

// -S: the largest status; a host that failed counts as 255. -q shows what
// would run and contacts nobody. --outdir and --errdir keep each host's
// bytes as they came.
TEST_P(VmrshFanOut, LargestStatusQueryAndHostFiles) {
    ServerFarm farm;
    ScriptedServer& server =
        farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("out\n").closeStderr().close());
    farm.AddNothing();
    ASSERT_TRUE(farm.AllListening());
    const RunResult largest = RunFanOut({RexecFanOut(farm, {L"-S"}, L"id")});
    EXPECT_EQ(largest.exitCode, 255u) << Describe(largest);

    const RunResult query = RunFanOut({RexecFanOut(farm, {L"-q", L"-S"}, L"id")});
    EXPECT_EQ(query.exitCode, 0u) << Describe(query);
    EXPECT_TRUE(Contains(query.out, "hosts (2): " + hostlist::CompactHostList(farm.names()) + "\n")) << query.out;
    EXPECT_TRUE(Contains(query.out, "by rexec as user\n")) << query.out;
    EXPECT_TRUE(Contains(query.out, "command: id\n")) << query.out;
    EXPECT_TRUE(Contains(query.out, "exit: the largest exit status (-S)")) << query.out;
    EXPECT_EQ(server.acceptedCount(), 1u) << "-q contacts no host";

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"vmrsh-outdir-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ServerFarm files;
    files.Add(Script().readRequest(4).connectBack({}, 0).accept().send("line one\npartial").sendStderr("warn\n")
                  .closeStderr().close());
    ASSERT_TRUE(files.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(files, {L"--outdir", dir, L"--errdir", dir + L"\\err"}, L"id")});
    EXPECT_EQ(r.exitCode, 2u) << "a missing --errdir is said before anything runs: " << Describe(r);
    EXPECT_TRUE(Contains(r.err, "--errdir ")) << r.err;
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\err").c_str(), nullptr));
    const RunResult kept = RunFanOut({RexecFanOut(files, {L"--outdir", dir, L"--errdir", dir + L"\\err"}, L"id")});
    EXPECT_EQ(kept.exitCode, 0u) << Describe(kept);
    EXPECT_EQ(kept.out, files.names()[0] + ": line one\n" + files.names()[0] + ": partial\n") << "shown as well";
    const auto slurp = [](const std::wstring& path) {
        std::string text;
        if (FILE* f = _wfopen(path.c_str(), L"rb")) {
            char buffer[256];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
            std::fclose(f);
        }
        return text;
    };
    const std::wstring name = Wide(files.names()[0]);
    EXPECT_EQ(slurp(dir + L"\\" + name), "line one\npartial");
    EXPECT_EQ(slurp(dir + L"\\err\\" + name), "warn\n");
    DeleteFileW((dir + L"\\" + name).c_str());
    DeleteFileW((dir + L"\\err\\" + name).c_str());
    RemoveDirectoryW((dir + L"\\err").c_str());
    RemoveDirectoryW(dir.c_str());
}

// -x and duplicates: each host once, the excluded never contacted; the hosts
// can come from a file with comments.
TEST_P(VmrshFanOut, ExclusionDuplicatesAndHostFile) {
    ServerFarm farm;
    ScriptedServer& kept = farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("kept\n").closeStderr().close());
    ScriptedServer& left =
        farm.Add(Script().readRequest(4).connectBack({}, 0).accept().send("excluded\n").closeStderr().close());
    ASSERT_TRUE(farm.AllListening());
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const std::wstring file = std::wstring(dir) + L"vmrsh-fanout-hosts.txt";
    const std::string text = "# the rack\n" + farm.names()[0] + "  # first\n\n" + farm.names()[1] + "\n" +
                             farm.names()[0] + "\n";
    FILE* f = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const RunResult r = RunFanOut({{L"-P", kPasswordVariable, L"-l", L"user", L"-p", std::to_wstring(farm.port()),
                                   L"-w", L"^" + file, L"-x", Wide(farm.names()[1]), L"id"}});
    DeleteFileW(file.c_str());
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    EXPECT_EQ(r.out, farm.names()[0] + ": kept\n");
    EXPECT_EQ(kept.acceptedCount(), 1u);
    EXPECT_EQ(left.acceptedCount(), 0u);
}

// rsh to port 514 from reserved ports, several hosts at once, -f 2.
TEST_P(VmrshFanOut, RshFromReservedPorts) {
    ServerFarm farm(514);
    for (int i = 0; i < 4; ++i) {
        farm.Add(Script().readRequest(4).connectBack().accept().send("by rsh\n").sendStderr("e\n").closeStderr().close());
    }
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({{L"-l", L"remote", L"-L", L"local", L"-f", L"2", L"-w", farm.List(), L"id"}});
    EXPECT_EQ(r.exitCode, 0u) << Describe(r);
    for (const auto& host : farm.names()) {
        EXPECT_EQ(LinesOf(r.out, host), std::vector<std::string>{"by rsh"}) << r.out;
        EXPECT_EQ(LinesOf(r.err, host), std::vector<std::string>{"e"}) << r.err;
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::wstring> args;
    std::vector<const char*> errParts;
    std::vector<const char*> errAbsent = {};
};

// -f bounds the sessions open at once however many threads poll them: six
// hosts that each hold their session 400 ms, two at a time, cannot all be
// done in less than three such turns (six at once would take one).
TEST_P(VmrshFanOut, FanOutBoundsTheSessionsOpenAtOnce) {
    ServerFarm farm;
    for (int i = 0; i < 6; ++i) {
        farm.Add(Script().readRequest(4).connectBack({}, 0).accept().pause(400).send("done\n").closeStderr().close());
    }
    ASSERT_TRUE(farm.AllListening());
    const RunResult r = RunFanOut({RexecFanOut(farm, {L"-f", L"2"}, L"id")});
    ASSERT_EQ(r.exitCode, 0u) << Describe(r);
    for (const std::string& host : farm.names()) {
        EXPECT_EQ(LinesOf(r.out, host), std::vector<std::string>{"done"}) << r.out;
    }
    EXPECT_GE(r.ms, 1200) << "more than two sessions were open at once";
}

INSTANTIATE_TEST_SUITE_P(PollingThreads, VmrshFanOut, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == 1 ? std::string("OneThread") : std::string("ThreeThreads");
                         });

TEST(VmrshFanOutUsage, RefusedCommandLines) {
    const UsageCase cases[] = {
        {"BadRange", {L"-l", L"u", L"-w", L"node[3-1]", L"id"},
         {"vmrsh: -w node[3-1]: range ends below its start at character 8\n", "vmrsh: -w        ^\n"}},
        {"RshPortsTooFew", {L"-l", L"u", L"-f", L"300", L"-w", L"a,b", L"id"},
         {"-f 300: rsh takes two reserved ports per session", "at most 255 sessions"}},
        {"FanOutTooHigh", {L"-l", L"u", L"-f", L"5000", L"-w", L"a", L"id"}, {"-f 5000 is out of range (1 to 1024)"}},
        {"ExcludeWithoutList", {L"-l", L"u", L"-x", L"a", L"host", L"id"}, {"go with -w (a host list)"}},
        {"LoginFanOut", {L"--login", L"-w", L"a,b"}, {"--login is for one host"}},
        {"NoCommand", {L"-l", L"u", L"-w", L"a,b"}, {"no command given for the hosts of -w"}},
        {"AllExcluded", {L"-l", L"u", L"-w", L"a,b", L"-x", L"b,a", L"id"}, {"no hosts left"}},
        {"ErrdirWithMerge", {L"-l", L"u", L"--merge-stderr", L"--errdir", L"x", L"-w", L"a", L"id"},
         {"--errdir needs standard error apart"}},
        {"SortWithoutList", {L"-l", L"u", L"--sort", L"host", L"id"}, {"go with -w (a host list)"}},
        {"IdleTooLong", {L"-l", L"u", L"--idle", L"601", L"-w", L"a", L"id"}, {"--idle 601 is out of range (0 to 600)"}},
        {"MissingFile", {L"-l", L"u", L"-w", L"^Z:\\no\\such\\hosts", L"id"}, {"cannot read the file: "}, {"system error"}},
    };
    for (const auto& c : cases) {
        const RunResult r = RunVmrsh({c.args});
        EXPECT_EQ(r.exitCode, 2u) << c.name << ": " << Describe(r);
        for (const char* part : c.errParts) {
            EXPECT_TRUE(Contains(r.err, part)) << c.name << ": " << r.err;
        }
        for (const char* part : c.errAbsent) {
            EXPECT_FALSE(Contains(r.err, part)) << c.name << ": " << r.err;
        }
    }
}

}  // namespace

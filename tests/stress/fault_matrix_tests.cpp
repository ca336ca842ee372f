// The fault matrix: every way a peer misbehaves, at every phase of a
// connection, against the scripted server. Each cell checks that the call
// gives the documented error or data, returns within its time limit, leaves
// the thread's last error right and the session releasable; the program
// prints the whole table (what each cell gave) when it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "byte_pattern.h"
#include "last_error.h"
#include "scripted_server.h"
#include "stress_support.h"
#include "vmrshv11.h"

using namespace rshtest;
using namespace rshstress;
using namespace std::string_literals;

namespace {

constexpr int kLimitSeconds = 2;
// A single call may take its wait's limit plus this much (scheduling, Wine).
constexpr long long kMarginMs = 1500;
constexpr int kSilenceMs = 6000;
constexpr size_t kStreamBytes = 4096;
constexpr uint8_t kUrgentByte = 0x80;
constexpr int kUrgentFlood = 64;

enum class Fault { Reset, Close, Silence, Drip, Garbage, LongText, UrgentFlood, Split };
enum class Phase { BeforeVerdict, InDiagnostic, ReadStream, WriteStream, Search, AsyncConnect };

constexpr std::array kFaults = {Fault::Reset,   Fault::Close,    Fault::Silence,     Fault::Drip,
                                Fault::Garbage, Fault::LongText, Fault::UrgentFlood, Fault::Split};
constexpr std::array kPhases = {Phase::BeforeVerdict, Phase::InDiagnostic, Phase::ReadStream,
                                Phase::WriteStream,   Phase::Search,       Phase::AsyncConnect};

const char* FaultName(Fault f) {
    switch (f) {
    case Fault::Reset: return "reset";
    case Fault::Close: return "orderly close";
    case Fault::Silence: return "silence";
    case Fault::Drip: return "one byte per second";
    case Fault::Garbage: return "garbage";
    case Fault::LongText: return "text longer than the read";
    case Fault::UrgentFlood: return "flood of urgent bytes";
    case Fault::Split: return "split over segments";
    }
    return "?";
}

const char* PhaseName(Phase p) {
    switch (p) {
    case Phase::BeforeVerdict: return "before the verdict";
    case Phase::InDiagnostic: return "inside the diagnostic";
    case Phase::ReadStream: return "mid-stream read";
    case Phase::WriteStream: return "mid-stream write";
    case Phase::Search: return "inside a search";
    case Phase::AsyncConnect: return "asynchronous connect";
    }
    return "?";
}

// Binary noise without "O", "K" or a NUL at the start, so that it can
// neither accept a request nor complete the search string.
const std::string kGarbage = "\xff\xfe\x00\x80garbage\r\n\x1b[2J\x7f\x01\x02"s;

// What the peer sends in a phase's own terms: the verdict and output before
// the verdict, the rest of the text inside the diagnostic, more output on the
// stream, the bytes up to the search string.
std::string PhaseText(Phase phase) {
    switch (phase) {
    case Phase::BeforeVerdict:
    case Phase::AsyncConnect: return "\0ok"s;
    case Phase::InDiagnostic: return "denied\n";
    case Phase::Search: return "xOK";
    default: return "tail";
    }
}

// The script of one cell: the phase's lead-in, then the fault.
Script CellScript(Fault fault, Phase phase) {
    Script s;
    s.readRequest(4);
    switch (phase) {
    case Phase::BeforeVerdict:
    case Phase::AsyncConnect: break;
    case Phase::InDiagnostic: s.send("\x01").pause(300); break;
    case Phase::ReadStream: s.accept().pattern(kStreamBytes).pause(300); break;
    case Phase::WriteStream: s.accept().pause(1000); break;  // no longer reading
    case Phase::Search: s.accept().send("abc").pause(300); break;
    }
    const std::string text = PhaseText(phase);
    const bool verdictPhase = phase == Phase::BeforeVerdict || phase == Phase::AsyncConnect;
    switch (fault) {
    case Fault::Reset: s.reset(); break;
    case Fault::Close: s.close(); break;
    case Fault::Silence: s.pause(kSilenceMs); break;
    case Fault::Drip: s.drip(text, 1000); break;
    case Fault::Garbage: s.send(kGarbage + (phase == Phase::Search ? "OK" : "")); break;
    case Fault::LongText:
        if (verdictPhase) {
            s.send("\x01" + std::string(600, 'x') + "\n");
        } else if (phase == Phase::Search) {
            s.send(std::string(10000, 'x') + "OK");
        } else {
            s.send(std::string(phase == Phase::InDiagnostic ? 600 : 65536, 'x'));
        }
        break;
    case Fault::UrgentFlood:
        for (int k = 0; k < kUrgentFlood; ++k) s.urgent(kUrgentByte);
        s.send(phase == Phase::Search ? "OK" : text);
        break;
    case Fault::Split:
        s.send(text.substr(0, 1)).pause(200).send(text.substr(1, 1)).pause(200).send(text.substr(2));
        break;
    }
    // The peer that stopped reading stays that way; elsewhere a fault that
    // leaves the connection open ends it after the client has had its say.
    if (phase == Phase::WriteStream && fault != Fault::Reset && fault != Fault::Close) s.pause(kSilenceMs);
    return s;
}

// The bytes a cell's stream should carry after its lead-in.
std::string ExpectedTail(Fault fault, Phase phase) {
    switch (fault) {
    case Fault::Drip:
    case Fault::Split: return PhaseText(phase);
    case Fault::UrgentFlood: return phase == Phase::Search ? "OK" : PhaseText(phase);
    case Fault::Garbage: return kGarbage + (phase == Phase::Search ? "OK" : "");
    case Fault::LongText: return phase == Phase::Search ? std::string(10000, 'x') + "OK" : std::string(65536, 'x');
    default: return "";
    }
}

// What the documentation allows in each cell (several where the platform
// decides: Wine reports a reset that a wait saw first as an end of stream).
std::vector<std::string> Allowed(Fault fault, Phase phase) {
    switch (phase) {
    case Phase::BeforeVerdict:
    case Phase::AsyncConnect: {
        const std::string ok = phase == Phase::AsyncConnect ? "ok" : "ok data";
        switch (fault) {
        case Fault::Reset: return {"err 10054", "err 12256"};
        case Fault::Close: return {"err 12256"};
        case Fault::Silence: return {"err 10060"};
        case Fault::Garbage:
        case Fault::LongText: return {"err 12230"};
        case Fault::UrgentFlood: return {ok, "err 12230"};  // an urgent byte left inline reads as a refusal
        default: return {ok};
        }
    }
    case Phase::InDiagnostic:
        if (fault == Fault::Silence) return {"err 10060"};
        if (fault == Fault::Reset) return {"err 12230", "err 10054"};
        return {"err 12230"};
    case Phase::ReadStream:
        if (fault == Fault::Silence) return {"data err 10060"};
        if (fault == Fault::Reset) return {"data end", "data err 10054"};
        return {"data end"};
    case Phase::WriteStream:
        if (fault == Fault::Reset) return {"err 10054", "err 10053"};
        if (fault == Fault::Close) return {"err 10054", "err 10053", "err 10058"};
        return {"err 10060"};
    case Phase::Search:
        if (fault == Fault::Silence) return {"err 10060"};
        if (fault == Fault::Reset) return {"err 10054", "end"};
        if (fault == Fault::Close) return {"end"};
        return {"found"};
    }
    return {};
}

struct CellResult {
    std::string outcome;        // "err 10060", "data end", "found", "skipped: ...", ...
    long long longestCallMs = 0;
    bool lastErrorRight = true;
    bool released = true;
    bool passed = false;
    std::string note;
};

std::mutex g_resultsLock;
std::map<std::pair<int, int>, CellResult> g_results;

// Times one library call and keeps the longest.
class CallTimer {
public:
    template <class F>
    auto operator()(F call) {
        const ULONGLONG start = GetTickCount64();
        auto result = call();
        longest = std::max(longest, ElapsedMs(start));
        return result;
    }
    long long longest = 0;
};

// After a failed call: the thread's last error is the library's value for
// `code`, also as the system error code.
bool LastErrorRight(DWORD code) { return static_cast<bool>(rshtest::LastErrorIs(code)); }

std::string Failure(DWORD code) { return "err " + std::to_string(code); }

// Removes urgent bytes that the platform left inline, and counts them.
std::string WithoutUrgent(const std::string& bytes, int& inline_) {
    std::string kept;
    for (char c : bytes) {
        if (static_cast<uint8_t>(c) == kUrgentByte) {
            ++inline_;
        } else {
            kept.push_back(c);
        }
    }
    return kept;
}

HCLIENT Connect(const ScriptedServer& server, CallTimer& timer) {
    return timer([&] {
        return RshExecuteA(server.address().c_str(), server.port(), kLimitSeconds, 0, "user", "password", "command");
    });
}

// Reads until the stream ends or fails; "end" or "err <code>".
std::string ReadToEnd(HCLIENT h, CallTimer& timer, std::string& data, CellResult& r) {
    char buffer[1024];
    const ULONGLONG start = GetTickCount64();
    while (ElapsedMs(start) < 30000) {
        const int n = timer([&] { return RshRead(h, buffer, sizeof buffer); });
        if (n == 0) return "end";
        if (n < 0) {
            const DWORD code = CodeOf(RshGetLastError());
            r.lastErrorRight = r.lastErrorRight && LastErrorRight(code);
            return Failure(code);
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    return "still reading after 30 s";
}

void RunVerdictCell(Fault fault, const ScriptedServer& server, CellResult& r, CallTimer& timer) {
    HCLIENT h = Connect(server, timer);
    if (h == INVALID_CLIENT) {
        const DWORD code = CodeOf(RshGetLastError());
        r.lastErrorRight = code != 0 && LastErrorRight(code);
        r.outcome = Failure(code);
        return;
    }
    std::string data;
    const std::string end = ReadToEnd(h, timer, data, r);
    // Every accepting script of these phases sends "ok" behind the verdict.
    int inline_ = 0;
    const std::string seen = fault == Fault::UrgentFlood ? WithoutUrgent(data, inline_) : data;
    r.outcome = (end == "end" && seen == "ok") ? "ok data" : "ok, then \"" + seen + "\" " + end;
    if (inline_ > 0) r.note = std::to_string(inline_) + " urgent bytes inline";
    r.released = RshDisconnect(h) == 0;
}

void RunStreamCell(Fault fault, Phase phase, const ScriptedServer& server, CellResult& r, CallTimer& timer) {
    HCLIENT h = Connect(server, timer);
    if (h == INVALID_CLIENT) {
        r.outcome = "connect failed: " + Failure(CodeOf(RshGetLastError()));
        return;
    }
    if (phase == Phase::ReadStream) {
        std::string data;
        const std::string end = ReadToEnd(h, timer, data, r);
        const std::string lead = data.substr(0, std::min(data.size(), kStreamBytes));
        const bool leadRight = lead == PatternText(0, kStreamBytes);
        int inline_ = 0;
        std::string tail = data.size() > kStreamBytes ? data.substr(kStreamBytes) : "";
        if (fault == Fault::UrgentFlood) tail = WithoutUrgent(tail, inline_);
        const bool tailRight = tail == ExpectedTail(fault, phase);
        r.outcome = (leadRight && tailRight ? "data " : "wrong data (" + std::to_string(data.size()) + " bytes) ") + end;
        if (inline_ > 0) r.note = std::to_string(inline_) + " urgent bytes inline";
    } else if (phase == Phase::WriteStream) {
        const std::string block(65536, 'w');
        unsigned long long written = 0;
        r.outcome = "wrote 256 MiB unread";
        while (written < (256ull << 20)) {
            const int n = timer([&] { return RshWrite(h, block.data(), static_cast<int>(block.size())); });
            if (n < 0) {
                const DWORD code = CodeOf(RshGetLastError());
                r.lastErrorRight = LastErrorRight(code);
                r.outcome = Failure(code);
                break;
            }
            written += static_cast<unsigned long long>(n);
        }
        r.note = std::to_string(written >> 10) + " KiB taken";
    } else {  // Search
        auto search = OptionalExports::Get().search;
        HGLOBAL block = nullptr;
        DWORD length = 0;
        const BOOL found = timer([&] { return search(h, "OK", &block, &length, 0); });
        if (!found) {
            const DWORD code = CodeOf(RshGetLastError());
            r.lastErrorRight = LastErrorRight(code);
            r.outcome = Failure(code);
        } else {
            std::string bytes;
            if (block != nullptr) {
                if (const char* p = static_cast<const char*>(GlobalLock(block))) bytes.assign(p, length);
                GlobalUnlock(block);
                GlobalFree(block);
            }
            int inline_ = 0;
            if (fault == Fault::UrgentFlood) bytes = WithoutUrgent(bytes, inline_);
            const bool matched = bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "OK") == 0;
            const std::string expected = "abc" + ExpectedTail(fault, phase);
            if (matched) {
                r.outcome = bytes == expected ? "found" : "found wrong bytes";
            } else {
                r.outcome = bytes == "abc" ? "end" : "end with wrong bytes";
            }
            if (inline_ > 0) r.note = std::to_string(inline_) + " urgent bytes inline";
        }
    }
    const DWORD errorBeforeRelease = RshGetLastError();
    r.released = RshDisconnect(h) == 0 && RshGetLastError() == errorBeforeRelease;
}

void RunAsyncCell(const ScriptedServer& server, CellResult& r, CallTimer& timer) {
    EventWindow window;
    if (window.get() == nullptr) {
        r.outcome = "no event window: error " + std::to_string(GetLastError());
        return;
    }
    auto asyncConnect = OptionalExports::Get().asyncConnect;
    HCLIENT h = timer([&] {
        return asyncConnect(server.address().c_str(), server.port(), kLimitSeconds, 0, "user", "password", "command",
                            nullptr, window.get(), EventWindow::kEventMessage);
    });
    // A connection that completes at once runs the handshake inside the call.
    if (h == INVALID_CLIENT) {
        const DWORD code = CodeOf(RshGetLastError());
        r.lastErrorRight = code != 0 && LastErrorRight(code);
        r.outcome = Failure(code);
        r.note = "inside the call";
        return;
    }
    DWORD code = 0;
    const ULONGLONG start = GetTickCount64();
    if (RshIsConnected(h)) {
        r.outcome = "ok";
        r.note = "inside the call";
    } else if (!window.WaitConnect(h, 3 * kLimitSeconds * 1000 + 2000, &code)) {
        r.outcome = "no connect event";
    } else {
        r.outcome = code == 0 ? "ok" : Failure(code);
        // The handshake runs inside the message loop: its waits count too.
        timer.longest = std::max(timer.longest, ElapsedMs(start));
    }
    r.released = RshDisconnect(h) == 0;
}

class FaultMatrix : public ::testing::TestWithParam<std::pair<Fault, Phase>> {};

TEST_P(FaultMatrix, Cell) {
    const auto [fault, phase] = GetParam();
    CellResult r;
    const OptionalExports& optional = OptionalExports::Get();
    if (phase == Phase::Search && optional.search == nullptr) {
        r.outcome = "pending: no RshSearchA in this build";
        r.passed = true;
    } else if (phase == Phase::AsyncConnect && optional.asyncConnect == nullptr) {
        r.outcome = "pending: no RshAsyncConnectA in this build";
        r.passed = true;
    }
    if (r.passed) {
        {
            std::lock_guard<std::mutex> lock(g_resultsLock);
            g_results[{static_cast<int>(fault), static_cast<int>(phase)}] = r;
        }
        GTEST_SKIP() << r.outcome;
    }

    ScriptedServer server(CellScript(fault, phase));
    ASSERT_TRUE(server.listening());
    CallTimer timer;
    switch (phase) {
    case Phase::BeforeVerdict:
    case Phase::InDiagnostic: RunVerdictCell(fault, server, r, timer); break;
    case Phase::AsyncConnect: RunAsyncCell(server, r, timer); break;
    default: RunStreamCell(fault, phase, server, r, timer); break;
    }
    r.longestCallMs = timer.longest;

    const std::vector<std::string> allowed = Allowed(fault, phase);
    const bool documented = std::find(allowed.begin(), allowed.end(), r.outcome) != allowed.end();
    // The connect of an asynchronous cell is one wait for the connection and
    // one per handshake read; a search's limit applies to each gap between
    // bytes, and the slow peer sends its three a second apart; elsewhere each
    // call is one wait.
    const long long waits = phase == Phase::AsyncConnect || phase == Phase::Search ? 2 : 1;
    const long long limitMs = waits * kLimitSeconds * 1000 + kMarginMs;
    const bool inTime = r.longestCallMs <= limitMs;
    r.passed = documented && inTime && r.lastErrorRight && r.released;
    {
        std::lock_guard<std::mutex> lock(g_resultsLock);
        g_results[{static_cast<int>(fault), static_cast<int>(phase)}] = r;
    }
    std::string allowedText;
    for (const std::string& a : allowed) allowedText += (allowedText.empty() ? "" : " | ") + a;
    EXPECT_TRUE(documented) << "gave \"" << r.outcome << "\", documented: " << allowedText;
    EXPECT_TRUE(inTime) << "a call took " << r.longestCallMs << " ms, limit " << limitMs << " ms";
    EXPECT_TRUE(r.lastErrorRight) << "the thread's last error does not match the failure";
    EXPECT_TRUE(r.released) << "the session could not be released";
}

std::vector<std::pair<Fault, Phase>> AllCells() {
    std::vector<std::pair<Fault, Phase>> cells;
    for (Phase p : kPhases)
        for (Fault f : kFaults) cells.emplace_back(f, p);
    return cells;
}

std::string CellName(const ::testing::TestParamInfo<std::pair<Fault, Phase>>& info) {
    std::string name = std::string(FaultName(info.param.first)) + "_" + PhaseName(info.param.second);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(AllCells()), CellName);

// The table for the record: one row per fault, one column per phase.
class TablePrinter : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(RshInitializeA(nullptr, 0)) << "RshInitializeA failed";
    }
    void TearDown() override {
        std::printf("\n| fault \\ phase |");
        for (Phase p : kPhases) std::printf(" %s |", PhaseName(p));
        std::printf("\n|---|");
        for (size_t k = 0; k < kPhases.size(); ++k) std::printf("---|");
        std::printf("\n");
        for (Fault f : kFaults) {
            std::printf("| %s |", FaultName(f));
            for (Phase p : kPhases) {
                auto found = g_results.find({static_cast<int>(f), static_cast<int>(p)});
                if (found == g_results.end()) {
                    std::printf(" not run |");
                    continue;
                }
                const CellResult& r = found->second;
                if (r.outcome.rfind("pending", 0) == 0) {
                    std::printf(" %s |", r.outcome.c_str());
                    continue;
                }
                std::printf(" %s %s, %lld ms%s%s |", r.passed ? "✓" : "✗", r.outcome.c_str(),
                            r.longestCallMs, r.note.empty() ? "" : ", ", r.note.c_str());
            }
            std::printf("\n");
        }
        std::fflush(stdout);
        RshUninitialize();
    }
};

::testing::Environment* const kPrinter = ::testing::AddGlobalTestEnvironment(new TablePrinter);

}  // namespace

#include "command_line.h"
#include "fanout.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "error_report.h"
#include "host_list.h"
#include "line_prefixer.h"
#include "options.h"
#include "output_groups.h"
#include "std_streams.h"
#include "vmrshv11.h"

namespace {

// How often the limits (-u, --idle) and Ctrl+C are looked at: the longest a
// poll waits.
constexpr INT kClockMs = 250;
constexpr DWORD kStreamEvents = RSH_EVENT_READ | RSH_EVENT_DISCONNECT;
constexpr int kReadSize = 64 * 1024;
constexpr int kSigInt = 2;
constexpr int kSigPipe = 13;
constexpr int kSigTerm = 15;
constexpr int kInterruptedExit = 130;
// What a Unix shell reports for a command killed by SIGPIPE (128 + 13), as
// the single-host mode ends when the reader of its output went away.
constexpr int kReaderGoneExit = 141;
constexpr ULONGLONG kDoubleInterruptMs = 1000;
// -S: a host without a status of its own (it failed, or its status did not
// arrive) counts as vmrsh's own failure does with --status.
constexpr int kFailedHostStatus = 255;
constexpr int kReservedPorts = 1023 - 513 + 1;
// The last error the library gives when a read of a session that never waits
// finds nothing.
constexpr DWORD kWouldBlock = RSH_ERROR_ID(vmErrorOperationWouldBlock);

enum class Outcome { kPending, kRunning, kSucceeded, kFailed };

struct HostRun {
    size_t host = 0;
    HCLIENT client = INVALID_CLIENT;
    bool connected = false;
    bool outEnded = false;
    bool errEnded = false;
    ULONGLONG started = 0;
    ULONGLONG lastActivity = 0;
    LinePrefixer out;
    LinePrefixer err;
    std::string collected;  // --group: the whole output; --sort: its prefixed lines
    HANDLE outFile = INVALID_HANDLE_VALUE;  // --outdir
    HANDLE errFile = INVALID_HANDLE_VALUE;  // --errdir
};

// --outdir, --errdir: DIR\host, made anew for this run.
HANDLE CreateHostFile(const std::string& dir, const std::string& host, std::string& problem) {
    const std::string path = dir + "\\" + host;
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = "cannot create " + path + ": " + SystemErrorText(GetLastError());
    }
    return file;
}

// Bytes to a host's file; a file that cannot be written loses them, as a
// standard error that cannot be written does, and the run goes on.
void WriteHostFile(HANDLE file, const char* data, size_t size) {
    while (file != INVALID_HANDLE_VALUE && size > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        size -= written;
    }
}

void CloseHostFile(HANDLE& file) {
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
}

std::string ErrorText(DWORD error) {
    char text[512] = "";
    if (RshGetErrorStringA(error, text, sizeof text) == 0) {
        std::snprintf(text, sizeof text, "error 0x%08lx", static_cast<unsigned long>(error));
    }
    return text;
}

class FanOut {
public:
    explicit FanOut(const FanOutSettings& settings) : s_(settings), outcome_(settings.hosts.size(), Outcome::kPending),
                                                       exitStatus_(settings.hosts.size(), -1) {}

    int Run();

private:
    static BOOL WINAPI ConsoleHandler(DWORD type);

    void StartHosts();
    void StartOne(size_t host);
    // The poll set: each running host, with what it still waits for.
    void GatherItems();
    void OnReport(HostRun& run, const RSH_POLLITEM& item);
    void OnConnect(HostRun& run, DWORD error, bool timedOut);
    // `closeError`: the error the close notification came with (0: none).
    void ReadOutput(HostRun& run, bool toTheEnd, DWORD closeError);
    // False when the host ended on the way (its standard error failed).
    bool ReadStderr(HostRun& run, bool toTheEnd, DWORD closeError = 0);
    void DeliverOutput(HostRun& run, const char* data, size_t size);
    void MaybeFinish(HostRun& run);
    void Finish(HostRun& run, bool failed, const std::string& why, const std::string& hint = std::string());
    std::string ConnectHint(const std::string& host, DWORD error) const;
    void OnClock();
    void OnInterrupt();
    void StopForGoneReader();
    void Flush();
    void Summarize();
    int ExitCode() const;

    const FanOutSettings& s_;
    std::vector<RSH_POLLITEM> items_;  // reused each round
    std::vector<HostRun*> itemRuns_;   // the host of each item
    std::vector<Outcome> outcome_;
    std::vector<int> exitStatus_;
    std::vector<std::unique_ptr<HostRun>> slots_;  // `fanout` of them, reused
    std::vector<HostRun*> free_;
    std::unordered_map<HCLIENT, HostRun*> running_;
    size_t next_ = 0;
    size_t done_ = 0;
    bool interrupted_ = false;
    bool readerGone_ = false;  // standard output's reader went away
    ULONGLONG lastInterrupt_ = 0;
    ULONGLONG lastClock_ = 0;
    std::vector<std::string> hints_;  // each once, said at the end
    std::string outBatch_;
    std::string errBatch_;
    StandardOutput stdout_{STD_OUTPUT_HANDLE};
    StandardOutput stderr_{STD_ERROR_HANDLE};
    OutputGroups groups_;
    std::vector<std::pair<size_t, std::string>> sortedOutput_;  // --sort: host, its lines
    char buffer_[kReadSize];

    // Ctrl+C and Ctrl+Break pressed, counted by the console's thread; the
    // poll loop takes them at its next round.
    static std::atomic<int> interrupts_;
};

std::atomic<int> FanOut::interrupts_{0};

BOOL WINAPI FanOut::ConsoleHandler(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    interrupts_.fetch_add(1);
    return TRUE;
}

int FanOut::Run() {
    const int slots = s_.fanout < static_cast<int>(s_.hosts.size()) ? s_.fanout : static_cast<int>(s_.hosts.size());
    for (int i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<HostRun>());
        free_.push_back(slots_.back().get());
    }
    items_.reserve(static_cast<size_t>(slots));
    itemRuns_.reserve(static_cast<size_t>(slots));
    running_.reserve(static_cast<size_t>(slots));
    interrupts_.store(0);
    SetConsoleCtrlHandler(ConsoleHandler, TRUE);
    lastClock_ = GetTickCount64();
    StartHosts();
    Flush();
    int interruptsSeen = 0;
    while (done_ < s_.hosts.size() && !interrupted_ && !readerGone_) {
        GatherItems();
        const INT ready = RshPoll(items_.data(), static_cast<INT>(items_.size()), kClockMs);
        if (ready == RSH_ERROR) {
            errBatch_ += "vmrsh: waiting for the hosts failed: " + ErrorText(RshGetLastError()) + "\n";
            interrupted_ = true;
            Flush();
            break;
        }
        for (size_t i = 0; ready > 0 && i < items_.size(); ++i) {
            // A host that ended in this round (a failed standard error, a
            // gone reader) leaves the rest of its report unread.
            if (items_[i].dwRevents != 0 && itemRuns_[i]->client == items_[i].hClient) {
                OnReport(*itemRuns_[i], items_[i]);
            }
        }
        for (const int pressed = interrupts_.load(); interruptsSeen < pressed && !interrupted_; ++interruptsSeen) {
            OnInterrupt();
        }
        if (GetTickCount64() - lastClock_ >= static_cast<ULONGLONG>(kClockMs)) {
            lastClock_ = GetTickCount64();
            OnClock();
        }
        StartHosts();
        Flush();
    }
    SetConsoleCtrlHandler(ConsoleHandler, FALSE);
    for (auto& [client, run] : running_) {
        RshDisconnect(client);
    }
    running_.clear();
    if (s_.group) {
        const std::string text = groups_.Render(s_.hosts, s_.sorted);
        stdout_.Write(text.data(), text.size());
    } else if (s_.sorted) {
        std::sort(sortedOutput_.begin(), sortedOutput_.end(), [&](const auto& a, const auto& b) {
            return hostlist::NaturalLess(s_.hosts[a.first], s_.hosts[b.first]);
        });
        for (const auto& [host, text] : sortedOutput_) {
            stdout_.Write(text.data(), text.size());
        }
    }
    // A run whose reader went away ends quietly, as one host's does.
    if (!readerGone_) {
        Summarize();
    }
    Flush();
    return ExitCode();
}

void FanOut::GatherItems() {
    items_.clear();
    itemRuns_.clear();
    for (auto& [client, run] : running_) {
        RSH_POLLITEM item{};
        item.hClient = client;
        // Until the exchange ends only its end is reported; then each stream
        // until it has ended, so an ended one is not reported again and again.
        item.dwEvents = RSH_EVENT_CONNECT | RSH_EVENT_TIMEOUT;
        if (!run->outEnded) {
            item.dwEvents |= kStreamEvents;
        }
        if (!run->errEnded) {
            item.dwEvents |= RSH_EVENT_STDERR;
        }
        items_.push_back(item);
        itemRuns_.push_back(run);
    }
}

void FanOut::StartHosts() {
    while (!interrupted_ && !readerGone_ && !free_.empty() && next_ < s_.hosts.size()) {
        StartOne(next_++);
    }
}

void FanOut::StartOne(size_t host) {
    HostRun& run = *free_.back();
    free_.pop_back();
    run.host = host;
    run.connected = false;
    run.outEnded = false;
    run.errEnded = !s_.stderrApart;
    run.started = run.lastActivity = GetTickCount64();
    const std::string& name = s_.hosts[host];
    run.out.Reset(s_.prefix ? name + ": " : std::string());
    run.err.Reset(s_.prefix ? name + ": " : std::string());
    run.collected.clear();
    std::string problem;
    if (!s_.outDir.empty()) {
        run.outFile = CreateHostFile(s_.outDir, name, problem);
    }
    if (!s_.errDir.empty() && problem.empty()) {
        run.errFile = CreateHostFile(s_.errDir, name, problem);
    }
    if (!problem.empty()) {
        outcome_[host] = Outcome::kRunning;
        run.client = INVALID_CLIENT;
        Finish(run, true, problem);
        return;
    }
    const std::string& user = s_.users.empty() || s_.users[host].empty() ? s_.user : s_.users[host];
    const std::string& command = s_.command;
    // No window: the connect and the exchange go on inside RshPoll.
    DWORD flags = RSH_OPTION_NOWAIT | (s_.ipv6 ? RSH_OPTION_PREFER_IPV6 : 0);
    if (s_.status) {
        flags |= RSH_OPTION_EXITSTATUS;  // the library runs it wrapped and takes the status line off
    }
    if (s_.stderrApart) {
        flags |= RSH_OPTION_STDERR;
    }
    HCLIENT client;
    if (s_.password == nullptr) {
        client = RshAsyncConnectA(name.c_str(), RSH_PORT_RSHELL, s_.connectLimit, flags | RSH_OPTION_RESERVEDPORT,
                                  s_.localUser.c_str(), user.c_str(), command.c_str(), nullptr, nullptr, 0);
    } else {
        client = RshAsyncExecuteA(name.c_str(), s_.port, s_.connectLimit, flags, user.c_str(), s_.password,
                                  command.c_str(), nullptr, 0);
    }
    outcome_[host] = Outcome::kRunning;
    if (client == INVALID_CLIENT) {
        run.client = INVALID_CLIENT;
        Finish(run, true, ErrorText(RshGetLastError()));
        return;
    }
    run.client = client;
    running_[client] = &run;
}

void FanOut::OnReport(HostRun& run, const RSH_POLLITEM& item) {
    const HCLIENT client = run.client;
    run.lastActivity = GetTickCount64();
    if ((item.dwRevents & RSH_EVENT_CONNECT) != 0) {
        OnConnect(run, item.dwError, (item.dwRevents & RSH_EVENT_TIMEOUT) != 0);
        if (run.client != client) {
            return;  // it failed
        }
    }
    if (!run.connected) {
        return;
    }
    if ((item.dwRevents & RSH_EVENT_STDERR) != 0 && !ReadStderr(run, false)) {
        return;
    }
    // An end carries the socket's error: a reset that the next read would
    // only show as the end (Wine reports a reset that no receive was
    // waiting for as the end) is told apart here.
    if ((item.dwRevents & RSH_EVENT_DISCONNECT) != 0) {
        ReadOutput(run, true, item.dwError);
    } else if ((item.dwRevents & RSH_EVENT_READ) != 0) {
        ReadOutput(run, false, 0);
    }
    if (run.client == client) {
        MaybeFinish(run);
    }
}

void FanOut::OnConnect(HostRun& run, DWORD error, bool timedOut) {
    if (error != 0) {
        char words[512] = "";
        std::string why = ErrorText(error);
        if (timedOut) {
            why += " (no answer within " + std::to_string(s_.connectLimit) + " s)";
        }
        // The session's own words: the thread's are the last of any host's
        // exchange on this thread.
        if (RshGetServerMessageExA(run.client, words, sizeof words) > 0) {
            why += ": the server said \"" + std::string(words) + "\"";
        }
        Finish(run, true, why, ConnectHint(s_.hosts[run.host], error));
        return;
    }
    run.connected = true;
    // Standard input is not sent: the command reads its end at once.
    RshEndInput(run.client);
}

void FanOut::DeliverOutput(HostRun& run, const char* data, size_t size) {
    WriteHostFile(run.outFile, data, size);
    if (s_.group) {
        run.collected.append(data, size);
    } else {
        run.out.Feed(data, size, s_.sorted ? run.collected : outBatch_);
    }
}

void FanOut::ReadOutput(HostRun& run, bool toTheEnd, DWORD closeError) {
    if (run.outEnded) {
        return;
    }
    // One read per report: the poll reports again while data is left, so a
    // read that would find nothing is never made.
    do {
        const INT got = RshRead(run.client, buffer_, kReadSize);
        if (got > 0) {
            DeliverOutput(run, buffer_, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) {
            if (closeError != 0) {
                Finish(run, true, "reading the output: " + ErrorText(closeError));
                return;
            }
            run.outEnded = true;
            return;
        }
        const DWORD error = RshGetLastError();
        if (error != kWouldBlock) {
            Finish(run, true, ErrorText(error));
        }
        return;
    } while (toTheEnd);
}

bool FanOut::ReadStderr(HostRun& run, bool toTheEnd, DWORD closeError) {
    if (run.errEnded) {
        return true;
    }
    do {
        const INT got = RshReadStderr(run.client, buffer_, kReadSize);
        if (got > 0) {
            WriteHostFile(run.errFile, buffer_, static_cast<size_t>(got));
            run.err.Feed(buffer_, static_cast<size_t>(got), errBatch_);
            continue;
        }
        if (got == 0 && closeError == 0) {
            run.errEnded = true;
            return true;
        }
        const DWORD error = got == 0 ? closeError : RshGetLastError();
        if (error != kWouldBlock) {
            // The rest of standard error is lost: the host's run is not whole.
            Finish(run, true, "reading standard error: " + ErrorText(error));
            return false;
        }
        return true;
    } while (toTheEnd);
    return true;
}

void FanOut::MaybeFinish(HostRun& run) {
    if (!run.outEnded) {
        return;
    }
    if (!run.errEnded) {
        // The server closes standard error when the command (and whatever
        // it left running) lets go of it, before or after its output; what
        // is there is read now, the rest when it comes.
        if (!ReadStderr(run, true) || !run.errEnded) {
            return;
        }
    }
    Finish(run, false, std::string());
}

std::string FanOut::ConnectHint(const std::string& host, DWORD error) const {
    const FailureContext context{host.c_str(), s_.password != nullptr ? Protocol::kRexec : Protocol::kRsh,
                                 Stage::kConnect, s_.stderrApart};
    return FailureHint(error, context);
}

void FanOut::Finish(HostRun& run, bool failed, const std::string& why, const std::string& hint) {
    const size_t host = run.host;
    const std::string& name = s_.hosts[host];
    if (s_.status && !failed) {
        INT status = -1;
        exitStatus_[host] = RshGetExitStatus(run.client, &status) == 0 ? status : -1;
    }
    if (s_.group) {
        if (!failed) {
            groups_.Add(host, std::move(run.collected));
        }
    } else if (s_.sorted) {
        run.out.Finish(run.collected);
        sortedOutput_.emplace_back(host, std::move(run.collected));
    } else {
        run.out.Finish(outBatch_);
    }
    run.collected = std::string();
    CloseHostFile(run.outFile);
    CloseHostFile(run.errFile);
    run.err.Finish(errBatch_);
    if (failed) {
        errBatch_ += name + ": error: " + why + "\n";
        if (!hint.empty() && std::find(hints_.begin(), hints_.end(), hint) == hints_.end()) {
            hints_.push_back(hint);
        }
    } else if (s_.status && exitStatus_[host] != 0) {
        errBatch_ += exitStatus_[host] < 0 ? name + ": exit status unknown (the output did not end with it)\n"
                                           : name + ": exit " + std::to_string(exitStatus_[host]) + "\n";
    }
    outcome_[host] = failed ? Outcome::kFailed : Outcome::kSucceeded;
    if (run.client != INVALID_CLIENT) {
        running_.erase(run.client);
        RshDisconnect(run.client);
        run.client = INVALID_CLIENT;
    }
    free_.push_back(&run);
    ++done_;  // the poll loop starts the next host at the end of its round
}

void FanOut::OnClock() {
    const ULONGLONG now = GetTickCount64();
    struct Expiry {
        HostRun* run;
        std::string why;
        std::string hint;
    };
    std::vector<Expiry> expired;
    for (auto& [client, run] : running_) {
        const ULONGLONG idle = now - run->lastActivity;
        // The exchange is bounded by the session's own limit (RshPoll
        // reports its time-out); these are vmrsh's limits on the command.
        if (s_.commandLimit > 0 && now - run->started > static_cast<ULONGLONG>(s_.commandLimit) * 1000) {
            expired.push_back({run, "vmrsh stopped the command after " + std::to_string(s_.commandLimit) + " s (-u)",
                               std::string()});
        } else if (run->connected && s_.idleLimit > 0 && idle > static_cast<ULONGLONG>(s_.idleLimit) * 1000) {
            expired.push_back({run,
                               ErrorText(RSH_ERROR_ID(vmErrorOperationTimeout)) + " (nothing for " + std::to_string(s_.idleLimit) +
                                   " s)",
                               std::string()});
        }
    }
    for (const Expiry& e : expired) {
        if (e.run->connected && s_.stderrApart) {
            RshSendSignal(e.run->client, kSigTerm);
        }
        Finish(*e.run, true, e.why, e.hint);
    }
}

void FanOut::OnInterrupt() {
    const ULONGLONG now = GetTickCount64();
    std::vector<std::string> names;
    for (const auto& [client, run] : running_) {
        names.push_back(s_.hosts[run->host]);
    }
    if (lastInterrupt_ != 0 && now - lastInterrupt_ <= kDoubleInterruptMs) {
        for (const auto& [client, run] : running_) {
            if (run->connected && s_.stderrApart) {
                RshSendSignal(client, kSigInt);
            }
        }
        errBatch_ += "vmrsh: interrupted; signalled the command on " + std::to_string(names.size()) + " host(s)\n";
        interrupted_ = true;
        return;
    }
    lastInterrupt_ = now;
    errBatch_ += "vmrsh: still running on " + std::to_string(names.size()) + " host(s): " +
                 hostlist::CompactHostList(names) + "; " + std::to_string(s_.hosts.size() - next_) +
                 " not started (Ctrl+C again within a second to stop)\n";
}

// `vmrsh -w ... yes | head`: the run ends as a single host's does, and the
// commands hear of it at once rather than at their next write.
void FanOut::StopForGoneReader() {
    readerGone_ = true;
    for (const auto& [client, run] : running_) {
        if (run->connected && s_.stderrApart) {
            RshSendSignal(client, kSigPipe);
        }
    }
}

void FanOut::Flush() {
    if (!outBatch_.empty()) {
        if (!stdout_.Write(outBatch_.data(), outBatch_.size()) && stdout_.readerGone() && !readerGone_) {
            StopForGoneReader();
        }
        outBatch_.clear();
    }
    if (!errBatch_.empty()) {
        stderr_.Write(errBatch_.data(), errBatch_.size());
        errBatch_.clear();
    }
}

void FanOut::Summarize() {
    std::vector<std::string> failed;
    std::vector<std::string> nonZero;
    std::vector<std::string> notRun;
    for (size_t i = 0; i < s_.hosts.size(); ++i) {
        if (outcome_[i] == Outcome::kFailed) {
            failed.push_back(s_.hosts[i]);
        } else if (outcome_[i] != Outcome::kSucceeded) {
            notRun.push_back(s_.hosts[i]);
        } else if (s_.status && exitStatus_[i] != 0) {
            nonZero.push_back(s_.hosts[i]);
        }
    }
    const std::string total = std::to_string(s_.hosts.size());
    if (!failed.empty()) {
        errBatch_ += "vmrsh: failed on " + std::to_string(failed.size()) + " of " + total +
                     " hosts: " + hostlist::CompactHostList(failed) + "\n";
    }
    if (!nonZero.empty()) {
        errBatch_ += "vmrsh: non-zero exit on " + std::to_string(nonZero.size()) + " of " + total +
                     " hosts: " + hostlist::CompactHostList(nonZero) + "\n";
    }
    if (!notRun.empty()) {
        errBatch_ += "vmrsh: not finished on " + std::to_string(notRun.size()) + " of " + total +
                     " hosts: " + hostlist::CompactHostList(notRun) + "\n";
    }
    for (const std::string& hint : hints_) {
        errBatch_ += "vmrsh: hint: " + hint + "\n";
    }
}

int FanOut::ExitCode() const {
    if (interrupted_) {
        return kInterruptedExit;
    }
    if (readerGone_) {
        return kReaderGoneExit;
    }
    if (s_.largestStatus) {
        int largest = 0;
        for (size_t i = 0; i < s_.hosts.size(); ++i) {
            const int status = outcome_[i] == Outcome::kSucceeded && exitStatus_[i] >= 0 ? exitStatus_[i]
                                                                                         : kFailedHostStatus;
            largest = std::max(largest, status);
        }
        return largest;
    }
    for (size_t i = 0; i < s_.hosts.size(); ++i) {
        if (outcome_[i] != Outcome::kSucceeded || (s_.status && exitStatus_[i] != 0)) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int MaxRshFanOut(bool stderrApart) { return stderrApart ? kReservedPorts / 2 : kReservedPorts; }

int RunFanOut(const FanOutSettings& settings) {
    auto engine = std::make_unique<FanOut>(settings);  // its read buffer is too big for the stack
    return engine->Run();
}

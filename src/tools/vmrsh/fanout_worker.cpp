#include "fanout_worker.h"

#include <cstdio>
#include <string>
#include <utility>

#include "command_line.h"
#include "error_report.h"

namespace fanout {
namespace {

// How often the limits (-u, --idle) and a stop of the run are looked at:
// the longest a poll waits.
constexpr INT kClockMs = 250;
constexpr DWORD kStreamEvents = RSH_EVENT_READ | RSH_EVENT_DISCONNECT;
constexpr int kReadSize = 64 * 1024;
constexpr int kSigInt = 2;
constexpr int kSigPipe = 13;
constexpr int kSigTerm = 15;
// The last error the library gives when a read of a session that never waits
// finds nothing.
constexpr DWORD kWouldBlock = RSH_ERROR_ID(vmErrorOperationWouldBlock);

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

}  // namespace

Worker::Worker(Shared& shared, int slots)
    : shared_(shared), s_(shared.settings()), buffer_(new char[kReadSize]) {
    for (int i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<HostRun>());
        free_.push_back(slots_.back().get());
    }
    items_.reserve(static_cast<size_t>(slots));
    itemRuns_.reserve(static_cast<size_t>(slots));
    running_.reserve(static_cast<size_t>(slots));
}


DWORD WINAPI Worker::ThreadMain(void* worker) {
    static_cast<Worker*>(worker)->Run();
    return 0;
}

void Worker::Run() {
    lastClock_ = GetTickCount64();
    StartHosts();
    shared_.Publish(outBatch_, errBatch_);
    while (!running_.empty() && !stopped_) {
        GatherItems();
        const INT ready = RshPoll(items_.data(), static_cast<INT>(items_.size()), kClockMs);
        if (ready == RSH_ERROR) {
            errBatch_ += "vmrsh: waiting for the hosts failed: " + ErrorText(RshGetLastError()) + "\n";
            shared_.RequestStop(Stop::kWaitFailed);
            break;
        }
        for (size_t i = 0; ready > 0 && i < items_.size(); ++i) {
            // A host that ended in this round (a failed standard error)
            // leaves the rest of its report unread.
            if (items_[i].dwRevents != 0 && itemRuns_[i]->client == items_[i].hClient) {
                OnReport(*itemRuns_[i], items_[i]);
            }
        }
        if (GetTickCount64() - lastClock_ >= static_cast<ULONGLONG>(kClockMs)) {
            lastClock_ = GetTickCount64();
            OnClock();
        }
        shared_.Publish(outBatch_, errBatch_);
        if (const Stop why = shared_.stop(); why != Stop::kNone) {
            OnStop(why);
            break;
        }
        StartHosts();
        shared_.Publish(outBatch_, errBatch_);
    }
    for (auto& [client, run] : running_) {
        RshDisconnect(client);
    }
    running_.clear();
    shared_.Publish(outBatch_, errBatch_);
}

void Worker::GatherItems() {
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

void Worker::StartHosts() {
    size_t host = 0;
    while (!stopped_ && !free_.empty() && shared_.ClaimHost(host)) {
        StartOne(host);
    }
}

void Worker::StartOne(size_t host) {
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
    if (client == INVALID_CLIENT) {
        run.client = INVALID_CLIENT;
        Finish(run, true, ErrorText(RshGetLastError()));
        return;
    }
    run.client = client;
    running_[client] = &run;
}

void Worker::OnReport(HostRun& run, const RSH_POLLITEM& item) {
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

void Worker::OnConnect(HostRun& run, DWORD error, bool timedOut) {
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

void Worker::DeliverOutput(HostRun& run, const char* data, size_t size) {
    WriteHostFile(run.outFile, data, size);
    if (s_.group) {
        run.collected.append(data, size);
    } else {
        run.out.Feed(data, size, s_.sorted ? run.collected : outBatch_);
    }
}

void Worker::ReadOutput(HostRun& run, bool toTheEnd, DWORD closeError) {
    if (run.outEnded) {
        return;
    }
    // One read per report: the poll reports again while data is left, so a
    // read that would find nothing is never made.
    do {
        const INT got = RshRead(run.client, buffer_.get(), kReadSize);
        if (got > 0) {
            DeliverOutput(run, buffer_.get(), static_cast<size_t>(got));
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

bool Worker::ReadStderr(HostRun& run, bool toTheEnd, DWORD closeError) {
    if (run.errEnded) {
        return true;
    }
    do {
        const INT got = RshReadStderr(run.client, buffer_.get(), kReadSize);
        if (got > 0) {
            WriteHostFile(run.errFile, buffer_.get(), static_cast<size_t>(got));
            run.err.Feed(buffer_.get(), static_cast<size_t>(got), errBatch_);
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

void Worker::MaybeFinish(HostRun& run) {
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

std::string Worker::ConnectHint(const std::string& host, DWORD error) const {
    const FailureContext context{host.c_str(), s_.password != nullptr ? Protocol::kRexec : Protocol::kRsh,
                                 Stage::kConnect, s_.stderrApart};
    return FailureHint(error, context);
}

void Worker::Finish(HostRun& run, bool failed, const std::string& why, const std::string& hint) {
    const size_t host = run.host;
    const std::string& name = s_.hosts[host];
    int status = -1;
    if (s_.status && !failed) {
        INT got = -1;
        status = RshGetExitStatus(run.client, &got) == 0 ? got : -1;
    }
    if (s_.group) {
        if (!failed) {
            shared_.AddGroup(host, std::move(run.collected));
        }
    } else if (s_.sorted) {
        run.out.Finish(run.collected);
        shared_.AddSorted(host, std::move(run.collected));
    } else {
        run.out.Finish(outBatch_);
    }
    run.collected = std::string();
    CloseHostFile(run.outFile);
    CloseHostFile(run.errFile);
    run.err.Finish(errBatch_);
    if (failed) {
        errBatch_ += name + ": error: " + why + "\n";
        if (!hint.empty()) {
            shared_.AddHint(hint);
        }
    } else if (s_.status && status != 0) {
        errBatch_ += status < 0 ? name + ": exit status unknown (the output did not end with it)\n"
                                : name + ": exit " + std::to_string(status) + "\n";
    }
    shared_.Record(host, failed, status);
    if (run.client != INVALID_CLIENT) {
        running_.erase(run.client);
        RshDisconnect(run.client);
        run.client = INVALID_CLIENT;
    }
    free_.push_back(&run);  // the poll loop starts the next host at the end of its round
}

void Worker::OnClock() {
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

void Worker::OnStop(Stop why) {
    stopped_ = true;
    const int signal = why == Stop::kInterrupted ? kSigInt : why == Stop::kReaderGone ? kSigPipe : 0;
    if (signal == 0 || !s_.stderrApart) {
        return;
    }
    for (const auto& [client, run] : running_) {
        if (run->connected) {
            RshSendSignal(client, signal);
        }
    }
}

}  // namespace fanout

#include "fanout_copy.h"
#include "command_line.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "copy_progress.h"
#include "host_copy.h"
#include "host_list.h"
#include "remote_path.h"

namespace {

constexpr int kDefaultFanOut = 32;
constexpr int kInterruptedExit = 130;

bool ReadTextFile(const std::string& path, std::string& text) {
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    return true;
}

// One -w or -x value: a list, or ^FILE with one list a line.
bool AddHosts(const char* flag, const std::string& value, std::vector<std::string>& hosts) {
    hostlist::ListFault fault;
    if (value.size() > 1 && value[0] == '^') {
        std::string text;
        size_t line = 0;
        if (!ReadTextFile(value.substr(1), text)) {
            ReportRcpProblem(std::string(flag) + " " + value + ": cannot read the file");
            return false;
        }
        if (hostlist::ExpandHostFile(text, hosts, fault, line)) return true;
        ReportRcpProblem(std::string(flag) + " " + value + ": line " + std::to_string(line) + ": " + fault.what);
        return false;
    }
    if (hostlist::ExpandHostList(value, hosts, fault)) return true;
    ReportRcpProblem(std::string(flag) + " " + value + ": " + fault.what + " at character " +
                     std::to_string(fault.position));
    return false;
}

// rpdcp's naming: LOCAL_DIR\NAME.HOST, with the colons of an IPv6 address
// (which Windows names cannot hold) as '-'.
std::string FetchedName(const std::string& folder, const std::string& source, const std::string& host) {
    std::string suffix = host;
    for (char& c : suffix) {
        if (c == ':') c = '-';
    }
    return folder + "\\" + RemoteBaseName(source) + "." + suffix;
}

}  // namespace

bool SelectCopyHosts(const RcpOptions& options, std::vector<std::string>& hosts) {
    std::vector<std::string> included, excluded;
    for (const std::string& list : options.hostLists) {
        if (!AddHosts("-w", list, included)) return false;
    }
    for (const std::string& list : options.excludeLists) {
        if (!AddHosts("-x", list, excluded)) return false;
    }
    hosts = hostlist::SelectHosts(included, excluded);
    if (hosts.empty()) {
        ReportRcpProblem("no hosts left to copy to");
        return false;
    }
    return true;
}

int RunFanOutCopy(const RcpOptions& options, const char* password, const std::vector<std::string>& hosts) {
    const std::vector<std::string> sources(options.operands.begin(), options.operands.end() - 1);
    const std::string destination = options.operands.back();
    CopyProgress progress(!options.quiet, hosts.size());
    progress.CancelOnConsoleControl();

    std::vector<char> succeeded(hosts.size(), 0);
    const size_t wanted = static_cast<size_t>(options.fanout > 0 ? options.fanout : kDefaultFanOut);
    const size_t count = wanted < hosts.size() ? wanted : hosts.size();
    std::atomic<size_t> next{0};
    std::atomic<size_t> running{count};
    // Set by the last worker to end: the wait for it also paces the
    // progress line.
    HANDLE allEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto work = [&] {
        for (size_t i; !progress.canceled() && (i = next++) < hosts.size();) {
            HostCopy copy;
            copy.host = hosts[i];
            copy.user = options.user;
            copy.upload = !options.from;
            CopyFailure failure;
            bool done = true;
            if (copy.upload) {
                copy.localPaths = sources;
                copy.remoteTarget = destination;
                done = RunHostCopy(copy, options, password, progress, failure);
            } else {
                // Each source under its own name for this host.
                for (const std::string& source : sources) {
                    copy.remoteSources = {source};
                    copy.localTarget = FetchedName(destination, source, copy.host);
                    if (!(done = RunHostCopy(copy, options, password, progress, failure))) break;
                }
            }
            succeeded[i] = done ? 1 : 0;
            progress.HostDone();
            if (!done) {
                std::lock_guard<std::mutex> hold(progress.errorLock());
                progress.Clear();
                ReportCopyFailure(copy.host, failure);
            }
        }
        if (--running == 0) SetEvent(allEnded);
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < count; ++t) threads.emplace_back(work);
    while (WaitForSingleObject(allEnded, 250) == WAIT_TIMEOUT) {
        progress.Tick();
    }
    CloseHandle(allEnded);
    for (std::thread& thread : threads) thread.join();
    progress.Clear();

    std::vector<std::string> failed;
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (!succeeded[i]) failed.push_back(hosts[i]);
    }
    if (progress.canceled()) {
        ReportRcpProblem("interrupted");
        return kInterruptedExit;
    }
    if (!failed.empty()) {
        ReportRcpProblem("failed on " + std::to_string(failed.size()) + " of " + std::to_string(hosts.size()) +
                         " hosts: " + hostlist::CompactHostList(failed));
        return 1;
    }
    return 0;
}

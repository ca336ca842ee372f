#include "fanout_command.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "command_line.h"
#include "error_report.h"
#include "command_limit.h"
#include "fanout.h"
#include "host_list.h"
#include "vmrshv11.h"

namespace {

constexpr int kUsageFailure = 2;
constexpr int kLibraryFailure = 1;
constexpr int kDefaultFanOut = 32;

// Appends to `text`, so a read that fails midway returns false with the part read so far left in
// it.
bool ReadWholeFile(const std::string& path, std::string& text) {
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char chunk[4096];
    DWORD got = 0;
    bool ok = true;
    // At the end of a file ReadFile succeeds with 0 bytes, which ends the loop with `ok` still
    // true; a failing read ends it with `ok` false. An empty file is therefore a success with no
    // text.
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) {
        text.append(chunk, got);
    }
    CloseHandle(file);
    return ok;
}

// One -w or -x value: a list, or ^FILE.
bool AddHosts(const char* flag, const std::string& value, std::vector<std::string>& hosts) {
    hostlist::ListFault fault;
    if (value.size() > 1 && value[0] == '^') {
        const std::string path = value.substr(1);
        std::string text;
        if (!ReadWholeFile(path, text)) {
            ReportProblem("%s ^%s: cannot read the file: %s", flag, path.c_str(), SystemErrorText(GetLastError()).c_str());
            return false;
        }
        size_t line = 0;
        if (!hostlist::ExpandHostFile(text, hosts, fault, line)) {
            ReportProblem("%s ^%s: line %zu: %s (character %zu of the file)", flag, path.c_str(), line,
                          fault.what.c_str(), fault.position);
            return false;
        }
        return true;
    }
    if (!hostlist::ExpandHostList(value, hosts, fault)) {
        ReportProblem("%s %s: %s at character %zu", flag, value.c_str(), fault.what.c_str(), fault.position);
        ReportProblem("%s %*s^", flag, static_cast<int>(fault.position - 1), "");
        return false;
    }
    return true;
}

// "user@host" names the account on that host; the host alone is what the
// lists select, exclude and show.
std::string TakeUser(std::string& name) {
    const size_t at = name.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == name.size()) {
        return {};
    }
    std::string user = name.substr(0, at);
    name.erase(0, at + 1);
    return user;
}

bool CheckDirectory(const char* flag, const std::string& dir) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ReportProblem("%s %s: %s", flag, dir.c_str(), SystemErrorText(GetLastError()).c_str());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ReportProblem("%s %s: not a directory", flag, dir.c_str());
        return false;
    }
    return true;
}

std::string Seconds(int value, const char* none) {
    return value > 0 ? std::to_string(value) + " s" : std::string(none);
}

// -q: what a run would do, and nothing done.
void ShowSettings(const Options& options, const FanOutSettings& settings) {
    const bool rsh = options.passwordVariable.empty();
    std::string as = settings.user + (rsh ? " (local user " + settings.localUser + ")" : std::string());
    for (size_t i = 0; i < settings.hosts.size(); ++i) {
        if (!settings.users[i].empty()) {
            as += ", " + settings.users[i] + " on " + settings.hosts[i];
        }
    }
    std::string output = settings.group ? "grouped" : (settings.prefix ? "host: line" : "lines");
    if (settings.sorted) {
        output += ", by host name";
    }
    if (!settings.outDir.empty()) {
        output += ", also in " + settings.outDir + "\\host";
    }
    std::string errors = settings.stderrApart ? "apart" : "merged into the output";
    if (!settings.errDir.empty()) {
        errors += ", also in " + settings.errDir + "\\host";
    }
    const char* exit = settings.largestStatus ? "the largest exit status (-S)"
                       : settings.status      ? "0 when every host exited 0"
                                              : "0 when every host ran";
    std::printf("hosts (%zu): %s\n", settings.hosts.size(), hostlist::CompactHostList(settings.hosts).c_str());
    std::printf("by %s as %s\n", rsh ? "rsh" : "rexec", as.c_str());
    std::printf("command: %s\n", settings.command.c_str());
    std::printf("at once: %d; connect and answer: %s; idle: %s; whole command: %s\n", settings.fanout,
                Seconds(settings.connectLimit, "no limit").c_str(), Seconds(settings.idleLimit, "no limit").c_str(),
                Seconds(settings.commandLimit, "no limit").c_str());
    std::printf("output: %s; standard error: %s; exit: %s\n", output.c_str(), errors.c_str(), exit);
}

}  // namespace

int RunFanOutCommand(const Options& options) {
    std::vector<std::string> included;
    std::vector<std::string> excluded;
    for (const auto& list : options.hostLists) {
        if (!AddHosts("-w", list, included)) {
            return kUsageFailure;
        }
    }
    for (const auto& list : options.excludeLists) {
        if (!AddHosts("-x", list, excluded)) {
            return kUsageFailure;
        }
    }
    std::unordered_map<std::string, std::string> userOf;
    for (std::string& name : included) {
        std::string user = TakeUser(name);
        userOf.emplace(name, std::move(user));  // the first mention of a host decides
    }
    for (std::string& name : excluded) {
        TakeUser(name);
    }
    FanOutSettings settings;
    settings.hosts = hostlist::SelectHosts(included, excluded);
    if (settings.hosts.empty()) {
        ReportProblem("no hosts left to run the command on");
        return kUsageFailure;
    }
    for (const std::string& host : settings.hosts) {
        settings.users.push_back(userOf[host]);
    }
    for (const auto& [flag, dir] : {std::pair<const char*, const std::string&>("--outdir", options.outDir),
                                    std::pair<const char*, const std::string&>("--errdir", options.errDir)}) {
        if (!dir.empty() && !CheckDirectory(flag, dir)) {
            return kUsageFailure;
        }
    }
    const bool rsh = options.passwordVariable.empty();
    settings.stderrApart = !options.mergeStderr;
    settings.fanout = options.fanout != 0 ? options.fanout : kDefaultFanOut;
    if (rsh && settings.fanout > MaxRshFanOut(settings.stderrApart)) {
        ReportProblem("-f %d: rsh takes %s reserved port%s per session out of the 511 from 513 to 1023, so at most "
                      "%d sessions can be open at once",
                      settings.fanout, settings.stderrApart ? "two" : "one", settings.stderrApart ? "s" : "",
                      MaxRshFanOut(settings.stderrApart));
        return kUsageFailure;
    }
    settings.command = options.command;
    if (!CommandFitsRequest(options.command, options.status)) {
        return kUsageFailure;
    }
    settings.user = options.user;
    settings.localUser = options.localUser;
    settings.port = options.port;
    // -t as pdsh has it: the connect and the answer; --idle once running.
    settings.connectLimit = options.timeout > 0 ? options.timeout : RSH_TIMEOUT;
    settings.idleLimit = options.idleLimit > 0 ? options.idleLimit : 0;
    settings.commandLimit = options.commandLimit;
    settings.prefix = !options.noPrefix;
    settings.group = options.group;
    settings.sorted = options.sorted;
    settings.outDir = options.outDir;
    settings.errDir = options.errDir;
    settings.status = options.status;
    settings.largestStatus = options.largestStatus;
    settings.ipv6 = options.ipv6;

    if (options.query) {
        ShowSettings(options, settings);
        return 0;
    }
    std::string password;
    if (!rsh) {
        password = EnvironmentText(WideFromUtf8(options.passwordVariable).c_str());
        if (password.empty()) {
            ReportProblem("environment variable %s is not set", options.passwordVariable.c_str());
            return kUsageFailure;
        }
        if (password.size() > kMaxNameBytes) {
            ReportProblem("the password in %s is %zu bytes long; the limit is %zu bytes",
                          options.passwordVariable.c_str(), password.size(), kMaxNameBytes);
            SecureZeroMemory(password.data(), password.size());
            return kUsageFailure;
        }
        settings.password = password.c_str();
    }
    int result = kLibraryFailure;
    if (!RshInitializeA(nullptr, 0)) {
        ReportFailure("starting the library", RshGetLastError(),
                      {"vmrsh", rsh ? Protocol::kRsh : Protocol::kRexec, Stage::kTransfer, settings.stderrApart});
    } else {
        if (!options.traceFile.empty() && RshEnableTraceA(options.traceFile.c_str(), TRACE_DEFAULT) == 0) {
            ReportProblem("--trace %s: tracing did not start (VMTRCV11.DLL missing, or the file cannot be written)",
                          options.traceFile.c_str());
        }
        result = RunFanOut(settings);
        // The process ends here, and the system lets go of what the library
        // held. Only a trace is closed in order: under Wine the socket
        // library's cleanup costs a server request for each socket it ever
        // held, several per host of a large run.
        if (!options.traceFile.empty()) {
            RshUninitialize();
        }
    }
    SecureZeroMemory(password.data(), password.size());
    return result;
}

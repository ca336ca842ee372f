// vmrcp: files to and from one host as BSD rcp copies them, and to and from
// many hosts as pdcp and rpdcp do, over VMRSHV11.dll's copy functions.
#include <windows.h>

#include <cstdio>

#include "copy_progress.h"
#include "command_line.h"
#include "fanout_copy.h"
#include "host_copy.h"
#include "rcp_options.h"
#include "remote_path.h"
#include "vmrshv11.h"

namespace {

constexpr int kCopyFailure = 1;
constexpr int kUsageFailure = 2;
constexpr int kInterruptedExit = 130;

int UsageProblem(const std::string& problem) {
    ReportRcpProblem(problem);
    std::fputs("Try 'vmrcp --help' for more information.\n", stderr);
    return kUsageFailure;
}

bool IsLocalFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The operands of one host's copy: local to remote, or remote to local.
bool PlanOneHost(const RcpOptions& options, HostCopy& copy, std::string& problem) {
    const Endpoint destination = ParseEndpoint(options.operands.back());
    std::vector<Endpoint> sources;
    for (size_t i = 0; i + 1 < options.operands.size(); ++i) {
        sources.push_back(ParseEndpoint(options.operands[i]));
    }
    for (const Endpoint& source : sources) {
        if (source.remote && destination.remote) {
            problem = "copying from one remote host to another is not supported: copy to a local folder first";
            return false;
        }
        if (!source.remote && !destination.remote) {
            problem = "both " + source.path + " and " + destination.path +
                      " are local: one side must be host:path (for a local copy use copy or robocopy)";
            return false;
        }
    }
    if (destination.remote) {
        copy.upload = true;
        copy.host = destination.host;
        copy.user = destination.user.empty() ? options.user : destination.user;
        copy.remoteTarget = destination.path;
        for (const Endpoint& source : sources) copy.localPaths.push_back(source.path);
        return true;
    }
    copy.upload = false;
    copy.host = sources.front().host;
    copy.user = sources.front().user.empty() ? options.user : sources.front().user;
    for (const Endpoint& source : sources) {
        if (source.host != copy.host || (source.user.empty() ? options.user : source.user) != copy.user) {
            problem = "the sources of one copy come from one host and account";
            return false;
        }
        copy.remoteSources.push_back(source.path);
    }
    copy.localTarget = destination.path;
    if ((sources.size() > 1 || HasPattern(sources.front().path)) && !IsLocalFolder(copy.localTarget)) {
        problem = copy.localTarget + ": not a folder (several files are copied into a folder)";
        return false;
    }
    return true;
}

int CopyOneHost(const RcpOptions& options, const char* password) {
    HostCopy copy;
    std::string problem;
    if (!PlanOneHost(options, copy, problem)) {
        return UsageProblem(problem);
    }
    CopyProgress progress(!options.quiet, 1);
    progress.CancelOnConsoleControl();
    CopyFailure failure;
    const bool done = RunHostCopy(copy, options, password, progress, failure);
    progress.Clear();
    if (progress.canceled()) {
        ReportRcpProblem("interrupted");
        return kInterruptedExit;
    }
    if (!done) {
        ReportCopyFailure(copy.host, failure);
        return kCopyFailure;
    }
    return 0;
}

int CopyManyHosts(const RcpOptions& options, const char* password) {
    // Here every operand but the destination is a path on the hosts (with
    // --from) or here (without); host:path has no place.
    if (options.from) {
        if (!IsLocalFolder(options.operands.back())) {
            return UsageProblem(options.operands.back() + ": not a folder (--from fetches into a folder)");
        }
        for (size_t i = 0; i + 1 < options.operands.size(); ++i) {
            if (HasPattern(options.operands[i])) {
                return UsageProblem(options.operands[i] + ": --from names each file after its source; give no "
                                                           "patterns");
            }
        }
    }
    // Each rsh session holds one reserved port, out of 513..1023.
    constexpr int kMaxRshSessions = 511;
    if (password == nullptr && options.fanout > kMaxRshSessions) {
        return UsageProblem("-f " + std::to_string(options.fanout) + ": rsh takes a reserved port per session out of "
                            "the 511 from 513 to 1023, so at most 511 copies can run at once");
    }
    std::vector<std::string> hosts;
    if (!SelectCopyHosts(options, hosts)) {
        return kUsageFailure;
    }
    return RunFanOutCopy(options, password, hosts);
}

}  // namespace

int main() {
    RcpOptions options;
    std::string problem;
    switch (ParseRcpOptions(CommandLineArguments(), options, problem)) {
    case RcpParse::kHelp:
        std::fputs(kRcpUsage, stdout);
        return 0;
    case RcpParse::kUsageError:
        return UsageProblem(problem);
    case RcpParse::kRun:
        break;
    }
    std::string password;
    if (!options.passwordVariable.empty()) {
        password = EnvironmentText(WideFromUtf8(options.passwordVariable).c_str());
        if (password.empty()) {
            return UsageProblem("-P " + options.passwordVariable + ": the variable is not set");
        }
    }
    if (!RshInitializeA(nullptr, 0)) {
        ReportRcpProblem("the library could not start");
        return kCopyFailure;
    }
    const char* secret = password.empty() ? nullptr : password.c_str();
    const int result = options.fanOut() ? CopyManyHosts(options, secret) : CopyOneHost(options, secret);
    SecureZeroMemory(password.data(), password.size());
    RshUninitialize();
    return result;
}

#include "host_copy.h"

#include <cstdio>

#include "remote_path.h"
#include "vmrshv11.h"

namespace {

constexpr int kDefaultTimeout = 60;

std::string ProgramCommand(const RcpOptions& options, const char* mode) {
    std::string command = options.program + " " + mode;
    if (options.recursive) command += " -r";
    if (options.preserve) command += " -p";
    return command;
}

// The remote path goes to the remote shell as it was written, as BSD rcp
// does: patterns expand there, and quoting is the user's.
std::string PathOrHome(const std::string& path) { return path.empty() ? "." : path; }

HCLIENT Open(const HostCopy& copy, const RcpOptions& options, const char* password, const std::string& command) {
    const INT limit = options.timeout > 0 ? options.timeout : kDefaultTimeout;
    if (password == nullptr) {
        return RshConnectA(copy.host.c_str(), RSH_PORT_RSHELL, limit, RSH_OPTION_RESERVEDPORT,
                           options.localUser.c_str(), copy.user.c_str(), command.c_str(), nullptr);
    }
    return RshExecuteA(copy.host.c_str(), 0, limit, RSH_OPTION_DEFAULT, copy.user.c_str(), password, command.c_str());
}

// The library's error, and the words of the refusal or of the remote
// program (each connect and each copy clears them when it starts).
bool Fail(CopyFailure& failure, std::string what) {
    failure.what = std::move(what);
    failure.error = RshGetLastError();
    char words[256] = {};
    RshGetServerMessageA(words, sizeof(words));
    failure.words = words;
    return false;
}

// One session: connect, copy, disconnect.
template <class Copy>
bool OneSession(const HostCopy& copy, const RcpOptions& options, const char* password, const std::string& command,
                const std::string& what, CopyFailure& failure, Copy run) {
    const HCLIENT client = Open(copy, options, password, command);
    if (client == INVALID_CLIENT) {
        return Fail(failure, "connect");
    }
    const bool done = run(client) == 0;
    if (!done) {
        Fail(failure, what);
    }
    RshDisconnect(client);
    return done;
}

}  // namespace

bool RunHostCopy(const HostCopy& copy, const RcpOptions& options, const char* password, CopyProgress& progress,
                 CopyFailure& failure) {
    const DWORD flags = (options.recursive ? RSH_COPY_RECURSIVE : 0) | (options.preserve ? RSH_COPY_PRESERVE : 0);
    const auto param = reinterpret_cast<ULONGLONG>(&progress);
    if (copy.upload) {
        std::string list;
        for (const std::string& path : copy.localPaths) list += path + '\0';
        list += '\0';
        const std::string command = ProgramCommand(options, "-t") + " " + PathOrHome(copy.remoteTarget);
        return OneSession(copy, options, password, command, "copy to " + copy.host + ":" + copy.remoteTarget,
                          failure, [&](HCLIENT client) {
                              return RshCopyToA(client, list.c_str(), flags, CopyProgress::OnCopy, param);
                          });
    }
    for (const std::string& source : copy.remoteSources) {
        const std::string command = ProgramCommand(options, "-f") + " " + PathOrHome(source);
        const INT sources = HasPattern(source) ? 0 : 1;
        if (!OneSession(copy, options, password, command, "copy of " + copy.host + ":" + source, failure,
                        [&](HCLIENT client) {
                            return RshCopyFromA(client, copy.localTarget.c_str(), sources, flags,
                                                CopyProgress::OnCopy, param);
                        })) {
            return false;
        }
    }
    return true;
}

void ReportRcpProblem(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "vmrcp: %s\n", text.c_str());
    std::fflush(stderr);
}

void ReportCopyFailure(const std::string& host, const CopyFailure& failure) {
    char text[512];
    if (RshGetErrorStringA(failure.error, text, sizeof(text)) == 0) {
        std::snprintf(text, sizeof(text), "error 0x%08lX", static_cast<unsigned long>(failure.error));
    }
    ReportRcpProblem(host + ": " + failure.what + ": " + text);
    if (!failure.words.empty()) {
        ReportRcpProblem(host + " said: " + failure.words);
    }
}

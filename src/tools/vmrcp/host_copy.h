// One host's copy: the session by rsh or rexec with the remote program as
// its command, then the library's RshCopyTo or RshCopyFrom on it. Failures
// come back as words for the user, printed by the caller.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "copy_progress.h"
#include "rcp_options.h"

struct HostCopy {
    std::string host;
    std::string user;  // the remote account
    bool upload = true;
    std::vector<std::string> localPaths;  // upload: what is sent
    std::string remoteTarget;             // upload: where it goes
    std::vector<std::string> remoteSources;  // download: what is fetched, one session each
    std::string localTarget;                 // download: a folder, or the name of the one entry
};

struct CopyFailure {
    std::string what;   // "connect", "copy of host:path", ...
    DWORD error = 0;    // the library's last error
    std::string words;  // the server's, when it sent some
};

// True when every part of the copy succeeded; otherwise `failure` says why.
bool RunHostCopy(const HostCopy& copy, const RcpOptions& options, const char* password, CopyProgress& progress,
                 CopyFailure& failure);

// vmrcp: host: what: text / vmrcp: host said: words, on standard error.
void ReportCopyFailure(const std::string& host, const CopyFailure& failure);
void ReportRcpProblem(const std::string& text);

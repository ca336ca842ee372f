// Many hosts (-w), as pdcp and rpdcp: each host's copy on blocking
// sessions, at most -f hosts at a time on as many threads, the next host
// starting as soon as one ends. Per-host errors as they happen; the failure
// summary at the end.
#pragma once

#include <string>
#include <vector>

#include "rcp_options.h"

// The process's exit status: 0 when every host succeeded, 1 otherwise, 130
// after Ctrl+C.
int RunFanOutCopy(const RcpOptions& options, const char* password, const std::vector<std::string>& hosts);

// -w and -x into the hosts to copy to; false (after telling why) for a list
// that cannot be read.
bool SelectCopyHosts(const RcpOptions& options, std::vector<std::string>& hosts);

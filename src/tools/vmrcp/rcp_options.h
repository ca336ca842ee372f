// Command line of vmrcp. Arguments arrive as UTF-16 and are kept as UTF-8,
// the form in which paths reach the server and the library; vmrsh's
// options.h supplies the conversions, the arguments and the environment.
#pragma once

#include <string>
#include <vector>

#include "options.h"

struct RcpOptions {
    bool recursive = false;  // -r
    bool preserve = false;   // -p
    bool quiet = false;      // -q: no progress line
    bool from = false;       // --from: fan-out fetch
    std::string user;        // -l
    std::string localUser;   // -L
    std::string passwordVariable;  // -P: rexec with the password from this variable
    std::string program = "rcp";   // --program
    int timeout = -1;        // -t; -1: not given
    std::vector<std::string> hostLists;     // -w
    std::vector<std::string> excludeLists;  // -x
    int fanout = 0;          // -f; 0: not given
    std::vector<std::string> operands;      // SRC... DEST
    bool fanOut() const { return !hostLists.empty(); }
};

enum class RcpParse { kRun, kHelp, kUsageError };

RcpParse ParseRcpOptions(const std::vector<std::string>& args, RcpOptions& options, std::string& problem);

// The Windows login, as BSD rcp sends the Unix login.
std::string LocalLoginName();

extern const char kRcpUsage[];

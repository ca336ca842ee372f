// vmrsh's options: the parsed command line and its checks (the splitting
// and text conversions are command_line.h's).
#pragma once

#include <string>
#include <vector>

struct Options {
    std::string host;
    std::string user;       // the remote account (-l)
    std::string localUser;  // who we are on this side, for the server's .rhosts check (-L)
    std::string command;
    std::string passwordVariable;  // name of the environment variable holding the password
    std::string traceFile;
    char escape = '~';  // -e: the login's escape character
    int port = 0;
    int timeout = -1;  // -1: not given
    int idleLimit = -1;  // --idle: -1 not given
    bool ipv6 = false;
    bool noInput = false;
    bool login = false;
    bool escapeGiven = false;
    bool status = false;
    bool largestStatus = false;  // -S: exit with the largest remote status (implies status)
    bool query = false;          // -q: show the hosts and settings, run nothing
    bool mergeStderr = false;  // the server merges standard error into the output (no second channel)
    bool help = false;
    bool version = false;
    // Fan-out (-w): the command on every host of the lists, none of -x.
    std::vector<std::string> hostLists;
    std::vector<std::string> excludeLists;
    int fanout = 0;        // -f; 0: not given
    int commandLimit = 0;  // -u seconds; 0: none
    bool noPrefix = false;  // -N
    bool group = false;     // --group, -b
    bool sorted = false;    // --sort: the output gathered and shown by host name
    std::string outDir;     // --outdir: each host's output also in DIR/host
    std::string errDir;     // --errdir: each host's standard error also in DIR/host
    bool fanOut() const { return !hostLists.empty(); }
};

enum class ParseResult { kRun, kHelp, kVersion, kUsageError };

// Fills `options` from the arguments after the program name. On a usage
// error `problem` says what is wrong, in words for the user.
ParseResult ParseOptions(const std::vector<std::string>& args, Options& options, std::string& problem);

// What the request to the server holds at most, in bytes of UTF-8.
inline constexpr size_t kMaxNameBytes = 127;      // user names and the password
inline constexpr size_t kMaxCommandBytes = 5119;  // the command, as sent

extern const char kUsageText[];

// One command on many hosts (-w): sessions opened without a window and
// driven from one thread by RshPoll, at most `fanout` at a time, the
// next host starting as soon as one ends. Each host's output and standard
// error come out as whole lines, prefixed with the host's name; failures
// are reported per host and summed up at the end.
#pragma once

#include <string>
#include <vector>

struct FanOutSettings {
    std::vector<std::string> hosts;  // in the order given, each once
    std::vector<std::string> users;  // the account on each host (user@host), empty: `user`
    std::string command;
    std::string user;       // the remote account
    std::string localUser;  // rsh: who we are, for the server's .rhosts
    const char* password = nullptr;  // rexec when set, rsh otherwise
    int port = 0;
    int fanout = 32;
    int connectLimit = 20;  // seconds for the connect and the server's answer
    int idleLimit = 0;      // -t once running: seconds without any data; 0 none
    int commandLimit = 0;   // -u: seconds for a host's whole command; 0 none
    bool prefix = true;     // -N clears it
    bool group = false;
    bool sorted = false;         // --sort: gathered, shown by host name at the end
    std::string outDir;          // each host's output also in outDir\host
    std::string errDir;          // each host's standard error also in errDir\host
    bool status = false;
    bool largestStatus = false;  // -S: exit with the largest status, 255 for a failed host
    bool stderrApart = true;  // --merge-stderr clears it
    bool ipv6 = false;
};

// How many sessions rsh can hold open at once: each takes a reserved port,
// two with the second channel, out of 513..1023.
int MaxRshFanOut(bool stderrApart);

// Runs the command everywhere; the process's exit status: 0 when every host
// succeeded (and with `status` exited 0), 1 otherwise (with `largestStatus`
// the largest status), 130 after Ctrl+C, 141 when the output's reader went.
int RunFanOut(const FanOutSettings& settings);

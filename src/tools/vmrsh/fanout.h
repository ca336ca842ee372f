// One command on many hosts (-w): sessions opened asynchronously on one
// thread through one message-only window, at most `fanout` at a time, the
// next host starting as soon as one ends. Each host's output and standard
// error come out as whole lines, prefixed with the host's name; failures
// are reported per host and summed up at the end.
#pragma once

#include <string>
#include <vector>

struct FanOutSettings {
    std::vector<std::string> hosts;  // in the order given, each once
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
    bool status = false;
    bool stderrApart = true;  // --merge-stderr clears it
    bool ipv6 = false;
};

// How many sessions rsh can hold open at once: each takes a reserved port,
// two with the second channel, out of 513..1023.
int MaxRshFanOut(bool stderrApart);

// Runs the command everywhere; the process's exit status: 0 when every host
// succeeded (and with `status` exited 0), 1 otherwise, 130 after Ctrl+C.
int RunFanOut(const FanOutSettings& settings);

// Command line of vmrsh.
#pragma once

#include <string>

struct Options {
    std::string host;
    std::string user;
    std::string command;
    std::string passwordVariable;  // name of the environment variable holding the password
    int port = 0;
    int timeout = 0;
    bool ipv6 = false;
};

// Returns false (and prints why) when the command line is not usable.
bool ParseOptions(int argc, char** argv, Options& options);
void PrintUsage();

#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void PrintUsage() {
    std::fputs(
        "usage: vmrsh [-l user] [-P variable] [-p port] [-t seconds] [-6] host command [args...]\n"
        "  Runs a command on host by rexec (when a password is given) or rsh, and copies\n"
        "  its output to standard output.\n"
        "  -l user      remote user name (default: USERNAME or USER of the environment)\n"
        "  -P variable  read the password for rexec from this environment variable;\n"
        "               without it the command runs by rsh from a reserved port\n"
        "  -p port      server port (default 512 for rexec, 514 for rsh)\n"
        "  -t seconds   time limit of each wait (default 20)\n"
        "  -6           prefer IPv6\n",
        stderr);
}

namespace {

bool TakeNumber(const char* text, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < 0 || number > 65535) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const char* flag = argv[i];
        if (std::strcmp(flag, "-6") == 0) {
            options.ipv6 = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vmrsh: %s needs a value\n", flag);
            return false;
        }
        const char* value = argv[++i];
        if (std::strcmp(flag, "-l") == 0) {
            options.user = value;
        } else if (std::strcmp(flag, "-P") == 0) {
            options.passwordVariable = value;
        } else if (std::strcmp(flag, "-p") == 0 && TakeNumber(value, options.port)) {
        } else if (std::strcmp(flag, "-t") == 0 && TakeNumber(value, options.timeout)) {
        } else {
            std::fprintf(stderr, "vmrsh: bad option %s %s\n", flag, value);
            return false;
        }
    }
    if (argc - i < 2) {
        return false;
    }
    options.host = argv[i++];
    for (; i < argc; ++i) {
        if (!options.command.empty()) {
            options.command += ' ';
        }
        options.command += argv[i];
    }
    if (options.user.empty()) {
        const char* user = std::getenv("USERNAME");
        if (user == nullptr) {
            user = std::getenv("USER");
        }
        options.user = user != nullptr ? user : "";
    }
    return true;
}

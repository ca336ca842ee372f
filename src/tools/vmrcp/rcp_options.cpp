#include "rcp_options.h"
#include "command_line.h"

#include <windows.h>

#include <cstdlib>


const char kRcpUsage[] =
    "usage: vmrcp [-r] [-p] [-q] [options] SRC... DEST\n"
    "       vmrcp -w hosts [-x hosts] [-f N] [options] SRC... REMOTE_DEST\n"
    "       vmrcp -w hosts [-x hosts] [-f N] [options] --from REMOTE_SRC... LOCAL_DIR\n"
    "\n"
    "Copies files to or from a host by the rcp protocol, over rsh (trusted user from\n"
    "a reserved port) or rexec (-P). Remote paths are host:path, user@host:path or\n"
    "[v6addr]:path; C:\\dir\\file and \\\\server\\share\\file are local. Remote to\n"
    "remote is not supported.\n"
    "\n"
    "  -r            copy folders and all they hold\n"
    "  -p            keep modification times (and the read-only state)\n"
    "  -q            no progress line on standard error\n"
    "  -l user       remote user name (default: the local user name)\n"
    "  -L name       local user name sent to rsh servers, which look it up in\n"
    "                .rhosts (default: the Windows login, USERNAME)\n"
    "  -P variable   take the rexec password from this environment variable; without\n"
    "                it the copy runs by rsh\n"
    "  -t seconds    time limit of each wait, 1-600 (default 60)\n"
    "  --program P   the remote program: rcp (default) or scp, which speaks the same\n"
    "                protocol\n"
    "\n"
    "Many hosts, as pdcp and rpdcp:\n"
    "  -w hosts      host list (node[01-16],gw; ^FILE reads one list a line)\n"
    "  -x hosts      hosts to leave out\n"
    "  -f N          copies at a time (default 32)\n"
    "  --from        fetch REMOTE_SRC from every host as LOCAL_DIR\\NAME.HOST\n"
    "Exit status: 0 when every copy succeeded, 1 otherwise, 2 for a usage error.\n";

std::string LocalLoginName() {
    std::string name = EnvironmentText(L"USERNAME");
    return name.empty() ? EnvironmentText(L"USER") : name;
}

namespace {

bool TakesValue(const std::string& flag) {
    return flag == "-l" || flag == "-L" || flag == "-P" || flag == "-t" || flag == "-w" || flag == "-x" ||
           flag == "-f" || flag == "--program";
}

bool ParseNumber(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

bool TakeValue(const std::string& flag, const std::string& value, RcpOptions& options, std::string& problem) {
    if (flag == "-l") {
        options.user = value;
    } else if (flag == "-L") {
        options.localUser = value;
    } else if (flag == "-P") {
        options.passwordVariable = value;
    } else if (flag == "-w") {
        options.hostLists.push_back(value);
    } else if (flag == "-x") {
        options.excludeLists.push_back(value);
    } else if (flag == "-t") {
        if (!ParseNumber(value, 1, 600, options.timeout)) {
            problem = "-t " + value + ": give seconds from 1 to 600";
            return false;
        }
    } else if (flag == "-f") {
        if (!ParseNumber(value, 1, 1024, options.fanout)) {
            problem = "-f " + value + ": give a number from 1 to 1024";
            return false;
        }
    } else if (flag == "--program") {
        if (value != "rcp" && value != "scp") {
            problem = "--program " + value + ": the remote program is rcp or scp";
            return false;
        }
        options.program = value;
    }
    return true;
}

}  // namespace

RcpParse ParseRcpOptions(const std::vector<std::string>& args, RcpOptions& options, std::string& problem) {
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            return RcpParse::kHelp;
        }
        if (arg == "--from") {
            options.from = true;
            continue;
        }
        if (TakesValue(arg)) {
            if (i + 1 >= args.size()) {
                problem = arg + " needs a value";
                return RcpParse::kUsageError;
            }
            if (!TakeValue(arg, args[++i], options, problem)) {
                return RcpParse::kUsageError;
            }
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            break;  // the first operand
        }
        // Grouped flags: -rp, -rpq.
        for (size_t k = 1; k < arg.size(); ++k) {
            switch (arg[k]) {
            case 'r': options.recursive = true; break;
            case 'p': options.preserve = true; break;
            case 'q': options.quiet = true; break;
            default:
                problem = "unknown option " + arg;
                return RcpParse::kUsageError;
            }
        }
    }
    options.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (options.operands.size() < 2) {
        problem = "give at least one source and a destination";
        return RcpParse::kUsageError;
    }
    if (options.from && !options.fanOut()) {
        problem = "--from goes with -w (for one host write host:path as the source)";
        return RcpParse::kUsageError;
    }
    const bool rexec = !options.passwordVariable.empty();
    if (options.localUser.empty() && !rexec) {
        options.localUser = LocalLoginName();
    }
    if (options.user.empty()) {
        options.user = rexec ? LocalLoginName() : options.localUser;
    }
    if (options.user.empty() || (!rexec && options.localUser.empty())) {
        problem = "no user name: give one with -l (and -L)";
        return RcpParse::kUsageError;
    }
    return RcpParse::kRun;
}

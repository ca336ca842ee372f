#include "options.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "command_line.h"

const char kUsageText[] =
    "usage: vmrsh [options] host command [args...]\n"
    "       vmrsh --login [options] host\n"
    "       vmrsh -w hosts [-x hosts] [-f N] [-u S] [-N] [-b] [--sort] [-S] [options] command\n"
    "\n"
    "Runs a command on host by rexec (with a password) or rsh (trusted user from a\n"
    "reserved port), copies standard input to it, its output to standard output and\n"
    "its standard error to standard error, byte for byte. Ctrl+C, Ctrl+Break and\n"
    "closing the console send SIGINT, SIGQUIT and SIGTERM to the command; a second\n"
    "Ctrl+C within a second ends vmrsh.\n"
    "\n"
    "  -l user       remote user name (default: the local user name)\n"
    "  -L name       local user name sent to rsh and rlogin servers, which look it\n"
    "                up in .rhosts (default: the Windows login, USERNAME); this is\n"
    "                rsh's -L, not clush's (that one is --sort here)\n"
    "  -P variable   take the rexec password from this environment variable (never\n"
    "                from the command line); without it the command runs by rsh\n"
    "  -p port       server port, 1-65535 (default 512 rexec, 514 rsh, 513 login;\n"
    "                rsh servers listen on 514 only)\n"
    "  -t seconds    time limit of each wait, 0-600. Not given: the connect and\n"
    "                the server's answer take at most 20 s and nothing after that\n"
    "                (a login with piped input: 20 s); 0: no limit after the\n"
    "                connect, for a piped login too. A wait ends the run only\n"
    "                when nothing moved meanwhile (output, standard error or\n"
    "                input). With -w, as in pdsh: the connect and the answer only\n"
    "  --idle seconds  once connected, end the run (a host, with -w) after this\n"
    "                long without a byte either way, 0-600 (0: never); overrides\n"
    "                -t after the connect\n"
    "  -n            send no input: the command reads end of file at once\n"
    "  -6            prefer IPv6\n"
    "  --login       interactive rlogin session from a reserved port (terminal type\n"
    "                from TERM, else vt100); ~. at the start of a line ends it;\n"
    "                the console's window size goes to the server when it asks\n"
    "                and whenever the window is resized\n"
    "  -e c          --login: escape character c instead of ~\n"
    "  -8            accepted as rlogin's option; the stream is always 8-bit clean\n"
    "  --merge-stderr  let the server merge standard error into the output, in\n"
    "                the order written (no second connection; Ctrl+C then only\n"
    "                ends vmrsh)\n"
    "  --status      exit with the remote command's exit status (the server must run\n"
    "                a POSIX shell); vmrsh's own failures then exit with 255\n"
    "  -S            as pdsh -S: --status, and with -w exit with the largest of the\n"
    "                hosts' exit statuses (a host that failed counts as 255)\n"
    "  -q            show the hosts and the settings, run nothing\n"
    "  --trace FILE  record the library's socket calls in FILE (VMTRCV11.DLL)\n"
    "\n"
    "Fan-out, the command on many hosts at once (standard input is not sent):\n"
    "  -w hosts      host list: names separated by commas, with ranges as in\n"
    "                node[01-16] or rack[1-2]-n[1-8]; user@host (or\n"
    "                user@node[1-4]) runs as that user there; ^FILE reads one\n"
    "                list a line from FILE (# starts a comment); may be repeated\n"
    "  -x hosts      leave these hosts out (same forms); duplicates run once\n"
    "  -f N          at most N sessions open at once (default 32; rsh: at most 255,\n"
    "                as each session takes two reserved ports, 511 with\n"
    "                --merge-stderr)\n"
    "  -u seconds    bound each host's whole command; then it is signalled\n"
    "                (SIGTERM) and the host counted as failed\n"
    "  -N            no \"host: \" in front of the lines\n"
    "  -b, --group   at the end, identical outputs once under the list of their hosts\n"
    "                (as dshbak -c and clush -b)\n"
    "  --sort        gather each host's output and show it at the end by host name\n"
    "                (with -b: the groups in that order); clush's -L, which vmrsh\n"
    "                cannot use: its -L is rsh's local user\n"
    "  --outdir DIR  also write each host's output to DIR\\host, as it comes (clush)\n"
    "  --errdir DIR  also write each host's standard error to DIR\\host\n"
    "  Each line of output goes to standard output as \"host: line\", of standard\n"
    "  error to standard error; a host that fails gives one \"host: error: ...\"\n"
    "  line and the others go on; a summary of the failed hosts ends the run.\n"
    "  --status reports non-zero exits as \"host: exit N\". Exit status 0 only when\n"
    "  every host succeeded (with --status: and exited 0), otherwise 1 (with -S:\n"
    "  the largest status). Ctrl+C once shows the hosts still running; twice within\n"
    "  a second stops them (130). When the reader of the output goes away\n"
    "  (| head) the commands are signalled and vmrsh exits with 141.\n"
    "\n"
    "  -h, --help    show this text\n"
    "  --version     show the versions of vmrsh and VMRSHV11.dll\n"
    "\n"
    "Limits: user names and the password 127 bytes each, the command 5119 bytes\n"
    "(UTF-8; --status adds 66 bytes to it, and 3 for each ')\n"
    "\n"
    "Exit status: 0 when the command's output was read to its end, 1 when the\n"
    "library reported an error or vmrsh gave up, 2 for a bad command line, 141\n"
    "when the reader of the output went away (as with a broken pipe), 128 + the\n"
    "signal after an interrupt (130 for Ctrl+C); with --status the command's own\n"
    "status, or 255.\n";

namespace {

constexpr int kMaxPort = 65535;
constexpr int kMaxTimeout = 600;  // what RshSetTimeout accepts
constexpr int kRshPort = 514;
constexpr int kMaxFanOut = 1024;
constexpr int kMaxIdle = 600;
// In seconds: 24 hours.
constexpr int kMaxCommandLimit = 86400;

// Digits only, so a sign, a space or "0x10" is refused. At most nine digits, because 999999999
// still fits the 32-bit long of Windows and strtol cannot overflow.
bool IsNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// "-p 70000" and "-t x" are refused with the range in the message.
bool TakeNumber(const std::string& flag, const std::string& text, int low, int high, int& value,
                std::string& problem) {
    if (!IsNumber(text)) {
        problem = flag + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                  text + "'";
        return false;
    }
    const long number = std::strtol(text.c_str(), nullptr, 10);
    if (number < low || number > high) {
        problem = flag + " " + text + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
        return false;
    }
    // Written only when in range; a refused number leaves the option as it was.
    value = static_cast<int>(number);
    return true;
}

bool TakesValue(const std::string& flag) {
    return flag == "-l" || flag == "-L" || flag == "-P" || flag == "-p" || flag == "-t" || flag == "-e" ||
           flag == "--trace" || flag == "-w" || flag == "-x" || flag == "-f" || flag == "-u" || flag == "--idle" ||
           flag == "--outdir" || flag == "--errdir";
}

bool StoreValue(const std::string& flag, const std::string& value, Options& options, std::string& problem) {
    if (flag == "-l") {
        options.user = value;
    } else if (flag == "-L") {
        options.localUser = value;
    } else if (flag == "-P") {
        options.passwordVariable = value;
    } else if (flag == "-p") {
        return TakeNumber(flag, value, 1, kMaxPort, options.port, problem);
    } else if (flag == "-t") {
        return TakeNumber(flag, value, 0, kMaxTimeout, options.timeout, problem);
    } else if (flag == "-f") {
        return TakeNumber(flag, value, 1, kMaxFanOut, options.fanout, problem);
    } else if (flag == "-u") {
        return TakeNumber(flag, value, 1, kMaxCommandLimit, options.commandLimit, problem);
    } else if (flag == "--idle") {
        return TakeNumber(flag, value, 0, kMaxIdle, options.idleLimit, problem);
    } else if (flag == "--outdir") {
        options.outDir = value;
    } else if (flag == "--errdir") {
        options.errDir = value;
    } else if (flag == "-w") {
        options.hostLists.push_back(value);
    } else if (flag == "-x") {
        options.excludeLists.push_back(value);
    } else if (flag == "-e") {
        if (value.size() != 1) {
            problem = "-e needs one character, not '" + value + "'";
            return false;
        }
        options.escape = value[0];
        options.escapeGiven = true;
    } else {
        options.traceFile = value;
    }
    if (value.empty()) {
        problem = flag + " needs a value";
        return false;
    }
    return true;
}

bool StoreFlag(const std::string& flag, Options& options) {
    if (flag == "-6") {
        options.ipv6 = true;
    } else if (flag == "-n") {
        options.noInput = true;
    } else if (flag == "-8") {
        // rlogin's "8-bit path": ours always is one, so there is nothing to switch.
    } else if (flag == "--login") {
        options.login = true;
    } else if (flag == "--status") {
        options.status = true;
    } else if (flag == "-S") {
        options.status = true;
        options.largestStatus = true;
    } else if (flag == "-q") {
        options.query = true;
    } else if (flag == "--sort") {
        options.sorted = true;
    } else if (flag == "--merge-stderr") {
        options.mergeStderr = true;
    } else if (flag == "-N") {
        options.noPrefix = true;
    } else if (flag == "--group" || flag == "-b") {
        options.group = true;
    } else if (flag == "-h" || flag == "--help") {
        options.help = true;
    } else if (flag == "--version") {
        options.version = true;
    } else {
        return false;
    }
    return true;
}

// The combinations that cannot work, said before anything is sent.
bool CheckCombination(const Options& options, std::string& problem) {
    const bool fanOutOnly = options.fanout != 0 || options.commandLimit != 0 || options.noPrefix || options.group ||
                            options.sorted || !options.outDir.empty() || !options.errDir.empty() ||
                            !options.excludeLists.empty();
    if (options.login && (options.fanOut() || fanOutOnly)) {
        problem = "--login is for one host; -w, -x, -f, -u, -N, -b, --sort, --outdir and --errdir do not apply";
    } else if (!options.fanOut() && fanOutOnly) {
        problem = "-x, -f, -u, -N, -b, --sort, --outdir and --errdir go with -w (a host list)";
    } else if (options.fanOut() && !options.errDir.empty() && options.mergeStderr) {
        problem = "--errdir needs standard error apart; --merge-stderr puts it into the output";
    } else if (options.fanOut() && options.command.empty()) {
        problem = "no command given for the hosts of -w";
    } else if (options.fanOut() && options.escapeGiven) {
        problem = "-e sets the escape character of --login; a command has none";
    } else if (options.login) {
        if (!options.command.empty()) {
            problem = "--login takes no command";
        } else if (!options.passwordVariable.empty()) {
            problem = "--login uses the server's trust in this host; -P (rexec) does not apply";
        } else if (options.noInput) {
            problem = "--login reads the keyboard; -n does not apply";
        } else if (options.status) {
            problem = "--status needs a command; it does not apply to --login (nor does -S)";
        } else if (options.mergeStderr) {
            problem = "--login has one stream; --merge-stderr does not apply";
        }
    } else if (options.escapeGiven) {
        problem = "-e sets the escape character of --login; a command has none";
    } else if (options.command.empty()) {
        problem = "no command given (use --login for an interactive session)";
    } else if (options.passwordVariable.empty() && options.port != 0 && options.port != kRshPort) {
        problem = "-p " + std::to_string(options.port) +
                  ": without -P the command runs by rsh, which servers offer on port 514 only; to reach a "
                  "server on another port, run the command by rexec there (-P VARIABLE -p PORT)";
    } else if (!options.passwordVariable.empty() && !options.localUser.empty()) {
        problem = "-L names the local user for rsh and --login; rexec (-P) sends no local user";
    }
    return problem.empty();
}

// The limit is in bytes of UTF-8: 64 two-byte letters make 128 bytes and are refused, although
// they are only 64 characters.
bool CheckNameLength(const char* what, const std::string& name, std::string& problem) {
    if (name.size() <= kMaxNameBytes) {
        return true;
    }
    problem = std::string(what) + " is " + std::to_string(name.size()) + " bytes long; the limit is " +
              std::to_string(kMaxNameBytes) + " bytes";
    return false;
}

// The Windows login, as the BSD client sends the Unix login.
std::string LoginName() {
    std::string name = EnvironmentText(L"USERNAME");
    if (name.empty()) {
        wchar_t buffer[256];
        DWORD size = 256;
        // On success size counts the terminating null as well: "ann" gives 4, so size - 1 is the
        // text and a size of 1 would be an empty name.
        if (GetUserNameW(buffer, &size) && size > 1) {
            name = Utf8FromWide(std::wstring(buffer, size - 1));
        }
    }
    if (name.empty()) {
        name = EnvironmentText(L"USER");
    }
    return name;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args, Options& options, std::string& problem) {
    size_t i = 0;
    for (; i < args.size(); ++i) {
        std::string flag = args[i];
        if (flag == "--") {
            ++i;
            break;
        }
        if (flag.size() < 2 || flag[0] != '-') {
            break;
        }
        std::string value;
        bool attached = false;
        if (flag.compare(0, 2, "--") == 0) {
            const size_t equals = flag.find('=');
            if (equals != std::string::npos) {  // --trace=FILE
                value = flag.substr(equals + 1);
                flag.resize(equals);
                attached = true;
            }
        } else if (flag.size() > 2) {  // -t5, -lroot
            value = flag.substr(2);
            flag.resize(2);
            attached = true;
        }
        if (StoreFlag(flag, options)) {
            if (attached) {
                problem = "unknown option " + args[i];
                return ParseResult::kUsageError;
            }
            if (options.help) {
                return ParseResult::kHelp;
            }
            if (options.version) {
                return ParseResult::kVersion;
            }
            continue;
        }
        if (!TakesValue(flag)) {
            problem = "unknown option " + flag;
            return ParseResult::kUsageError;
        }
        if (!attached) {
            if (i + 1 >= args.size()) {
                problem = flag + " needs a value";
                return ParseResult::kUsageError;
            }
            value = args[++i];
        }
        if (!StoreValue(flag, value, options, problem)) {
            return ParseResult::kUsageError;
        }
    }
    if (options.fanOut()) {
        // The hosts are in -w: every argument left is the command.
    } else if (i >= args.size()) {
        problem = "no host given";
        return ParseResult::kUsageError;
    } else {
        options.host = args[i++];
        // user@host, as rsh and pdsh take it: the account there, before -l.
        const size_t at = options.host.find('@');
        if (at != std::string::npos && at > 0 && at + 1 < options.host.size()) {
            options.user = options.host.substr(0, at);
            options.host.erase(0, at + 1);
        }
    }
    for (; i < args.size(); ++i) {
        if (!options.command.empty()) {
            options.command += ' ';
        }
        options.command += args[i];
    }
    if (!CheckCombination(options, problem)) {
        return ParseResult::kUsageError;
    }
    const bool rexec = !options.passwordVariable.empty();
    if (options.localUser.empty() && !rexec) {
        options.localUser = LoginName();
        if (options.localUser.empty()) {
            problem = "no local user name: give one with -L";
            return ParseResult::kUsageError;
        }
    }
    if (options.user.empty()) {
        options.user = rexec ? LoginName() : options.localUser;
        if (options.user.empty()) {
            problem = "no user name: give one with -l";
            return ParseResult::kUsageError;
        }
    }
    if (!CheckNameLength("the user name (-l)", options.user, problem) ||
        !CheckNameLength("the local user name (-L)", options.localUser, problem)) {
        return ParseResult::kUsageError;
    }
    return ParseResult::kRun;
}

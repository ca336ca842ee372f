// vmrsh: runs one remote command by rexec or rsh, or an interactive rlogin
// session, over VMRSHV11.dll, the way a Unix rsh user expects: standard
// input goes to the command and is ended, output comes back byte for byte.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "console_mode.h"
#include "console_size.h"
#include "command_limit.h"
#include "error_report.h"
#include "fanout_command.h"
#include "interrupt_forward.h"
#include "options.h"
#include "session_pump.h"
#include "std_streams.h"
#include "stderr_copy.h"
#include "terminal_output.h"
#include "vmrshv11.h"

namespace {

constexpr int kUsageFailure = 2;
constexpr int kLibraryFailure = 1;
constexpr int kStatusModeFailure = 255;  // --status: distinct from any status a command returns
// What a Unix shell reports for a command killed by SIGPIPE (128 + 13): the
// reader of our output went away, as in `vmrsh host yes | head`.
constexpr int kReaderGoneStatus = 141;
constexpr size_t kMaxTerminalName = 122;  // what fits before "/9600" in the request

// Reads the password from the environment and scrubs our copy of it.
class Password {
public:
    explicit Password(const std::string& variable) {
        if (!variable.empty()) {
            text_ = EnvironmentText(WideFromUtf8(variable).c_str());
        }
    }
    ~Password() { SecureZeroMemory(text_.data(), text_.size()); }
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    const char* get() const { return text_.empty() ? nullptr : text_.c_str(); }
    size_t size() const { return text_.size(); }

private:
    std::string text_;
};

// The rlogin terminal string: TERM (as a Unix rlogin sends it) or vt100.
std::string TerminalString() {
    std::string name = EnvironmentText(L"TERM");
    if (name.empty() || name.size() > kMaxTerminalName || name.find('/') != std::string::npos) {
        name = "vt100";
    }
    return name + "/9600";
}

std::string FileVersionOf(const wchar_t* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        return "unknown";
    }
    std::vector<char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
        return "unknown";
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(info->dwFileVersionLS)));
    return text;
}

int PrintVersion() {
    std::printf("vmrsh %s\n", VMRSH_VERSION);
    // Options other than 0 or the start bit only fill the record.
    INITDATAA init{};
    init.dwSize = sizeof(init);
    init.dwOptions = 1;
    if (RshInitializeA(nullptr, reinterpret_cast<ULONG_PTR>(&init))) {
        std::printf("library: %s %lu.%lu build %lu\n", init.szDescription,
                    static_cast<unsigned long>(init.dwVersionMajor), static_cast<unsigned long>(init.dwVersionMinor),
                    static_cast<unsigned long>(init.dwVersionBuild));
    }
    wchar_t path[MAX_PATH] = L"";
    HMODULE module = GetModuleHandleW(L"VMRSHV11.dll");
    if (module != nullptr && GetModuleFileNameW(module, path, MAX_PATH) != 0) {
        std::printf("file: %s, file version %s\n", Utf8FromWide(path).c_str(), FileVersionOf(path).c_str());
    }
    return 0;
}

HCLIENT Open(const Options& options, const std::string& command, const char* password) {
    // Once connected, the input thread writes while this thread reads.
    DWORD flags = RSH_OPTION_FREETHREAD;
    if (options.ipv6) {
        flags |= RSH_OPTION_PREFER_IPV6;
    }
    // The connect and the handshake are bounded by -t, or by the library's
    // default when it is not given or 0.
    const INT connectLimit = options.timeout > 0 ? options.timeout : 0;
    // The arguments were taken as UTF-16 and converted to UTF-8, which the
    // A entry points pass to the server byte for byte.
    if (options.login) {
        const std::string terminal = TerminalString();
        return RshConnectA(options.host.c_str(), options.port != 0 ? options.port : RSH_PORT_RLOGIN, connectLimit,
                           flags | RSH_OPTION_RESERVEDPORT, options.localUser.c_str(), options.user.c_str(),
                           terminal.c_str(), nullptr);
    }
    // Standard error apart, and a way to signal the command, unless the
    // user wants the server's merged stream.
    if (!options.mergeStderr) {
        flags |= RSH_OPTION_STDERR;
    }
    // --status: the library runs the command so that its status ends the
    // stream, and takes that line off the output.
    if (options.status) {
        flags |= RSH_OPTION_EXITSTATUS;
    }
    if (password == nullptr) {
        // rsh names the local user first and the remote account second; the
        // server looks the pair up in the account's .rhosts.
        return RshConnectA(options.host.c_str(), RSH_PORT_RSHELL, connectLimit, flags | RSH_OPTION_RESERVEDPORT,
                           options.localUser.c_str(), options.user.c_str(), command.c_str(), nullptr);
    }
    return RshExecuteA(options.host.c_str(), options.port, connectLimit, flags, options.user.c_str(), password,
                       command.c_str());
}

// -t N bounds every wait once connected, 0 removes the bound. Without it
// nothing bounds a command once it runs (a quiet build or backup may be
// silent for a long time), nor a login at the keyboard (an idle shell is
// silent); piped input to a login gets the library's default, so that a
// password prompt nobody answers does not hold vmrsh forever.
INT WaitLimit(const Options& options) {
    if (options.idleLimit >= 0) {
        return options.idleLimit;
    }
    if (options.timeout >= 0) {
        return options.timeout;
    }
    if (options.login && !IsConsole(GetStdHandle(STD_INPUT_HANDLE))) {
        return RSH_TIMEOUT;
    }
    return 0;
}

Protocol ProtocolOf(const Options& options) {
    if (options.login) {
        return Protocol::kLogin;
    }
    return options.passwordVariable.empty() ? Protocol::kRsh : Protocol::kRexec;
}

InputMode InputOf(const Options& options) {
    if (options.login) {
        return InputMode::kLogin;
    }
    return options.noInput ? InputMode::kNone : InputMode::kCommand;
}

// The connection is closed when vmrsh ends, but the server does not stop a
// command for that until it next writes.
void ReportGivingUp(const Options& options) {
    ReportProblem("%s: gave up on the %s; it may still be running there", options.host.c_str(),
                  options.login ? "login session" : "command");
}

FailureContext Failure(const Options& options, Stage stage) {
    return {options.host.c_str(), ProtocolOf(options), stage, !options.login && !options.mergeStderr};
}

// Standard error that ended with an error lost its rest: that is said, and
// the run fails, whatever the output's end said.
int ReportStderrEnd(const Options& options, const StderrCopy& errors, int failure, int result) {
    switch (errors.end()) {
    case StderrCopy::End::kFailed:
        ReportFailure("reading standard error", errors.error(), Failure(options, Stage::kTransfer));
        return failure;
    case StderrCopy::End::kTimedOut:
        ReportFailure("waiting for standard error to end", errors.error(), Failure(options, Stage::kTransfer));
        ReportGivingUp(options);
        return failure;
    default:
        return result;
    }
}

// -q: what the run would do, and nothing done.
int ShowSettings(const Options& options) {
    const bool rsh = options.passwordVariable.empty();
    const char* how = options.login ? "rlogin" : (rsh ? "rsh" : "rexec");
    std::printf("host: %s\n", options.host.c_str());
    if (rsh) {
        std::printf("by %s as %s (local user %s)\n", how, options.user.c_str(), options.localUser.c_str());
    } else {
        std::printf("by %s as %s\n", how, options.user.c_str());
    }
    if (!options.login) {
        std::printf("command: %s\n", options.command.c_str());
    }
    const INT wait = WaitLimit(options);
    std::printf("connect and answer: %d s; each wait after: %s; standard error: %s; exit: %s\n",
                options.timeout > 0 ? options.timeout : RSH_TIMEOUT,
                wait > 0 ? (std::to_string(wait) + " s").c_str() : "no limit",
                options.login ? "none" : (options.mergeStderr ? "merged into the output" : "apart"),
                options.status ? "the command's status" : "0 when the output was read to its end");
    return 0;
}

int Run(const Options& options) {
    const int failure = options.status ? kStatusModeFailure : kLibraryFailure;
    const std::string& command = options.command;
    if (!CommandFitsRequest(command, options.status)) {
        return kUsageFailure;
    }

    if (!RshInitializeA(nullptr, 0)) {
        ReportFailure("starting the library", RshGetLastError(), Failure(options, Stage::kTransfer));
        return failure;
    }
    if (!options.traceFile.empty() && RshEnableTraceA(options.traceFile.c_str(), TRACE_DEFAULT) == 0) {
        ReportProblem("--trace %s: tracing did not start (VMTRCV11.DLL missing, or the file cannot be written)",
                      options.traceFile.c_str());
    }

    HCLIENT client;
    {
        Password password(options.passwordVariable);
        if (!options.passwordVariable.empty() && password.get() == nullptr) {
            ReportProblem("environment variable %s is not set", options.passwordVariable.c_str());
            RshUninitialize();
            return kUsageFailure;
        }
        if (password.size() > kMaxNameBytes) {
            ReportProblem("the password in %s is %zu bytes long; the limit is %zu bytes",
                          options.passwordVariable.c_str(), password.size(), kMaxNameBytes);
            RshUninitialize();
            return kUsageFailure;
        }
        client = Open(options, command, password.get());
    }
    if (client == INVALID_CLIENT) {
        ReportFailure(nullptr, RshGetLastError(), Failure(options, Stage::kConnect));
        RshUninitialize();
        return failure;
    }
    RshSetTimeout(client, WaitLimit(options));

    RawConsole console;
    if (options.login) {
        console.Enter();
    }
    StandardOutput out(STD_OUTPUT_HANDLE);
    const SessionPump::Sink write = [&out](const char* data, size_t size) { return out.Write(data, size); };
    // A login's screen on the console: no write ends inside an escape
    // sequence (see TerminalOutput); pipes and files get the bytes as they come.
    std::optional<TerminalOutput> terminal;
    if (options.login && IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
        terminal.emplace(write);
    }
    SessionPump::Sink sink = write;
    if (terminal) {
        sink = [&](const char* data, size_t size) { return terminal->Write(data, size); };
    }
    const bool secondChannel = !options.login && !options.mergeStderr;
    std::atomic<unsigned long> progress{0};
    SessionPump pump(client, InputOf(options), progress, options.escape);
    StderrCopy errors(client, progress);
    if (secondChannel) {
        errors.Start();
        ForwardInterrupts(client);
    } else if (options.login) {
        PassInterruptKeys([](void* self, char key) { static_cast<SessionPump*>(self)->SendKey(key); }, &pump);
    } else {
        EndOnInterrupts();
    }
    PumpOutcome outcome;
    {
        // The server asks for the size when the login starts and hears of
        // every resize; the library drops the output a flush tells it to.
        ConsoleSizeWatcher size(options.login ? client : INVALID_CLIENT);
        outcome = pump.Run(sink);
    }
    // The library took the status line off the output (RSH_OPTION_EXITSTATUS).
    INT remoteStatus = 0;
    if (options.status && RshGetExitStatus(client, &remoteStatus) != 0) {
        remoteStatus = -1;
    }
    // What arrived reaches standard output before any message about the end.
    if (terminal) {
        terminal->Finish();
    }
    RawConsole::Restore();
    bool errorsStopped = true;
    if (secondChannel) {
        // Standard error may end after the output (`exec >&-; ...; echo
        // late >&2`): it is read to its own end, as rsh does.
        errorsStopped = errors.Finish(outcome.end == PumpOutcome::End::kComplete);
    }
    StopForwardingInterrupts();
    // An interrupted command ends early, without its --status line: the run
    // reports the interrupt as a shell does.
    const int interrupt = ForwardedSignal();

    int result = 0;
    switch (outcome.end) {
    case PumpOutcome::End::kComplete:
        if (interrupt != 0) {
            result = InterruptExitCode(interrupt);
        } else if (options.status && remoteStatus < 0) {
            ReportProblem("%s: the command's exit status did not arrive (--status needs a POSIX shell on the "
                          "server, and the command must leave its output open)",
                          options.host.c_str());
            result = failure;
        } else {
            result = remoteStatus;
        }
        break;
    case PumpOutcome::End::kEscaped:
        ReportProblem("closed connection.");
        break;
    case PumpOutcome::End::kReadFailed:
        ReportFailure("reading the output", outcome.error, Failure(options, Stage::kTransfer));
        ReportGivingUp(options);
        result = failure;
        break;
    case PumpOutcome::End::kEndInputFailed:
        ReportFailure("ending the input", outcome.error, Failure(options, Stage::kTransfer));
        ReportGivingUp(options);
        result = failure;
        break;
    case PumpOutcome::End::kOutputFailed:
        if (out.readerGone()) {
            result = kReaderGoneStatus;  // quietly, as a Unix command ends on SIGPIPE
        } else {
            ReportProblem("standard output: write failed (system error %lu)", static_cast<unsigned long>(out.error()));
            ReportGivingUp(options);
            result = failure;
        }
        break;
    }
    if (result != failure && result != kReaderGoneStatus && interrupt == 0) {
        result = ReportStderrEnd(options, errors, failure, result);
    }
    if (out.failed() && outcome.end != PumpOutcome::End::kOutputFailed) {
        result = out.readerGone() ? kReaderGoneStatus : failure;
    }
    // A session still in use by the input thread is left to the end of the
    // process, which closes its socket.
    if (pump.StopInput() && errorsStopped) {
        RshDisconnect(client);
        RshUninitialize();
    }
    return result;
}

}  // namespace

int main() {
    UseBinaryStandardStreams();
    Options options;
    std::string problem;
    switch (ParseOptions(CommandLineArguments(), options, problem)) {
    case ParseResult::kHelp:
        std::fputs(kUsageText, stdout);
        return 0;
    case ParseResult::kVersion:
        return PrintVersion();
    case ParseResult::kUsageError:
        ReportProblem("%s", problem.c_str());
        std::fputs("Try 'vmrsh --help' for more information.\n", stderr);
        return kUsageFailure;
    case ParseResult::kRun:
        break;
    }
    if (options.fanOut()) {
        return RunFanOutCommand(options);
    }
    return options.query ? ShowSettings(options) : Run(options);
}

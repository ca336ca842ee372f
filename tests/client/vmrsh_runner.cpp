/*
 * Runs the vmrsh.exe that lies beside the test program as a child process with its standard
 * streams redirected, and gathers its output, exit code and run time. RunVmrsh quotes the
 * arguments and starts the child; one thread then feeds input and two drain output and error while
 * the calling thread waits out the deadline. The threads fill the result directly, so it is
 * complete only after they are joined. The pattern helpers hook into a request before the run, so
 * large transfers are checked as they pass instead of being stored.
 */
#include "vmrsh_runner.h"

#include "byte_pattern.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <optional>
#include <thread>

namespace vmrshtest {
namespace {

constexpr DWORD kPipeSize = 65536;
// How long the standard streams may stay open after vmrsh ended.
constexpr int kStreamGraceSeconds = 5;

// Has no destructor, so whoever creates the pipe must Close both ends. A null end means there is
// nothing to close.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // The child's end is inheritable, ours is not.
    bool Create(bool childReads) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inherit, kPipeSize)) {
            return false;
        }
        // If the child inherited our write end of its own standard input, it would hold that pipe
        // open itself and never see the end of input.
        SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
        return true;
    }
};

// Nulling the handle makes a second call harmless; RunVmrsh relies on that, as several of its
// paths close the same ends.
void Close(HANDLE& handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

// Reads until the end, or until `limit` bytes (0: no limit) have come.
void Drain(HANDLE pipe, std::string* keep, const std::function<void(const char*, size_t)>* pass, size_t limit = 0) {
    char buffer[65536];
    DWORD got = 0;
    size_t total = 0;
    const DWORD want = limit > 0 && limit < sizeof buffer ? static_cast<DWORD>(limit) : sizeof buffer;
    // ReadFile fails once the last write end is closed and the pipe is empty, or when the read is
    // cancelled, so both end the loop.
    while (ReadFile(pipe, buffer, want, &got, nullptr) && got > 0) {
        // With a limit of 10, a read of 6 bytes followed by one of 8 has the second cut to 4.
        if (limit > 0 && total + got > limit) {
            got = static_cast<DWORD>(limit - total);
        }
        total += got;
        // An empty std::function would throw when called, so an unset callback falls back to keep.
        // With a callback set, keep stays empty.
        if (pass != nullptr && *pass) {
            (*pass)(buffer, got);
        } else {
            keep->append(buffer, got);
        }
        if (limit > 0 && total >= limit) {
            return;
        }
    }
}

// Sets the child's extra environment in this process around the start, and
// puts the old values back.
class EnvironmentScope {
public:
    explicit EnvironmentScope(const std::vector<std::pair<std::wstring, std::wstring>>& env) {
        for (const auto& [name, value] : env) {
            wchar_t old[4096];
            const DWORD length = GetEnvironmentVariableW(name.c_str(), old, 4096);
            // An unset variable gives length 0 and is saved as nullopt, which makes the destructor
            // remove it again.
            saved_.emplace_back(name, length > 0 && length < 4096 ? std::optional<std::wstring>(old) : std::nullopt);
            SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
        }
    }
    ~EnvironmentScope() {
        for (const auto& [name, value] : saved_) {
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        }
    }

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// Cuts the test program's own path after its last separator: C:\t\tests.exe gives C:\t\vmrsh.exe.
std::wstring ProgramPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + L"vmrsh.exe";
}

}  // namespace

// Quotes one argument so that the usual Windows command line splitting gives it back unchanged. An
// empty argument must become a pair of quotes, or it would vanish from the list.
std::wstring QuoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows. One backslash before a quote therefore
        // becomes three: two for itself and one to escape the quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

bool WriteAll(HANDLE pipe, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        // Fails when the reading end is gone. A write of zero bytes counts as failure too, since
        // retrying it could loop forever.
        if (!WriteFile(pipe, bytes, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// When the child can't be started or the input file can't be opened, the result comes back with
// started not set and the reason on standard error.
RunResult RunVmrsh(const RunRequest& request) {
    RunResult result;
    const std::wstring program = ProgramPath();
    std::wstring commandLine = L"vmrsh.exe";
    for (const std::wstring& arg : request.args) {
        commandLine += L' ';
        commandLine += QuoteArgument(arg);
    }
    // Under Wine a process start very rarely fails for no reason a test
    // controls (seen once in a CI run): a start is tried a few times, and a
    // failure says why.
    constexpr int kStartAttempts = 3;
    Pipe in, out, err;
    PROCESS_INFORMATION process{};
    auto start = std::chrono::steady_clock::now();
    BOOL created = FALSE;
    for (int attempt = 1; attempt <= kStartAttempts && !created; ++attempt) {
        if (attempt > 1) {
            Sleep(100);
        }
        // A failed attempt has already closed some ends, so each attempt starts from fresh pipes.
        for (Pipe* pipe : {&in, &out, &err}) {
            Close(pipe->read);
            Close(pipe->write);
        }
        if (!in.Create(true) || !out.Create(false) || !err.Create(false)) {
            std::fprintf(stderr, "vmrsh runner: pipes not made (system error %lu), attempt %d\n",
                         static_cast<unsigned long>(GetLastError()), attempt);
            continue;
        }
        if (!request.inputFile.empty()) {
            // The file takes the pipe's place; the writer then has nothing to write.
            SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
            Close(in.read);
            in.read = CreateFileW(request.inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (in.read == INVALID_HANDLE_VALUE) {
                // Close tests only for null, and INVALID_HANDLE_VALUE is not null.
                in.read = nullptr;
                std::fprintf(stderr, "vmrsh runner: input file not opened (system error %lu)\n",
                             static_cast<unsigned long>(GetLastError()));
                for (Pipe* pipe : {&in, &out, &err}) {
                    Close(pipe->read);
                    Close(pipe->write);
                }
                return result;
            }
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.read;
        startup.hStdOutput = out.write;
        startup.hStdError = err.write;
        // Taken again for each attempt, so the measured time leaves out failed starts and the
        // pauses between them.
        start = std::chrono::steady_clock::now();
        {
            // The child copies this process's environment during CreateProcessW, so the extra
            // values need to be in place only for this block.
            EnvironmentScope env(request.env);
            created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process);
        }
        const DWORD startError = GetLastError();
        // Our copies of the child's ends must go: an open out.write or err.write would keep the
        // readers from ever seeing the end, and an open in.read would leave a blocked writer
        // waiting after the child ended.
        Close(in.read);
        Close(out.write);
        Close(err.write);
        if (!created) {
            std::fprintf(stderr, "vmrsh runner: vmrsh did not start (system error %lu), attempt %d\n",
                         static_cast<unsigned long>(startError), attempt);
            Close(in.write);
            Close(out.read);
            Close(err.read);
        }
    }
    if (!created) {
        return result;
    }
    result.started = true;

    // Input needs its own thread: with both pipes full, the child would wait for us to read while
    // we waited for it to read.
    std::thread writer([&] {
        if (request.feed) {
            request.feed(in.write);
        } else {
            WriteAll(in.write, request.input.data(), request.input.size());
        }
        if (!request.keepInputOpen) {
            Close(in.write);
        }
    });
    // std::thread has no join with a time limit, so the readers count themselves done and the
    // grace loop polls the count.
    std::atomic<int> readersDone{0};
    std::thread outReader([&] {
        Drain(out.read, &result.out, &request.onOutput, request.closeOutputAfter);
        if (request.closeOutputAfter > 0) {
            Close(out.read);  // the reader goes away while vmrsh still writes
        }
        ++readersDone;
    });
    std::thread errReader([&] {
        Drain(err.read, &result.err, nullptr);
        ++readersDone;
    });

    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(request.deadlineMs)) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(process.hProcess, 0xDEAD);
        // TerminateProcess only starts the termination; the exit code is final once the process
        // handle is signalled.
        WaitForSingleObject(process.hProcess, 10000);
    }
    result.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    // The streams end when every holder of their write ends is gone; a
    // process vmrsh started could keep them open long after it ended.
    const auto graceEnd = std::chrono::steady_clock::now() + std::chrono::seconds(kStreamGraceSeconds);
    while (readersDone.load() < 2 && std::chrono::steady_clock::now() < graceEnd) {
        Sleep(10);
    }
    if (readersDone.load() < 2) {
        result.streamsHeld = true;
        ADD_FAILURE() << "vmrsh's standard output or error stayed open after it ended";
        // Makes a ReadFile still blocked in Drain fail, so that the joins below can finish.
        CancelSynchronousIo(pthread_gethandle(outReader.native_handle()));
        CancelSynchronousIo(pthread_gethandle(errReader.native_handle()));
    }
    outReader.join();
    errReader.join();
    // The child has ended, so a writer blocked on a full pipe has failed by
    // now; an input kept open is closed after it.
    writer.join();
    Close(in.write);
    Close(out.read);
    Close(err.read);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

// The feed writes whole chunks of 65536 bytes, so total should be a multiple of that: 64 MiB is
// 1024 chunks, while 100000 would send 131072 bytes. The check is held by reference and must
// outlive the run.
void UsePatternRoundTrip(RunRequest& request, uint64_t total, PatternCheck& check) {
    request.feed = [total](HANDLE pipe) {
        std::string chunk(65536, '\0');
        for (uint64_t offset = 0; offset < total; offset += chunk.size()) {
            rshtest::FillPattern(offset, reinterpret_cast<uint8_t*>(chunk.data()), chunk.size());
            if (!WriteAll(pipe, chunk.data(), chunk.size())) {
                return;
            }
        }
    };
    CheckPatternOutput(request, check);
}

// Runs on the output reader's thread, so read the check only after RunVmrsh has returned.
void CheckPatternOutput(RunRequest& request, PatternCheck& check) {
    request.onOutput = [&check](const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            // The bytes received so far give the chunk's place in the stream, so it doesn't matter
            // how the pipe splits the data: after 65536 bytes, index 2 is compared with pattern
            // byte 65538.
            check.mismatches += static_cast<uint8_t>(data[i]) != rshtest::PatternByte(check.received + i) ? 1 : 0;
        }
        check.received += size;
    };
}

// Counts a megabyte as 1000000 bytes, so 64 MiB in 1000 ms is about 67.1. A time of 0 ms gives 0
// instead of dividing by zero.
double MegabytesPerSecond(uint64_t bytes, long long ms) {
    return ms > 0 ? (static_cast<double>(bytes) / 1e6) / (static_cast<double>(ms) / 1000.0) : 0.0;
}

// An empty part is found in any text, so a table of cases can use "" where no particular text is
// expected.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Widens byte by byte without decoding, so it is right for ASCII only.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string Describe(const RunResult& r) {
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (deadline passed)" : "") + " after " +
           std::to_string(r.ms) + " ms\nstderr: " + r.err;
}

}  // namespace vmrshtest

// The shipped trace library on its own: its exports, version, file handling,
// line format, filters, nesting, socket-error keeping and the withholding of
// the request's second name. The hooks are called directly, by ordinal, with
// made-up arguments; no socket is involved.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlwapi.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "trace/trace_api.h"
#include "trace_test_paths.h"
#include "vmrshv11.h"

using namespace tracetest;

namespace {

// A socket library stand-in whose error is kept apart from the thread's
// system error, so the tests can see which one the library reads and
// restores.
thread_local int t_fakeSocketError = 0;
// Thread-local like the error itself, so the counts show what the library did on the calling
// thread alone. A test that wants to read them sets them to zero first.
thread_local int t_fakeGetCalls = 0;
thread_local int t_fakeSetCalls = 0;

// Handed to the library through init in Lib(), together with FakeSetError. A hook that asks for
// the socket error lands here and is counted, which is how a test can tell that a hook did not
// even look.
int WSAAPI FakeGetError() {
    ++t_fakeGetCalls;
    return t_fakeSocketError;
}

// Changes the fake value and leaves the thread's system error alone, so a hook that restored its
// error through SetLastError would not be counted here.
void WSAAPI FakeSetError(int error) {
    ++t_fakeSetCalls;
    t_fakeSocketError = error;
}

// The pointers stay null when the module cannot be loaded or an ordinal is not exported. Each hook
// takes the result of the imagined socket call as its first argument, followed by that call's own
// arguments.
struct Library {
    HMODULE module = nullptr;
    HRESULT(CALLBACK* getVersion)(DLLVERSIONINFO*) = nullptr;
    rsh::TraceStopFn stop = nullptr;
    rsh::TraceStartFn start = nullptr;
    rsh::TraceInitFn init = nullptr;
    rsh::TraceBindFn bind = nullptr;
    rsh::TraceCloseFn close = nullptr;
    rsh::TraceConnectFn connect = nullptr;
    rsh::TraceResolveFn resolve = nullptr;
    rsh::TraceGetSockOptFn getsockopt = nullptr;
    rsh::TraceIoctlFn ioctl = nullptr;
    rsh::TraceRecvFn recv = nullptr;
    rsh::TraceSelectFn select = nullptr;
    rsh::TraceSendFn send = nullptr;
    rsh::TraceSetSockOptFn setsockopt = nullptr;
    rsh::TraceShutdownFn shutdown = nullptr;
    rsh::TraceSocketFn socket = nullptr;
    rsh::TraceAsyncSelectFn asyncSelect = nullptr;
    rsh::TraceAcceptFn accept = nullptr;
    rsh::TraceGetSockNameFn getsockname = nullptr;
    rsh::TraceListenFn listen = nullptr;
};

// Fn is deduced from the field passed in, so the address is cast to exactly the type the field was
// declared with; a wrong ordinal would still compile and call the wrong export. The step through
// void* avoids compiler warnings about casting between unrelated function types. An ordinal that
// is not exported leaves the entry null.
template <typename Fn>
void Bind(Fn& entry, HMODULE module, WORD ordinal) {
    entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

// Loads the library and installs the fake error functions on first use. The function-local static
// is initialised once even if several threads arrive together, and the module is not unloaded
// afterwards, so the tests in a run share its recording state.
const Library& Lib() {
    static const Library library = [] {
        Library l;
        const std::string path = VariantDirectory("real") + "\\VMTRCV11.DLL";
        l.module = LoadLibraryA(path.c_str());
        if (l.module == nullptr) {
            // Returns with a null module and null entries; the fixture's SetUp turns that into a
            // readable failure.
            return l;
        }
        // Looked up by name, unlike the hooks, because DllGetVersion is the name callers of this
        // Windows convention ask for.
        l.getVersion = reinterpret_cast<HRESULT(CALLBACK*)(DLLVERSIONINFO*)>(
            reinterpret_cast<void*>(GetProcAddress(l.module, "DllGetVersion")));
        Bind(l.stop, l.module, 2);
        Bind(l.start, l.module, 3);
        Bind(l.init, l.module, 7);
        Bind(l.bind, l.module, 12);
        Bind(l.close, l.module, 13);
        Bind(l.connect, l.module, 14);
        Bind(l.resolve, l.module, 15);
        Bind(l.getsockopt, l.module, 20);
        Bind(l.ioctl, l.module, 21);
        Bind(l.recv, l.module, 23);
        Bind(l.select, l.module, 25);
        Bind(l.send, l.module, 26);
        Bind(l.setsockopt, l.module, 28);
        Bind(l.shutdown, l.module, 29);
        Bind(l.socket, l.module, 30);
        Bind(l.asyncSelect, l.module, 32);
        Bind(l.accept, l.module, 11);
        Bind(l.getsockname, l.module, 19);
        Bind(l.listen, l.module, 22);
        // The table is a local that ends with this lambda, while the two functions it points to
        // last as long as the program. Init must run before the first hook call, or the tests
        // would not be observing the fake error.
        const rsh::TraceErrorApi api{FakeGetError, FakeSetError};
        if (l.init != nullptr) {
            l.init(&api);
        }
        return l;
    }();
    return library;
}

// Takes a dotted IPv4 literal, not a host name, and the port in host byte order. The remaining
// fields are zero.
sockaddr_in V4(const char* text, unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

// The scope matters for link-local addresses: fe80::1 with scope 3 is expected in the log as
// fe80::1%3. With the default of 0 no suffix is expected.
sockaddr_in6 V6(const char* text, unsigned short port, unsigned long scope = 0) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return a;
}

// Taking a void pointer lets IPv4 and IPv6 structures through without a cast at each call. The
// caller still has to pass the matching sizeof.
const sockaddr* Sa(const void* a) { return static_cast<const sockaddr*>(a); }

// Plays a send that succeeded completely: the size is given both as the call's result and as the
// requested length. Partial and failed sends are made by calling the hook directly with a
// different first argument.
void Send(SOCKET s, const std::string& bytes) {
    Lib().send(static_cast<int>(bytes.size()), s, bytes.data(), static_cast<int>(bytes.size()), 0);
}

// The string is taken by value because recv's buffer parameter is not const, so data() has to give
// a writable pointer.
void Receive(SOCKET s, std::string bytes) {
    Lib().recv(static_cast<int>(bytes.size()), s, bytes.data(), static_cast<int>(bytes.size()), 0);
}

// The text after the line prefix ("<date> <time> pid=.. tid=.. LEVEL ").
struct Line {
    // Kept with its padding to five characters, for example "INFO " with a trailing space. That is
    // why joining it to the text with one more space gives the two spaces seen in the expected
    // lines.
    std::string level;
    std::string text;
};

// Groups are 1 the time, 2 the process id, 3 the thread id, 4 the padded level and 5 the text.
// Callers use these numbers, so a new group in the middle would shift them. The static compiles
// the expression once.
const std::regex& PrefixPattern() {
    static const std::regex pattern(
        R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) pid=(\d+) tid=(\d+) (TRACE|INFO |WARN |ERROR) (.*)$)");
    return pattern;
}

// Keeps the lines that stand for socket calls. The start, stop and resume lines drop out by their
// TRACE level, and hex dump lines drop out because their indentation does not match the prefix.
std::vector<Line> CallLines(const std::string& path) {
    std::vector<Line> lines;
    for (const std::string& raw : ReadLines(path)) {
        std::smatch m;
        if (std::regex_match(raw, m, PrefixPattern()) && m[4] != "TRACE") {
            lines.push_back({m[4].str(), m[5].str()});
        }
    }
    return lines;
}

// Leaves out time, process and thread, which differ from run to run, so the result can be compared
// with fixed strings.
std::vector<std::string> CallTexts(const std::string& path) {
    std::vector<std::string> texts;
    for (const Line& line : CallLines(path)) {
        texts.push_back(line.level + " " + line.text);
    }
    return texts;
}

// Returns the indented lines, which are the hex rows and also the bracketed notes that stand in
// for withheld bytes. They keep their four spaces, so expected strings must have them too.
std::vector<std::string> DumpLines(const std::string& path) {
    std::vector<std::string> dumps;
    for (const std::string& raw : ReadLines(path)) {
        // Searching backwards from position 0 can match nowhere but at the start, which makes this
        // a prefix test.
        if (raw.rfind("    ", 0) == 0) {
            dumps.push_back(raw);
        }
    }
    return dumps;
}

// The library keeps one stack of recording levels for the whole process, so a level left open by
// one test would change what the next one records. Unwinding before and after each test keeps them
// independent.
class TraceLibrary : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib().module, nullptr) << "cannot load " << VariantDirectory("real") << "\\VMTRCV11.DLL";
        Unwind();
    }
    // An ASSERT that fails in the middle of a test returns before its stop calls, so the levels it
    // opened are closed here.
    void TearDown() override { Unwind(); }

    // Every test starts with no recording level open, whatever the one
    // before it left behind.
    static void Unwind() {
        // A fixed count is used because a result of 0 does not prove that no level is left:
        // stopping a level whose start failed can return 0 as well. Extra calls with nothing open
        // do no harm. A test that nested deeper than 64 would need a larger count.
        for (int i = 0; i < 64; ++i) {
            Lib().stop(0);
        }
    }
};

}  // namespace

TEST_F(TraceLibrary, ReportsVersion11_0_2218) {
    DLLVERSIONINFO info{};
    // The size tells the library which of the two structures the caller has, so it must be set
    // before the call.
    info.cbSize = sizeof(info);
    ASSERT_NE(Lib().getVersion, nullptr);
    EXPECT_EQ(Lib().getVersion(&info), S_OK);
    EXPECT_EQ(info.dwMajorVersion, 11u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 2218u);
    EXPECT_EQ(info.dwPlatformID, static_cast<DWORD>(DLLVER_PLATFORM_NT));

    // The larger structure begins with the smaller one, so the same entry point serves both and
    // cbSize decides whether ullVersion is filled. That value packs four 16-bit parts, highest
    // first: 11, 0, 2218, 0 gives 0x000B000008AA0000.
    DLLVERSIONINFO2 extended{};
    extended.info1.cbSize = sizeof(extended);
    EXPECT_EQ(Lib().getVersion(&extended.info1), S_OK);
    EXPECT_EQ(extended.ullVersion, MAKEDLLVERULL(11, 0, 2218, 0));

    DLLVERSIONINFO wrong{};
    // DLLVERSIONINFO is five DWORDs, 20 bytes, so 12 fits neither structure and has to be refused.
    wrong.cbSize = 12;
    EXPECT_EQ(Lib().getVersion(&wrong), E_INVALIDARG);
}

TEST_F(TraceLibrary, ExportsExactlyTheUsedOrdinals) {
    // Includes 33, 34 and 35, which must be exported although Lib() does not bind them. A hook
    // added to or removed from the library has to be changed here too.
    const std::set<int> used = {2, 3, 7, 11, 12, 13, 14, 15, 19, 20, 21, 22, 23, 25, 26, 28, 29, 30, 32, 33, 34, 35};
    for (int ordinal = 2; ordinal <= 40; ++ordinal) {
        const bool exported = GetProcAddress(Lib().module, MAKEINTRESOURCEA(ordinal)) != nullptr;
        // Comparing the two booleans catches both a missing export and a surplus one.
        EXPECT_EQ(exported, used.count(ordinal) == 1) << "ordinal " << ordinal;
    }
    EXPECT_EQ(GetProcAddress(Lib().module, "RecordingGetLog"), nullptr);
}

TEST_F(TraceLibrary, HooksDoNothingWhileNotRecording) {
    t_fakeSocketError = 10054;
    t_fakeGetCalls = 0;
    t_fakeSetCalls = 0;
    // An arbitrary value that no call below would set by itself, so finding it again shows the
    // thread's system error was left alone.
    SetLastError(777);
    const sockaddr_in a = V4("127.0.0.1", 514);
    // Failing results are passed on purpose: a failure is when a hook would have reason to read
    // and restore the error. The zero counters below show that it returns before doing so.
    Lib().connect(-1, 5, Sa(&a), sizeof(a));
    Lib().send(-1, 5, "x", 1, 0);
    Lib().socket(INVALID_SOCKET, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(t_fakeGetCalls, 0);
    EXPECT_EQ(t_fakeSetCalls, 0);
    EXPECT_EQ(GetLastError(), 777u);
    EXPECT_EQ(Lib().stop(0), 0);
}

TEST_F(TraceLibrary, StartFailsWhenTheFileCannotBeOpened) {
    const std::string blocker = FreshTempPath("blocker", ".txt");
    HANDLE file = CreateFileA(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // A file cannot be a folder.
    EXPECT_EQ(Lib().start((blocker + "\\trace.log").c_str(), 0), 0);
    // A failed start still opens a level and therefore still needs its stop. Here stop gives 0
    // because no outer level was recording either.
    EXPECT_EQ(Lib().stop(0), 0) << "the level opened, but nothing was recorded";
    DeleteFileA(blocker.c_str());
}

TEST_F(TraceLibrary, LinesCarryLocalTimeProcessAndThread) {
    const std::string path = FreshTempPath("prefix");
    SYSTEMTIME before;
    // The clock is read before start and again after stop, so the time of each line must lie
    // between the two readings, ends included.
    GetLocalTime(&before);
    ASSERT_EQ(Lib().start(path.c_str(), 0), 1);
    Lib().close(0, 42);
    // A second thread gives a second thread id. Joining it before stop makes sure its line is
    // written while recording is on and comes after the first close.
    std::thread other([] { Lib().close(0, 43); });
    other.join();
    EXPECT_EQ(Lib().stop(0), 1);
    SYSTEMTIME after;
    GetLocalTime(&after);

    char lower[32];
    char upper[32];
    // Same layout as group 1 of PrefixPattern: zero-padded, fixed width, largest unit first. That
    // is what allows the times to be compared as plain strings below.
    snprintf(lower, sizeof(lower), "%04u-%02u-%02u %02u:%02u:%02u.%03u", before.wYear, before.wMonth, before.wDay,
             before.wHour, before.wMinute, before.wSecond, before.wMilliseconds);
    snprintf(upper, sizeof(upper), "%04u-%02u-%02u %02u:%02u:%02u.%03u", after.wYear, after.wMonth, after.wDay,
             after.wHour, after.wMinute, after.wSecond, after.wMilliseconds);

    const std::vector<std::string> lines = ReadLines(path);
    // Start, two closes and stop.
    ASSERT_EQ(lines.size(), 4u);
    std::set<std::string> threads;
    for (const std::string& raw : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(raw, m, PrefixPattern())) << raw;
        EXPECT_GE(m[1].str(), std::string(lower));
        EXPECT_LE(m[1].str(), std::string(upper));
        EXPECT_EQ(m[2].str(), std::to_string(GetCurrentProcessId()));
        threads.insert(m[3].str());
    }
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_NE(lines[0].find("TRACE start level=1 flags=0x00000000 (INFO) library=VMTRCV11 11.0.2218 process=\""),
              std::string::npos)
        << lines[0];
    // Just the end of the process path is checked, since the folder depends on where the tests
    // were built.
    EXPECT_NE(lines[0].find("library_tests.exe\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" tid=" + std::to_string(GetCurrentThreadId()) + " INFO  closesocket(s=42) = 0"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("INFO  closesocket(s=43) = 0"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("TRACE stop"), std::string::npos) << lines[3];
}

TEST_F(TraceLibrary, FailedCallShowsItsErrorAndKeepsIt) {
    const std::string path = FreshTempPath("error");
    ASSERT_EQ(Lib().start(path.c_str(), 0), 1);
    const sockaddr_in a = V4("127.0.0.1", 514);

    // In this first round the socket error and the system error are equal, as they would be with
    // the real socket library. The next round makes them differ.
    t_fakeSocketError = 10061;
    t_fakeSetCalls = 0;
    SetLastError(10061);
    Lib().connect(SOCKET_ERROR, 5, Sa(&a), sizeof(a));
    EXPECT_EQ(t_fakeSocketError, 10061);
    EXPECT_GE(t_fakeSetCalls, 1) << "the error is put back through the socket library";
    EXPECT_EQ(GetLastError(), 10061u);

    // The socket library's error is what counts, and both values survive.
    t_fakeSocketError = 10060;
    // With the system error at 0 and the socket error at 10060, the line can say WSAETIMEDOUT only
    // if the hook read the socket library's function. The 0 must also survive, although writing to
    // the file may change the system error in between.
    SetLastError(0);
    Lib().connect(SOCKET_ERROR, 5, Sa(&a), sizeof(a));
    EXPECT_EQ(t_fakeSocketError, 10060);
    EXPECT_EQ(GetLastError(), 0u);

    // A number without a known name is written as the bare number.
    t_fakeSocketError = 12345;
    Lib().send(SOCKET_ERROR, 5, "x", 1, 0);
    EXPECT_EQ(Lib().stop(0), 1);

    const std::vector<std::string> expected = {
        "ERROR connect(s=5, addr=127.0.0.1:514, addrlen=16) = -1, error 10061 WSAECONNREFUSED",
        "ERROR connect(s=5, addr=127.0.0.1:514, addrlen=16) = -1, error 10060 WSAETIMEDOUT",
        "ERROR send(s=5, len=1, flags=0) = -1, error 12345",
    };
    EXPECT_EQ(CallTexts(path), expected);
}

// Makes one call for each line expected at the end, in the same order, so a call added here needs
// its line inserted at the same place. The fake error is set just before a failing call, because
// the hook reads it during that call.
TEST_F(TraceLibrary, EveryCallIsWrittenReadably) {
    const std::string path = FreshTempPath("calls");
    ASSERT_EQ(Lib().start(path.c_str(), 0), 1);
    t_fakeSocketError = 0;

    const sockaddr_in any = V4("0.0.0.0", 1023);
    const sockaddr_in6 loop6 = V6("::1", 514);
    const sockaddr_in6 link = V6("fe80::1", 513, 3);
    // Has two runs of two zero groups. The first is the one shortened, giving 2001:db8::1:0:0:1.
    const sockaddr_in6 doc = V6("2001:db8:0:0:1:0:0:1", 512);
    // An IPv4-mapped address, expected with its last 32 bits in dotted form.
    const sockaddr_in6 mapped = V6("::ffff:192.0.2.1", 80);
    Lib().socket(304, AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    Lib().bind(0, 304, Sa(&any), sizeof(any));
    Lib().connect(0, 304, Sa(&loop6), sizeof(loop6));
    Lib().connect(0, 304, Sa(&link), sizeof(link));
    Lib().connect(0, 304, Sa(&doc), sizeof(doc));
    Lib().connect(0, 304, Sa(&mapped), sizeof(mapped));
    // A null address must be written as null and not be read.
    Lib().connect(0, 304, nullptr, 0);

    sockaddr_in first = V4("127.0.0.1", 0);
    sockaddr_in6 second = V6("::1", 0);
    ADDRINFOA tail{};
    tail.ai_family = AF_INET6;
    tail.ai_addrlen = sizeof(second);
    tail.ai_addr = reinterpret_cast<sockaddr*>(&second);
    ADDRINFOA head{};
    head.ai_family = AF_INET;
    head.ai_addrlen = sizeof(first);
    head.ai_addr = reinterpret_cast<sockaddr*>(&first);
    head.ai_next = &tail;
    ADDRINFOA* list = &head;
    ADDRINFOA hints{};
    hints.ai_family = AF_UNSPEC;
    Lib().resolve(0, "localhost", nullptr, &hints, &list);
    ADDRINFOA* none = nullptr;
    // For a failed lookup the result itself is the error code: the fake socket error is still 0
    // here, yet the line must show 11001 WSAHOST_NOT_FOUND. The list pointer is null and nothing
    // may be listed.
    hints.ai_family = AF_INET6;
    Lib().resolve(11001, "nowhere.invalid", nullptr, &hints, &none);
    Lib().resolve(0, "plain", nullptr, nullptr, &list);

    // The query itself succeeds, but the option's value is a pending connect error, so the line is
    // raised to WARN and the value gets its name. The second query, with value 0, stays at INFO.
    int pending = 10061;
    int length = sizeof(pending);
    Lib().getsockopt(0, 304, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length);
    int clear = 0;
    Lib().getsockopt(0, 304, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&clear), &length);
    const int one = 1;
    Lib().setsockopt(0, 304, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof(one));
    u_long on = 1;
    Lib().ioctl(0, 304, FIONBIO, &on);
    u_long available = 17;
    Lib().ioctl(0, 304, FIONREAD, &available);

    fd_set read{};
    // The set is filled by hand; fd_count says how many entries of fd_array are valid, so the log
    // must stop after 304 and 308.
    read.fd_count = 2;
    read.fd_array[0] = 304;
    read.fd_array[1] = 308;
    fd_set except{};
    except.fd_count = 1;
    except.fd_array[0] = 304;
    // Seconds and microseconds: 2 and 500000 are written as 2.500000s.
    const timeval wait{2, 500000};
    t_fakeSocketError = WSAENOTSOCK;
    Lib().select(SOCKET_ERROR, 64, &read, nullptr, &except, &wait);
    t_fakeSocketError = WSAEINVAL;
    Lib().select(SOCKET_ERROR, 64, nullptr, nullptr, nullptr, nullptr);
    t_fakeSocketError = 0;
    // The message and window are written in hexadecimal, the window with 16 digits, which is the
    // pointer width of a 64-bit build. The event mask is split into its names, and the mask of 0
    // in the next call is written as 0.
    Lib().asyncSelect(0, 304, reinterpret_cast<HWND>(0x1234), 0x401, FD_READ | FD_WRITE | FD_CLOSE);
    Lib().asyncSelect(0, 304, nullptr, 0x401, 0);
    // Family 99 has no name and appears as a number. A failed socket call is written as
    // INVALID_SOCKET, where the calls that return an int show -1.
    t_fakeSocketError = WSAEAFNOSUPPORT;
    Lib().socket(INVALID_SOCKET, 99, SOCK_STREAM, IPPROTO_TCP);
    // On a non-blocking socket this error means the connect is under way, so it is a WARN line and
    // not an ERROR. The same holds for the accept further down.
    t_fakeSocketError = WSAEWOULDBLOCK;
    Lib().connect(SOCKET_ERROR, 304, Sa(&any), sizeof(any));
    t_fakeSocketError = 0;
    Lib().shutdown(0, 304, SD_SEND);
    t_fakeSocketError = WSAENOTCONN;
    Lib().shutdown(SOCKET_ERROR, 304, 7);
    t_fakeSocketError = 0;
    // The second channel's listener.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(1021);
    server.sin_addr.s_addr = htonl(0x7F000005);
    int serverLength = sizeof(server);
    Lib().getsockname(0, 304, reinterpret_cast<sockaddr*>(&server), &serverLength);
    Lib().listen(0, 308, 1);
    // The result is the new socket, 312, while the line's s is the listening socket, 308.
    Lib().accept(312, 308, reinterpret_cast<sockaddr*>(&server), &serverLength);
    t_fakeSocketError = WSAEWOULDBLOCK;
    // The same filled buffer is passed, but a failed accept supplies no peer address, so the line
    // must say addr=null and not repeat the old contents.
    Lib().accept(INVALID_SOCKET, 308, reinterpret_cast<sockaddr*>(&server), &serverLength);
    t_fakeSocketError = WSAEINVAL;
    Lib().listen(SOCKET_ERROR, 308, 1);
    t_fakeSocketError = 0;
    Lib().close(0, 304);
    EXPECT_EQ(Lib().stop(0), 1);

    const std::vector<std::string> expected = {
        "INFO  socket(family=AF_INET6, type=SOCK_STREAM, protocol=IPPROTO_TCP) = 304",
        "INFO  bind(s=304, addr=0.0.0.0:1023, addrlen=16) = 0",
        "INFO  connect(s=304, addr=[::1]:514, addrlen=28) = 0",
        "INFO  connect(s=304, addr=[fe80::1%3]:513, addrlen=28) = 0",
        "INFO  connect(s=304, addr=[2001:db8::1:0:0:1]:512, addrlen=28) = 0",
        "INFO  connect(s=304, addr=[::ffff:192.0.2.1]:80, addrlen=28) = 0",
        "INFO  connect(s=304, addr=null, addrlen=0) = 0",
        "INFO  resolve(host=\"localhost\", service=null, hints={family=AF_UNSPEC}) = 0 -> 127.0.0.1, ::1",
        "ERROR resolve(host=\"nowhere.invalid\", service=null, hints={family=AF_INET6}) = 11001, error 11001 "
        "WSAHOST_NOT_FOUND",
        "INFO  resolve(host=\"plain\", service=null, hints=null) = 0 -> 127.0.0.1, ::1",
        "WARN  getsockopt(s=304, level=SOL_SOCKET, opt=SO_ERROR, value=10061 WSAECONNREFUSED, len=4) = 0",
        "INFO  getsockopt(s=304, level=SOL_SOCKET, opt=SO_ERROR, value=0, len=4) = 0",
        "INFO  setsockopt(s=304, level=SOL_SOCKET, opt=SO_REUSEADDR, value=1, len=4) = 0",
        "INFO  ioctlsocket(s=304, cmd=FIONBIO, arg=1) = 0",
        "INFO  ioctlsocket(s=304, cmd=FIONREAD, arg=17) = 0",
        "ERROR select(nfds=64, read={304, 308}, write=null, except={304}, timeout=2.500000s) = -1, error 10038 "
        "WSAENOTSOCK",
        "ERROR select(nfds=64, read=null, write=null, except=null, timeout=null) = -1, error 10022 WSAEINVAL",
        "INFO  WSAAsyncSelect(s=304, hwnd=0x0000000000001234, msg=0x0401, events=FD_READ|FD_WRITE|FD_CLOSE) = 0",
        "INFO  WSAAsyncSelect(s=304, hwnd=0x0000000000000000, msg=0x0401, events=0) = 0",
        "ERROR socket(family=99, type=SOCK_STREAM, protocol=IPPROTO_TCP) = INVALID_SOCKET, error 10047 "
        "WSAEAFNOSUPPORT",
        "WARN  connect(s=304, addr=0.0.0.0:1023, addrlen=16) = -1, error 10035 WSAEWOULDBLOCK",
        "INFO  shutdown(s=304, how=SD_SEND) = 0",
        "ERROR shutdown(s=304, how=7) = -1, error 10057 WSAENOTCONN",
        "INFO  getsockname(s=304, addr=127.0.0.5:1021, addrlen=16) = 0",
        "INFO  listen(s=308, backlog=1) = 0",
        "INFO  accept(s=308, addr=127.0.0.5:1021) = 312",
        "WARN  accept(s=308, addr=null) = INVALID_SOCKET, error 10035 WSAEWOULDBLOCK",
        "ERROR listen(s=308, backlog=1) = -1, error 10022 WSAEINVAL",
        "INFO  closesocket(s=304) = 0",
    };
    EXPECT_EQ(CallTexts(path), expected);
}

TEST_F(TraceLibrary, FlagsChooseWhichCallsAreWritten) {
    // Makes one call of each severity. The null buffers are allowed because neither receive
    // reports any bytes, so there is nothing to read from them. The fake error is reset at both
    // ends so that the three rounds are alike.
    const auto writeThree = [] {
        t_fakeSocketError = 0;
        Lib().close(0, 1);                    // info
        Lib().recv(0, 1, nullptr, 16, 0);     // warning: nothing received
        t_fakeSocketError = WSAECONNRESET;
        Lib().recv(SOCKET_ERROR, 1, nullptr, 16, 0);  // error
        t_fakeSocketError = 0;
    };
    const std::string all = FreshTempPath("level-all");
    const std::string warnings = FreshTempPath("level-warning");
    const std::string errors = FreshTempPath("level-error");
    ASSERT_EQ(Lib().start(all.c_str(), TRACE_INFO), 1);
    writeThree();
    // Stopping between rounds keeps the recordings separate; otherwise the next start would nest
    // inside this one.
    ASSERT_EQ(Lib().stop(0), 1);
    ASSERT_EQ(Lib().start(warnings.c_str(), TRACE_WARNING), 1);
    writeThree();
    ASSERT_EQ(Lib().stop(0), 1);
    ASSERT_EQ(Lib().start(errors.c_str(), TRACE_ERROR), 1);
    writeThree();
    ASSERT_EQ(Lib().stop(0), 1);

    const std::string info = "INFO  closesocket(s=1) = 0";
    const std::string warning = "WARN  recv(s=1, len=16, flags=0) = 0 (no data: connection closed by the peer)";
    const std::string error = "ERROR recv(s=1, len=16, flags=0) = -1, error 10054 WSAECONNRESET";
    EXPECT_EQ(CallTexts(all), (std::vector<std::string>{info, warning, error}));
    EXPECT_EQ(CallTexts(warnings), (std::vector<std::string>{warning, error}));
    EXPECT_EQ(CallTexts(errors), (std::vector<std::string>{error}));
    // TRACE_ERROR has the flag value 1, while INFO is written for flags of 0, as other tests here
    // check.
    EXPECT_NE(ReadWholeFile(errors).find("flags=0x00000001 (ERROR)"), std::string::npos);
}

// The rlogin control channel is named: the urgent byte a receive with
// MSG_OOB took, and the 12-byte window-size message.
TEST_F(TraceLibrary, RloginControlIsNamed) {
    const std::string path = FreshTempPath("rlogin-control");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_INFO), 1);
    Lib().socket(7, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    char urgent[1] = {'\x80'};
    Lib().recv(1, 7, urgent, 1, MSG_OOB);
    Receive(7, "$ ");
    // The length is given because the string holds zero bytes. After FF FF and "ss" come four
    // 16-bit numbers, high byte first: 0x0028 is 40 rows, 0x0064 is 100 columns, 0x0280 is 640 and
    // 0x01E0 is 480 pixels. With the last byte missing, the next send must get no such note.
    Send(7, std::string("\xFF\xFFss\x00\x28\x00\x64\x02\x80\x01\xE0", 12));
    Send(7, std::string("\xFF\xFFss\x00\x28\x00\x64\x02\x80\x01", 11));  // not the message
    EXPECT_EQ(Lib().stop(0), 1);
    const std::vector<std::string> calls = CallTexts(path);
    // The socket call is entry 0, so the checks begin at 1.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1], "INFO  recv(s=7, len=1, flags=1) = 1 (urgent byte 0x80)");
    EXPECT_EQ(calls[2], "INFO  recv(s=7, len=2, flags=0) = 2");
    EXPECT_EQ(calls[3], "INFO  send(s=7, len=12, flags=0) = 12 (window size: 40 rows, 100 columns, 640x480 pixels)");
    EXPECT_EQ(calls[4], "INFO  send(s=7, len=11, flags=0) = 11");
}

TEST_F(TraceLibrary, HexDumpShowsTheBytesMoved) {
    const std::string path = FreshTempPath("hexdump");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_HEXDUMP), 1);
    Lib().socket(7, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Receiving first ends the request phase for this socket, so the sends below are dumped in
    // full and not searched for a second name.
    Receive(7, "hello\r\n");
    // 28 bytes fill one row of 16 and a second of 12, whose offset is 0010 in hexadecimal. Bytes
    // that cannot be printed, here 01 and ff, become dots in the text column.
    Send(7, "ABCDEFGHIJKLMNOPQRSTUVWXYZ\x01\xff");
    Lib().send(4, 7, "wxyz..", 6, 0);  // partial: only what was sent is dumped
    EXPECT_EQ(Lib().stop(0), 1);

    const std::vector<std::string> expected = {
        "    0000  68 65 6c 6c 6f 0d 0a                              hello..",
        "    0000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP",
        "    0010  51 52 53 54 55 56 57 58  59 5a 01 ff              QRSTUVWXYZ..",
        "    0000  77 78 79 7a                                       wxyz",
    };
    EXPECT_EQ(DumpLines(path), expected);
    const std::vector<std::string> calls = CallTexts(path);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3], "WARN  send(s=7, len=6, flags=0) = 4 (partial: 4 of 6 bytes)");
}

TEST_F(TraceLibrary, SecondNameIsWithheldHoweverTheRequestIsSplit) {
    const std::string path = FreshTempPath("secret-bytes");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_HEXDUMP), 1);
    Lib().socket(9, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The request is four zero-terminated fields: an empty port, the first name, the second name
    // and the command. The length is passed because the zeros would otherwise end the string: 1 +
    // 5 + 7 + 3 = 16.
    const std::string request("\0user\0s3cret\0ls\0", 16);
    // One call per byte, so the library has to remember for each socket which field it is in. The
    // six bytes of the name give six notes, while the total is written once.
    for (char c : request) {
        Send(9, std::string(1, c));
    }
    Receive(9, std::string("\0", 1));
    Send(9, "after");
    EXPECT_EQ(Lib().stop(0), 1);

    const std::string text = ReadWholeFile(path);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(CountOf(text, "[1 byte of the second name not recorded]"), 6u);
    EXPECT_EQ(CountOf(text, "(second name: 6 bytes, not recorded)"), 1u);
    for (const std::string& dump : DumpLines(path)) {
        // The codes of 3, c and t, which occur in the second name but in neither the user name nor
        // the command. The other letters, s, e and r, are also in "user" and would be found
        // legitimately. Each request byte is its own dump, so it stands right after offset 0000.
        for (const char* hidden : {"0000  33 ", "0000  63 ", "0000  74 "}) {
            EXPECT_EQ(dump.find(hidden), std::string::npos) << dump;
        }
    }
    // The user name, the command and what follows the first answer are shown.
    EXPECT_EQ(CountOf(text, "    0000  75 "), 1u);  // u
    EXPECT_EQ(CountOf(text, "    0000  6c "), 1u);  // l
    EXPECT_NE(text.find("61 66 74 65 72"), std::string::npos);
}

// rsh and trusted rlogin connect from a reserved port to 514 or 513 and send
// the remote account as the second name: shown, since one needs it to debug
// a .rhosts check. Any other request (rexec, on any port) withholds it.
TEST_F(TraceLibrary, RemoteAccountOfRshAndRloginIsShownPasswordsAreNot) {
    // The name is shown when two conditions hold together: the socket was bound to a reserved port
    // and the remote port is 513 or 514. The last four rows break one or both of them.
    struct Case {
        const char* name;
        int localPort;  // 0: not bound
        int remotePort;
        bool shown;
    } cases[] = {
        {"rsh", 1021, 514, true},
        {"trusted rlogin", 1022, 513, true},
        {"rexec", 0, 512, false},
        {"rexec on rsh's port", 0, 514, false},
        {"rexec from a reserved port", 1020, 512, false},
        {"from an ordinary port to 514", 50000, 514, false},
    };
    // Each case gets a new socket number, so nothing remembered about the previous one can decide
    // the outcome.
    SOCKET s = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FreshTempPath("account-name");
        ASSERT_EQ(Lib().start(path.c_str(), TRACE_HEXDUMP), 1);
        Lib().socket(s, AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<u_short>(c.localPort));
        // Without this call the library has seen no local port, and the name must then be withheld
        // even when the remote port is 514.
        if (c.localPort != 0) {
            Lib().bind(0, s, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
        // Copied from the local address, so both addresses are zero and the cases differ in their
        // ports alone.
        sockaddr_in remote = local;
        remote.sin_port = htons(static_cast<u_short>(c.remotePort));
        Lib().connect(0, s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
        // The fields are the port "0", the first name jdoe, the second name alice and the command.
        // When withheld, alice accounts for the 5 bytes in the note.
        Send(s, std::string("0\0jdoe\0alice\0ls\0", 17));
        EXPECT_EQ(Lib().stop(0), 1);
        const std::string text = ReadWholeFile(path);
        EXPECT_EQ(text.find("alice") != std::string::npos, c.shown) << text;
        EXPECT_EQ(text.find("[5 bytes of the second name not recorded]") != std::string::npos, !c.shown) << text;
        ++s;
    }
}

TEST_F(TraceLibrary, SecondNameIsWithheldInLargerPieces) {
    const std::string path = FreshTempPath("secret-pieces");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_HEXDUMP), 1);
    Lib().socket(10, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The second name is spread over three sends as s3, cr and et, the first and last of which
    // also carry bytes that may be shown. An offset counts within its own send: in the next one,
    // three bytes are shown and the note stands at 0003.
    Send(10, std::string("512\0us", 6));
    Send(10, std::string("er\0s3", 5));
    Send(10, std::string("cr", 2));
    Send(10, std::string("et\0cmd\0", 7));
    EXPECT_EQ(Lib().stop(0), 1);

    const std::vector<std::string> expected = {
        "    0000  35 31 32 00 75 73                                 512.us",
        "    0000  65 72 00                                          er.",
        "    0003  [2 bytes of the second name not recorded]",
        "    0000  [2 bytes of the second name not recorded]",
        "    0000  [2 bytes of the second name not recorded]",
        "    0002  00 63 6d 64 00                                    .cmd.",
    };
    EXPECT_EQ(DumpLines(path), expected);
    const std::vector<std::string> calls = CallTexts(path);
    ASSERT_EQ(calls.size(), 5u);
    // The total, 2 + 2 + 2 bytes, is written with the send that carries the zero ending the name.
    // That zero itself is shown in the dump, at offset 0002.
    EXPECT_EQ(calls[4], "INFO  send(s=10, len=7, flags=0) = 7 (second name: 6 bytes, not recorded)");
}

TEST_F(TraceLibrary, SecondNameIsFollowedWhileCallsAreFilteredOut) {
    const std::string path = FreshTempPath("secret-filtered");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_ERROR), 1);
    Lib().socket(11, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    Send(11, std::string("\0user\0s3", 8));
    // A nested start on the same path, which raises the detail in the middle of the name. It opens
    // a second level, hence the two stops.
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_HEXDUMP), 1);
    Send(11, std::string("cret\0ls\0", 8));
    EXPECT_EQ(Lib().stop(0), 1);
    EXPECT_EQ(Lib().stop(0), 1);

    const std::vector<std::string> expected = {
        "    0000  [4 bytes of the second name not recorded]",
        "    0004  00 6c 73 00                                       .ls.",
    };
    EXPECT_EQ(DumpLines(path), expected);
    EXPECT_EQ(ReadWholeFile(path).find("s3"), std::string::npos);
}

TEST_F(TraceLibrary, SocketSeenOnlyMidwayIsWithheldUntilItReceives) {
    const std::string path = FreshTempPath("secret-unknown");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_HEXDUMP), 1);
    // No socket or connect call was seen for 99, so the library cannot know which field these
    // bytes belong to and withholds the whole send.
    Send(99, std::string("\0bob\0pw\0cmd\0", 12));
    Receive(99, "ok");
    Send(99, "more");
    // Closing forgets the socket. The same number used again counts as unknown, so the next send
    // is withheld although a receive was seen earlier.
    Lib().close(0, 99);
    Send(99, "again");
    EXPECT_EQ(Lib().stop(0), 1);

    const std::string note = "not recorded: sent before the first receive on a socket opened before tracing started]";
    const std::vector<std::string> expected = {
        "    0000  [12 bytes " + note,
        "    0000  6f 6b                                             ok",
        "    0000  6d 6f 72 65                                       more",
        "    0000  [5 bytes " + note,
    };
    EXPECT_EQ(DumpLines(path), expected);
}

TEST_F(TraceLibrary, ConnectStartsANewRequest) {
    const std::string path = FreshTempPath("secret-reconnect");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_HEXDUMP), 1);
    const sockaddr_in a = V4("127.0.0.1", 512);
    // There is no socket call before this; the connect alone makes the request's start known. The
    // dump is therefore split by field, with the name at offset 3, and not withheld as a whole.
    // Nothing was bound, so the name stays hidden.
    Lib().connect(0, 12, Sa(&a), sizeof(a));
    Send(12, std::string("\0u\0pw\0c\0", 8));
    EXPECT_EQ(Lib().stop(0), 1);
    const std::vector<std::string> expected = {
        "    0000  00 75 00                                          .u.",
        "    0003  [2 bytes of the second name not recorded]",
        "    0005  00 63 00                                          .c.",
    };
    EXPECT_EQ(DumpLines(path), expected);
}

TEST_F(TraceLibrary, WithoutHexDumpNoBytesAreWritten) {
    const std::string path = FreshTempPath("secret-nodump");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_INFO), 1);
    Lib().socket(13, AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The name is followed even without a dump, so the line can give its length while none of its
    // bytes are written.
    Send(13, std::string("\0user\0s3cret\0ls\0", 16));
    Receive(13, "secret reply");
    EXPECT_EQ(Lib().stop(0), 1);
    const std::string text = ReadWholeFile(path);
    EXPECT_TRUE(DumpLines(path).empty());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("reply"), std::string::npos);
    EXPECT_NE(text.find("send(s=13, len=16, flags=0) = 16 (second name: 6 bytes, not recorded)"), std::string::npos);
}

TEST_F(TraceLibrary, NestedStartsReturnToTheOuterFileAndFlags) {
    const std::string outer = FreshTempPath("nest-outer");
    const std::string inner = FreshTempPath("nest-inner");
    ASSERT_EQ(Lib().start(outer.c_str(), TRACE_INFO), 1);
    Lib().close(0, 1);
    ASSERT_EQ(Lib().start(inner.c_str(), TRACE_ERROR), 1);
    // Succeeds, so the inner level's ERROR filter drops it. It must not turn up in the outer file
    // either.
    Lib().close(0, 2);
    t_fakeSocketError = WSAENOTSOCK;
    Lib().close(SOCKET_ERROR, 3);
    t_fakeSocketError = 0;
    EXPECT_EQ(Lib().stop(0), 1);
    // After the inner stop the outer file and its INFO filter are back in force, so this
    // successful call is written there. Number 5, made after the last stop, goes nowhere.
    Lib().close(0, 4);
    EXPECT_EQ(Lib().stop(0), 1);
    Lib().close(0, 5);
    EXPECT_EQ(Lib().stop(0), 0);

    EXPECT_EQ(CallTexts(outer),
              (std::vector<std::string>{"INFO  closesocket(s=1) = 0", "INFO  closesocket(s=4) = 0"}));
    EXPECT_EQ(CallTexts(inner),
              (std::vector<std::string>{"ERROR closesocket(s=3) = -1, error 10038 WSAENOTSOCK"}));
    const std::string outerText = ReadWholeFile(outer);
    // Each file notes where recording went: the outer one names the inner file and later has a
    // resume line, and the inner one names the file it returns to. The level in these lines is the
    // nesting depth, 1 outside and 2 inside.
    EXPECT_NE(outerText.find("TRACE stop (switching to \"" + inner + "\")"), std::string::npos) << outerText;
    EXPECT_NE(outerText.find("TRACE resume level=1 flags=0x00000000 (INFO)"), std::string::npos) << outerText;
    const std::string innerText = ReadWholeFile(inner);
    EXPECT_NE(innerText.find("TRACE start level=2 flags=0x00000001 (ERROR)"), std::string::npos) << innerText;
    EXPECT_NE(innerText.find("TRACE stop (returning to \"" + outer + "\")"), std::string::npos) << innerText;
}

TEST_F(TraceLibrary, StartInTheSameFileChangesOnlyTheFlags) {
    const std::string path = FreshTempPath("nest-same");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_ERROR), 1);
    // Filtered out by TRACE_ERROR. The second start lets number 2 through, and its stop brings the
    // stricter filter back, so number 3 is dropped again.
    Lib().close(0, 1);
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_INFO), 1);
    Lib().close(0, 2);
    EXPECT_EQ(Lib().stop(0), 1);
    Lib().close(0, 3);
    EXPECT_EQ(Lib().stop(0), 1);
    EXPECT_EQ(CallTexts(path), std::vector<std::string>{"INFO  closesocket(s=2) = 0"});
}

TEST_F(TraceLibrary, FailedInnerStartKeepsRecording) {
    const std::string path = FreshTempPath("nest-failed");
    const std::string blocker = FreshTempPath("nest-blocker", ".txt");
    HANDLE file = CreateFileA(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_INFO), 1);
    // Returns 0, but the outer file keeps recording under its own flags, and a level has been
    // opened that must be stopped.
    EXPECT_EQ(Lib().start((blocker + "\\x.log").c_str(), TRACE_INFO), 0);
    Lib().close(0, 1);
    // Ends the failed level and still returns 1, because the outer level was recording. The next
    // stop ends the outer level itself, which is why number 2 is written and number 3 is not.
    EXPECT_EQ(Lib().stop(0), 1);
    Lib().close(0, 2);
    EXPECT_EQ(Lib().stop(0), 1);
    Lib().close(0, 3);
    EXPECT_EQ(Lib().stop(0), 0);
    EXPECT_EQ(CallTexts(path),
              (std::vector<std::string>{"INFO  closesocket(s=1) = 0", "INFO  closesocket(s=2) = 0"}));
    DeleteFileA(blocker.c_str());
}

TEST_F(TraceLibrary, NoNameMeansTheDefaultFileInTheTempFolder) {
    const std::string path = TempFolder() + "\\VMTRCV11.log";
    // The spaces on both sides keep process 12 from matching 123.
    const std::string marker = " pid=" + std::to_string(GetCurrentProcessId()) + " ";
    // The default file is appended to and can hold lines from earlier runs or other processes, so
    // the test counts this process's lines before and compares the growth.
    const size_t before = CountOf(ReadWholeFile(path), marker);
    ASSERT_EQ(Lib().start(nullptr, 0), 1);
    Lib().close(0, 77);
    EXPECT_EQ(Lib().stop(0), 1);
    ASSERT_EQ(Lib().start("", 0), 1);
    EXPECT_EQ(Lib().stop(0), 1);
    const std::string text = ReadWholeFile(path);
    // The first recording adds three lines, start, close and stop; the second adds start and stop.
    EXPECT_EQ(CountOf(text, marker), before + 5);
    EXPECT_NE(text.find(marker + "tid=" + std::to_string(GetCurrentThreadId()) + " INFO  closesocket(s=77) = 0"),
              std::string::npos);
}

TEST_F(TraceLibrary, ProcessFlagPutsTheProcessIdIntoTheName) {
    const std::string pid = std::to_string(GetCurrentProcessId());
    // The folder's own name contains a dot. For "plain", a search for the last dot in the whole
    // path would find that one and put the id into the folder name.
    const std::string folder = TempFolder() + "\\vmtrc-test-process.d-" + pid;
    CreateDirectoryA(folder.c_str(), nullptr);
    // The id goes in front of the extension, or at the end when there is none: with process 1234,
    // p.log becomes p.1234.log and plain becomes plain.1234.
    const std::vector<std::pair<std::string, std::string>> names = {
        {folder + "\\p.log", folder + "\\p." + pid + ".log"},
        {folder + "\\plain", folder + "\\plain." + pid},
    };
    for (const auto& [given, made] : names) {
        // Removes a file left by an earlier process with the same id, so that finding one
        // afterwards proves this start made it.
        DeleteFileA(made.c_str());
        ASSERT_EQ(Lib().start(given.c_str(), TRACE_PROCESS), 1);
        EXPECT_EQ(Lib().stop(0), 1);
        EXPECT_TRUE(FileExists(made)) << made;
        EXPECT_FALSE(FileExists(given)) << given;
        EXPECT_NE(ReadWholeFile(made).find("(INFO|PROCESS)"), std::string::npos);
        DeleteFileA(made.c_str());
    }
    // Works on an empty folder only, which is why the loop deletes its files first.
    RemoveDirectoryA(folder.c_str());
}

TEST_F(TraceLibrary, Utf8NamesAreHonoured) {
    const std::wstring folder = [] {
        wchar_t buffer[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
        return std::wstring(buffer, length);
    }();
    const std::wstring wide = folder + L"vmtrc-test-tr\u00e4ce-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(wide.c_str());
    // The same name as the wide one, with the letter as its two UTF-8 bytes C3 A4. The literal is
    // split after \xA4 because the c and e that follow are hexadecimal digits and would be read as
    // part of the escape.
    const std::string utf8 = TempFolder() + "\\vmtrc-test-tr\xC3\xA4" "ce-" + std::to_string(GetCurrentProcessId()) +
                             ".log";
    ASSERT_EQ(Lib().start(utf8.c_str(), 0), 1);
    EXPECT_EQ(Lib().stop(0), 1);
    // Checked through the wide function: had the library read the bytes in a code page other than
    // UTF-8, the file would exist under a different name.
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(wide.c_str());
}

TEST_F(TraceLibrary, ConcurrentCallsWriteWholeLines) {
    const std::string path = FreshTempPath("threads");
    ASSERT_EQ(Lib().start(path.c_str(), TRACE_HEXDUMP), 1);
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t] {
            const SOCKET s = static_cast<SOCKET>(1000 + t);
            // These sockets were not seen being opened, so without a receive first the sends would
            // be replaced by a note and the expected rows would be missing.
            Receive(s, "x");
            for (int i = 0; i < kCalls; ++i) {
                // 19 bytes make two dump rows, 16 and 3, so each call writes three lines that
                // another thread could split.
                Send(s, "0123456789abcdefXYZ");
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads must finish before stop, or calls made after it would be missing from the
        // count.
        thread.join();
    }
    EXPECT_EQ(Lib().stop(0), 1);

    const std::vector<std::string> lines = ReadLines(path);
    size_t sends = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("send(") == std::string::npos) {
            continue;
        }
        ++sends;
        ASSERT_TRUE(std::regex_match(lines[i], PrefixPattern())) << lines[i];
        // Fatal, since the next two checks index that far ahead.
        ASSERT_LT(i + 2, lines.size());
        // The rows must follow their send line directly. A line from another thread in between
        // would show that a call and its dump are not written as one unit.
        EXPECT_EQ(lines[i + 1], "    0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  0123456789abcdef");
        EXPECT_EQ(lines[i + 2], "    0010  58 59 5a                                          XYZ");
    }
    // 8 threads times 200 calls: 1600 sends, so lost lines are noticed as well as mixed ones.
    EXPECT_EQ(sends, static_cast<size_t>(kThreads * kCalls));
}

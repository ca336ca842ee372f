// The trace bridge against test doubles of the trace library: what it loads,
// which versions it accepts, and exactly what it passes. One suite per
// double; CMake runs each in its own process, pointed at that double.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/library_state.h"
#include "loopback_peer.h"
#include "net/socket_api.h"
#include "net/socket_ops.h"
#include "net/socket_startup.h"
#include "recording_client.h"
#include "trace/trace_api.h"
#include "trace/trace_bridge.h"
#include "trace_test_paths.h"
#include "variant.h"
#include "vmrshv11.h"

using namespace tracetest;

namespace {

LONG TraceCount() { return rsh::g_traceBridge.traceCount.load(); }

// The bound entry points as plain pointers, so that tests can loop over them. Position matters:
// index 11 is send here and 26 in kEntryOrdinals, so an entry added to one list must be added at
// the same place in the other.
std::vector<void*> TraceEntries() {
    const rsh::TraceApi& api = rsh::g_traceApi;
    return {reinterpret_cast<void*>(api.TraceStop),   reinterpret_cast<void*>(api.TraceStart),
            reinterpret_cast<void*>(api.TraceInit),   reinterpret_cast<void*>(api.bind),
            reinterpret_cast<void*>(api.closesocket), reinterpret_cast<void*>(api.connect),
            reinterpret_cast<void*>(api.resolve),     reinterpret_cast<void*>(api.getsockopt),
            reinterpret_cast<void*>(api.ioctlsocket), reinterpret_cast<void*>(api.recv),
            reinterpret_cast<void*>(api.select),      reinterpret_cast<void*>(api.send),
            reinterpret_cast<void*>(api.setsockopt),  reinterpret_cast<void*>(api.shutdown),
            reinterpret_cast<void*>(api.socket),
            reinterpret_cast<void*>(api.WSAAsyncSelect), reinterpret_cast<void*>(api.accept),
            reinterpret_cast<void*>(api.getsockname), reinterpret_cast<void*>(api.listen)};
}

// In the order of TraceEntries.
constexpr WORD kEntryOrdinals[] = {2, 3, 7, 12, 13, 14, 15, 20, 21, 23, 25, 26, 28, 29, 30, 32, 11, 19, 22};

// The pointers are read from g_socketApi at the time of the call, so tests build this line after
// the enable whose TraceInit it describes.
std::string TraceInitLine() {
    return "TraceInit WSAGetLastError=" + PointerText(reinterpret_cast<void*>(rsh::g_socketApi.WSAGetLastError)) +
           " WSASetLastError=" + PointerText(reinterpret_cast<void*>(rsh::g_socketApi.WSASetLastError));
}

// SOCKET is as wide as a pointer; the cast keeps the full value on 64-bit builds, printed in
// decimal as in the recorded lines.
std::string Sock(SOCKET s) { return std::to_string(static_cast<unsigned long long>(s)); }

size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : lines) {
        // rfind with position 0 can match at the start of the line alone, so "TraceStop" counts
        // "TraceStop reserved=0" but not a line that has the word further in.
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// Compares whole lines and ignores the rest, for tests where the order and the other calls do not
// matter.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& candidate : lines) {
        if (candidate == line) {
            return true;
        }
    }
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Brings the nesting count back to 0 after a failed expectation, so the next
// test starts clean.
void DrainTraceCount() {
    // Relies on each disable lowering the count by one. Levels undone here also reach the double's
    // TraceStop, which is one reason why later tests clear the recording before they compare it.
    while (TraceCount() > 0) {
        RshDisableTrace();
    }
}

// Pairs one successful RshInitializeA with one RshUninitialize, also when an ASSERT leaves the
// test early. The last uninitialize undoes a trace level by itself, so a test that wants to see
// its own TraceStop has to disable before this object goes out of scope.
class Initialized {
public:
    Initialized() { ok_ = RshInitializeA(nullptr, 0) != FALSE; }
    ~Initialized() {
        if (ok_) {
            RshUninitialize();
        }
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// The recording double, version 11.0.2218. The tests run in this order in one
// process: the library is loaded by the first successful enable and stays.

TEST(RecordingBridge, EnableBeforeAnyInitializeReturnsZeroAndLoadsNothing) {
    // A null socket module shows that no initialize has run in this process yet. After any other
    // test the enable below would have what it needs, and the zero result would no longer be
    // tested.
    ASSERT_EQ(rsh::g_socketLibrary.socketModule, nullptr) << "this test must run first in its process";
    EXPECT_EQ(RshEnableTraceA("C:\\traces\\early.log", TRACE_INFO), 0);
    EXPECT_EQ(TraceModule(), nullptr);
    EXPECT_EQ(LoadCount(), 0);
    EXPECT_EQ(TraceCount(), 0);
    EXPECT_EQ(RshDisableTrace(), 0);
    EXPECT_EQ(TraceCount(), 0);
}

// Also shows that initializing alone does not load the trace library: the module is still null and
// the load count still 0 after a successful RshInitializeA.
TEST(RecordingBridge, DisableWithoutEnableReturnsZeroAndCallsNothing) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    EXPECT_EQ(RshDisableTrace(), 0);
    EXPECT_EQ(TraceModule(), nullptr);
    EXPECT_EQ(LoadCount(), 0);
    EXPECT_EQ(TraceCount(), 0);
}

TEST(RecordingBridge, FirstEnableChecksVersionBindsInitializesAndStarts) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    RshSetLastError(4321);
    // Read back rather than assumed to be 4321, so the check further down compares what the
    // library reports before and after the enable. A successful enable must leave it unchanged.
    const DWORD lastError = RshGetLastError();

    EXPECT_EQ(RshEnableTraceA("C:\\traces\\first.log", TRACE_HEXDUMP), 1);
    HMODULE module = TraceModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(rsh::g_traceBridge.traceModule.load(), module);
    EXPECT_EQ(LoadCount(), 1);
    EXPECT_EQ(VersionQueryCount(), 1);
    EXPECT_EQ(TraceCount(), 1);
    EXPECT_EQ(RshGetLastError(), lastError);

    // The order is part of the check: the version is queried before TraceInit, and TraceInit comes
    // before TraceStart. The size 20 is that of DLLVERSIONINFO, five DWORDs of 4 bytes.
    const std::vector<std::string> expected = {
        "DllGetVersion cbSize=20",
        TraceInitLine(),
        "TraceStart file=\"C:\\traces\\first.log\" flags=0x00000004",
    };
    EXPECT_EQ(RecordedLines(), expected);

    const std::vector<void*> entries = TraceEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
        // Looks each export up again by ordinal, independently of the bridge. MAKEINTRESOURCEA
        // puts the ordinal where a name pointer would go. The null check below is needed too,
        // because two failed lookups would compare equal.
        void* exported = reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(kEntryOrdinals[i])));
        EXPECT_NE(entries[i], nullptr) << "ordinal " << kEntryOrdinals[i];
        EXPECT_EQ(entries[i], exported) << "ordinal " << kEntryOrdinals[i];
    }
    EXPECT_NE(rsh::g_socketApi.WSAGetLastError, nullptr);
    EXPECT_NE(rsh::g_socketApi.WSASetLastError, nullptr);

    ClearRecording();
    EXPECT_EQ(RshDisableTrace(), 1);
    EXPECT_EQ(RecordedLines(), std::vector<std::string>{"TraceStop reserved=0"});
    EXPECT_EQ(TraceCount(), 0);
    DrainTraceCount();
}

// Builds on the test before it: the library is already loaded, so neither DllGetVersion nor
// TraceInit shows up again. The load and query counts run for the whole process, which is why they
// still read 1 here.
TEST(RecordingBridge, LaterEnablesPassNameAndFlagsWithoutNewVersionCheckOrInit) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    ClearRecording();
    // A null name and a flag value with the top bit set must both arrive unchanged; the bridge
    // neither replaces the name nor masks the flags.
    EXPECT_EQ(RshEnableTraceA(nullptr, 0x80001007), 1);
    EXPECT_EQ(RshEnableTraceA("rel\\x y.log", TRACE_PROCESS), 1);
    const std::vector<std::string> expected = {
        "TraceStart file=null flags=0x80001007",
        "TraceStart file=\"rel\\x y.log\" flags=0x00001000",
    };
    EXPECT_EQ(RecordedLines(), expected);
    EXPECT_EQ(LoadCount(), 1);
    EXPECT_EQ(VersionQueryCount(), 1);
    EXPECT_EQ(TraceCount(), 2);
    DrainTraceCount();
}

// The wide form hands the trace library the UTF-8 form of the name.
TEST(RecordingBridge, WideFileNameArrivesAsUtf8) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    ClearRecording();
    EXPECT_EQ(RshEnableTraceW(L"C:\\traces\\tr\u00E4ce-\u20AC.log", TRACE_HEXDUMP), 1);
    EXPECT_EQ(RshEnableTraceW(nullptr, TRACE_ERROR), 1);
    EXPECT_EQ(RshEnableTraceW(L"", 0), 1);
    // U+00E4 becomes the bytes C3 A4 and U+20AC becomes E2 82 AC. The literal is split after \xA4
    // because the following "ce" are hex digits and would be taken into the escape. A null wide
    // name stays null instead of being converted.
    const std::vector<std::string> expected = {
        "TraceStart file=\"C:\\traces\\tr\xC3\xA4" "ce-\xE2\x82\xAC.log\" flags=0x00000004",
        "TraceStart file=null flags=0x00000001",
        "TraceStart file=\"\" flags=0x00000000",
    };
    EXPECT_EQ(RecordedLines(), expected);
    EXPECT_EQ(TraceCount(), 3);
    DrainTraceCount();
}

TEST(RecordingBridge, StartAndStopResultsArePassedThrough) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    // Values other than 0 and 1 show that the results come back as they are: 7 from the start and
    // -3 from the stop, not reduced to true or false.
    SetRecordedResults(7, -3);
    EXPECT_EQ(RshEnableTraceA("a.log", 0), 7);
    EXPECT_EQ(RshDisableTrace(), -3);

    // A start that reports failure still counts as one level to undo.
    SetRecordedResults(0, 0);
    ClearRecording();
    EXPECT_EQ(RshEnableTraceA("a.log", 0), 0);
    EXPECT_EQ(TraceCount(), 1);
    EXPECT_EQ(RshDisableTrace(), 0);
    EXPECT_EQ(CountLines(RecordedLines(), "TraceStop"), 1u);
    EXPECT_EQ(TraceCount(), 0);
    // The double keeps these results for the rest of the process, and later tests expect 1 from
    // both calls.
    SetRecordedResults(1, 1);
    DrainTraceCount();
}

// Two enables give two starts and two stops, not one stop when the count reaches 0. The third
// disable finds the count at 0, returns 0 and does not call the trace library.
TEST(RecordingBridge, NestedEnablesStartAndStopOncePerLevel) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    ClearRecording();
    EXPECT_EQ(RshEnableTraceA("outer.log", 0), 1);
    EXPECT_EQ(RshEnableTraceA("inner.log", TRACE_ERROR), 1);
    EXPECT_EQ(TraceCount(), 2);
    EXPECT_EQ(RshDisableTrace(), 1);
    EXPECT_EQ(RshDisableTrace(), 1);
    EXPECT_EQ(TraceCount(), 0);
    const std::vector<std::string> expected = {
        "TraceStart file=\"outer.log\" flags=0x00000000",
        "TraceStart file=\"inner.log\" flags=0x00000001",
        "TraceStop reserved=0",
        "TraceStop reserved=0",
    };
    EXPECT_EQ(RecordedLines(), expected);

    ClearRecording();
    EXPECT_EQ(RshDisableTrace(), 0);
    EXPECT_TRUE(RecordedLines().empty());
    EXPECT_EQ(TraceCount(), 0);
    DrainTraceCount();
}

// The hooks are bound when the library loads and stay bound at count 0, so socket calls are still
// reported after the last TraceStop.
TEST(RecordingBridge, SendAfterDisableStillReachesHook26) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    ASSERT_EQ(RshEnableTraceA("t.log", 0), 1);
    ASSERT_EQ(RshDisableTrace(), 1);
    ASSERT_EQ(TraceCount(), 0);

    LoopbackPeer peer(0, "ok");
    ASSERT_TRUE(peer.ok());
    ClearRecording();
    const SOCKET s = rsh::SocketCreate(AF_INET);
    ASSERT_NE(s, INVALID_SOCKET);
    // Puts a limit on receives so that a silent peer cannot hang the test.
    LimitReceiveWait(s, 5000);
    ASSERT_EQ(rsh::SocketConnect(s, reinterpret_cast<const sockaddr*>(&peer.address()), sizeof(sockaddr_in)), 0);
    const char data[] = "abc";
    EXPECT_EQ(rsh::SocketSend(s, data, 3), 3);
    EXPECT_EQ(rsh::SocketClose(s), 0);
    peer.Received();

    const std::vector<std::string> lines = RecordedLines();
    // The hook gets the caller's own buffer pointer, not one to a copy. The data is shown in hex:
    // "abc" is 61 62 63, and the length 3 leaves out the terminating zero.
    EXPECT_TRUE(HasLine(lines, "26 send result=3 s=" + Sock(s) + " buffer=" + PointerText(data) +
                                   " length=3 flags=0 data=616263"))
        << Joined(lines);
    // Family 2 is AF_INET, type 1 is SOCK_STREAM and protocol 6 is IPPROTO_TCP.
    EXPECT_TRUE(HasLine(lines, "30 socket result=" + Sock(s) + " family=2 type=1 protocol=6")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "13 closesocket result=0 s=" + Sock(s))) << Joined(lines);
}

// There is no enable here: the hooks come from the library that an earlier test loaded, so this
// test records nothing when run alone. Each wrapper is called once with distinct arguments, apart
// from the two selects, and the complete recording is compared at the end.
TEST(RecordingBridge, HooksGetTheResultFirstThenTheArguments) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    LoopbackPeer peer(1, "reply");
    ASSERT_TRUE(peer.ok());
    ClearRecording();

    const SOCKET s = rsh::SocketCreate(AF_INET);
    ASSERT_NE(s, INVALID_SOCKET);
    LimitReceiveWait(s, 5000);
    const int one = 1;
    EXPECT_EQ(rsh::SocketSetOption(s, SOL_SOCKET, SO_REUSEADDR, &one), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(rsh::SocketBind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    // Zero keeps the socket in blocking mode, so the connect and the receive below can wait for
    // their results while the ioctl hook is still exercised.
    u_long nonBlocking = 0;
    EXPECT_EQ(rsh::SocketIoctl(s, FIONBIO, &nonBlocking), 0);
    const sockaddr* remote = reinterpret_cast<const sockaddr*>(&peer.address());
    EXPECT_EQ(rsh::SocketConnect(s, remote, sizeof(sockaddr_in)), 0);
    sockaddr_in own{};
    int ownLength = sizeof(own);
    EXPECT_EQ(rsh::SocketLocalName(s, reinterpret_cast<sockaddr*>(&own), &ownLength), 0);
    int pending = -1;
    int pendingLength = sizeof(pending);
    EXPECT_EQ(rsh::SocketGetOption(s, SOL_SOCKET, SO_ERROR, &pending, &pendingLength), 0);
    const char request[] = "go";
    // Three bytes are sent, "go" and its terminating zero, which appear as 676f00 in the
    // recording.
    EXPECT_EQ(rsh::SocketSend(s, request, 3), 3);
    char reply[16] = {};
    // The buffer holds 16 bytes but the peer's "reply" has 5. The hook line shows both: result=5
    // and length=16, with data covering just the 5 bytes received.
    EXPECT_EQ(rsh::SocketReceive(s, reply, sizeof(reply)), 5);
    EXPECT_EQ(rsh::SocketShutdown(s, SD_SEND), 0);

    // A select that fails reaches hook 25 with -1 and 64; one that times out
    // reaches nothing.
    fd_set bad;
    // The value is expected not to be an open socket, which makes select fail at once instead of
    // waiting.
    rsh::SocketSetOnly(bad, static_cast<SOCKET>(0xFFF0));
    const timeval wait{0, 1000};
    EXPECT_EQ(rsh::SocketSelect(&bad, nullptr, nullptr, &wait), SOCKET_ERROR);
    fd_set quiet;
    rsh::SocketSetOnly(quiet, s);
    // The socket is put in the exception set, where nothing is pending, so the 1000 microseconds
    // run out and the result is 0.
    EXPECT_EQ(rsh::SocketSelect(nullptr, nullptr, &quiet, &wait), 0);

    EXPECT_EQ(rsh::SocketClose(s), 0);
    peer.Received();

    const std::string so = " s=" + Sock(s);
    // Level 65535 is SOL_SOCKET (0xFFFF), option 4 is SO_REUSEADDR and option 4103 is SO_ERROR
    // (0x1007). getsockname and getsockopt show the length as an address because they take a
    // pointer to it, while bind and connect take the value 16, the size of sockaddr_in. Comparing
    // the whole list also proves that nothing extra was reported.
    const std::vector<std::string> expected = {
        "30 socket result=" + Sock(s) + " family=2 type=1 protocol=6",
        "28 setsockopt result=0" + so + " level=65535 option=4 value=" + PointerText(&one) + " length=4",
        "12 bind result=0" + so + " address=" + PointerText(&local) + " length=16",
        "21 ioctlsocket result=0" + so + " command=0x8004667E argument=" + PointerText(&nonBlocking),
        "14 connect result=0" + so + " address=" + PointerText(remote) + " length=16",
        "19 getsockname result=0" + so + " address=" + PointerText(&own) + " length=" + PointerText(&ownLength),
        "20 getsockopt result=0" + so + " level=65535 option=4103 value=" + PointerText(&pending) +
            " length=" + PointerText(&pendingLength),
        "26 send result=3" + so + " buffer=" + PointerText(request) + " length=3 flags=0 data=676f00",
        "23 recv result=5" + so + " buffer=" + PointerText(reply) + " length=16 flags=0 data=7265706c79",
        "29 shutdown result=0" + so + " how=1",
        "25 select result=-1 count=64 read=" + PointerText(&bad) + " write=" + PointerText(nullptr) +
            " except=" + PointerText(nullptr) + " timeout=" + PointerText(&wait),
        // The shutdown that the close makes first is not reported.
        "13 closesocket result=0" + so,
    };
    EXPECT_EQ(RecordedLines(), expected);
}

// Initializes by hand rather than through Initialized, because the uninitialize has to happen in
// the middle of the test.
TEST(RecordingBridge, LastUninitializeUndoesExactlyOneLevel) {
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    // The uninitialize below is the last one only if no other initialize is still open.
    ASSERT_EQ(rsh::g_frame.initCount, 1);
    EXPECT_EQ(RshEnableTraceA("one.log", 0), 1);
    EXPECT_EQ(RshEnableTraceA("two.log", 0), 1);
    ClearRecording();
    RshUninitialize();
    EXPECT_EQ(RecordedLines(), std::vector<std::string>{"TraceStop reserved=0"});
    // Two levels less the one undone by the uninitialize. The remaining level survives the next
    // initialize, so there the first disable returns 1 and the second 0.
    EXPECT_EQ(TraceCount(), 1);
    EXPECT_NE(TraceModule(), nullptr) << "the trace library stays loaded";

    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    ClearRecording();
    EXPECT_EQ(RshDisableTrace(), 1);
    EXPECT_EQ(RshDisableTrace(), 0);
    EXPECT_EQ(RecordedLines(), std::vector<std::string>{"TraceStop reserved=0"});
    EXPECT_EQ(TraceCount(), 0);
    ClearRecording();
    // With no level left, the last uninitialize must not call TraceStop.
    RshUninitialize();
    EXPECT_TRUE(RecordedLines().empty());
}

// ---------------------------------------------------------------------------
// Doubles the bridge must refuse: 11.0.2217, 11.1, 12.0, one without
// DllGetVersion, and no library at all.

TEST(RejectedLibrary, EnableReturnsZeroUnloadsAndALaterCallTriesAgain) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    // The variant decides how far an attempt gets. A missing library is neither loaded nor
    // queried, one without DllGetVersion is loaded but not queried, and one with a wrong version
    // is both loaded and queried.
    const bool missing = g_variant == "missing";
    const bool queried = !missing && g_variant != "nodllgetversion";
    RshSetLastError(4321);
    const DWORD lastError = RshGetLastError();

    EXPECT_EQ(RshEnableTraceA("C:\\traces\\refused.log", 0), 0);
    EXPECT_EQ(TraceModule(), nullptr);
    EXPECT_EQ(rsh::g_traceBridge.traceModule.load(), nullptr);
    // After the unload no entry may remain set, since a socket call would then jump into memory
    // that is no longer mapped.
    for (void* entry : TraceEntries()) {
        EXPECT_EQ(entry, nullptr);
    }
    EXPECT_EQ(TraceCount(), 0);
    EXPECT_EQ(RshGetLastError(), lastError) << "a refused trace library sets no error";
    EXPECT_EQ(LoadCount(), missing ? 0 : 1);
    EXPECT_EQ(VersionQueryCount(), queried ? 1 : 0);

    // The refusal is not remembered: the second attempt loads and queries again, so the counts go
    // from 1 to 2 where they apply. Neither attempt adds a level, which is why the disable returns
    // 0.
    EXPECT_EQ(RshEnableTraceA("C:\\traces\\refused.log", 0), 0);
    EXPECT_EQ(TraceModule(), nullptr);
    EXPECT_EQ(LoadCount(), missing ? 0 : 2);
    EXPECT_EQ(VersionQueryCount(), queried ? 2 : 0);
    EXPECT_EQ(RshDisableTrace(), 0);
    EXPECT_EQ(TraceCount(), 0);
}

// ---------------------------------------------------------------------------
// A later build of 11.0 (2300).

TEST(LaterBuild, IsAccepted) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    EXPECT_EQ(RshEnableTraceA("later.log", 0), 1);
    ASSERT_NE(TraceModule(), nullptr);
    const std::vector<std::string> expected = {
        "DllGetVersion cbSize=20",
        TraceInitLine(),
        "TraceStart file=\"later.log\" flags=0x00000000",
    };
    EXPECT_EQ(RecordedLines(), expected);
    EXPECT_EQ(RshDisableTrace(), 1);
    EXPECT_EQ(TraceCount(), 0);
}

// ---------------------------------------------------------------------------
// An accepted double without ordinal 3 (TraceStart).

TEST(NoTraceStart, EnableReturnsZeroWithoutCallingThrough) {
    Initialized init;
    ASSERT_TRUE(init.ok());
    EXPECT_EQ(RshEnableTraceA("nostart.log", 0), 0);
    ASSERT_NE(TraceModule(), nullptr) << "the version is right, so the library stays";
    EXPECT_EQ(rsh::g_traceApi.TraceStart, nullptr);
    EXPECT_NE(rsh::g_traceApi.TraceStop, nullptr);
    EXPECT_NE(rsh::g_traceApi.send, nullptr);
    const std::vector<std::string> expected = {"DllGetVersion cbSize=20", TraceInitLine()};
    EXPECT_EQ(RecordedLines(), expected);
    // The enable counts as a level, as one whose TraceStart reported failure.
    EXPECT_EQ(TraceCount(), 1);
    ClearRecording();
    EXPECT_EQ(RshDisableTrace(), 1);
    EXPECT_EQ(RecordedLines(), std::vector<std::string>{"TraceStop reserved=0"});
    EXPECT_EQ(TraceCount(), 0);
}

// ---------------------------------------------------------------------------
// Where the trace library is looked for: beside this library's module, then
// beside the application, then in the system folder; never in the current
// folder or on PATH.

// Folder and PATH as they were, on scope exit.
class PlantedSearchPlaces {
public:
    PlantedSearchPlaces(const std::string& currentFolder, const std::string& pathFolder) {
        char folder[MAX_PATH * 2];
        const DWORD length = GetCurrentDirectoryA(sizeof(folder), folder);
        // On success the call returns the length without the terminator; when the buffer is too
        // small it returns the size needed, which is not below sizeof(folder). In that case
        // nothing is stored.
        folder_.assign(folder, length < sizeof(folder) ? length : 0);
        const DWORD pathLength = GetEnvironmentVariableA("PATH", nullptr, 0);
        path_.resize(pathLength);
        if (pathLength > 0) {
            // The first call returns the size with the terminator, the second the length without
            // it, so this resize also trims the string: for a PATH of 4 characters they return 5
            // and 4.
            path_.resize(GetEnvironmentVariableA("PATH", path_.data(), pathLength));
        }
        // PATH is left alone if the folder change fails. The planted folder goes in front, so a
        // search along PATH would meet it first.
        ok_ = SetCurrentDirectoryA(currentFolder.c_str()) &&
              SetEnvironmentVariableA("PATH", (pathFolder + ";" + path_).c_str());
    }
    ~PlantedSearchPlaces() {
        SetCurrentDirectoryA(folder_.c_str());
        SetEnvironmentVariableA("PATH", path_.c_str());
    }
    bool ok() const { return ok_; }

private:
    std::string folder_;
    std::string path_;
    bool ok_ = false;
};

// Run from a folder without a trace library (the "missing" double): doubles
// that would be accepted lie in the current folder and on PATH.
TEST(PlantedLibrary, CurrentFolderAndPathAreNeverSearched) {
    // A library beside the application would be loaded legitimately and hide the answer to the
    // question asked here.
    ASSERT_FALSE(FileExists(ProgramDirectory() + "\\VMTRCV11.DLL"));
    // Each place gets a different acceptable double. Declared before `init`, so folder and PATH
    // are put back after the uninitialize.
    PlantedSearchPlaces planted(VariantDirectory("recording"), VariantDirectory("v2300"));
    ASSERT_TRUE(planted.ok());
    // The bare name is resolved against the current folder, which confirms that the change took
    // effect.
    ASSERT_TRUE(FileExists("VMTRCV11.DLL")) << "the current folder holds an acceptable trace library";
    Initialized init;
    ASSERT_TRUE(init.ok());
    EXPECT_EQ(RshEnableTraceA("planted.log", 0), 0);
    EXPECT_EQ(TraceModule(), nullptr) << "a planted trace library was loaded";
    EXPECT_EQ(LoadCount(), 0);
    EXPECT_EQ(TraceCount(), 0);
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameA(module, path, sizeof(path));
    // A truncated path comes back with the full buffer size as its length; it becomes an empty
    // string here, as does a failed call, so a cut path is not compared by mistake.
    return std::string(path, length < sizeof(path) ? length : 0);
}

// Run from the folder of the 11.0.2300 double, with VMRSHV11.dll of the
// output folder taking the place of the library's module: the shipped trace
// library beside it is loaded, not the double beside the application.
TEST(LibraryFolder, ComesBeforeTheApplicationsFolder) {
    ASSERT_TRUE(FileExists(ProgramDirectory() + "\\VMTRCV11.DLL"));
    const std::string libraryPath = OutputDirectory() + "\\VMRSHV11.dll";
    // With an absolute path this flag makes Windows look for the DLL's own dependencies in the
    // DLL's folder instead of the application's.
    HMODULE library = LoadLibraryExA(libraryPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(library, nullptr) << libraryPath;
    // The handle is swapped before the enable, which looks for the trace library beside the module
    // stored here. The previous value is kept for the end of the test.
    const HMODULE program = rsh::g_frame.moduleHandle.exchange(library);
    Initialized init;
    ASSERT_TRUE(init.ok());
    const std::string file = FreshTempPath("library-folder");
    EXPECT_EQ(RshEnableTraceA(file.c_str(), 0), 1);
    ASSERT_NE(TraceModule(), nullptr);
    // Compared without regard to case, as Windows file names are; 0 means equal.
    EXPECT_EQ(lstrcmpiA(ModulePath(TraceModule()).c_str(), (OutputDirectory() + "\\VMTRCV11.DLL").c_str()), 0)
        << ModulePath(TraceModule());
    EXPECT_EQ(LoadCount(), 0) << "the double beside the application was loaded";
    EXPECT_EQ(RshDisableTrace(), 1);
    // `init` is still alive at this point, so its uninitialize already runs with the original
    // handle back in place.
    rsh::g_frame.moduleHandle.store(program);
}

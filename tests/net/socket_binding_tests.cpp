// Binding the socket and IDN libraries, WinSock start-up counting and the
// IPv6 probe, with stand-in modules that lack chosen functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/socket_startup.h"
#include "net_test_support.h"

namespace {

using rshtest::SocketStandIns;

// Saves what SocketStartup may change and restores it on scope exit; the
// binding is then redone from the modules a test names.
class SocketLibrarySwap {
public:
    // Reads the state at the moment of construction, so the object has to be created before a test
    // changes the library record or calls Unbind.
    SocketLibrarySwap()
        : socketModule_(rsh::g_socketLibrary.socketModule),
          idnModule_(rsh::g_socketLibrary.idnModule),
          socketName_(rsh::g_socketLibrary.socketModuleName),
          idnName_(rsh::g_socketLibrary.idnModuleName),
          startupCount_(rsh::g_socketLibrary.startupCount.load()),
          protocolCount_(rsh::g_socketLibrary.protocolCount.load()) {}
    // Restores the library record first; the api_ member is destroyed after this body has run.
    ~SocketLibrarySwap() {
        rsh::g_socketLibrary.socketModule = socketModule_;
        rsh::g_socketLibrary.idnModule = idnModule_;
        rsh::g_socketLibrary.socketModuleName = socketName_;
        rsh::g_socketLibrary.idnModuleName = idnName_;
        rsh::g_socketLibrary.startupCount.store(startupCount_);
        rsh::g_socketLibrary.protocolCount.store(protocolCount_);
    }
    // Forgets the binding: the next SocketStartup loads and binds these.
    void Unbind(const char* socketName, const char* idnName) {
        // The null module handle is what makes the next SocketStartup load again. Only the name
        // pointers are stored, so the strings must live until that call is done.
        rsh::g_socketLibrary.socketModule = nullptr;
        rsh::g_socketLibrary.idnModule = nullptr;
        rsh::g_socketLibrary.socketModuleName = socketName;
        rsh::g_socketLibrary.idnModuleName = idnName;
        // Clears the function table too, so an entry found there later must come from the new
        // binding.
        rsh::g_socketApi = rsh::SocketApi{};
    }
    // The count saved at construction, not the current one; tests use it as the baseline for their
    // comparisons.
    LONG startupCount() const { return startupCount_; }

private:
    // Declared first, so it is constructed before the other members and destroyed after them.
    SocketStandIns api_;
    HMODULE socketModule_;
    HMODULE idnModule_;
    const char* socketName_;
    const char* idnName_;
    LONG startupCount_;
    int protocolCount_;
};

// A recognizable non-null address that is not meant to be called. It lets a test tell an entry
// that was left alone from one that was cleared or bound.
void* Sentinel() { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234)); }

// One entry of a function table, reduced to an untyped pointer so that functions of different
// types fit into one list.
struct EntryCase {
    const char* name;
    const void* entry;
    bool bound;
};

// Checks presence alone: an entry must be null or non-null as expected, whatever address it holds.
void CheckEntries(const char* what, const std::vector<EntryCase>& cases) {
    for (const EntryCase& c : cases) {
        EXPECT_EQ(c.entry != nullptr, c.bound) << what << ": " << c.name;
    }
}

// Takes the member name once and uses it both as the label in failure messages and as the member
// to read, so the two cannot drift apart.
#define ENTRY(api, name, bound) EntryCase{#name, reinterpret_cast<const void*>((api).name), bound}

// Lists the expected state of the socket entries. The modern flag covers the five that are bound
// together or not at all: inet_ntop, inet_pton, getnameinfo, getaddrinfo and freeaddrinfo. The
// startup flag covers WSAStartup alone, and the other entries are expected in every case. The two
// IDN entries are checked separately.
std::vector<EntryCase> SocketEntries(const rsh::SocketApi& api, bool modern, bool startup) {
    return {
        ENTRY(api, WSAStartup, startup),   ENTRY(api, WSACleanup, true),     ENTRY(api, WSAEnumProtocolsA, true),
        ENTRY(api, WSAGetLastError, true), ENTRY(api, WSASetLastError, true), ENTRY(api, WSAAsyncSelect, true),
        ENTRY(api, socket, true),          ENTRY(api, setsockopt, true),      ENTRY(api, getsockopt, true),
        ENTRY(api, bind, true),            ENTRY(api, connect, true),         ENTRY(api, select, true),
        ENTRY(api, recv, true),            ENTRY(api, send, true),            ENTRY(api, ioctlsocket, true),
        ENTRY(api, shutdown, true),        ENTRY(api, closesocket, true),     ENTRY(api, htons, true),
        ENTRY(api, htonl, true),           ENTRY(api, inet_ntoa, true),       ENTRY(api, inet_ntop, modern),
        ENTRY(api, inet_pton, modern),     ENTRY(api, getnameinfo, modern),   ENTRY(api, getaddrinfo, modern),
        ENTRY(api, freeaddrinfo, modern),  ENTRY(api, gethostbyname, true),   ENTRY(api, getservbyname, true),
        ENTRY(api, WSARecv, true),         ENTRY(api, WSAGetOverlappedResult, true),
    };
}

class SocketBinding : public testing::Test {
protected:
    static void SetUpTestSuite() { rshtest::InitializeLibraryOnce(); }
};

TEST_F(SocketBinding, RealSocketLibraryBindsEveryEntry) {
    rsh::SocketApi api{};
    // GetModuleHandleA does not load anything; it relies on the suite set-up having loaded the
    // library. Binding into a local table leaves the global one as it was.
    rsh::BindSocketEntries(api, GetModuleHandleA("ws2_32.dll"));
    CheckEntries("ws2_32", SocketEntries(api, true, true));
    CheckEntries("library table", SocketEntries(rsh::g_socketApi, true, true));
}

TEST_F(SocketBinding, WithoutGetAddrInfoTheModernEntriesStayNull) {
    HMODULE module = rshtest::LoadStandIn("standin_ws2_nogai.dll");
    ASSERT_NE(module, nullptr);
    // The stand-in does export them...
    for (const char* name : {"inet_pton", "inet_ntop", "getnameinfo", "freeaddrinfo"}) {
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }
    // This one missing export is the condition under test: it decides for the whole group.
    EXPECT_EQ(GetProcAddress(module, "getaddrinfo"), nullptr);
    // ...but without getaddrinfo the binding does not use them.
    rsh::SocketApi api{};
    rsh::BindSocketEntries(api, module);
    CheckEntries("no getaddrinfo", SocketEntries(api, false, true));
}

TEST_F(SocketBinding, NullModuleBindsNothing) {
    rsh::SocketApi api{};
    // The preset entry shows that a null module leaves the table alone; if the function cleared
    // the table first, the sentinel would be gone.
    api.socket = reinterpret_cast<decltype(api.socket)>(Sentinel());
    rsh::BindSocketEntries(api, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(api.socket), Sentinel());
    EXPECT_EQ(api.getaddrinfo, nullptr);
}

// The two IDN functions are usable only together. A module with just one of them yields neither,
// and a stray nameprep entry without its partner is cleared even when there is no module. If both
// are already set and no module is given, both stay.
TEST_F(SocketBinding, IdnEntriesComeAsAPair) {
    HMODULE noAscii = rshtest::LoadStandIn("standin_normaliz_noascii.dll");
    ASSERT_NE(noAscii, nullptr);
    EXPECT_NE(GetProcAddress(noAscii, "IdnToNameprepUnicode"), nullptr);
    EXPECT_EQ(GetProcAddress(noAscii, "IdnToAscii"), nullptr);

    const auto sentinelNameprep = reinterpret_cast<decltype(rsh::SocketApi::IdnToNameprepUnicode)>(Sentinel());
    const auto sentinelAscii = reinterpret_cast<decltype(rsh::SocketApi::IdnToAscii)>(Sentinel());
    const struct {
        const char* what;
        HMODULE module;
        bool presetAscii;
        bool presetNameprep;
        bool ascii;
        bool nameprep;
    } cases[] = {
        {"normaliz.dll", LoadLibraryA("normaliz.dll"), false, false, true, true},
        {"stand-in without IdnToAscii", noAscii, false, false, false, false},
        {"no module, stray nameprep entry", nullptr, false, true, false, false},
        {"no module, both entries", nullptr, true, true, true, true},
    };
    for (const auto& c : cases) {
        rsh::SocketApi api{};
        api.IdnToAscii = c.presetAscii ? sentinelAscii : nullptr;
        api.IdnToNameprepUnicode = c.presetNameprep ? sentinelNameprep : nullptr;
        rsh::BindIdnEntries(api, c.module);
        EXPECT_EQ(api.IdnToAscii != nullptr, c.ascii) << c.what;
        EXPECT_EQ(api.IdnToNameprepUnicode != nullptr, c.nameprep) << c.what;
    }
}

// ---- SocketStartup / SocketCleanup ----------------------------------------

TEST_F(SocketBinding, StartupWithoutWsaStartupFails) {
    SocketLibrarySwap swap;
    const std::string standIn = rshtest::BesideProgram("standin_ws2_nostartup.dll");
    swap.Unbind(standIn.c_str(), "normaliz.dll");
    SetLastError(0);
    EXPECT_EQ(rsh::SocketStartup(), 10091);
    EXPECT_EQ(GetLastError(), 10091u);
    EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), swap.startupCount()) << "nothing started";
    // The module was loaded and bound once, WSAStartup and all.
    const HMODULE bound = rsh::g_socketLibrary.socketModule;
    EXPECT_EQ(bound, GetModuleHandleA("standin_ws2_nostartup.dll"));
    // The modern entries are expected here: the lack of WSAStartup does not hold back the rest of
    // the binding.
    CheckEntries("no WSAStartup", SocketEntries(rsh::g_socketApi, true, false));
    EXPECT_NE(rsh::g_socketApi.IdnToAscii, nullptr);
    // Later calls neither load again nor succeed.
    EXPECT_EQ(rsh::SocketStartup(), 10091);
    EXPECT_EQ(rsh::g_socketLibrary.socketModule, bound);
}

// Without a socket library the call fails with the same 10091 as without WSAStartup, but the
// module handle stays null.
TEST_F(SocketBinding, StartupWithoutSocketLibraryFails) {
    SocketLibrarySwap swap;
    swap.Unbind("no_such_socket_library.dll", "normaliz.dll");
    SetLastError(0);
    EXPECT_EQ(rsh::SocketStartup(), 10091);
    EXPECT_EQ(GetLastError(), 10091u);
    EXPECT_EQ(rsh::g_socketLibrary.socketModule, nullptr) << "the next call tries again";
    // IdnToAscii is null although a valid IDN library was named: nothing is bound once loading the
    // socket library has failed.
    CheckEntries("nothing bound", {ENTRY(rsh::g_socketApi, WSAStartup, false), ENTRY(rsh::g_socketApi, socket, false),
                                   ENTRY(rsh::g_socketApi, IdnToAscii, false)});
    EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), swap.startupCount());
}

// Lives as long as the program, so the pointer from c_str() can be handed to Unbind without regard
// to the scope of a test.
const std::string kNoAsciiPath = rshtest::BesideProgram("standin_normaliz_noascii.dll");

// Bare names come from the system folder only: libraries of those names
// beside the program and in the current folder (the stand-ins here) are
// never loaded, as a planted ws2_32.dll or normaliz.dll would not be.
TEST_F(SocketBinding, BareNamesAreLoadedFromTheSystemFolderOnly) {
    char current[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof(current), current);
    ASSERT_GT(length, 0u);
    const std::string planted = std::string(current, length) + "\\standin_normaliz_noascii.dll";
    // This check and the next are what give the test its meaning: if the files were absent, the
    // failed load below would say nothing about where the library searches.
    ASSERT_NE(GetFileAttributesA(planted.c_str()), INVALID_FILE_ATTRIBUTES) << "the current folder holds it";
    ASSERT_NE(GetFileAttributesA(kNoAsciiPath.c_str()), INVALID_FILE_ATTRIBUTES) << "the program's folder holds it";
    SocketLibrarySwap swap;
    swap.Unbind("standin_ws2_nostartup.dll", "standin_normaliz_noascii.dll");
    EXPECT_EQ(rsh::SocketStartup(), 10091);
    EXPECT_EQ(rsh::g_socketLibrary.socketModule, nullptr);
    EXPECT_EQ(rsh::g_socketLibrary.idnModule, nullptr);

    swap.Unbind("ws2_32.dll", "normaliz.dll");
    ASSERT_EQ(rsh::SocketStartup(), 0);
    char system[MAX_PATH];
    const UINT systemLength = GetSystemDirectoryA(system, sizeof(system));
    for (HMODULE module : {rsh::g_socketLibrary.socketModule, rsh::g_socketLibrary.idnModule}) {
        char path[MAX_PATH * 2];
        // Asks Windows where each module really came from. Its path must begin with the system
        // folder; letter case is ignored, and just the first systemLength characters are compared.
        const DWORD pathLength = GetModuleFileNameA(module, path, sizeof(path));
        EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path, static_cast<int>(systemLength), system,
                                 static_cast<int>(systemLength)),
                  CSTR_EQUAL)
            << std::string(path, pathLength);
    }
    rsh::g_socketApi.WSACleanup();  // balances this test's WinSock start-up
}

// Covers two ways to be without IDN support. A missing library leaves the handle null, while one
// that lacks IdnToAscii stays loaded but supplies neither entry. Start-up succeeds in both cases.
TEST_F(SocketBinding, StartupWithoutIdnStillSucceeds) {
    const struct {
        const char* idnName;
        bool idnLoaded;
    } cases[] = {{"no_such_normaliz.dll", false}, {kNoAsciiPath.c_str(), true}};
    for (const auto& c : cases) {
        SocketLibrarySwap swap;
        swap.Unbind("ws2_32.dll", c.idnName);
        ASSERT_EQ(rsh::SocketStartup(), 0) << c.idnName;
        EXPECT_EQ(rsh::g_socketLibrary.idnModule != nullptr, c.idnLoaded) << c.idnName;
        EXPECT_EQ(rsh::g_socketApi.IdnToAscii, nullptr) << c.idnName;
        EXPECT_EQ(rsh::g_socketApi.IdnToNameprepUnicode, nullptr) << c.idnName;
        EXPECT_NE(rsh::g_socketApi.getaddrinfo, nullptr) << c.idnName;
        rsh::g_socketApi.WSACleanup();  // balances this test's WinSock start-up
    }
}

TEST_F(SocketBinding, LaterStartupsDoNotBindAgain) {
    SocketLibrarySwap swap;
    SocketStandIns api;
    rsh::g_socketApi.inet_ntoa = nullptr;  // would come back with a new binding
    ASSERT_EQ(rsh::SocketStartup(), 0);
    EXPECT_EQ(rsh::g_socketApi.inet_ntoa, nullptr);
    // One successful start-up raises the count by one, and the cleanup below brings it back to the
    // baseline.
    EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), swap.startupCount() + 1);
    EXPECT_EQ(rsh::SocketCleanup(), 0);
    EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), swap.startupCount());
}

// At a count of zero or below a cleanup is refused with 10093 but still lowers the count. The next
// successful start-up sets it to 1 instead of adding one: after three refused cleanups it goes
// from -3 to 1, not to -2.
TEST_F(SocketBinding, RefusedCleanupsAreRepairedByTheNextStartup) {
    SocketLibrarySwap swap;
    const struct {
        LONG countBefore;
        int cleanups;
    } cases[] = {{0, 1}, {0, 3}, {-7, 0}};
    for (const auto& c : cases) {
        rsh::g_socketLibrary.startupCount.store(c.countBefore);
        for (int i = 0; i < c.cleanups; ++i) {
            SetLastError(0);
            EXPECT_EQ(rsh::SocketCleanup(), SOCKET_ERROR);
            EXPECT_EQ(GetLastError(), 10093u);
        }
        EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), c.countBefore - c.cleanups) << "lowered anyway";
        ASSERT_EQ(rsh::SocketStartup(), 0);
        EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), 1) << "from " << c.countBefore;
        // Calls WSACleanup directly to balance the start-up of this row; the count is set anew by
        // the next row and restored by swap at the end.
        rsh::g_socketApi.WSACleanup();
    }
}

// With no function to call, the cleanup fails before it touches the count, unlike the refused
// cleanups above, which lower it.
TEST_F(SocketBinding, CleanupWithoutWsaCleanup) {
    SocketLibrarySwap swap;
    SocketStandIns api;
    rsh::g_socketApi.WSACleanup = nullptr;
    SetLastError(0);
    EXPECT_EQ(rsh::SocketCleanup(), SOCKET_ERROR);
    EXPECT_EQ(GetLastError(), 10093u);
    EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), swap.startupCount());
}

// ---- SocketIPv6Available --------------------------------------------------

struct ProtocolRecord {
    // The probe looks for a record in which all three values fit: AF_INET6, SOCK_STREAM and
    // IPPROTO_TCP.
    int family;
    int type;
    int protocol;
};

struct EnumerationScript {
    // The number of protocols the function claims to have found. It is set apart from the records,
    // so a script can write more records than it reports.
    int result = 0;
    std::vector<ProtocolRecord> records;
    int calls = 0;
    // Once a call arrives with unexpected arguments this stays false, so a later correct call
    // cannot hide it.
    bool argumentsAsDocumented = true;
};
// Global because the scripted function is called through a plain function pointer.
EnumerationScript g_enumeration;

int WSAAPI ScriptedEnumProtocols(LPINT protocols, LPWSAPROTOCOL_INFOA buffer, LPDWORD length) {
    ++g_enumeration.calls;
    // Expects the zero-terminated list TCP, UDP and a buffer length of 11904 bytes, which is room
    // for 32 records of 372 bytes each.
    g_enumeration.argumentsAsDocumented = g_enumeration.argumentsAsDocumented && protocols != nullptr &&
                                          protocols[0] == IPPROTO_TCP && protocols[1] == IPPROTO_UDP &&
                                          protocols[2] == 0 && length != nullptr && *length == 11904;
    // The bound of 32 matches that buffer length, so a longer script cannot write past the end.
    for (size_t i = 0; i < g_enumeration.records.size() && i < 32; ++i) {
        buffer[i] = WSAPROTOCOL_INFOA{};
        buffer[i].iAddressFamily = g_enumeration.records[i].family;
        buffer[i].iSocketType = g_enumeration.records[i].type;
        buffer[i].iProtocol = g_enumeration.records[i].protocol;
    }
    return g_enumeration.result;
}

TEST_F(SocketBinding, IPv6ProbeOnTheRealLibrary) {
    SocketLibrarySwap swap;
    // The value -1 stands for "not enumerated yet", which makes the probe ask the real library
    // instead of using a stored count.
    rsh::g_socketLibrary.protocolCount.store(-1);
    const int available = rsh::SocketIPv6Available();
    RecordProperty("ipv6_available", available);
    RecordProperty("protocol_count", rsh::g_socketLibrary.protocolCount.load());
    EXPECT_EQ(available, 1) << "Wine lists a TCP/IPv6 provider";
    EXPECT_GT(rsh::g_socketLibrary.protocolCount.load(), 0);
}

// A missing enumeration function is reported as 10093, which differs from the 10043 of a probe
// that ran and found no TCP over IPv6.
TEST_F(SocketBinding, IPv6ProbeWithoutEnumeration) {
    SocketLibrarySwap swap;
    SocketStandIns api;
    rsh::g_socketApi.WSAEnumProtocolsA = nullptr;
    SetLastError(0);
    EXPECT_EQ(rsh::SocketIPv6Available(), 0);
    EXPECT_EQ(GetLastError(), 10093u);
}

// A successful enumeration is kept, even with zero protocols, so the second probe makes no call. A
// failed one is repeated. Records past the reported count are ignored: in the last row the
// matching record is the second, but the count is 1, and the answer is 0.
TEST_F(SocketBinding, IPv6ProbeTable) {
    const ProtocolRecord v4tcp{AF_INET, SOCK_STREAM, IPPROTO_TCP};
    const ProtocolRecord v4udp{AF_INET, SOCK_DGRAM, IPPROTO_UDP};
    const ProtocolRecord v6udp{AF_INET6, SOCK_DGRAM, IPPROTO_UDP};
    const ProtocolRecord v6tcp{AF_INET6, SOCK_STREAM, IPPROTO_TCP};
    const ProtocolRecord v6streamOther{AF_INET6, SOCK_STREAM, 0};
    const struct {
        const char* what;
        int result;
        std::vector<ProtocolRecord> records;
        int available;
        int callsAfterTwoProbes;  // 1: cached after the first
    } cases[] = {
        {"enumeration fails", SOCKET_ERROR, {}, 0, 2},
        {"nothing enumerated", 0, {}, 0, 1},
        {"IPv4 only", 2, {v4tcp, v4udp}, 0, 1},
        {"IPv6 but no TCP stream", 2, {v6udp, v6streamOther}, 0, 1},
        {"IPv6 TCP stream", 3, {v4tcp, v6udp, v6tcp}, 1, 1},
        {"IPv6 TCP beyond the count", 1, {v4tcp, v6tcp}, 0, 1},
    };
    for (const auto& c : cases) {
        SocketLibrarySwap swap;
        SocketStandIns api;
        rsh::g_socketApi.WSAEnumProtocolsA = ScriptedEnumProtocols;
        rsh::g_socketLibrary.protocolCount.store(-1);
        // Giving just the first and second members sets the call counter back to 0 and the
        // argument flag back to true.
        g_enumeration = EnumerationScript{c.result, c.records};
        for (int probe = 0; probe < 2; ++probe) {
            // An arbitrary mark: a positive answer must leave it in place, while a negative one
            // must replace it with 10043, also when the answer comes from the stored count.
            SetLastError(4242);
            EXPECT_EQ(rsh::SocketIPv6Available(), c.available) << c.what;
            EXPECT_EQ(GetLastError(), c.available ? 4242u : 10043u) << c.what;
        }
        EXPECT_EQ(g_enumeration.calls, c.callsAfterTwoProbes) << c.what;
        EXPECT_TRUE(g_enumeration.argumentsAsDocumented) << c.what;
        // The stored count is the raw return value. For the failing row that is SOCKET_ERROR,
        // which equals -1, the "not enumerated yet" value, and so the second probe enumerates
        // again.
        EXPECT_EQ(rsh::g_socketLibrary.protocolCount.load(), c.result) << c.what;
    }
}

}  // namespace

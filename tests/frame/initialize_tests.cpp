// Initialization counting, the INITDATA record and tear-down.
#include <gtest/gtest.h>

#include <cstring>

#include "session_access.h"
#include "frame/os_version.h"
#include "frame_test_support.h"
#include "net/socket_startup.h"
#include "session/session_table.h"

namespace {

using rsh::ErrorId;
using rsh_test::InitCount;
using rsh_test::LastErrorIs;
using rsh_test::LibraryTest;

constexpr char kDescription[] = "Velmora Remote Command Library";

// The initialization functions take the record as an integer of pointer size, with 0 meaning that
// no record is passed.
ULONG_PTR AddressOf(void* record) { return reinterpret_cast<ULONG_PTR>(record); }

// A record whose every byte but dwSize is a pattern: a call that must not
// write it can be checked byte for byte.
INITDATAA PatternRecord(DWORD size, DWORD options) {
    INITDATAA record;
    // Must come before the two assignments, which it would otherwise overwrite.
    std::memset(&record, 0xA5, sizeof(record));
    record.dwSize = size;
    record.dwOptions = options;
    return record;
}

// Checks what a filled record holds whether or not the library was started. dwOptions is an input
// that comes back as 0, so a record has to be set up again before it is reused. dwReserved2 is
// left to the callers because it depends on whether this call started the sockets.
void ExpectFilled(const INITDATAA& record, DWORD size) {
    EXPECT_EQ(record.dwSize, size);
    EXPECT_EQ(record.dwVersionMajor, 11u);
    EXPECT_EQ(record.dwVersionMinor, 0u);
    EXPECT_EQ(record.dwVersionBuild, 2218u);
    EXPECT_EQ(record.dwOptions, 0u);
    EXPECT_EQ(record.dwReserved1, 0u);
    EXPECT_STREQ(record.szDescription, kDescription);
}

// Probes whether the library is running and gives the session back at once, so the probe leaves
// none behind. When the allocation fails, its error stays in place, and several tests check it
// directly after this call.
bool SessionsCanBeCreated() {
    const HCLIENT handle = rsh::AllocateSession();
    if (handle == INVALID_CLIENT) {
        return false;
    }
    rsh::ReleaseSession(handle);
    return true;
}

using InitializeTest = LibraryTest;

// A failed start of the socket library can only be staged before the first
// start binds it for good, so it runs before every test of this program and
// the test below checks what it left behind.
struct FailedStart {
    // Set as the last step of SetUp. The other defaults are the opposite of what the tests expect,
    // TRUE for a failed call or -1 for a count of 0, so values that were not captured cannot pass
    // as results.
    bool staged = false;
    BOOL result = TRUE;
    DWORD lastError = 0;
    DWORD systemError = 0;
    LONG initCount = -1;
    INITDATAA record{};
    BOOL wideResult = TRUE;
    DWORD wideLastError = 0;
    INITDATAW wideRecord{};
};

// Carries the results from the environment's SetUp, which runs before the first test, to the two
// InitializeFailure tests.
FailedStart g_failedStart;

class FailedStartEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        rsh_test::AttachLibrary();
        rsh::SocketLibraryState& lib = rsh::g_socketLibrary;
        // Once a module is bound, a changed name would have no effect. Returning with staged still
        // false makes the dependent tests fail with a clear message instead of checking defaults.
        if (lib.socketModule != nullptr) {
            return;
        }
        const char* const saved = lib.socketModuleName;
        // A module name that cannot be found makes the load fail. The saved name has to be put
        // back before SetUp ends, or each later start in this process would fail as well.
        lib.socketModuleName = "rsh_no_such_socket_library.dll";
        g_failedStart.record = PatternRecord(sizeof(INITDATAA), 0);
        // Options 0 ask for a full start, so the call gets as far as loading the socket library
        // and fails there, not at the record check.
        g_failedStart.result = RshInitializeA(nullptr, AddressOf(&g_failedStart.record));
        // Read before any other call gets a chance to change the thread's system error code. The
        // values are stored because LastErrorIs reads the live state, which is long gone when the
        // tests run.
        g_failedStart.systemError = GetLastError();
        g_failedStart.lastError = RshGetLastError();
        g_failedStart.initCount = InitCount();
        // Patterned by hand because PatternRecord builds the A record; the pattern makes a field
        // that the call leaves out show up.
        std::memset(&g_failedStart.wideRecord, 0xA5, sizeof(INITDATAW));
        g_failedStart.wideRecord.dwSize = sizeof(INITDATAW);
        g_failedStart.wideRecord.dwOptions = 0;
        g_failedStart.wideResult = RshInitializeW(nullptr, AddressOf(&g_failedStart.wideRecord));
        g_failedStart.wideLastError = RshGetLastError();
        // Restored before the environment returns, so the first ordinary initialization binds the
        // real library.
        lib.socketModuleName = saved;
        g_failedStart.staged = true;
    }
};

// Registration happens during static initialization, before main runs the tests. The framework
// takes ownership of the object and deletes it, so nothing here may; the pointer merely gives the
// call a place to run.
[[maybe_unused]] ::testing::Environment* const g_failedStartEnvironment =
    ::testing::AddGlobalTestEnvironment(new FailedStartEnvironment);

TEST(InitializeFailure, FailedSocketStartStillFillsTheRecord) {
    ASSERT_TRUE(g_failedStart.staged) << "the socket library was bound before the first test";
    EXPECT_FALSE(g_failedStart.result);
    EXPECT_EQ(g_failedStart.lastError, ErrorId(vmErrorNetworkNotReady));
    EXPECT_EQ(g_failedStart.systemError, ErrorId(vmErrorNetworkNotReady));
    EXPECT_EQ(g_failedStart.initCount, 0);
    // The record is filled before the outcome of the socket start matters: an application still
    // learns the version from a call that returns FALSE.
    ExpectFilled(g_failedStart.record, sizeof(INITDATAA));
    EXPECT_EQ(g_failedStart.record.dwReserved2, 0u) << "nothing was started";
}

TEST(InitializeFailure, FailedSocketStartStillFillsTheWideRecord) {
    ASSERT_TRUE(g_failedStart.staged) << "the socket library was bound before the first test";
    EXPECT_FALSE(g_failedStart.wideResult);
    EXPECT_EQ(g_failedStart.wideLastError, ErrorId(vmErrorNetworkNotReady));
    rsh_test::ExpectWideRecordFilled(g_failedStart.wideRecord);
    EXPECT_EQ(g_failedStart.wideRecord.dwReserved2, 0u) << "nothing was started";
}

TEST(InitDataLayout, MatchesTheRecordApplicationsPass) {
    // Header and text add up to the size: the description starts at 40 and has 128 elements, which
    // gives 40 + 128 = 168 for char and 40 + 256 = 296 for wchar_t. Callers pass this size in
    // dwSize, so any change to the layout makes their calls fail.
    EXPECT_EQ(sizeof(INITDATAA), 168u);
    EXPECT_EQ(sizeof(INITDATAW), 296u);
    EXPECT_EQ(offsetof(INITDATAA, dwOptions), 16u);
    EXPECT_EQ(offsetof(INITDATAA, dwReserved1), 24u);
    EXPECT_EQ(offsetof(INITDATAA, dwReserved2), 32u);
    EXPECT_EQ(offsetof(INITDATAA, szDescription), 40u);
    EXPECT_EQ(offsetof(INITDATAW, szDescription), 40u);
}

TEST_F(InitializeTest, InitializationsAreCountedAndBalanced) {
    // The string argument plays no part.
    ASSERT_TRUE(RshInitializeA("anything", 0));
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    EXPECT_EQ(InitCount(), 2);
    // Kept across both uninitializations to show when sessions die: it survives the first and is
    // gone after the second.
    const HCLIENT before = rsh::AllocateSession();
    ASSERT_NE(before, INVALID_CLIENT);

    RshUninitialize();
    EXPECT_EQ(InitCount(), 1);
    EXPECT_NE(rshtest::RecordOf(before), nullptr) << "one balancing call must not tear down";
    EXPECT_TRUE(SessionsCanBeCreated());

    RshUninitialize();
    EXPECT_EQ(InitCount(), 0);
    // The failed lookup records the invalid handle error that the next line expects, so these two
    // lines must stay together; the creation probe after them replaces it with another error.
    EXPECT_EQ(rshtest::RecordOf(before), nullptr);
    EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorInvalidHandle)));
    EXPECT_FALSE(SessionsCanBeCreated());
    EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorNetworkNotInitialized)));

    // A third call has nothing left to balance.
    const LONG starts = rsh::g_socketLibrary.startupCount.load();
    // An arbitrary earlier error; finding it again below shows that the surplus call neither sets
    // nor clears the last error.
    RshSetLastError(rsh_test::kSentinelError);
    RshUninitialize();
    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), starts);
    EXPECT_EQ(RshGetLastError(), rsh_test::kSentinelError);
}

TEST_F(InitializeTest, UninitializeWithoutInitializeDoesNothing) {
    // Both counters are compared with their earlier values and not with constants, since they
    // depend on what ran before in this process.
    const LONG attaches = rsh::g_frame.attachCount.load();
    const LONG starts = rsh::g_socketLibrary.startupCount.load();
    RshSetLastError(rsh_test::kSentinelError);

    RshUninitialize();

    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(rsh::g_frame.attachCount.load(), attaches);
    EXPECT_EQ(rsh::g_socketLibrary.startupCount.load(), starts);
    EXPECT_EQ(RshGetLastError(), rsh_test::kSentinelError);
}

TEST_F(InitializeTest, RecordOfSizeZeroIsNoRecord) {
    // Options 1 in a record of the right size would make this a query that is not counted. The
    // count of 1 below therefore shows that the options are not looked at when the size is 0.
    INITDATAA record = PatternRecord(0, 1);  // query-only options, ignored
    const INITDATAA untouched = record;

    ASSERT_TRUE(RshInitializeA(nullptr, AddressOf(&record)));

    EXPECT_EQ(InitCount(), 1) << "a record without a size means a full initialization";
    EXPECT_EQ(std::memcmp(&record, &untouched, sizeof(record)), 0) << "the record must not be written";
    EXPECT_TRUE(SessionsCanBeCreated());
}

TEST_F(InitializeTest, WrongRecordSizeIsRefusedWithoutTouchingAnything) {
    // 296 is the size of the W record, 167 and 169 enclose the right size of 168, and the last
    // value is the largest a DWORD can hold.
    for (DWORD size : {296u, 167u, 169u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        INITDATAA record = PatternRecord(size, 0);
        const INITDATAA untouched = record;
        // Clears the error of the previous round, which would otherwise satisfy the check below
        // even if this call recorded nothing.
        RshSetLastError(0);

        EXPECT_FALSE(RshInitializeA(nullptr, AddressOf(&record)));

        EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorInvalidParameter)));
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof(record)), 0);
        EXPECT_EQ(InitCount(), 0);
    }
}

TEST_F(InitializeTest, FullInitializationFillsTheRecord) {
    // 0 and every value with the start-up bit start the library.
    for (DWORD options : {0u, 0x20000000u, 0x20000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(options);
        INITDATAA record = PatternRecord(sizeof(INITDATAA), options);

        ASSERT_TRUE(RshInitializeA(nullptr, AddressOf(&record)));

        EXPECT_TRUE(LastErrorIs(0));
        ExpectFilled(record, sizeof(INITDATAA));
        // The record receives the address of the library's own socket data, not a copy, so an
        // application reads process-wide state through it.
        EXPECT_EQ(record.dwReserved2, AddressOf(&rsh::g_socketLibrary.wsaData));
        EXPECT_EQ(InitCount(), 1);
        EXPECT_TRUE(SessionsCanBeCreated());
        // Brings the count back to 0 so that the next value also meets a first initialization.
        RshUninitialize();
        EXPECT_EQ(InitCount(), 0);
    }
}

TEST_F(InitializeTest, OptionsWithoutTheStartupBitOnlyQuery) {
    // 0xDFFFFFFF has all bits set except 0x20000000, so no combination of the others amounts to a
    // start.
    for (DWORD options : {1u, 0x10000000u, 0x40000000u, 0xDFFFFFFFu}) {
        SCOPED_TRACE(options);
        INITDATAA record = PatternRecord(sizeof(INITDATAA), options);
        // A planted error shows that a successful query clears the last error just as a full start
        // does.
        RshSetLastError(ErrorId(vmErrorInvalidHandle));

        ASSERT_TRUE(RshInitializeA(nullptr, AddressOf(&record)));

        EXPECT_TRUE(LastErrorIs(0));
        ExpectFilled(record, sizeof(INITDATAA));
        EXPECT_EQ(record.dwReserved2, 0u) << "nothing was started";
        EXPECT_EQ(InitCount(), 0) << "a query must not be counted";
        EXPECT_FALSE(SessionsCanBeCreated());
        EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorNetworkNotInitialized)));
    }
}

TEST_F(InitializeTest, QueryDuringAnInitializationChangesNoCount) {
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    INITDATAA record = PatternRecord(sizeof(INITDATAA), 1);

    ASSERT_TRUE(RshInitializeA(nullptr, AddressOf(&record)));

    // Stays 0 even though the sockets are running, because the field tells what this call started
    // and not the state of the library.
    EXPECT_EQ(record.dwReserved2, 0u);
    EXPECT_EQ(InitCount(), 1);
    EXPECT_TRUE(SessionsCanBeCreated());
}

TEST_F(InitializeTest, SuccessClearsAnEarlierError) {
    RshSetLastError(vmErrorInvalidHandle);
    ASSERT_EQ(RshGetLastError(), ErrorId(vmErrorInvalidHandle));

    ASSERT_TRUE(RshInitializeA(nullptr, 0));

    EXPECT_TRUE(LastErrorIs(0));
}

// Tear-down drops the whole table without the sessions having been released one by one, and the
// old handles must be refused afterwards.
TEST_F(InitializeTest, LastUninitializeInvalidatesEveryHandle) {
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    HCLIENT handles[3];
    for (HCLIENT& handle : handles) {
        handle = rsh::AllocateSession();
        ASSERT_NE(handle, INVALID_CLIENT);
    }

    RshUninitialize();

    EXPECT_EQ(rsh::g_sessions.sessionTable, nullptr);
    EXPECT_EQ(rsh::g_sessions.sessionCapacity, 0u);
    for (HCLIENT handle : handles) {
        SCOPED_TRACE(handle);
        RshSetLastError(0);
        EXPECT_EQ(rshtest::RecordOfAnyThread(handle), nullptr);
        EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorInvalidHandle)));
    }

    // A new start hands out the first handle value again.
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    // Numbering starts over with a new initialization, so a handle kept from an earlier one can
    // have the same value as a new session. Handles must be dropped with the last
    // uninitialization.
    EXPECT_EQ(rsh::AllocateSession(), handles[0]);
}

TEST_F(InitializeTest, FirstHandleLiesInTheHandleBaseRange) {
    // Read before the initialization: the base already exists in the attached library and does not
    // depend on a start. Its range is 0x1000 to 0x10FF, or 4096 to 4351.
    EXPECT_GE(rsh::g_frame.handleBase, 0x1000u);
    EXPECT_LE(rsh::g_frame.handleBase, 0x1000u + 255u);
    ASSERT_TRUE(RshInitializeA(nullptr, 0));

    const HCLIENT first = rsh::AllocateSession();

    EXPECT_EQ(first, rsh::g_frame.handleBase);
    EXPECT_GE(first, 4096u);
    EXPECT_LE(first, 4096u + 255u);
}

TEST_F(InitializeTest, LastUninitializeKeepsTheCallersLastError) {
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    // Two sessions are left open so that the final uninitialization has something to tear down,
    // which is where the last error could get lost.
    ASSERT_NE(rsh::AllocateSession(), INVALID_CLIENT);
    ASSERT_NE(rsh::AllocateSession(), INVALID_CLIENT);
    RshSetLastError(rsh_test::kSentinelError);

    RshUninitialize();

    EXPECT_EQ(RshGetLastError(), rsh_test::kSentinelError);
}

// Without the entry point having run, an initialization attaches the library
// itself, and the balancing uninitialization detaches it again.
TEST_F(InitializeTest, WithoutEntryPointInitializeAttachesAndUninitializeDetaches) {
    rsh::ProcessDetach();
    // -1 is the resting value of a detached library, not 0, so the counts below are read relative
    // to it.
    ASSERT_EQ(rsh::g_frame.attachCount.load(), -1);
    ASSERT_EQ(rsh::g_frame.moduleHandle.load(), nullptr);

    // From here to the new attach, results are stored instead of checked. An assertion that
    // returned early would leave the library detached for the tests that follow.
    const BOOL initialized = RshInitializeA(nullptr, 0);
    // The count is 1 at this point, two above the detached -1, and the single RshUninitialize
    // below has to take back both steps.
    const LONG attachesWhileInitialized = rsh::g_frame.attachCount.load();
    const bool hadSlot = rsh::g_frame.tlsIndex.load() != rsh::kNoTlsSlot;
    const bool sessions = SessionsCanBeCreated();
    RshUninitialize();
    const LONG attachesAfter = rsh::g_frame.attachCount.load();
    const DWORD slotAfter = rsh::g_frame.tlsIndex.load();
    // Detached: a further detach changes nothing, and the last error is the
    // process-wide value.
    rsh::ProcessDetach();
    const LONG attachesAfterExtraDetach = rsh::g_frame.attachCount.load();
    // With no slot to write to, the value goes to the fallback and is read back from there; the
    // bare code is still turned into a message id.
    RshSetLastError(vmErrorInvalidHandle);
    const DWORD detachedError = RshGetLastError();
    const DWORD detachedFallback = rsh::g_frame.lastErrorFallback.load();

    rsh_test::AttachLibrary();  // back to the state the other tests expect
    EXPECT_TRUE(initialized);
    EXPECT_EQ(attachesWhileInitialized, 1);
    EXPECT_TRUE(hadSlot);
    EXPECT_TRUE(sessions);
    EXPECT_EQ(attachesAfter, -1);
    EXPECT_EQ(slotAfter, rsh::kNoTlsSlot);
    EXPECT_EQ(attachesAfterExtraDetach, -1);
    EXPECT_EQ(detachedError, ErrorId(vmErrorInvalidHandle));
    EXPECT_EQ(detachedFallback, ErrorId(vmErrorInvalidHandle));
    // The attach helper records the test program itself as the module, since
    // GetModuleHandleA(nullptr) returns the handle of the executable.
    EXPECT_EQ(rsh::g_frame.moduleHandle.load(), GetModuleHandleA(nullptr));
}

TEST(ProcessAttach, NestedAttachAndDetachOnlyCount) {
    rsh_test::AttachLibrary();
    const LONG attaches = rsh::g_frame.attachCount.load();
    const DWORD slot = rsh::g_frame.tlsIndex.load();
    const DWORD base = rsh::g_frame.handleBase;
    const HMODULE module = rsh::g_frame.moduleHandle.load();

    // An invented handle that differs from the recorded one, so that overwriting it by a nested
    // attach would show.
    rsh::ProcessAttach(reinterpret_cast<HMODULE>(0x12340000));
    EXPECT_EQ(rsh::g_frame.attachCount.load(), attaches + 1);
    EXPECT_EQ(rsh::g_frame.moduleHandle.load(), module) << "a nested attach records no module";
    EXPECT_EQ(rsh::g_frame.tlsIndex.load(), slot);
    EXPECT_EQ(rsh::g_frame.handleBase, base);

    // Undoes the nested attach. The slot must survive, because freeing it would lose the last
    // errors of all threads while the library is still attached.
    rsh::ProcessDetach();
    EXPECT_EQ(rsh::g_frame.attachCount.load(), attaches);
    EXPECT_EQ(rsh::g_frame.moduleHandle.load(), module);
    EXPECT_EQ(rsh::g_frame.tlsIndex.load(), slot);
}

TEST(QueryOsVersion, RefusesMissingOrWronglySizedRecord) {
    SetLastError(0);
    EXPECT_FALSE(rsh::QueryOsVersion(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The right size is 148, five DWORDs and 128 characters; 147 and 149 enclose it, and the
    // extended record is refused too although it starts with the same fields.
    for (DWORD size : {0ul, 147ul, 149ul, static_cast<DWORD>(sizeof(OSVERSIONINFOEXA)), 284ul}) {
        SCOPED_TRACE(size);
        OSVERSIONINFOA info;
        std::memset(&info, 0x5A, sizeof(info));
        info.dwOSVersionInfoSize = size;
        // Reset for each size so that the error of the round before cannot stand in for this one.
        SetLastError(0);

        EXPECT_FALSE(rsh::QueryOsVersion(&info));

        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // Four bytes of the 0x5A pattern read as one DWORD.
        EXPECT_EQ(info.dwMajorVersion, 0x5A5A5A5Au) << "a refused record is not written";
    }
}

TEST(QueryOsVersion, ReportsTheRunningSystem) {
    OSVERSIONINFOA info;
    std::memset(&info, 0x5A, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);

    ASSERT_TRUE(rsh::QueryOsVersion(&info));

    EXPECT_GE(info.dwMajorVersion, 6u) << "the test prefix runs a supported system";
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    // The pattern left 'Z' here, 0x5A, so an empty string shows that the field was really written.
    EXPECT_EQ(info.szCSDVersion[0], '\0');
    EXPECT_EQ(info.dwOSVersionInfoSize, sizeof(OSVERSIONINFOA));
}

}  // namespace

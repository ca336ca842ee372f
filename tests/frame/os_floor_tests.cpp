// The operating-system floor. The test prefix presents Windows XP to a
// program of exactly this name (cmake/wine-prefix.sh), so the library must
// refuse to initialize here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "frame/os_version.h"
#include "frame_test_support.h"
#include "net/socket_startup.h"
#include "session/session_table.h"

namespace {

using rshtest::InitCount;
using rshtest::LastErrorIs;
using rshtest::LibraryTest;

constexpr DWORD kInvalidVersionId = 0x8004276Cu;

TEST(OsFloor, SystemReportsVersion5) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);

    ASSERT_TRUE(rsh::QueryOsVersion(&info)) << "the version query itself must work";

    EXPECT_EQ(info.dwMajorVersion, 5u) << "is the AppDefaults entry for os_floor_tests.exe in the prefix?";
    EXPECT_EQ(info.szCSDVersion[0], '\0');
}

using OsFloorTest = LibraryTest;

TEST_F(OsFloorTest, InitializationIsRefusedBeforeAnythingElse) {
    // Every kind of call is refused for the system first: a query, a full
    // start and even a record of the wrong size.
    for (DWORD size : {static_cast<DWORD>(sizeof(INITDATAA)), static_cast<DWORD>(sizeof(INITDATAW))}) {
        for (DWORD options : {0u, 1u, 0x20000000u}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", options " << options);
            INITDATAA record;
            std::memset(&record, 0xA5, sizeof(record));
            record.dwSize = size;
            record.dwOptions = options;
            const INITDATAA untouched = record;
            RshSetLastError(0);

            EXPECT_FALSE(RshInitializeA(nullptr, reinterpret_cast<ULONG_PTR>(&record)));

            EXPECT_TRUE(LastErrorIs(kInvalidVersionId));
            EXPECT_EQ(std::memcmp(&record, &untouched, sizeof(record)), 0) << "the record must stay untouched";
        }
    }

    RshSetLastError(0);
    EXPECT_FALSE(RshInitializeA(nullptr, 0));
    EXPECT_TRUE(LastErrorIs(kInvalidVersionId));

    EXPECT_EQ(InitCount(), 0);
    EXPECT_EQ(rsh::g_socketLibrary.socketModule, nullptr) << "the socket library must not have been started";
    RshSetLastError(0);
    EXPECT_EQ(rsh::AllocateSession(), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(0x8004276Du));
}

TEST_F(OsFloorTest, WideInitializationIsRefusedWithAnEmptyDescription) {
    INITDATAW record;
    std::memset(&record, 0xA5, sizeof(record));
    record.dwSize = sizeof(INITDATAW);
    record.dwOptions = 0;
    const INITDATAW before = record;
    RshSetLastError(0);

    EXPECT_FALSE(RshInitializeW(nullptr, reinterpret_cast<ULONG_PTR>(&record)));

    EXPECT_TRUE(LastErrorIs(kInvalidVersionId));
    // The numbers come back as they were given; the description is empty.
    EXPECT_EQ(std::memcmp(&record, &before, offsetof(INITDATAW, szDescription)), 0);
    EXPECT_EQ(record.szDescription[0], L'\0');
    EXPECT_EQ(InitCount(), 0);
}

// The wide record's size is checked even before the system.
TEST_F(OsFloorTest, WideRecordSizeIsCheckedFirst) {
    INITDATAW record;
    std::memset(&record, 0xA5, sizeof(record));
    record.dwSize = sizeof(INITDATAA);
    RshSetLastError(0);

    EXPECT_FALSE(RshInitializeW(nullptr, reinterpret_cast<ULONG_PTR>(&record)));

    EXPECT_TRUE(LastErrorIs(0x8004271Eu));
}

}  // namespace

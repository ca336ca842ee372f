// RshInitializeW: the wide INITDATA record.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_test_support.h"
#include "net/socket_startup.h"
#include "session/session_table.h"

namespace {

using rsh::ErrorId;
using rshtest::InitCount;
using rshtest::LastErrorIs;
using rshtest::LibraryTest;

// Calls RshInitializeW with records of various sizes and options and checks the result, the last
// error, the initialization count and the record's bytes. The size decides first: 0 counts as no
// record, sizeof(INITDATAW) is accepted, and the other sizes tried are refused. For an accepted
// record the options then choose between a full start and a mere query. The count lives in the
// library, not in a test, so starts add up until RshUninitialize takes them back.
ULONG_PTR AddressOf(void* record) { return reinterpret_cast<ULONG_PTR>(record); }

// Every byte but dwSize and dwOptions is a pattern, so a record that must
// not be written can be compared byte for byte.
INITDATAW PatternRecord(DWORD size, DWORD options) {
    INITDATAW record;
    std::memset(&record, 0xA5, sizeof(record));
    record.dwSize = size;
    record.dwOptions = options;
    return record;
}

using InitializeWideTest = LibraryTest;

TEST_F(InitializeWideTest, FullInitializationFillsTheWideRecord) {
    // Options of 0 mean a full start although no bit is set; the other two values carry
    // 0x20000000, alone and among all other bits.
    for (DWORD options : {0u, 0x20000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(options);
        INITDATAW record = PatternRecord(sizeof(INITDATAW), options);
        // A nonzero error beforehand shows that success resets the last error to 0.
        RshSetLastError(vmErrorInvalidHandle);

        ASSERT_TRUE(RshInitializeW(nullptr, AddressOf(&record)));

        EXPECT_TRUE(LastErrorIs(0));
        rshtest::ExpectWideRecordFilled(record);
        EXPECT_EQ(record.dwReserved2, AddressOf(&rsh::g_socketLibrary.wsaData));
        EXPECT_EQ(InitCount(), 1);
        // Without this the next pass would find a count of 2 instead of 1.
        RshUninitialize();
    }
}

TEST_F(InitializeWideTest, OptionsWithoutTheStartupBitOnlyQuery) {
    INITDATAW record = PatternRecord(sizeof(INITDATAW), 1);

    ASSERT_TRUE(RshInitializeW(L"not used", AddressOf(&record)));

    EXPECT_TRUE(LastErrorIs(0));
    rshtest::ExpectWideRecordFilled(record);
    // PatternRecord left 0xA5 bytes here, so 0 means that the query wrote the field.
    EXPECT_EQ(record.dwReserved2, 0u) << "nothing was started";
    EXPECT_EQ(InitCount(), 0);
}

TEST_F(InitializeWideTest, WithoutARecordEveryCallIsAFullInitialization) {
    // Options of 1 would make a valid record a query, but with size 0 they are not looked at and
    // the call counts as a start.
    INITDATAW sizeZero = PatternRecord(0, 1);
    const INITDATAW untouched = sizeZero;

    ASSERT_TRUE(RshInitializeW(nullptr, 0));
    ASSERT_TRUE(RshInitializeW(L"", AddressOf(&sizeZero)));
    ASSERT_TRUE(RshInitializeW(L"\u20AC", 0));

    EXPECT_EQ(InitCount(), 3);
    EXPECT_EQ(std::memcmp(&sizeZero, &untouched, sizeof(sizeZero)), 0) << "a record of size 0 is not written";
}

TEST_F(InitializeWideTest, OnlyTheWideSizeIsAccepted) {
    // Size 0 is missing on purpose, since it is accepted as "no record". The literal sizes do not
    // follow the structure, so they must be checked against sizeof(INITDATAW) if its layout
    // changes.
    for (DWORD size : {static_cast<DWORD>(sizeof(INITDATAA)), DWORD{295}, DWORD{297}, DWORD{1}, DWORD{0xFFFFFFFF}}) {
        SCOPED_TRACE(size);
        INITDATAW record = PatternRecord(size, 0);
        const INITDATAW untouched = record;
        RshSetLastError(0);

        EXPECT_FALSE(RshInitializeW(nullptr, AddressOf(&record)));

        EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorInvalidParameter)));
        EXPECT_EQ(std::memcmp(&record, &untouched, sizeof(record)), 0);
        EXPECT_EQ(InitCount(), 0);
    }
}

// The size is checked before anything else, even before the library
// attaches itself when its entry point has not run.
TEST_F(InitializeWideTest, WrongSizeIsRefusedBeforeAnyAttach) {
    rsh::ProcessDetach();
    ASSERT_EQ(rsh::g_frame.attachCount.load(), -1);
    INITDATAW record = PatternRecord(sizeof(INITDATAA), 0);

    // The result, count and error are saved before AttachLibrary runs, because attaching again
    // changes the count that the test is about.
    const BOOL result = RshInitializeW(nullptr, AddressOf(&record));
    const LONG attaches = rsh::g_frame.attachCount.load();
    const DWORD error = RshGetLastError();

    rshtest::AttachLibrary();
    EXPECT_FALSE(result);
    EXPECT_EQ(attaches, -1);
    EXPECT_EQ(error, ErrorId(vmErrorInvalidParameter));
}

}  // namespace

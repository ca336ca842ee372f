// The per-thread last error, its process-wide fallback and the bridge from
// the socket library's error codes.
#include <gtest/gtest.h>

#include "frame_test_support.h"
#include "net/socket_api.h"

namespace {

using rsh::ErrorId;
using rshtest::LastErrorIs;
using rshtest::LibraryTest;
using rshtest::NoTlsSlot;
using rshtest::OtherThread;

using LastErrorTest = LibraryTest;

// One call of RshSetLastError: the value passed in and the value both error codes must hold
// afterwards.
struct SetCase {
    DWORD given;
    DWORD held;
};

// Values from 1 to 0xFFFF get 0x80040000 added: 10038 is 0x2736 and becomes 0x80042736. 0 is
// exempt because it means no error, and 0xFFFF and 0x10000 are the two sides of the limit.
constexpr SetCase kSetCases[] = {
    {10038, 0x80042736u},       // a bare code becomes its message id
    {0x80042736u, 0x80042736u}, // a message id stays as it is
    {0, 0},
    {1, 0x80040001u},
    {0xFFFF, 0x8004FFFFu},
    {0x10000, 0x10000},         // 0x10000 and above are held as given
    {0x12345678u, 0x12345678u},
    {0xFFFFFFFFu, 0xFFFFFFFFu},
};

TEST_F(LastErrorTest, SetValuesBecomeMessageIdsBelow0x10000) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.given);
        // A known error is planted first, so that the row for 0 proves that the value is cleared
        // and not merely absent.
        RshSetLastError(0x80040001u);
        RshSetLastError(c.given);
        EXPECT_TRUE(LastErrorIs(c.held));
        EXPECT_EQ(rsh::g_frame.lastErrorFallback.load(), c.held) << "the process-wide copy is always written";
    }
}

TEST_F(LastErrorTest, SetValuesBecomeMessageIdsWithoutSlotToo) {
    // While this object lives the library has no thread slot, so sets and reads go through the
    // process-wide value. The conversion must not depend on the storage used.
    NoTlsSlot noSlot;
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.given);
        RshSetLastError(0x80040001u);
        RshSetLastError(c.given);
        EXPECT_TRUE(LastErrorIs(c.held));
    }
}

TEST_F(LastErrorTest, EachThreadHasItsOwn) {
    RshSetLastError(vmErrorInvalidHandle);
    OtherThread other;
    // Starts with a value that the library would not return here, so the 0 expected below must
    // come from the call.
    DWORD fresh = 0xDEADu;
    DWORD afterSet = 0;
    ASSERT_TRUE(other.Run([&] { fresh = RshGetLastError(); }));
    ASSERT_TRUE(other.Run([&] {
        RshSetLastError(vmErrorNotHandleOwner);
        afterSet = RshGetLastError();
    }));

    EXPECT_EQ(fresh, 0u) << "a new thread starts without an error";
    EXPECT_EQ(afterSet, ErrorId(vmErrorNotHandleOwner));
    EXPECT_EQ(RshGetLastError(), ErrorId(vmErrorInvalidHandle)) << "another thread's error must not leak in";

    DWORD stillOwn = 0;
    // The reverse direction: clearing this thread's error must leave the other thread's value
    // alone. The same OtherThread object is used again because its slot has to survive from one
    // Run to the next.
    RshSetLastError(0);
    ASSERT_TRUE(other.Run([&] { stillOwn = RshGetLastError(); }));
    EXPECT_EQ(stillOwn, ErrorId(vmErrorNotHandleOwner));
}

TEST_F(LastErrorTest, WithoutSlotTheMostRecentValueOfAnyThreadCounts) {
    RshSetLastError(vmErrorInvalidParameter);  // in this thread's slot
    OtherThread other;
    {
        // The inner scope ends the state without a slot before the last checks. The value set
        // above went to both the slot and the fallback, so it is still readable here.
        NoTlsSlot noSlot;
        EXPECT_EQ(RshGetLastError(), ErrorId(vmErrorInvalidParameter)) << "the fallback holds the latest value";

        ASSERT_TRUE(other.Run([] { RshSetLastError(vmErrorNotHandleOwner); }));
        EXPECT_EQ(RshGetLastError(), ErrorId(vmErrorNotHandleOwner));

        DWORD seenByOther = 0;
        RshSetLastError(vmErrorOutOfMemory);
        ASSERT_TRUE(other.Run([&] { seenByOther = RshGetLastError(); }));
        EXPECT_EQ(seenByOther, ErrorId(vmErrorOutOfMemory));
    }
    // With the slot back, each thread reads its own slot again, which the
    // sets made without a slot never reached.
    EXPECT_EQ(RshGetLastError(), ErrorId(vmErrorInvalidParameter));
    // The one set this thread made went to the fallback while there was no slot, so its own slot
    // still holds the initial 0.
    DWORD otherOwn = 0xDEADu;
    ASSERT_TRUE(other.Run([&] { otherOwn = RshGetLastError(); }));
    EXPECT_EQ(otherOwn, 0u);
}

TEST_F(LastErrorTest, ReadingDoesNotDisturbTheSystemErrorCode) {
    RshSetLastError(vmErrorInvalidHandle);
    // Set after the library error, because RshSetLastError writes the system code as well and
    // would replace 1234.
    SetLastError(1234);
    EXPECT_EQ(RshGetLastError(), ErrorId(vmErrorInvalidHandle));
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(LastErrorTest, FailingLibraryCallLeavesBothErrorsEqual) {
    INITDATAA record{};
    record.dwSize = 100;
    SetLastError(0);

    ASSERT_FALSE(RshInitializeA(nullptr, reinterpret_cast<ULONG_PTR>(&record)));

    EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorInvalidParameter)));
}

// Replaces the bound WSAGetLastError for one test.
class SocketErrorSource {
public:
    // Takes nullptr too, which puts the library in the state before the socket functions are
    // bound. The previous pointer is saved first, in the initializer list, and may itself be null.
    explicit SocketErrorSource(decltype(rsh::SocketApi::WSAGetLastError) entry)
        : saved_(rsh::g_socketApi.WSAGetLastError) {
        rsh::g_socketApi.WSAGetLastError = entry;
    }
    // Restoring in the destructor covers tests that an assertion ends early; the table of
    // functions is shared by the whole process.
    ~SocketErrorSource() { rsh::g_socketApi.WSAGetLastError = saved_; }
    SocketErrorSource(const SocketErrorSource&) = delete;
    SocketErrorSource& operator=(const SocketErrorSource&) = delete;

private:
    decltype(rsh::SocketApi::WSAGetLastError) saved_;
};

// Global because the replacement has the signature of WSAGetLastError, which takes no argument
// through which a test could pass the code.
int g_pendingSocketError = 0;
int WSAAPI PendingSocketError() { return g_pendingSocketError; }

struct RecordCase {
    int pending;
    DWORD recorded;  // 0: nothing recorded, the earlier error stays
};

// The message id is 0x80040000 plus the code: 10054 is 0x2746 and gives 0x80042746. For 0x12345
// the sum carries into the high word and gives 0x80052345, where RshSetLastError would keep
// 0x12345 as it is.
constexpr RecordCase kRecordCases[] = {
    {10054, 0x80042746u},
    {10061, 0x8004274Du},
    {10093, 0x8004276Du},
    {0x12345, 0x80052345u},  // not tested against 0x10000, unlike a set
    {0, 0},
};

TEST_F(LastErrorTest, RecordSocketErrorTakesTheSocketLibrarysCode) {
    SocketErrorSource source(PendingSocketError);
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.pending);
        g_pendingSocketError = c.pending;
        RshSetLastError(rshtest::kSentinelError);
        SetLastError(77);  // the bound function is asked, not the system code

        // GetSocketError returns the bare code and records nothing; RecordSocketError below
        // returns the message id and stores it as the last error.
        EXPECT_EQ(rsh::GetSocketError(), c.pending);
        EXPECT_EQ(rsh::RecordSocketError(), c.recorded);

        if (c.recorded != 0) {
            EXPECT_TRUE(LastErrorIs(c.recorded));
        } else {
            EXPECT_EQ(RshGetLastError(), rshtest::kSentinelError) << "nothing pending keeps the earlier error";
        }
    }
}

TEST_F(LastErrorTest, RecordSocketErrorUsesTheSystemCodeWhenUnbound) {
    SocketErrorSource source(nullptr);
    RshSetLastError(rshtest::kSentinelError);
    SetLastError(10060);
    EXPECT_EQ(rsh::GetSocketError(), 10060);
    // Set again because the calls and the check in between may have changed the thread's system
    // code, which is the source while nothing is bound.
    SetLastError(10060);
    EXPECT_EQ(rsh::RecordSocketError(), 0x8004274Cu);
    EXPECT_TRUE(LastErrorIs(0x8004274Cu));

    RshSetLastError(rshtest::kSentinelError);
    // Must follow the sentinel: RshSetLastError also writes the system code, and with the two
    // lines swapped the sentinel would be taken for a pending socket error.
    SetLastError(0);
    EXPECT_EQ(rsh::RecordSocketError(), 0u);
    EXPECT_EQ(RshGetLastError(), rshtest::kSentinelError);
}

TEST_F(LastErrorTest, RecordSocketErrorWithTheRealSocketLibrary) {
    // Binds the real socket functions, which the two assertions below confirm before the pointers
    // are called directly.
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    ASSERT_NE(rsh::g_socketApi.WSASetLastError, nullptr);
    ASSERT_NE(rsh::g_socketApi.WSAGetLastError, nullptr);

    // 10065 is 0x2751, hence the id 0x80042751 on the next line.
    rsh::g_socketApi.WSASetLastError(10065);
    EXPECT_EQ(rsh::RecordSocketError(), 0x80042751u);
    EXPECT_TRUE(LastErrorIs(0x80042751u));

    RshSetLastError(rshtest::kSentinelError);
    rsh::g_socketApi.WSASetLastError(0);
    EXPECT_EQ(rsh::RecordSocketError(), 0u);
    EXPECT_EQ(RshGetLastError(), rshtest::kSentinelError);
}

}  // namespace

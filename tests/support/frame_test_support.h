// Helpers shared by the white-box tests of the library frame and the session
// table: a fixture that starts every test from an attached, uninitialized
// library, a second thread for the per-thread rules, and last-error checks.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "frame/last_error.h"
#include "frame/library_state.h"
#include "last_error.h"
#include "vmrshv11.h"

namespace rshtest {

// Every wait of these tests ends after this long at the latest.
inline constexpr std::chrono::seconds kDeadline{10};

// A value no library path sets by itself, to show that a call left the last
// error alone.
inline constexpr DWORD kSentinelError = 0x80042FFFu;

// A thread that stays alive between jobs, so that the same thread id can own
// a session, hand it over and take it back. Jobs only record values; the
// assertions are made on the test's thread.
class OtherThread {
public:
    OtherThread() : thread_([this] { Loop(); }) {
        std::unique_lock lock(mutex_);
        started_.wait_for(lock, kDeadline, [this] { return id_ != 0; });
    }

    ~OtherThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    OtherThread(const OtherThread&) = delete;
    OtherThread& operator=(const OtherThread&) = delete;

    DWORD id() const { return id_; }

    ::testing::AssertionResult Run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        done_ = false;
        wake_.notify_all();
        if (!finished_.wait_for(lock, kDeadline, [this] { return done_; })) {
            return ::testing::AssertionFailure() << "the other thread did not finish its job in time";
        }
        return ::testing::AssertionSuccess();
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        id_ = GetCurrentThreadId();
        started_.notify_all();
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
            if (job_ != nullptr) {
                auto job = std::move(job_);
                job_ = nullptr;
                lock.unlock();
                job();
                lock.lock();
                done_ = true;
                finished_.notify_all();
            }
            if (stop_) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable started_;
    std::condition_variable finished_;
    std::function<void()> job_;
    bool done_ = false;
    bool stop_ = false;
    DWORD id_ = 0;
    std::thread thread_;
};

// The static library has no DllMain: attach once for the whole program,
// recording the executable as the module (the message table is not needed
// by these tests).
inline void AttachLibrary() {
    if (rsh::g_frame.attachCount.load() < 1) {
        rsh::ProcessAttach(GetModuleHandleA(nullptr));
    }
}

inline LONG InitCount() {
    rsh::LibraryLockGuard lock;
    return rsh::g_frame.initCount;
}

// Each test starts attached and uninitialized and gives back every
// initialization it made, so tests do not depend on their order.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachLibrary();
        ASSERT_EQ(InitCount(), 0) << "an earlier test left the library initialized";
        RshSetLastError(0);
    }

    void TearDown() override {
        for (int guard = 0; InitCount() > 0 && guard < 64; ++guard) {
            RshUninitialize();
        }
    }
};

// A wide INITDATA as the library fills it (dwReserved2 aside, which depends
// on whether the call started the socket library).
inline void ExpectWideRecordFilled(const INITDATAW& record) {
    EXPECT_EQ(record.dwSize, sizeof(INITDATAW));
    EXPECT_EQ(record.dwVersionMajor, 11u);
    EXPECT_EQ(record.dwVersionMinor, 0u);
    EXPECT_EQ(record.dwVersionBuild, 2218u);
    EXPECT_EQ(record.dwOptions, 0u);
    EXPECT_EQ(record.dwReserved1, 0u);
    EXPECT_TRUE(std::wstring(record.szDescription) == L"Velmora Remote Command Library");
}

// Takes the thread-local slot away for a while, as when none could be
// allocated at attach, and gives it back.
class NoTlsSlot {
public:
    NoTlsSlot() : saved_(rsh::g_frame.tlsIndex.exchange(rsh::kNoTlsSlot)) {}
    ~NoTlsSlot() { rsh::g_frame.tlsIndex.store(saved_); }
    NoTlsSlot(const NoTlsSlot&) = delete;
    NoTlsSlot& operator=(const NoTlsSlot&) = delete;

private:
    DWORD saved_;
};

}  // namespace rshtest

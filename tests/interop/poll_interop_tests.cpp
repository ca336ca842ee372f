// The windowless interface against Debian's in.rexecd and in.rshd: a
// service-style program drives 200 sessions from one thread with RshPoll
// (rexec on the daemons' host, rsh over the 64 fan-out addresses, standard
// error apart), and every byte of both streams is what the commands print.
// The program links no window system and loads none.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "interop_account.h"
#include "vmrshv11.h"
#include "vmrsherr.h"

using namespace rshtest;

namespace {

// Brackets the whole run with one library start and stop. GetModuleHandleW only looks a module up
// and never loads it, and asking after RshUninitialize means the answer covers everything the
// tests did.
class NoWindowSystem : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(RshInitializeA(nullptr, 0)); }
    void TearDown() override {
        RshUninitialize();
        EXPECT_EQ(GetModuleHandleW(L"user32.dll"), nullptr) << "the window system was loaded";
    }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new NoWindowSystem);

constexpr DWORD kWouldBlock = RSH_ERROR_ID(vmErrorOperationWouldBlock);

// Both ends are included, as with seq: Seq(3, 5) gives "3\n4\n5\n".
std::string Seq(int from, int to) {
    std::string text;
    for (int k = from; k <= to; ++k) {
        text += std::to_string(k) + "\n";
    }
    return text;
}

// One remote command and what has arrived from it. `connected` means the connect attempt was
// reported, even as a failure; `done` means the handle has been disconnected and must not be used
// again.
struct Session {
    std::string host;
    bool rsh = false;
    HCLIENT handle = INVALID_CLIENT;
    std::string expectedOut, expectedErr, out, err;
    bool connected = false, outEnded = false, errEnded = false, done = false;
    std::string failure;
};

// Reads what is there without waiting; true at the end or on a failure.
bool Drain(Session& s, INT(RSHAPI* read)(HCLIENT, LPVOID, INT), std::string& into) {
    char buffer[8192];
    for (;;) {
        const int n = read(s.handle, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (RshGetLastError() == kWouldBlock) {
            // Nothing more for now: the stream stays open and goes back into the next RshPoll.
            return false;
        } else {
            // A failed stream counts as ended, so it is not polled again; the text noted here
            // fails the test at the end.
            s.failure += "read failed with " + std::to_string(RshGetLastError() & 0xFFFF) + "; ";
            return true;
        }
    }
}

class PollInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LoadInteropAccount(&account_)) {
            return;
        }
        const char* hosts = std::getenv("RSH_TEST_FANOUT_HOSTS");
        // An unset or non-numeric value gives 0, and then all sessions use rexec.
        fanOut_ = hosts != nullptr ? std::atoi(hosts) : 0;
        // The daemons' .rhosts trusts the account itself.
        SetEnvironmentVariableA("USERNAME", account_.user);
    }
    InteropAccount account_;
    int fanOut_ = 0;
};

TEST_F(PollInterop, TwoHundredSessionsFromOneThreadEveryByteChecked) {
    // A plain return from SetUp does not keep the body from running, so the missing account is
    // caught again here.
    if (account_.host == nullptr) {
        return;
    }
    constexpr int kSessions = 200;
    std::vector<Session> sessions(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        Session& s = sessions[static_cast<size_t>(i)];
        // rsh over the fan-out addresses where they are served, rexec on
        // the daemons' host.
        s.rsh = fanOut_ > 0 && i % 2 == 1;
        s.host = s.rsh ? "127.0.1." + std::to_string(1 + (i / 2) % fanOut_) : account_.host;
        // Start and length differ per session, so output delivered to the wrong one shows up:
        // session 2 prints 2 to 522, session 3 prints 3 to 533.
        const int lines = 500 + i * 10;
        s.expectedOut = Seq(i, i + lines);
        s.expectedErr = Seq(1, 20 + i % 7);
        const std::string command =
            "seq " + std::to_string(i) + " " + std::to_string(i + lines) + "; seq 1 " + std::to_string(20 + i % 7) +
            " 1>&2";
        const DWORD options = RSH_OPTION_NOWAIT | RSH_OPTION_STDERR;
        s.handle = s.rsh ? RshAsyncConnectA(s.host.c_str(), 514, 60, options | RSH_OPTION_RESERVEDPORT, account_.user,
                                            account_.user, command.c_str(), nullptr, nullptr, 0)
                         : RshAsyncExecuteA(s.host.c_str(), 512, 60, options, account_.user, account_.password,
                                            command.c_str(), nullptr, 0);
        ASSERT_NE(s.handle, INVALID_CLIENT) << i << ": " << (RshGetLastError() & 0xFFFF);
    }
    std::vector<RSH_POLLITEM> items;
    // owners[k] is the session behind items[k]. The pointers stay valid because `sessions` is
    // never resized.
    std::vector<Session*> owners;
    // Three minutes for all sessions together; one still open after that keeps `done` false and
    // fails below.
    const ULONGLONG end = GetTickCount64() + 180000;
    while (GetTickCount64() < end) {
        items.clear();
        owners.clear();
        for (Session& s : sessions) {
            if (s.done) {
                continue;
            }
            DWORD events = RSH_EVENT_CONNECT;
            if (s.connected) {
                // An ended stream is no longer asked for, while the other goes on. Both cannot be
                // ended here, since such a session was marked done in the same round.
                events = (s.outEnded ? 0 : RSH_EVENT_READ | RSH_EVENT_DISCONNECT) | (s.errEnded ? 0 : RSH_EVENT_STDERR);
            }
            items.push_back({s.handle, events, 0, 0});
            owners.push_back(&s);
        }
        if (items.empty()) {
            break;
        }
        ASSERT_NE(RshPoll(items.data(), static_cast<INT>(items.size()), 1000), RSH_ERROR)
            << (RshGetLastError() & 0xFFFF);
        for (size_t k = 0; k < items.size(); ++k) {
            Session& s = *owners[k];
            const DWORD got = items[k].dwRevents;
            if ((got & RSH_EVENT_CONNECT) != 0) {
                if (items[k].dwError != 0) {
                    s.failure += "connect failed with " + std::to_string(items[k].dwError & 0xFFFF) + "; ";
                    // No streams follow a failed connect, so both count as ended and the session
                    // is closed further down in this same round.
                    s.outEnded = s.errEnded = true;
                }
                s.connected = true;
            }
            // A disconnect also leads to a drain: bytes that came before the close are still
            // collected, and only the read's own result ends the stream.
            if ((got & (RSH_EVENT_READ | RSH_EVENT_DISCONNECT)) != 0 && !s.outEnded) {
                s.outEnded = Drain(s, RshRead, s.out);
            }
            if ((got & RSH_EVENT_STDERR) != 0 && !s.errEnded) {
                s.errEnded = Drain(s, RshReadStderr, s.err);
            }
            if (s.connected && s.outEnded && s.errEnded) {
                RshDisconnect(s.handle);
                s.done = true;
            }
        }
    }
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        SCOPED_TRACE(std::to_string(i) + (s.rsh ? " rsh " : " rexec ") + s.host);
        EXPECT_TRUE(s.done);
        EXPECT_EQ(s.failure, "");
        // Compared as a bool so that a mismatch prints two sizes instead of up to 2491 lines.
        EXPECT_TRUE(s.out == s.expectedOut) << "output: " << s.out.size() << " bytes of " << s.expectedOut.size();
        EXPECT_EQ(s.err, s.expectedErr);
        // Sessions cut off by the deadline still hold their handle.
        if (!s.done) {
            RshDisconnect(s.handle);
        }
    }
}

}  // namespace

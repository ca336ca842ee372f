// Asynchronous connections to in.rexecd, in.rshd and in.rlogind, driven by a
// real message loop: the connect completes in the library's window
// procedure, and the command's life arrives as events.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interop_account.h"
#include "vmrshv11.h"
#include "window_test_support.h"

using namespace rshtest;

namespace {

constexpr INT kTimeout = 10;
// Bounds each wait on the message loop, so an event that never comes ends in a failed assertion
// with the log printed, not in a hang.
constexpr int kPumpMs = 20000;

// Each test opens client_ with window_ as the event target, sets log_.onCallback if it has to act
// on events, then registers the log and pumps messages. Every event is looked for twice, as a
// callback and as a window message, and log_ keeps both in order of arrival.
class AsyncInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RshInitializeA(nullptr, 0)); }
    static void TearDownTestSuite() { RshUninitialize(); }

    void SetUp() override {
        InteropAccount account;
        // Returning does not by itself keep the test body from running: googletest leaves it out
        // only after a fatal failure or a skip recorded during SetUp.
        if (!LoadInteropAccount(&account)) return;
        // Only pointers are kept and the struct ends with SetUp, so the text behind them has to
        // outlive it.
        host_ = account.host;
        user_ = account.user;
        password_ = account.password;
    }
    void TearDown() override {
        // Closes what a failed ASSERT left open, while window_ and log_ still exist. A test that
        // disconnects by itself must reset client_ first.
        if (client_ != INVALID_CLIENT) RshDisconnect(client_);
    }

    // Registers the log for every event; collects the output of READ events
    // until DISCONNECT. False when the deadline passed first.
    bool RunToDisconnect(std::string& output) {
        // Registering after the connect call still catches the CONNECT event, because the
        // connection completes only while messages are pumped, which starts below.
        if (RegisterAll(client_, log_) != 0) return false;
        // The output is drained at every check. A test's callback may append to the same string: a
        // byte is read once, by whichever comes first, and all of it happens on this thread.
        const bool ended = PumpUntil([&] {
            output += ReadAvailable(client_);
            return log_.count(Seen::By::kWindow, RSH_EVENT_DISCONNECT) > 0;
        }, kPumpMs);
        // Takes what was still unread at the end, and after a timeout too, so that the failure
        // message shows all the output.
        output += ReadAvailable(client_);
        return ended;
    }

    void ExpectConnectedCleanly() {
        // A failed ASSERT in here leaves only this helper; the calling test goes on.
        const Seen* byCallback = log_.first(Seen::By::kCallback, RSH_EVENT_CONNECT);
        const Seen* byWindow = log_.first(Seen::By::kWindow, RSH_EVENT_CONNECT);
        ASSERT_NE(byCallback, nullptr) << log_.describe();
        ASSERT_NE(byWindow, nullptr) << log_.describe();
        EXPECT_EQ(byCallback->error, 0u);
        // Both pointers point into log_.seen, so comparing their distances from its start compares
        // arrival: a callback at index 0 and a message at index 1 pass.
        EXPECT_LT(byCallback - log_.seen.data(), byWindow - log_.seen.data()) << "callback first";
    }

    const char* host_ = nullptr;
    const char* user_ = nullptr;
    const char* password_ = nullptr;
    // Must stay declared before window_, which holds its address: members are destroyed in
    // reverse, so the window goes first.
    EventLog log_;
    TestWindow window_{&log_};
    HCLIENT client_ = INVALID_CLIENT;
};

TEST_F(AsyncInterop, RexecRunsCommandAndReportsItsOutputByEvents) {
    client_ = RshAsyncExecuteA(host_, 0, kTimeout, RSH_OPTION_DEFAULT, user_, password_, "echo hello; echo err 1>&2",
                               window_.get(), kEventMessage);
    ASSERT_NE(client_, INVALID_CLIENT) << std::hex << RshGetLastError();
    // No message has been pumped since the call, so the connect cannot have completed yet.
    EXPECT_EQ(RshGetStatus(client_), RSH_STATUS_CONNECT);
    int statusAtConnect = -1;
    // Samples the status inside the callback; by the time the loop returns, the connection has
    // already ended.
    log_.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_CONNECT) statusAtConnect = RshGetStatus(h);
    };
    std::string output;
    ASSERT_TRUE(RunToDisconnect(output)) << log_.describe();
    ExpectConnectedCleanly();
    EXPECT_EQ(statusAtConnect, RSH_STATUS_IDLE);
    // The command's standard error arrives in the same stream as its standard output.
    EXPECT_EQ(output, "hello\nerr\n");
    EXPECT_GE(log_.count(Seen::By::kCallback, RSH_EVENT_READ), 1u) << log_.describe();
    EXPECT_EQ(log_.first(Seen::By::kCallback, RSH_EVENT_DISCONNECT)->error, 0u);
}

TEST_F(AsyncInterop, RshFromReservedPortRunsCommand) {
    // With port 0, the null password is what selects rsh here instead of rexec.
    client_ = RshAsyncExecuteA(host_, 0, kTimeout, RSH_OPTION_DEFAULT, user_, nullptr, "echo via-async-rsh",
                               window_.get(), kEventMessage);
    ASSERT_NE(client_, INVALID_CLIENT) << std::hex << RshGetLastError();
    std::string output;
    ASSERT_TRUE(RunToDisconnect(output)) << log_.describe();
    ExpectConnectedCleanly();
    EXPECT_EQ(output, "via-async-rsh\n");
}

// in.rexecd answers a wrong password by closing after PAM's delay.
TEST_F(AsyncInterop, RexecWrongPasswordEndsInConnectEventWithTheError) {
    client_ = RshAsyncExecuteA(host_, 0, kTimeout, RSH_OPTION_DEFAULT, user_, "wrongpass", "echo should-not-run",
                               window_.get(), kEventMessage);
    ASSERT_NE(client_, INVALID_CLIENT) << std::hex << RshGetLastError();
    ASSERT_EQ(RegisterAll(client_, log_), 0);
    // Waits for CONNECT, not through RunToDisconnect, since a failed handshake is reported by that
    // event.
    ASSERT_TRUE(PumpUntil([&] { return log_.count(Seen::By::kWindow, RSH_EVENT_CONNECT) > 0; }, kPumpMs));
    const DWORD error = log_.first(Seen::By::kCallback, RSH_EVENT_CONNECT)->error;
    EXPECT_TRUE(error == RSH_ERROR_ID(vmErrorConnectionClosed) || error == RSH_ERROR_ID(vmErrorConnectionReset))
        << std::hex << error;
    // The window message carries only the low 16 bits of the error: 0x80041234 would arrive as
    // 0x1234.
    EXPECT_EQ(log_.first(Seen::By::kWindow, RSH_EVENT_CONNECT)->error, error & 0xFFFFu);
    EXPECT_EQ(RshIsConnected(client_), FALSE);
}

// A trusted rlogin opened without blocking; the login is driven by writes
// made from the READ events. "exit" is typed only once the output is in:
// in.rlogind drops a shell's last output now and then when it exits at once.
TEST_F(AsyncInterop, TrustedRloginIsDrivenFromEvents) {
    client_ = RshAsyncConnectA(host_, RSH_PORT_RLOGIN, kTimeout, RSH_OPTION_RESERVEDPORT, user_, user_, "vt100/9600",
                               nullptr, window_.get(), kEventMessage);
    ASSERT_NE(client_, INVALID_CLIENT) << std::hex << RshGetLastError();
    std::string output;
    bool typed = false;
    bool exited = false;
    log_.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event != RSH_EVENT_READ) return;
        output += ReadAvailable(h);
        // Searches everything received so far, so a prompt split over two READ events is found. It
        // also stays found, hence the flag that keeps the line from being typed again.
        if (!typed && output.find("$ ") != std::string::npos) {
            typed = true;
            // The echo of this line holds ab''c, so "abc\r\n" can only match the command's output.
            // The array has 12 bytes with its NUL, and 11 are sent.
            const char line[] = "echo ab''c\r";
            EXPECT_EQ(RshWrite(h, line, sizeof line - 1), static_cast<INT>(sizeof line - 1));
        } else if (typed && !exited && output.find("abc\r\n") != std::string::npos) {
            exited = true;
            const char line[] = "exit\r";
            EXPECT_EQ(RshWrite(h, line, sizeof line - 1), static_cast<INT>(sizeof line - 1));
        }
    };
    ASSERT_TRUE(RunToDisconnect(output)) << log_.describe() << output;
    ExpectConnectedCleanly();
    EXPECT_TRUE(typed) << output;
    EXPECT_NE(output.find("abc\r\n"), std::string::npos) << output;
}

// The same with events: the size is set while the connection is still
// pending, in.rlogind's request is answered inside the library's window
// procedure (no event), and a change made from a READ event goes out at once.
TEST_F(AsyncInterop, RloginTerminalGetsTheWindowSizeAndItsChange) {
    client_ = RshAsyncConnectA(host_, RSH_PORT_RLOGIN, kTimeout, RSH_OPTION_RESERVEDPORT, user_, user_, "vt100/9600",
                               nullptr, window_.get(), kEventMessage);
    ASSERT_NE(client_, INVALID_CLIENT) << std::hex << RshGetLastError();
    ASSERT_EQ(RshSetWindowSize(client_, 40, 100, 0, 0), 0) << std::hex << RshGetLastError();
    std::string output;
    int stage = 0;  // 0: login, 1: first stty, 2: second stty, 3: exit typed
    log_.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event != RSH_EVENT_READ) return;
        output += ReadAvailable(h);
        auto type = [&](const char* line) {
            const INT length = static_cast<INT>(std::strlen(line));
            EXPECT_EQ(RshWrite(h, line, length), length);
        };
        if (stage == 0 && output.find("$ ") != std::string::npos) {
            stage = 1;
            type("stty size\r");
        } else if (stage == 1 && output.find("40 100\r\n$ ") != std::string::npos) {
            // The marker includes the next prompt, so the shell is ready for input again before
            // the size changes and the second command is typed.
            stage = 2;
            EXPECT_EQ(RshSetWindowSize(h, 50, 132, 0, 0), 0) << std::hex << RshGetLastError();
            type("stty size\r");
        } else if (stage == 2 && output.find("50 132\r\n$ ") != std::string::npos) {
            stage = 3;
            type("exit\r");
        }
    };
    ASSERT_TRUE(RunToDisconnect(output)) << log_.describe() << output;
    ExpectConnectedCleanly();
    EXPECT_EQ(stage, 3) << output;
    // The leading line break makes the match a whole line; "140 100" would not pass.
    EXPECT_NE(output.find("\r\n40 100\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\r\n50 132\r\n"), std::string::npos) << output;
    for (const char c : output) {
        EXPECT_EQ(static_cast<unsigned char>(c) & 0x80u, 0u) << "a control byte in the output: " << output;
    }
    std::printf("stty size (events): %s\n", output.c_str());
}

TEST_F(AsyncInterop, CallbackMayDisconnectOnDisconnect) {
    client_ = RshAsyncExecuteA(host_, 0, kTimeout, RSH_OPTION_DEFAULT, user_, password_, "echo bye", window_.get(),
                               kEventMessage);
    ASSERT_NE(client_, INVALID_CLIENT) << std::hex << RshGetLastError();
    std::string output;
    bool ended = false;
    log_.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_READ) output += ReadAvailable(h);
        if (event == RSH_EVENT_DISCONNECT) {
            output += ReadAvailable(h);
            EXPECT_EQ(RshDisconnect(h), 0);
            ended = true;
        }
    };
    // RunToDisconnect does not fit here: it would go on reading from a handle the callback has
    // closed, and wait for a window message that must not come.
    ASSERT_EQ(RegisterAll(client_, log_), 0);
    ASSERT_TRUE(PumpUntil([&] { return ended; }, kPumpMs)) << log_.describe();
    // The callback has already closed the handle, so TearDown must not do it again.
    client_ = INVALID_CLIENT;
    // Gives a late window message time to arrive before the count below is taken as zero.
    PumpFor(100);
    EXPECT_EQ(output, "bye\n");
    EXPECT_EQ(log_.count(Seen::By::kWindow, RSH_EVENT_DISCONNECT), 0u) << log_.describe();
    EXPECT_FALSE(window_.subclassed());
}

}  // namespace

// The second channel (RSH_OPTION_STDERR) against Debian's in.rshd and
// in.rexecd: both connect back and carry the command's standard error over
// it; in.rshd hands a signal byte to the command's process group, in.rexecd
// ignores it. Blocking and notification mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "interop_account.h"
#include "vmrshv11.h"
#include "window_test_support.h"

using namespace rshtest;

namespace {

constexpr INT kTimeout = 10;
constexpr int kPumpMs = 20000;
constexpr char kOutAndErr[] = "echo out; echo err >&2; ls /nonexistent";

using ReadFn = INT(RSHAPI*)(HCLIENT, LPVOID, INT);

std::string ReadToEnd(HCLIENT client, ReadFn read) {
    std::string all;
    char buffer[4096];
    for (;;) {
        const INT n = read(client, buffer, sizeof buffer);
        if (n <= 0) {
            EXPECT_EQ(n, 0) << "read failed: 0x" << std::hex << RshGetLastError();
            return all;
        }
        all.append(buffer, static_cast<size_t>(n));
    }
}

// What `ls /nonexistent` and the echo leave on standard error.
void ExpectErrorLines(const std::string& err) {
    EXPECT_EQ(err.rfind("err\n", 0), 0u) << err;
    EXPECT_NE(err.find("/nonexistent"), std::string::npos) << err;
    size_t lines = 0;
    for (char c : err) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 2u) << err;
}

struct Protocol {
    const char* name;
    bool rsh;
};
const Protocol kProtocols[] = {{"rexec", false}, {"rsh", true}};
std::ostream& operator<<(std::ostream& os, const Protocol& p) { return os << p.name; }

class SecondChannelInterop : public ::testing::TestWithParam<Protocol> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RshInitializeA(nullptr, 0)); }
    static void TearDownTestSuite() { RshUninitialize(); }

    void SetUp() override {
        InteropAccount account;
        if (!LoadInteropAccount(&account)) return;
        host_ = account.host;
        user_ = account.user;
        password_ = account.password;
    }

    HCLIENT Execute(const char* command, HWND window = nullptr) {
        const char* password = GetParam().rsh ? nullptr : password_;
        if (window == nullptr) {
            return RshExecuteA(host_, 0, kTimeout, RSH_OPTION_STDERR, user_, password, command);
        }
        return RshAsyncExecuteA(host_, 0, kTimeout, RSH_OPTION_STDERR, user_, password, command, window,
                                kEventMessage);
    }

    // A command run by rsh without the second channel, for a look at the
    // server's processes.
    std::string RshOutput(const char* command) {
        const HCLIENT client = RshExecuteA(host_, 0, kTimeout, RSH_OPTION_DEFAULT, user_, nullptr, command);
        EXPECT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
        if (client == INVALID_CLIENT) return {};
        std::string out = ReadToEnd(client, RshRead);
        RshDisconnect(client);
        return out;
    }

    const char* host_ = nullptr;
    const char* user_ = nullptr;
    const char* password_ = nullptr;
};

TEST_P(SecondChannelInterop, StandardErrorApartInBlockingMode) {
    const HCLIENT client = Execute(kOutAndErr);
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    EXPECT_EQ(ReadToEnd(client, RshRead), "out\n");
    ExpectErrorLines(ReadToEnd(client, RshReadStderr));
    EXPECT_EQ(RshDisconnect(client), 0);
}

TEST_P(SecondChannelInterop, StandardErrorApartInNotificationMode) {
    EventLog log;
    TestWindow window(&log);
    ASSERT_TRUE(window.alive());
    const HCLIENT client = Execute(kOutAndErr, window.get());
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    std::string out;
    std::string err;
    bool outEnded = false;
    bool errEnded = false;
    // Notification mode never waits: each read takes what is there.
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        char buffer[4096];
        if (event == RSH_EVENT_READ || event == RSH_EVENT_DISCONNECT) {
            INT n;
            while ((n = RshRead(h, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
            outEnded = outEnded || n == 0;
        } else if (event == RSH_EVENT_STDERR) {
            INT n;
            while ((n = RshReadStderr(h, buffer, sizeof buffer)) > 0) err.append(buffer, static_cast<size_t>(n));
            errEnded = errEnded || n == 0;
        }
    };
    ASSERT_EQ(RegisterAll(client, log), 0);
    ASSERT_EQ(RshRegisterEvent(client, RSH_EVENT_STDERR, RecordingCallback, reinterpret_cast<ULONG_PTR>(&log)), 0);
    EXPECT_TRUE(PumpUntil([&] { return outEnded && errEnded; }, kPumpMs)) << log.describe();
    EXPECT_EQ(out, "out\n");
    ExpectErrorLines(err);
    EXPECT_GT(log.count(Seen::By::kWindow, RSH_EVENT_STDERR), 0u) << "the event window hears it too";
    char buffer[16];
    EXPECT_EQ(RshReadStderr(client, buffer, sizeof buffer), 0);
    RshDisconnect(client);
}

// in.rshd passes the byte to the command's process group: the stream ends
// within two seconds and "done" never comes; nothing is left on the server.
// in.rexecd ignores it: the byte is sent all the same.
TEST_P(SecondChannelInterop, SignalStopsTheCommandOnlyUnderRsh) {
    // An odd time marks this run's sleep among the server's processes.
    const char* command = GetParam().rsh ? "sleep 29.731; echo done" : "sleep 2.731; echo done";
    const HCLIENT client = Execute(command);
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    char buffer[64];
    EXPECT_FALSE(RshIsReadable(client, 1, nullptr)) << "the command runs";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RshSendSignal(client, 2), 0) << "0x" << std::hex << RshGetLastError();
    const std::string out = ReadToEnd(client, RshRead);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (GetParam().rsh) {
        EXPECT_EQ(out, "");
        EXPECT_LT(ms, 2000);
        EXPECT_EQ(RshOutput("ps -eo args | grep -c '^sleep 29[.]731' || true"), "0\n")
            << "the remote sleep is gone";
    } else {
        EXPECT_EQ(out, "done\n") << "in.rexecd ignores signal bytes";
    }
    EXPECT_EQ(RshReadStderr(client, buffer, sizeof buffer), 0);
    RshDisconnect(client);
}

INSTANTIATE_TEST_SUITE_P(Daemons, SecondChannelInterop, ::testing::ValuesIn(kProtocols),
                         [](const ::testing::TestParamInfo<Protocol>& p) { return std::string(p.param.name); });

}  // namespace

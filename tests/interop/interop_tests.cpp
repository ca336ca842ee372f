// The library against Debian's in.rexecd, in.rshd and in.rlogind. The test
// account and its per-run password come from the environment written by
// daemons.sh; nothing secret is built in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vmrshv11.h"

namespace {

struct Account {
    std::string host;
    std::string user;
    std::string password;
};

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool LoadAccount(Account& account) {
    const char* host = Env("RSH_TEST_HOST");
    const char* user = Env("RSH_TEST_USER");
    const char* password = Env("RSH_TEST_PASSWORD");
    if (host == nullptr || user == nullptr || password == nullptr) {
        return false;
    }
    account = {host, user, password};
    return true;
}

constexpr INT kTimeout = 10;

std::string ReadToEnd(HCLIENT client) {
    std::string all;
    char buffer[4096];
    for (;;) {
        const INT n = RshRead(client, buffer, sizeof(buffer));
        if (n <= 0) {
            EXPECT_EQ(n, 0) << "read failed: 0x" << std::hex << RshGetLastError();
            return all;
        }
        all.append(buffer, static_cast<size_t>(n));
    }
}

// Reads until `marker` has arrived or the deadline passes.
std::string ReadUntil(HCLIENT client, const std::string& marker, std::chrono::seconds limit) {
    std::string all;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (all.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const INT n = RshRead(client, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        all.append(buffer, static_cast<size_t>(n));
    }
    return all;
}

void WriteAll(HCLIENT client, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const INT n = RshWrite(client, text.data() + done, static_cast<INT>(text.size() - done));
        ASSERT_GT(n, 0) << "write failed: 0x" << std::hex << RshGetLastError();
        done += static_cast<size_t>(n);
    }
}

class Interop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RshInitializeA(nullptr, 0)); }
    static void TearDownTestSuite() { RshUninitialize(); }

    void SetUp() override {
        if (!LoadAccount(account_)) {
            if (Env("CI") != nullptr) {
                FAIL() << "CI must run the interop tests: RSH_TEST_HOST/USER/PASSWORD are not set "
                          "(scripts/test.sh starts the daemons as root)";
            }
            GTEST_SKIP() << "the daemons are not running (run scripts/test.sh as root)";
        }
    }

    Account account_;
};

TEST_F(Interop, RexecRunsCommandAndOutputReadsToTheEnd) {
    const HCLIENT client = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_DEFAULT, account_.user.c_str(),
                                       account_.password.c_str(), "echo hello; echo err 1>&2");
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    EXPECT_TRUE(RshIsConnected(client));
    EXPECT_EQ(ReadToEnd(client), "hello\nerr\n");
    EXPECT_EQ(RshGetStatus(client), RSH_STATUS_IDLE);
    EXPECT_EQ(RshDisconnect(client), 0);
}

// in.rexecd answers a bad password with no verdict at all: it waits out
// PAM's failure delay and closes, which the handshake reports as a closed
// connection. A password longer than the daemon accepts gets a refusal
// text, but the daemon exits without reading the command, so its reset can
// overtake the refusal.
TEST_F(Interop, RexecWrongPasswordIsRefused) {
    struct Case {
        const char* password;
        DWORD error;
        DWORD errorAfterReset;
    };
    const Case cases[] = {
        {"wrongpass", RSH_ERROR_ID(vmErrorConnectionClosed), RSH_ERROR_ID(vmErrorConnectionClosed)},
        {"a-password-longer-than-sixteen", RSH_ERROR_ID(vmErrorAuthenticationFailed),
         RSH_ERROR_ID(vmErrorConnectionReset)},
    };
    for (const Case& c : cases) {
        const HCLIENT client = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_DEFAULT,
                                           account_.user.c_str(), c.password, "echo should-not-run");
        const DWORD systemError = GetLastError();
        const DWORD error = RshGetLastError();
        EXPECT_EQ(client, INVALID_CLIENT) << c.password;
        EXPECT_TRUE(error == c.error || error == c.errorAfterReset) << c.password << ": 0x" << std::hex << error;
        EXPECT_EQ(systemError, error) << c.password;
    }
}

TEST_F(Interop, RshFromReservedPortRunsCommand) {
    const HCLIENT client = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_DEFAULT, account_.user.c_str(),
                                       nullptr, "echo via-rsh; echo err 1>&2");
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    EXPECT_EQ(ReadToEnd(client), "via-rsh\nerr\n");
    EXPECT_EQ(RshDisconnect(client), 0);
}

// Parallel rsh runs right after as many others, whose ports are still in
// TIME_WAIT: every run finds a free reserved port of its own.
TEST_F(Interop, ParallelRshRunsAfterOthersAllFindAPort) {
    constexpr int kRuns = 30;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> outputs(kRuns);
        std::vector<DWORD> errors(kRuns, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kRuns; ++i) {
            threads.emplace_back([&, i] {
                const std::string command = "echo run-" + std::to_string(i);
                const HCLIENT client = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_DEFAULT,
                                                   account_.user.c_str(), nullptr, command.c_str());
                if (client == INVALID_CLIENT) {
                    errors[i] = RshGetLastError();
                    return;
                }
                outputs[i] = ReadToEnd(client);
                RshDisconnect(client);
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kRuns; ++i) {
            EXPECT_EQ(errors[i], 0u) << "round " << round << ", run " << i << ": 0x" << std::hex << errors[i];
            if (errors[i] == 0) {
                EXPECT_EQ(outputs[i], "run-" + std::to_string(i) + "\n") << "round " << round;
            }
        }
    }
}

// in.rshd drops a request from an unprivileged port without a verdict (it
// resets the connection), so the handshake fails one way or another.
TEST_F(Interop, RshFromOrdinaryPortIsRefused) {
    const HCLIENT client = RshConnectA(account_.host.c_str(), RSH_PORT_RSHELL, kTimeout, RSH_OPTION_DEFAULT,
                                       account_.user.c_str(), account_.user.c_str(), "echo should-not-run", nullptr);
    ASSERT_EQ(client, INVALID_CLIENT);
    const DWORD error = RshGetLastError();
    EXPECT_TRUE(error == RSH_ERROR_ID(vmErrorConnectionReset) || error == RSH_ERROR_ID(vmErrorConnectionClosed) ||
                error == RSH_ERROR_ID(vmErrorConnectionAborted))
        << "0x" << std::hex << error;
}

// A trusted rlogin: reserved source port, the user name twice and a
// terminal. The daemon's urgent window-size request right behind the
// verdict must not disturb the stream.
TEST_F(Interop, TrustedRloginRunsTypedCommandAndExitCloses) {
    const HCLIENT client = RshConnectA(account_.host.c_str(), RSH_PORT_RLOGIN, kTimeout, RSH_OPTION_RESERVEDPORT,
                                       account_.user.c_str(), account_.user.c_str(), "vt100/9600", nullptr);
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    const std::string prompt = ReadUntil(client, "$ ", std::chrono::seconds(10));
    EXPECT_NE(prompt.find("$ "), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find('\x80'), std::string::npos) << "urgent byte delivered inline";

    WriteAll(client, "echo ab''c\r");
    const std::string output = ReadUntil(client, "abc\r\n", std::chrono::seconds(10));
    EXPECT_NE(output.find("abc\r\n"), std::string::npos) << output;

    WriteAll(client, "exit\r");
    ReadToEnd(client);  // ends with 0 once the login shell has gone
    EXPECT_EQ(RshGetStatus(client), RSH_STATUS_IDLE);
    EXPECT_EQ(RshDisconnect(client), 0);
}

// No byte of the rlogin control channel may reach the terminal output:
// in.rlogind's urgent bytes all have the high bit set.
bool HasControlByte(const std::string& output) {
    for (const char c : output) {
        if ((static_cast<unsigned char>(c) & 0x80u) != 0) return true;
    }
    return false;
}

// The terminal size set before the login reaches the login's terminal when
// in.rlogind asks for it, and a later change goes out at once.
TEST_F(Interop, RloginTerminalGetsTheWindowSizeAndItsChange) {
    const HCLIENT client = RshConnectA(account_.host.c_str(), RSH_PORT_RLOGIN, kTimeout, RSH_OPTION_RESERVEDPORT,
                                       account_.user.c_str(), account_.user.c_str(), "vt100/9600", nullptr);
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    ASSERT_EQ(RshSetWindowSize(client, 40, 100, 0, 0), 0) << "0x" << std::hex << RshGetLastError();
    std::string all = ReadUntil(client, "$ ", std::chrono::seconds(10));
    ASSERT_NE(all.find("$ "), std::string::npos) << all;

    WriteAll(client, "stty size\r");
    const std::string first = ReadUntil(client, "\n$ ", std::chrono::seconds(10));
    EXPECT_NE(first.find("\r\n40 100\r\n"), std::string::npos) << first;
    std::printf("stty size: %s\n", first.c_str());

    ASSERT_EQ(RshSetWindowSize(client, 50, 132, 0, 0), 0) << "0x" << std::hex << RshGetLastError();
    WriteAll(client, "stty size\r");
    const std::string second = ReadUntil(client, "\n$ ", std::chrono::seconds(10));
    EXPECT_NE(second.find("\r\n50 132\r\n"), std::string::npos) << second;
    std::printf("stty size: %s\n", second.c_str());

    WriteAll(client, "exit\r");
    all += first + second + ReadToEnd(client);
    EXPECT_FALSE(HasControlByte(all)) << all;
    EXPECT_EQ(RshDisconnect(client), 0);
}

// The prompt-driven login RshSearchA is made for: wait for the prompt, type
// a command, wait for its output's marker, and the next prompt.
TEST_F(Interop, LoginDrivenBySearchingForPrompts) {
    const HCLIENT client = RshConnectA(account_.host.c_str(), RSH_PORT_RLOGIN, kTimeout, RSH_OPTION_RESERVEDPORT,
                                       account_.user.c_str(), account_.user.c_str(), "vt100/9600", nullptr);
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    auto search = [&](const char* marker) {
        HGLOBAL block = nullptr;
        DWORD length = 0;
        EXPECT_TRUE(RshSearchA(client, marker, &block, &length, 0)) << marker << ": 0x" << std::hex << RshGetLastError();
        std::string bytes;
        if (block != nullptr) {
            bytes.assign(static_cast<const char*>(GlobalLock(block)), length);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        return bytes;
    };
    const std::string banner = search("$ ");
    ASSERT_GE(banner.size(), 2u);
    EXPECT_EQ(banner.substr(banner.size() - 2), "$ ");

    // The typed line is echoed as "mark''er-..."; only the output has the marker.
    WriteAll(client, "echo mark''er-$((6*7)); echo tail\r");
    const std::string output = search("marker-42\r\n");
    EXPECT_NE(output.find("echo mark''er"), std::string::npos) << output;
    EXPECT_EQ(output.substr(output.size() - 11), "marker-42\r\n");
    char next[6] = {};
    DWORD length = 6;
    EXPECT_TRUE(RshSearchA(client, "\n", next, &length, 0));
    EXPECT_EQ(std::string(next, length), "tail\r\n");
    search("$ ");

    WriteAll(client, "exit\r");
    ReadToEnd(client);
    EXPECT_EQ(RshDisconnect(client), 0);
}

// RshLoginA always connects from an ordinary port, which in.rlogind refuses
// with "\001rlogind: Permission denied.". The daemon then exits with input
// unread, and its reset can discard the text before it is sent; the
// handshake then reports the failed text read instead of the refusal.
TEST_F(Interop, LoginFromOrdinaryPortFailsAndRefusalDoesNotLeak) {
    const HCLIENT client = RshLoginA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_RESERVEDPORT,
                                     account_.user.c_str(), "vt100");
    const DWORD error = RshGetLastError();
    ASSERT_EQ(client, INVALID_CLIENT);
    ASSERT_TRUE(error == RSH_ERROR_ID(vmErrorAuthenticationFailed) || error == RSH_ERROR_ID(vmErrorConnectionReset))
        << "0x" << std::hex << error;
    char text[256];
    ASSERT_GT(RshGetErrorStringA(0, text, sizeof(text)), 0);
    EXPECT_EQ(std::string(text).find("rlogind"), std::string::npos) << text;
    if (error == RSH_ERROR_ID(vmErrorAuthenticationFailed)) {
        EXPECT_STREQ(text, "Unable to authenticate the specified user");
        // The daemon's words are kept apart, for RshGetServerMessage.
        char message[128];
        EXPECT_GT(RshGetServerMessageA(message, sizeof(message)), 0);
        EXPECT_STREQ(message, "rlogind: Permission denied.");
    }

    // The next connection starts clean: nothing of the refusal reaches it.
    const HCLIENT next = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_DEFAULT, account_.user.c_str(),
                                     nullptr, "echo next");
    ASSERT_NE(next, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    EXPECT_EQ(ReadToEnd(next), "next\n");
    EXPECT_EQ(RshDisconnect(next), 0);
}

// RshEndInput: the remote wc -c reads end of file and answers; writes after
// it fail, reads go on to the end. Both daemons exec the command on the
// connection itself, so the half-close is its standard input's end.
TEST_F(Interop, EndInputLetsTheRemoteCommandSeeEndOfFile) {
    const char* passwords[] = {account_.password.c_str(), nullptr};  // rexec, then rsh
    for (const char* password : passwords) {
        const HCLIENT client = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_DEFAULT,
                                           account_.user.c_str(), password, "wc -c");
        ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
        WriteAll(client, "hello\n");
        EXPECT_EQ(RshEndInput(client), 0) << "0x" << std::hex << RshGetLastError();
        EXPECT_EQ(RshWrite(client, "x", 1), RSH_ERROR);
        EXPECT_EQ(RshGetLastError(), RSH_ERROR_ID(vmErrorConnectionShutdown)) << "0x" << std::hex << RshGetLastError();
        EXPECT_EQ(ReadToEnd(client), "6\n");
        EXPECT_EQ(RshDisconnect(client), 0);
    }
}

// in.rshd refuses an account that does not trust the client with
// "\001Permission denied.\n" and an orderly close: the handshake reports the
// authentication failure and the thread keeps the daemon's words.
TEST_F(Interop, RshRefusalKeepsTheServerText) {
    const HCLIENT client = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_DEFAULT, "root", nullptr, "id");
    ASSERT_EQ(client, INVALID_CLIENT);
    EXPECT_EQ(RshGetLastError(), RSH_ERROR_ID(vmErrorAuthenticationFailed)) << "0x" << std::hex << RshGetLastError();
    char text[128];
    EXPECT_EQ(RshGetServerMessageA(text, sizeof(text)), 18);
    EXPECT_STREQ(text, "Permission denied.");
}

// RSH_OPTION_EXITSTATUS with the daemons' shells: the status of each way a
// command can end, by rexec and by rsh, with the output byte for byte.
TEST_F(Interop, ExitStatusOfTheRemoteCommand) {
    struct Case {
        const char* command;
        const char* output;
        INT status;
    } cases[] = {
        {"echo ok", "ok\n", 0},
        {"echo seven; exit 7", "seven\n", 7},
        {"exit 255", "", 255},
        // Ended by a signal, as the shell reports it (and says, on the
        // standard error the daemon merges into the output).
        {"sh -c 'kill -KILL $$'", "Killed\n", 128 + 9},
        {"printf 'no final line end'", "no final line end", 0},
        {"echo \"it's 'quoted'\" $((6 * 7)); false", "it's 'quoted' 42\n", 1},
        {"echo vmrsh-exit-0123456789abcdef0123456789abcdef:3", "vmrsh-exit-0123456789abcdef0123456789abcdef:3\n", 0},
    };
    const char* passwords[] = {account_.password.c_str(), nullptr};  // rexec, then rsh
    for (const char* password : passwords) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(password != nullptr ? "rexec: " : "rsh: ") + c.command);
            const HCLIENT client = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_EXITSTATUS,
                                               account_.user.c_str(), password, c.command);
            ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
            EXPECT_EQ(ReadToEnd(client), c.output);
            INT status = -1;
            EXPECT_EQ(RshGetExitStatus(client, &status), 0) << "0x" << std::hex << RshGetLastError();
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(RshDisconnect(client), 0);
        }
    }
}

// A command that ends the shell which would have printed the status: the
// status did not arrive, and the library says so.
TEST_F(Interop, ExitStatusThatCannotArriveIsReported) {
    const HCLIENT client = RshExecuteA(account_.host.c_str(), 0, kTimeout, RSH_OPTION_EXITSTATUS,
                                       account_.user.c_str(), account_.password.c_str(), "echo bye; kill -KILL $$");
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    EXPECT_EQ(ReadToEnd(client), "bye\n");
    INT status = -1;
    EXPECT_EQ(RshGetExitStatus(client, &status), RSH_ERROR);
    EXPECT_EQ(RshGetLastError(), RSH_ERROR_ID(vmErrorExitStatusMissing)) << "0x" << std::hex << RshGetLastError();
    EXPECT_EQ(RshDisconnect(client), 0);
}

// An rlogin the account does not trust (an unknown local user): login(1)
// asks for the password in the data, and a typed line ends with a carriage
// return, as a terminal sends it.
TEST_F(Interop, UntrustedRloginTakesThePasswordEndedByCarriageReturn) {
    const HCLIENT client = RshConnectA(account_.host.c_str(), RSH_PORT_RLOGIN, kTimeout, RSH_OPTION_RESERVEDPORT,
                                       "not-in-rhosts", account_.user.c_str(), "vt100/9600", nullptr);
    ASSERT_NE(client, INVALID_CLIENT) << "0x" << std::hex << RshGetLastError();
    // True when the stream up to the match ends with it (a search also
    // succeeds when the stream ends first).
    auto reaches = [&](const std::string& marker) {
        char bytes[4096];
        DWORD length = sizeof(bytes);
        EXPECT_TRUE(RshSearchA(client, marker.c_str(), bytes, &length, 0)) << "0x" << std::hex << RshGetLastError();
        const std::string text(bytes, length);
        return text.size() >= marker.size() && text.compare(text.size() - marker.size(), marker.size(), marker) == 0;
    };
    ASSERT_TRUE(reaches("assword: "));
    WriteAll(client, account_.password + "\r");
    ASSERT_TRUE(reaches("$ "));
    WriteAll(client, "echo logged-in\r");
    EXPECT_TRUE(reaches("logged-in\r\n"));
    WriteAll(client, "exit\r");
    ReadToEnd(client);
    EXPECT_EQ(RshDisconnect(client), 0);
}

}  // namespace

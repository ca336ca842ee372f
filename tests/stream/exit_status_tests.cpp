// RSH_OPTION_EXITSTATUS and RshGetExitStatus against the scripted server:
// the wrapped request, and a stream that the test writes itself (the server
// echoes it) so that it can end with this session's status line, cut
// wherever a case wants it cut.
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "guarded_buffer.h"
#include "last_error.h"
#include "library_environment.h"
#include "scripted_server.h"

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace rshtest;
using namespace std::string_literals;

namespace {

constexpr DWORD kExitStatus = RSH_OPTION_EXITSTATUS;

HCLIENT Execute(const ScriptedServer& server, const char* command, DWORD options = kExitStatus) {
    return RshExecuteA(server.address().c_str(), server.port(), 5, options, "user", "password", command);
}

// The marker in the command the server received.
std::string MarkerOf(const std::string& command) {
    std::smatch match;
    static const std::regex marker("vmrsh-exit-[0-9a-f]{32}:");
    return std::regex_search(command, match, marker) ? match.str() : std::string();
}

std::string StatusLine(const std::string& marker, int status) { return marker + std::to_string(status) + "\n"; }

INT ExitStatus(HCLIENT client, INT* status) {
    *status = -12345;
    return RshGetExitStatus(client, status);
}

// One session whose server echoes what the test writes; WriteStream() sends
// the stream in pieces and ends the input, so the server's echo, and then
// its close, end the stream the library reads.
class EchoedStream : public ::testing::Test {
protected:
    void Open(const char* command = "command") {
        server_.emplace(Accepting().echo(20000).close());
        ASSERT_TRUE(server_->listening()) << server_->listenError();
        client_ = Execute(*server_, command);
        ASSERT_TRUE(client_.valid()) << DescribeLastError();
        ASSERT_TRUE(server_->waitRequest());
        ASSERT_EQ(server_->items().size(), 4u);
        marker_ = MarkerOf(server_->items()[3]);
        ASSERT_FALSE(marker_.empty()) << server_->items()[3];
    }

    // The pieces arrive apart: each waits for the one before to be echoed.
    void WriteStream(const std::vector<std::string>& pieces) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_TRUE(WriteAll(client_.get(), pieces[i].data(), pieces[i].size()));
            if (i + 1 < pieces.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        }
        ASSERT_EQ(RshEndInput(client_.get()), 0) << DescribeLastError();
    }

    HCLIENT handle() const { return client_.get(); }

    std::optional<ScriptedServer> server_;
    Client client_;
    std::string marker_;
};

TEST(ExitStatusRequest, WrapsTheCommandForAPosixShellWithAMarkerOfItsOwn) {
    struct Case {
        const char* command;
        std::string quoted;  // as the shell's word
    } cases[] = {
        {"make test", "'make test'"},
        {"echo 'it''s' \"$HOME\" `id` \\", "'echo '\\''it'\\'''\\''s'\\'' \"$HOME\" `id` \\'"},
        {"exit 7", "'exit 7'"},
    };
    std::set<std::string> markers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ScriptedServer server(Accepting().close());
        ASSERT_TRUE(server.listening());
        Client client(Execute(server, c.command));
        ASSERT_TRUE(client.valid()) << DescribeLastError();
        ASSERT_TRUE(server.waitRequest());
        const std::string sent = server.items().at(3);
        const std::string marker = MarkerOf(sent);
        ASSERT_FALSE(marker.empty()) << sent;
        EXPECT_EQ(sent, "( eval " + c.quoted + " ); echo \"" + marker + "$?\"");
        markers.insert(marker);
    }
    EXPECT_EQ(markers.size(), std::size(cases)) << "each session draws its own marker";
}

TEST(ExitStatusRequest, TheLengthLimitCountsTheWrapper) {
    ScriptedServer server(Accepting().close());
    ASSERT_TRUE(server.listening());
    // Find the longest command that fits: the wrapper takes a fixed part,
    // and each ' three bytes more (it is written '\'').
    Client probe(Execute(server, "x"));
    ASSERT_TRUE(probe.valid());
    ASSERT_TRUE(server.waitRequest());
    const size_t wrapper = server.items().at(3).size() - 1;
    const size_t longest = 5119 - wrapper;
    for (const auto& [command, fits] : std::vector<std::pair<std::string, bool>>{
             {std::string(longest, 'x'), true},
             {std::string(longest + 1, 'x'), false},
             {std::string(longest - 4, 'x') + "'", true},
             {std::string(longest - 3, 'x') + "'", false},
             {std::string(6000, 'x'), false}}) {
        SCOPED_TRACE(command.size());
        // Refused before any connection, so no server is needed for those.
        const HCLIENT client = RshExecuteA("127.0.0.1", 1, 5, kExitStatus, "user", "password", command.c_str());
        if (fits) {
            EXPECT_FALSE(LastErrorIs(vmErrorCommandTooLong)) << "fits: the connect may fail, not the length";
        } else {
            EXPECT_EQ(client, INVALID_CLIENT);
            EXPECT_TRUE(LastErrorIs(vmErrorCommandTooLong));
        }
        if (client != INVALID_CLIENT) {
            RshDisconnect(client);
        }
    }
    // Without the option the limit is the command's own.
    const std::string plain(5120, 'x');
    EXPECT_EQ(RshExecuteA("127.0.0.1", 1, 5, 0, "user", "password", plain.c_str()), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidCommand));
}

TEST(ExitStatusRequest, ALoginHasNoExitStatus) {
    ScriptedServer server(Accepting().hold(2000));
    ASSERT_TRUE(server.listening());
    // RshLogin drops the bit: the terminal string goes unwrapped.
    Client login(RshLoginA(server.address().c_str(), server.port(), 5, kExitStatus, "user", "vt100"));
    ASSERT_TRUE(login.valid()) << DescribeLastError();
    ASSERT_TRUE(server.waitRequest());
    EXPECT_EQ(server.items().at(3), "vt100/9600");
    INT status = 0;
    EXPECT_EQ(ExitStatus(login.get(), &status), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidOption));
    // Connecting to rlogin's port with it is refused.
    EXPECT_EQ(RshConnectA("127.0.0.1", RSH_PORT_RLOGIN, 5, kExitStatus, "user", "user", "vt100/9600", nullptr),
              INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidOption));
    EXPECT_EQ(RshConnectA("127.0.0.1", 514, 5, kExitStatus, "user", "user", "", nullptr), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidCommand));
}

TEST_F(EchoedStream, TheStatusComesOnceTheStreamHasEnded) {
    for (const int code : {0, 7, 255, 137}) {
        SCOPED_TRACE(code);
        ASSERT_NO_FATAL_FAILURE(Open());
        INT status = 0;
        EXPECT_EQ(ExitStatus(handle(), &status), RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidCommandSequence)) << "not read to the end yet";
        ASSERT_NO_FATAL_FAILURE(WriteStream({"line one\nline two\n" + StatusLine(marker_, code)}));
        const ReadResult r = ReadUntilEnd(handle(), 10000);
        EXPECT_EQ(r.last, 0) << DescribeLastError();
        EXPECT_EQ(r.data, "line one\nline two\n");
        ASSERT_EQ(ExitStatus(handle(), &status), 0) << DescribeLastError();
        EXPECT_EQ(status, code);
        EXPECT_EQ(ExitStatus(handle(), &status), 0) << "asked again";
        EXPECT_EQ(status, code);
        client_ = INVALID_CLIENT;
        server_.reset();
    }
}

// Output without a final line end, and output that holds lookalikes of the
// status line: they are output, byte for byte.
TEST_F(EchoedStream, OutputThatLooksLikeTheStatusLineIsOutput) {
    auto other = [&](char c) {
        std::string m = marker_;
        m[20] = m[20] == c ? 'f' : c;
        return m;
    };
    const std::vector<std::string> outputs = {
        "no final line end",
        "vmrsh-exit-",
        "ends with the marker's start: " + marker_.substr(0, 10),
        "another session's line: " + StatusLine(other('0'), 3),
        StatusLine(other('1'), 4),
        "this session's marker in the middle: " + StatusLine(marker_, 9) + "and more\n",
        marker_ + "1234\n",  // four digits: no status line
        marker_ + "x\n",
    };
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(WriteStream({output + StatusLine(marker_, 5)}));
        const ReadResult r = ReadUntilEnd(handle(), 10000);
        EXPECT_EQ(r.data, output);
        INT status = 0;
        ASSERT_EQ(ExitStatus(handle(), &status), 0) << DescribeLastError();
        EXPECT_EQ(status, 5);
        client_ = INVALID_CLIENT;
        server_.reset();
    }
}

// The stream cut at every byte of the status line, both where it arrives
// and where the reads end: the first read takes `cut` bytes into a buffer
// that ends at a no-access page, the rest is read in one-byte reads.
TEST_F(EchoedStream, AStatusLineCutAnywhereNeverShows) {
    const std::string output = "out\n";
    // The output, a marker of 44 bytes, two digits and the line end.
    const size_t length = output.size() + 44 + 3;
    for (size_t cut = 1; cut < length; ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(Open());
        const std::string stream = output + StatusLine(marker_, 42);
        ASSERT_EQ(stream.size(), length);
        ASSERT_NO_FATAL_FAILURE(WriteStream({stream.substr(0, cut), stream.substr(cut)}));
        GuardedBuffer first(cut);
        ASSERT_TRUE(first.ok());
        std::string got;
        INT n = RshRead(handle(), first.data(), static_cast<INT>(cut));
        ASSERT_GE(n, 0) << DescribeLastError();
        got.append(first.data(), static_cast<size_t>(n));
        GuardedBuffer one(1);
        while ((n = RshRead(handle(), one.data(), 1)) > 0) {
            got.append(one.data(), 1);
        }
        EXPECT_EQ(n, 0) << DescribeLastError();
        EXPECT_EQ(got, output);
        INT status = 0;
        ASSERT_EQ(ExitStatus(handle(), &status), 0) << DescribeLastError();
        EXPECT_EQ(status, 42);
        client_ = INVALID_CLIENT;
        server_.reset();
    }
}

TEST_F(EchoedStream, ASearchStopsAtItsMatchAndNeverMatchesTheStatusLine) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(WriteStream({"login: ", "ok\n" + StatusLine(marker_, 3)}));
    char found[64];
    DWORD length = sizeof(found);
    ASSERT_TRUE(RshSearchA(handle(), "login: ", found, &length, 0)) << DescribeLastError();
    EXPECT_EQ(std::string(found, length), "login: ");
    // "vmrsh-exit" is only in the status line: the search runs to the end.
    length = sizeof(found);
    ASSERT_TRUE(RshSearchA(handle(), "vmrsh-exit", found, &length, 0)) << DescribeLastError();
    EXPECT_EQ(std::string(found, length), "ok\n");
    char rest[8];
    EXPECT_EQ(RshRead(handle(), rest, sizeof rest), 0);
    INT status = 0;
    ASSERT_EQ(ExitStatus(handle(), &status), 0) << DescribeLastError();
    EXPECT_EQ(status, 3);
}

TEST_F(EchoedStream, ReadsBehindASearchMatchComeInOrder) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(WriteStream({"$ one two three\n" + StatusLine(marker_, 0)}));
    DWORD length = 2;
    char found[2];
    ASSERT_TRUE(RshSearchA(handle(), "$ ", found, &length, 0)) << DescribeLastError();
    EXPECT_EQ(std::string(found, length), "$ ");
    const ReadResult r = ReadUntilEnd(handle(), 10000, 3);
    EXPECT_EQ(r.data, "one two three\n");
    INT status = -1;
    EXPECT_EQ(ExitStatus(handle(), &status), 0);
    EXPECT_EQ(status, 0);
}

// The status did not arrive: each way says why.
TEST(ExitStatusMissing, EachCauseHasItsError) {
    struct Case {
        const char* name;
        Script script;
        std::string output;
        DWORD error;
    } cases[] = {
        // A server whose shell is not a POSIX one runs something else and
        // prints no status line.
        {"not a POSIX shell", Accepting().send("'(' is not recognized as a command\r\n").close(),
         "'(' is not recognized as a command\r\n", vmErrorExitStatusMissing},
        {"cut before the status", Accepting().send("partial output").close(), "partial output",
         vmErrorExitStatusMissing},
        {"reset before the status", Accepting().send("partial output").pause(200).reset(), "partial output",
         vmErrorConnectionReset},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(std::move(c.script));
        ASSERT_TRUE(server.listening());
        Client client(Execute(server, "command"));
        ASSERT_TRUE(client.valid()) << DescribeLastError();
        const ReadResult r = ReadUntilEnd(client.get(), 10000);
        EXPECT_EQ(r.data, c.output);
        INT status = 0;
        EXPECT_EQ(ExitStatus(client.get(), &status), RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(c.error));
        EXPECT_EQ(status, -12345) << "left alone on failure";
    }
}

TEST(ExitStatusQuery, RefusesWhatItCannotAnswer) {
    ScriptedServer server(Accepting().send("x").close());
    ASSERT_TRUE(server.listening());
    Client plain(Execute(server, "command", 0));
    ASSERT_TRUE(plain.valid());
    INT status = 0;
    EXPECT_EQ(ExitStatus(plain.get(), &status), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidOption)) << "opened without RSH_OPTION_EXITSTATUS";
    EXPECT_EQ(RshGetExitStatus(plain.get(), nullptr), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_EQ(RshGetExitStatus(INVALID_CLIENT, &status), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
}

}  // namespace

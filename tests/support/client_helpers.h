// Helpers for tests that drive the library's client handles against the
// scripted loopback server.
#pragma once

#include <gtest/gtest.h>

#include "last_error.h"
#include "scripted_server.h"
#include "test_socket.h"
#include "vmrshv11.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <string>

namespace rshtest {

// Disconnects the handle it holds when the test ends, however it ends.
class Client {
public:
    Client() = default;
    explicit Client(HCLIENT h) : h_(h) {}
    ~Client() { reset(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client& operator=(HCLIENT h) {
        reset();
        h_ = h;
        return *this;
    }
    HCLIENT get() const { return h_; }
    bool valid() const { return h_ != INVALID_CLIENT; }
    void reset();

private:
    HCLIENT h_ = INVALID_CLIENT;
};


// A server that accepts the rexec request; the test scripts what follows.
Script Accepting();

// An rexec request to `server` from "user" with "password" for "command".
HCLIENT Rexec(const ScriptedServer& server, int timeout, DWORD options = 0);

// The fixture of the cases that run one rexec session against one scripted
// server: Start() brings both up, or fails the test fatally (call it inside
// ASSERT_NO_FATAL_FAILURE); the session is disconnected before the server
// goes.
class ServedTest : public ::testing::Test {
protected:
    void Start(Script script, int timeout, DWORD options = 0) {
        server_.emplace(std::move(script));
        ASSERT_TRUE(server_->listening()) << server_->listenError();
        client_ = Rexec(*server_, timeout, options);
        ASSERT_TRUE(client_.valid()) << DescribeLastError();
    }
    ScriptedServer& server() { return *server_; }
    Client& client() { return client_; }
    HCLIENT handle() const { return client_.get(); }

private:
    std::optional<ScriptedServer> server_;
    Client client_;  // declared after the server: released first
};

// Result of reading a stream with RshRead until it ends.
struct ReadResult {
    std::string data;
    int reads = 0;        // calls that returned bytes
    int last = 0;         // result of the last RshRead
    DWORD lastError = 0;  // RshGetLastError after the last RshRead
    bool timedOut = false;  // the test's own deadline passed
};

// RshRead until it returns 0 or -1, or until `maxMs` (the test's bound; every
// RshRead is bounded by the session's time-out on top of that).
ReadResult ReadUntilEnd(HCLIENT h, int maxMs, int bufferSize = 65536);
// RshRead until `count` bytes arrived, the stream ended or failed, or maxMs.
ReadResult ReadCount(HCLIENT h, size_t count, int maxMs);
// RshWrite until all is sent (a call may take only part of it).
bool WriteAll(HCLIENT h, const void* data, size_t size);

long long ElapsedMs(Clock::time_point since);

// A call that ran into the session's time-out: it failed with
// vmErrorOperationTimeout after `elapsedMs`, at least `minMs` and below `maxMs`.
void ExpectTimedOut(long long elapsedMs, long long minMs, long long maxMs);

// Names parameterized cases after their `name` member.
struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& p) const {
        return p.param.name;
    }
};

// Quotes bytes for failure messages.
std::string Printable(const std::string& bytes);

}  // namespace rshtest

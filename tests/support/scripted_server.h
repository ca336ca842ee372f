// A scripted remote-command server for tests, in the manner of a test-suite
// stub server: it listens on a loopback address (and, when asked, on the
// same port of the IPv6 loopback address), accepts one connection (or
// a given number, one after another), reads the request of the rexec / rsh /
// rlogin handshake, records it, and then plays a script of steps (answer,
// refuse, stay silent, close, reset, send urgent data, stream, echo, drip).
//
// It runs on its own thread inside the test process. Every wait it makes is
// bounded, and it checks a stop flag at least every 20 ms, so destroying the
// server always ends the thread promptly, whatever state a failing test left
// it in.
#pragma once

#include "test_socket.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace rshtest {

class Script {
public:
    enum class Op {
        ReadRequest,  // read the NUL-terminated request items
        Send,         // send bytes
        SendUrgent,   // send one byte with MSG_OOB
        Pause,        // wait, sending and reading nothing
        Close,        // graceful close (FIN)
        Reset,        // abortive close (RST)
        Echo,         // send back everything received until the peer closes
        Pattern,      // send `count` bytes of PatternByte(offset + i)
        Drip,         // send bytes one at a time with a delay between them
        Hold,         // stay silent (reading and keeping what arrives)
        AwaitClose,   // read until the peer closes (or resets)
        ReadBytes,    // read exactly `count` bytes
        // The second channel, to the port named in the request's first item:
        ConnectBack,  // connect to the client from `data` (address) and port `count`
        SendStderr,   // send bytes on it
        CloseStderr,  // graceful close of it alone
        ResetStderr,  // abortive close of it alone
        ReadStderr,   // read exactly `count` bytes from it (signal bytes)
        AwaitStderrClose,  // read it until the client closes it
    };

    struct Step {
        explicit Step(Op o) : op(o) {}
        Op op;
        std::string data;
        uint64_t count = 0;
        uint64_t offset = 0;
        int ms = 0;
        int items = 0;
    };

    // items: the number of NUL-terminated items the request has (3 or 4). 0
    // means "3, and a 4th if more bytes follow within quietMs": the step ends
    // after the 4th item, or when the 3rd is followed by quietMs of silence.
    Script& readRequest(int items = 0, int quietMs = 300, int deadlineMs = 10000);
    Script& send(std::string_view bytes);
    Script& accept() { return send(std::string_view("\0", 1)); }
    // A non-zero verdict byte followed by `text`.
    Script& refuse(std::string_view text = "Permission denied.\n", char flag = '\x01');
    Script& urgent(uint8_t byte = 0x80);
    Script& pause(int ms);
    Script& close();
    Script& reset();
    Script& echo(int deadlineMs = 120000);
    Script& pattern(uint64_t count, uint64_t offset = 0, int deadlineMs = 120000);
    Script& drip(std::string_view bytes, int delayMs);
    // ms < 0: until the server is destroyed.
    Script& hold(int ms = -1);
    Script& awaitClose(int deadlineMs = 10000);
    Script& readBytes(uint64_t count, int deadlineMs = 10000);

    // Source port of connectBack: the first free one from 1023 down, as rshd.
    static constexpr uint16_t kReservedSourcePort = 0xFFFF;
    // Connects back to the client's address at the port of the request's
    // first item, from `fromAddress` (empty: the server's own address) and
    // `fromPort` (0: an ephemeral port).
    Script& connectBack(std::string_view fromAddress = {}, uint16_t fromPort = kReservedSourcePort);
    Script& sendStderr(std::string_view bytes);
    Script& closeStderr();
    Script& resetStderr();
    Script& readStderr(uint64_t count, int deadlineMs = 10000);
    Script& awaitStderrClose(int deadlineMs = 10000);

    const std::vector<Step>& steps() const { return steps_; }

private:
    Script& add(Step step);
    std::vector<Step> steps_;
};

// What the server saw on one accepted connection.
struct ConnectionRecord {
    bool accepted = false;
    std::string clientAddress;
    uint16_t clientPort = 0;
    std::string request;              // exact bytes, up to the last NUL of the request
    std::vector<std::string> items;   // the request split at its NULs
    bool requestComplete = false;
    std::string received;             // bytes after the request (first 1 MiB)
    uint64_t bytesReceived = 0;       // all bytes after the request
    uint64_t bytesSent = 0;
    bool backConnected = false;       // the second channel was made
    std::string backAddress;          // its source address
    uint16_t backPort = 0;            // its source port
    std::string stderrReceived;       // bytes read from it (signal bytes)
    bool backClosed = false;          // the client closed it (FIN or reset)
    bool peerClosed = false;          // FIN seen
    bool peerReset = false;           // a receive failed (reset)
    bool finished = false;            // the script ran to its end or stopped
    std::string failure;              // first step that could not be carried out
};

// One line for failure messages: what the server saw of the connection.
std::ostream& operator<<(std::ostream& os, const ConnectionRecord& r);

struct ServerOptions {
    std::string address;        // empty: FreshLoopbackAddress()
    uint16_t port = 0;          // 0: an ephemeral port
    int connections = 1;        // accepted one after another, each runs the script
    int acceptDeadlineMs = 30000;
    int backlog = 5;
    bool ipv6 = false;          // also listen on [::1] at the same port

    static ServerOptions At(std::string address, uint16_t port = 0) {
        ServerOptions o;
        o.address = std::move(address);
        o.port = port;
        return o;
    }
    static ServerOptions Port(uint16_t port) { return At({}, port); }
    ServerOptions& times(int n) { connections = n; return *this; }
    ServerOptions& acceptWithin(int ms) { acceptDeadlineMs = ms; return *this; }
    ServerOptions& alsoIPv6() { ipv6 = true; return *this; }
};

class ScriptedServer {
public:
    explicit ScriptedServer(Script script, ServerOptions options = {});
    ScriptedServer(const std::string& address, uint16_t port, Script script, int connections = 1);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Listening succeeded; otherwise listenError() has the WSA code.
    bool listening() const { return listening_; }
    int listenError() const { return listenError_; }
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }
    // The IPv6 loopback address, where the server also listens with alsoIPv6().
    static constexpr const char* kIPv6Address = "::1";

    // Stops the thread (idempotent); the destructor calls it.
    void stop();

    // Bounded waits for the server thread's progress.
    bool waitAccepted(size_t index = 0, int ms = 10000) const;
    bool waitRequest(size_t index = 0, int ms = 10000) const;
    bool waitPeerClosed(size_t index = 0, int ms = 10000) const;
    bool waitFinished(int ms = 10000) const;   // every connection's script done

    size_t acceptedCount() const;
    ConnectionRecord connection(size_t index = 0) const;
    std::string request(size_t index = 0) const { return connection(index).request; }
    std::vector<std::string> items(size_t index = 0) const { return connection(index).items; }
    uint16_t clientPort(size_t index = 0) const { return connection(index).clientPort; }
    bool peerClosed(size_t index = 0) const { return connection(index).peerClosed; }

private:
    struct Conn;
    bool listenIPv6();
    SOCKET acceptNext(const Deadline& deadline, sockaddr_storage& peer);
    void run();
    void serve(Socket& s, size_t index);
    bool runStep(Conn& c, const Script::Step& step);
    bool runStderrStep(Conn& c, const Script::Step& step);
    bool readRequest(Conn& c, const Script::Step& step);
    bool sendBytes(Conn& c, std::string_view data, int ms);
    int receive(Conn& c, char* buffer, int size, int waitMs);
    void noteReceived(Conn& c, const char* data, size_t n);
    void drain(Conn& c);
    bool stopping() const { return stop_.load(); }
    template <class F>
    void update(size_t index, F f);
    template <class P>
    bool waitFor(int ms, P pred) const;

    WinsockScope winsock_;
    Script script_;
    ServerOptions options_;
    std::string address_;
    uint16_t port_ = 0;
    bool listening_ = false;
    int listenError_ = 0;
    Socket listener_;
    Socket listener6_;  // [::1], with ServerOptions::ipv6
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ConnectionRecord> records_;
    bool allDone_ = false;
    std::thread thread_;
};

}  // namespace rshtest

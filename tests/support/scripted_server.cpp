/*
 * Plays a prepared list of steps against connecting clients and records what they did. A Script is
 * filled by chained calls, then copied or moved into a ScriptedServer, whose constructor opens the
 * listeners and starts one thread. That thread accepts a connection, hands it to serve, and runs
 * each step in turn until one fails or a stop is requested. The test thread and the server thread
 * meet in records_, guarded by mutex_: the server changes it through update, which wakes the
 * bounded waits, and tests read it as copies. Stopping sets an atomic flag that the step loops
 * poll, then joins the thread.
 */
#include "scripted_server.h"

#include "byte_pattern.h"
#include "loopback_address.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace rshtest {

namespace {

constexpr int kSliceMs = 20;                    // longest time between two stop checks
// Bounds the memory a long stream can take. Bytes beyond it still count in `bytesReceived`, so
// that number can exceed the size of `received`.
constexpr size_t kKeptBytes = size_t(1) << 20;  // bytes of `received` kept per connection
constexpr int kSendDeadlineMs = 10000;

}  // namespace

// Prints byte counts rather than contents, so a large transfer still gives one short line.
// Addresses and the failure text appear only when there is something to show.
std::ostream& operator<<(std::ostream& os, const ConnectionRecord& r) {
    os << "server saw: accepted " << r.accepted;
    if (r.accepted) os << " from " << r.clientAddress << ":" << r.clientPort;
    if (r.backConnected) os << ", connected back from " << r.backAddress << ":" << r.backPort;
    os << ", request complete " << r.requestComplete << ", received " << r.bytesReceived << ", sent "
       << r.bytesSent << ", peer closed " << r.peerClosed << ", reset " << r.peerReset << ", finished "
       << r.finished;
    if (!r.failure.empty()) os << ", failure \"" << r.failure << "\"";
    return os;
}

// ---------------------------------------------------------------- Script

Script& Script::add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

// Step has no field for the quiet time, so it travels in `count`; the readRequest that runs on the
// server thread reads it back from there.
Script& Script::readRequest(int items, int quietMs, int deadlineMs) {
    Step s(Op::ReadRequest);
    s.items = items;
    s.count = static_cast<uint64_t>(quietMs);
    s.ms = deadlineMs;
    return add(std::move(s));
}

Script& Script::send(std::string_view bytes) {
    Step s(Op::Send);
    // The bytes are copied into the step, so the caller's view need only live until this call
    // returns, although they are sent later from another thread.
    s.data.assign(bytes);
    return add(std::move(s));
}

// The flag goes first because the client reads one verdict byte before any text: refuse("no")
// sends the three bytes 01 'n' 'o'. A zero flag would look like accept() followed by data.
Script& Script::refuse(std::string_view text, char flag) {
    std::string bytes(1, flag);
    bytes.append(text);
    return send(bytes);
}

Script& Script::urgent(uint8_t byte) {
    Step s(Op::SendUrgent);
    s.data.assign(1, static_cast<char>(byte));
    return add(std::move(s));
}

Script& Script::pause(int ms) {
    Step s(Op::Pause);
    s.ms = ms;
    return add(std::move(s));
}

Script& Script::close() { return add(Step(Op::Close)); }
Script& Script::reset() { return add(Step(Op::Reset)); }

Script& Script::echo(int deadlineMs) {
    Step s(Op::Echo);
    s.ms = deadlineMs;
    return add(std::move(s));
}

Script& Script::pattern(uint64_t count, uint64_t offset, int deadlineMs) {
    Step s(Op::Pattern);
    s.count = count;
    s.offset = offset;
    s.ms = deadlineMs;
    return add(std::move(s));
}

// Here `ms` is the delay after each byte, not a deadline for the step.
Script& Script::drip(std::string_view bytes, int delayMs) {
    Step s(Op::Drip);
    s.data.assign(bytes);
    s.ms = delayMs;
    return add(std::move(s));
}

Script& Script::hold(int ms) {
    Step s(Op::Hold);
    s.ms = ms;
    return add(std::move(s));
}

Script& Script::awaitClose(int deadlineMs) {
    Step s(Op::AwaitClose);
    s.ms = deadlineMs;
    return add(std::move(s));
}

Script& Script::readBytes(uint64_t count, int deadlineMs) {
    Step s(Op::ReadBytes);
    s.count = count;
    s.ms = deadlineMs;
    return add(std::move(s));
}

Script& Script::connectBack(std::string_view fromAddress, uint16_t fromPort) {
    Step s(Op::ConnectBack);
    s.data.assign(fromAddress);
    // The port shares `count` with the other steps' byte counts. kReservedSourcePort (0xFFFF) is a
    // marker in it, so 65535 cannot be asked for as a real source port.
    s.count = fromPort;
    return add(std::move(s));
}

Script& Script::sendStderr(std::string_view bytes) {
    Step s(Op::SendStderr);
    s.data.assign(bytes);
    return add(std::move(s));
}

Script& Script::closeStderr() { return add(Step(Op::CloseStderr)); }
Script& Script::resetStderr() { return add(Step(Op::ResetStderr)); }

Script& Script::awaitStderrClose(int deadlineMs) {
    Step s(Op::AwaitStderrClose);
    s.ms = deadlineMs;
    return add(std::move(s));
}

Script& Script::readStderr(uint64_t count, int deadlineMs) {
    Step s(Op::ReadStderr);
    s.count = count;
    s.ms = deadlineMs;
    return add(std::move(s));
}

// ---------------------------------------------------------------- server

struct ScriptedServer::Conn {
    Conn(Socket& s, size_t i) : socket(s), index(i) {}
    // Refers to the socket owned by run, so closing it in a step closes that one too, and it must
    // outlive this object.
    Socket& socket;
    size_t index;
    std::string pending;  // bytes read past the request, served first
    Socket back;          // the second channel, once connected back
    // Carries the reason from runStderrStep back to runStep, which writes it into the record.
    std::string failureNote;
    // Cleared by the Close and Reset steps, which tells serve that there is no stream left to end.
    bool open = true;
    // Set once a receive has seen the end or a failure of the stream; receive then no longer
    // touches the socket.
    bool peerGone = false;
};

ScriptedServer::ScriptedServer(const std::string& address, uint16_t port, Script script,
                               int connections)
    : ScriptedServer(std::move(script), ServerOptions::At(address, port).times(connections)) {}

ScriptedServer::ScriptedServer(Script script, ServerOptions options)
    : script_(std::move(script)), options_(std::move(options)) {
    address_ = options_.address.empty() ? FreshLoopbackAddress() : options_.address;
    // Sized once, before the thread starts, and never resized. Its size is also the number of
    // connections run accepts, at least 1 even when options ask for 0 or fewer.
    records_.resize(static_cast<size_t>(std::max(options_.connections, 1)));
    // Each early return leaves listening_ false and no thread running, so the waits can only time
    // out and stop() has nothing to join.
    if (!winsock_.ok()) {
        listenError_ = WSANOTINITIALISED;
        return;
    }
    listener_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!listener_.valid()) {
        listenError_ = WSAGetLastError();
        return;
    }
    // A fixed address and port reused soon after an earlier run must not be
    // refused because of that run's TIME_WAIT connections.
    BOOL on = TRUE;
    setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in a = MakeAddress(address_, options_.port);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_.get(), options_.backlog) != 0) {
        listenError_ = WSAGetLastError();
        listener_.reset();
        return;
    }
    // With a blocking listener, accept could hang if a connection vanished after select reported
    // it, and the stop flag would then go unseen.
    SetNonBlocking(listener_.get(), true);
    // Reads back the port the system chose when 0 was asked for. This has to come before
    // listenIPv6, which binds the same number.
    port_ = LocalPort(listener_.get());
    // Both families or none: when the IPv6 side cannot listen, the IPv4 listener is given up too,
    // and listenError_ holds the IPv6 error.
    if (options_.ipv6 && !listenIPv6()) {
        listener_.reset();
        return;
    }
    listening_ = true;
    // Started last, because the thread reads the members set above without taking a lock.
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() { stop(); }

bool ScriptedServer::listenIPv6() {
    listener6_.reset(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    if (!listener6_.valid()) {
        listenError_ = WSAGetLastError();
        return false;
    }
    BOOL on = TRUE;
    setsockopt(listener6_.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port_);
    inet_pton(AF_INET6, kIPv6Address, &a.sin6_addr);
    if (bind(listener6_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener6_.get(), options_.backlog) != 0) {
        listenError_ = WSAGetLastError();
        listener6_.reset();
        return false;
    }
    SetNonBlocking(listener6_.get(), true);
    return true;
}

// The next connection on either listener, or INVALID_SOCKET when none
// arrives before the deadline or a stop.
SOCKET ScriptedServer::acceptNext(const Deadline& deadline, sockaddr_storage& peer) {
    while (!stopping() && !deadline.expired()) {
        // select overwrites the set with the sockets that are ready, so it is built afresh on
        // every pass.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener_.get(), &set);
        if (listener6_.valid()) FD_SET(listener6_.get(), &set);
        // Microseconds: 20 * 1000 is one 20 ms slice, after which the loop looks at the stop flag
        // and the deadline again.
        timeval slice{0, kSliceMs * 1000};
        if (select(0, &set, nullptr, nullptr, &slice) <= 0) continue;
        // When both listeners are ready the IPv4 one is served first; the other connection stays
        // in its backlog for the next call.
        for (const Socket* l : {&listener_, &listener6_}) {
            if (!l->valid() || !FD_ISSET(l->get(), &set)) continue;
            // accept writes the actual address length here, so it is set to the full size before
            // each call.
            int len = sizeof peer;
            SOCKET s = ::accept(l->get(), reinterpret_cast<sockaddr*>(&peer), &len);
            if (s != INVALID_SOCKET) return s;
        }
    }
    return INVALID_SOCKET;
}

void ScriptedServer::stop() {
    // The order matters: the flag makes the thread's loops end, the join waits for that, and only
    // then are the listeners touched, since the thread uses them. A second call finds the thread
    // no longer joinable.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    listener_.reset();
    listener6_.reset();
}

template <class F>
void ScriptedServer::update(size_t index, F f) {
    {
        // `f` runs with mutex_ held, so it must not call connection(), update() or a wait, which
        // would lock the same mutex again. An index out of range changes nothing but still wakes
        // the waiters.
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < records_.size()) f(records_[index]);
    }
    changed_.notify_all();
}

template <class P>
bool ScriptedServer::waitFor(int ms, P pred) const {
    // The predicate is evaluated under the lock and so reads records_ directly. On timeout the
    // result is the predicate's value at that moment; an index that does not exist therefore waits
    // the full time and gives false.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, Millis(ms), [&] { return pred(); });
}

bool ScriptedServer::waitAccepted(size_t index, int ms) const {
    return waitFor(ms, [&] { return index < records_.size() && records_[index].accepted; });
}

bool ScriptedServer::waitRequest(size_t index, int ms) const {
    return waitFor(ms, [&] { return index < records_.size() && records_[index].requestComplete; });
}

bool ScriptedServer::waitPeerClosed(size_t index, int ms) const {
    // A reset counts as closed. Either flag is set only when the server thread receives, so a
    // close during a Pause step shows up at the next read or the final drain.
    return waitFor(ms, [&] {
        return index < records_.size() && (records_[index].peerClosed || records_[index].peerReset);
    });
}

bool ScriptedServer::waitFinished(int ms) const {
    // Also becomes true when the server gave up waiting for a connection or was stopped, so check
    // the records to learn whether the scripts really ran.
    return waitFor(ms, [&] { return allDone_; });
}

size_t ScriptedServer::acceptedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(records_.begin(), records_.end(),
                                             [](const ConnectionRecord& r) { return r.accepted; }));
}

ConnectionRecord ScriptedServer::connection(size_t index) const {
    // Returns a copy taken under the lock, a consistent snapshot that later steps do not change.
    // An unknown index gives an empty record.
    std::lock_guard<std::mutex> lock(mutex_);
    return index < records_.size() ? records_[index] : ConnectionRecord{};
}

void ScriptedServer::run() {
    for (size_t i = 0; i < records_.size() && !stopping(); ++i) {
        // Each connection gets a new deadline, so the time one script takes does not shorten the
        // wait for the next client. Clients that connect meanwhile wait in the backlog.
        Deadline deadline(options_.acceptDeadlineMs);
        sockaddr_storage peer{};
        Socket accepted(acceptNext(deadline, peer));
        if (!accepted.valid()) {
            update(i, [&](ConnectionRecord& r) {
                r.failure = stopping() ? "stopped before a connection" : "no connection within the deadline";
                r.finished = true;
            });
            // One missing connection ends the whole run; the records after it keep their defaults,
            // with `finished` still false.
            break;
        }
        update(i, [&](ConnectionRecord& r) {
            r.accepted = true;
            r.clientAddress = AddressText(peer);
            r.clientPort = PortOf(peer);
        });
        serve(accepted, i);
    }
    // Closed before allDone_ is set, so once waitFinished returns true the server no longer
    // listens.
    listener_.reset();
    listener6_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allDone_ = true;
    }
    changed_.notify_all();
}

void ScriptedServer::serve(Socket& s, size_t index) {
    // The step loops rely on this: a send or receive that finds the socket not ready after all
    // must return at once instead of blocking past the stop check.
    SetNonBlocking(s.get(), true);
    SetNoDelay(s.get());
    Conn c(s, index);
    for (const Script::Step& step : script_.steps()) {
        if (stopping()) {
            update(index, [](ConnectionRecord& r) {
                if (r.failure.empty()) r.failure = "stopped";
            });
            break;
        }
        // A failed step skips the rest of the script, but the connection is still ended in the
        // normal way below.
        if (!runStep(c, step)) break;
    }
    if (c.open) {
        // The script is over: end the stream the way a finished command does.
        shutdown(s.get(), SD_SEND);
        drain(c);
        s.reset();
    }
    update(index, [](ConnectionRecord& r) { r.finished = true; });
}

void ScriptedServer::noteReceived(Conn& c, const char* data, size_t n) {
    update(c.index, [&](ConnectionRecord& r) {
        r.bytesReceived += n;
        size_t room = kKeptBytes - std::min(kKeptBytes, r.received.size());
        r.received.append(data, std::min(room, n));
    });
}

// > 0 bytes, 0 end of stream, -1 failure (reset), -2 nothing within waitMs.
int ScriptedServer::receive(Conn& c, char* buffer, int size, int waitMs) {
    // Bytes read beyond the request come out first and without waiting, even when the peer has
    // already closed. `size` may take only part of them; the rest stays for the next call.
    if (!c.pending.empty()) {
        int n = static_cast<int>(std::min<size_t>(c.pending.size(), static_cast<size_t>(size)));
        std::copy_n(c.pending.data(), n, buffer);
        c.pending.erase(0, static_cast<size_t>(n));
        return n;
    }
    // A reset is reported as -1 once; later calls see a plain end of stream.
    if (c.peerGone) return 0;
    int w = WaitReadable(c.socket.get(), waitMs);
    if (w == 0) return -2;
    if (w < 0) return -1;
    int n = recv(c.socket.get(), buffer, size, 0);
    if (n == 0) {
        c.peerGone = true;
        update(c.index, [](ConnectionRecord& r) { r.peerClosed = true; });
        return 0;
    }
    if (n < 0) {
        // Readiness can be gone by the time of the recv, so this counts as nothing having arrived,
        // not as a failure.
        if (WSAGetLastError() == WSAEWOULDBLOCK) return -2;
        c.peerGone = true;
        update(c.index, [](ConnectionRecord& r) { r.peerReset = true; });
        return -1;
    }
    return n;
}

// Reads what is already waiting, so that closing does not turn into a reset.
void ScriptedServer::drain(Conn& c) {
    char buffer[4096];
    // The waits are zero and the passes limited to 256 * 4096 bytes, 1 MiB, so a client that keeps
    // sending cannot hold the thread here.
    for (int k = 0; k < 256; ++k) {
        int n = receive(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        noteReceived(c, buffer, static_cast<size_t>(n));
    }
}

// Sends all of `data` or returns false on a stop, an error or the deadline. Part of it may have
// gone out by then; `bytesSent` is raised after each partial send and stays exact. Empty data
// succeeds at once.
bool ScriptedServer::sendBytes(Conn& c, std::string_view data, int ms) {
    Deadline deadline(ms);
    size_t done = 0;
    while (done < data.size()) {
        if (stopping() || deadline.expired()) return false;
        if (WaitWritable(c.socket.get(), kSliceMs) != 1) continue;
        int chunk = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 16));
        int n = ::send(c.socket.get(), data.data() + done, chunk, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            update(c.index, [&](ConnectionRecord& r) { r.bytesSent += static_cast<uint64_t>(n); });
        } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
    }
    return true;
}

bool ScriptedServer::readRequest(Conn& c, const Script::Step& step) {
    // With items 0 the fourth NUL ends the request at once, and the quiet rule below can end it
    // after the third.
    const int wanted = step.items > 0 ? step.items : 4;
    const auto quiet = Millis(static_cast<long long>(step.count));
    Deadline deadline(step.ms);
    std::string request;
    int nuls = 0;
    auto lastData = Clock::now();
    bool complete = false;
    const char* failure = nullptr;
    char buffer[4096];
    while (!complete) {
        if (stopping()) {
            failure = "stopped while reading the request";
            break;
        }
        // The last byte must be a NUL: after three items and the start of a fourth, silence does
        // not complete the request. For example "0\0a\0b\0" followed by 300 ms without data is
        // complete, while "0\0a\0b\0c" waits for its NUL. Three NULs also mean `request` is not
        // empty, which back() needs. Tested before the deadline, so a request that has just gone
        // quiet still succeeds.
        if (step.items == 0 && nuls >= 3 && request.back() == '\0' && Clock::now() - lastData >= quiet) {
            complete = true;
            break;
        }
        if (deadline.expired()) {
            failure = "request incomplete at the deadline";
            break;
        }
        int n = receive(c, buffer, sizeof buffer, kSliceMs);
        // Going round again is what lets the quiet time be noticed, in steps of one slice.
        if (n == -2) continue;
        if (n == 0) {
            failure = "peer closed during the request";
            break;
        }
        if (n < 0) {
            failure = "receive failed during the request";
            break;
        }
        lastData = Clock::now();
        for (int k = 0; k < n; ++k) {
            request.push_back(buffer[k]);
            if (buffer[k] == '\0' && ++nuls == wanted) {
                // What follows the last NUL belongs to later steps. With n = 12 and that NUL at k
                // = 8, 12 - 8 - 1 = 3 bytes are kept. They go in front because receive may have
                // taken this buffer from `pending`, whose remaining bytes come later in the
                // stream.
                c.pending.insert(0, buffer + k + 1, static_cast<size_t>(n - k - 1));
                complete = true;
                break;
            }
        }
    }
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t k = 0; k < request.size(); ++k) {
        // Only terminated items are listed; an unfinished tail of an incomplete request appears in
        // `request` alone.
        if (request[k] == '\0') {
            items.emplace_back(request, start, k - start);
            start = k + 1;
        }
    }
    // Stored on failure as well, so a test can see how far the client got. The failure is noted
    // here, which is why runStep returns this result without calling fail.
    update(c.index, [&](ConnectionRecord& r) {
        r.request = request;
        r.items = std::move(items);
        r.requestComplete = complete;
        if (failure && r.failure.empty()) r.failure = failure;
    });
    return complete;
}

bool ScriptedServer::runStep(Conn& c, const Script::Step& step) {
    // Returns false so that a step can be written as `action || fail(reason)`. The first reason is
    // kept, since later ones are usually its consequences.
    auto fail = [&](const std::string& why) {
        update(c.index, [&](ConnectionRecord& r) {
            if (r.failure.empty()) r.failure = why;
        });
        return false;
    };
    // Second-channel steps are dispatched before the check on `open`, so they still work after the
    // main connection was closed.
    switch (step.op) {
    case Script::Op::ConnectBack:
    case Script::Op::SendStderr:
    case Script::Op::CloseStderr:
    case Script::Op::ResetStderr:
    case Script::Op::ReadStderr:
    case Script::Op::AwaitStderrClose:
        return runStderrStep(c, step) || fail(c.failureNote);
    default:
        break;
    }
    // Pause and Hold need no socket and may follow a close, for example to keep the second channel
    // open for a while.
    if (!c.open && step.op != Script::Op::Pause && step.op != Script::Op::Hold) {
        return fail("step after the connection was closed");
    }
    char buffer[65536];
    switch (step.op) {
    case Script::Op::ReadRequest:
        return readRequest(c, step);

    case Script::Op::Send:
        return sendBytes(c, step.data, kSendDeadlineMs) || fail("send failed");

    case Script::Op::SendUrgent: {
        Deadline deadline(kSendDeadlineMs);
        // MSG_OOB sends a single byte; a send that would block is tried again until the deadline,
        // while another error ends the step.
        while (!stopping() && !deadline.expired()) {
            if (WaitWritable(c.socket.get(), kSliceMs) != 1) continue;
            if (::send(c.socket.get(), step.data.data(), 1, MSG_OOB) == 1) {
                update(c.index, [](ConnectionRecord& r) { r.bytesSent += 1; });
                return true;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK) break;
        }
        return fail("urgent send failed");
    }

    case Script::Op::Pause: {
        // Sleeps in short slices so that a stop is noticed during a long pause. Nothing is read
        // meanwhile, and arriving data stays in the socket's buffer.
        Deadline deadline(step.ms);
        while (!stopping() && !deadline.expired()) Sleep(static_cast<DWORD>(deadline.remainingMs(kSliceMs)));
        return !stopping() || fail("stopped");
    }

    case Script::Op::Close:
        // The FIN goes out first, then waiting input is read, then the socket is closed; closing
        // with unread input would make the system send a reset.
        shutdown(c.socket.get(), SD_SEND);
        drain(c);
        c.socket.reset();
        c.open = false;
        return true;

    case Script::Op::Reset:
        ResetAndClose(c.socket);
        c.open = false;
        return true;

    case Script::Op::Echo: {
        // One deadline covers the whole echo, and each send gets only what is left of it. Data
        // left over from the request is echoed too, and the step succeeds only when the peer ends
        // its stream.
        Deadline deadline(step.ms);
        while (!stopping() && !deadline.expired()) {
            int n = receive(c, buffer, sizeof buffer, kSliceMs);
            if (n == -2) continue;
            if (n == 0) return true;
            if (n < 0) return fail("receive failed while echoing");
            noteReceived(c, buffer, static_cast<size_t>(n));
            if (!sendBytes(c, std::string_view(buffer, static_cast<size_t>(n)), deadline.remainingMs()))
                return fail("send failed while echoing");
        }
        return fail("echo did not end before the deadline");
    }

    case Script::Op::Pattern: {
        Deadline deadline(step.ms);
        uint64_t done = 0;
        while (done < step.count) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(step.count - done, sizeof buffer));
            // The pattern depends on the position in the stream, so each chunk continues where the
            // last ended: pattern(100000, 10) sends 65536 bytes from offset 10, then 34464 from
            // offset 65546.
            FillPattern(step.offset + done, reinterpret_cast<uint8_t*>(buffer), chunk);
            if (!sendBytes(c, std::string_view(buffer, chunk), deadline.remainingMs()))
                return fail("send failed while streaming the pattern");
            done += chunk;
        }
        return true;
    }

    case Script::Op::Drip:
        for (char byte : step.data) {
            if (!sendBytes(c, std::string_view(&byte, 1), kSendDeadlineMs)) return fail("send failed while dripping");
            // The delay follows the last byte too, so dripping 3 bytes at 50 ms takes about 150
            // ms.
            Deadline pause(step.ms);
            while (!stopping() && !pause.expired()) Sleep(static_cast<DWORD>(pause.remainingMs(kSliceMs)));
        }
        return true;

    case Script::Op::Hold: {
        // For a negative `ms` the deadline is only a placeholder; the loop condition then ignores
        // it and runs until a stop.
        Deadline deadline(step.ms < 0 ? 0 : step.ms);
        while (!stopping() && (step.ms < 0 || !deadline.expired())) {
            // After the peer is gone receive returns 0 immediately, and without this sleep the
            // loop would spin.
            if (!c.open || c.peerGone) {
                Sleep(kSliceMs);
                continue;
            }
            int n = receive(c, buffer, sizeof buffer, kSliceMs);
            if (n > 0) noteReceived(c, buffer, static_cast<size_t>(n));
        }
        return true;
    }

    case Script::Op::AwaitClose: {
        Deadline deadline(step.ms);
        while (!stopping() && !deadline.expired()) {
            int n = receive(c, buffer, sizeof buffer, kSliceMs);
            if (n == -2) continue;
            // A failed receive counts as closing, so the step succeeds on a reset as well as on a
            // FIN.
            if (n <= 0) return true;
            noteReceived(c, buffer, static_cast<size_t>(n));
        }
        return fail("peer did not close before the deadline");
    }

    case Script::Op::ConnectBack:
    case Script::Op::SendStderr:
    case Script::Op::CloseStderr:
    case Script::Op::ResetStderr:
    case Script::Op::ReadStderr:
    case Script::Op::AwaitStderrClose:
        break;  // runStderrStep

    case Script::Op::ReadBytes: {
        Deadline deadline(step.ms);
        uint64_t done = 0;
        while (done < step.count) {
            if (stopping() || deadline.expired()) return fail("bytes missing at the deadline");
            // Never asks for more than is still missing, so following bytes are left for the next
            // step: readBytes(70000) asks for at most 65536 at first, and never takes byte 70001.
            int want = static_cast<int>(std::min<uint64_t>(step.count - done, sizeof buffer));
            int n = receive(c, buffer, want, kSliceMs);
            if (n == -2) continue;
            if (n <= 0) return fail("stream ended before the bytes arrived");
            noteReceived(c, buffer, static_cast<size_t>(n));
            done += static_cast<uint64_t>(n);
        }
        return true;
    }
    }
    return fail("unknown step");
}

namespace {

// Binds `s` to `address` and the first free port from 1023 down to 512.
bool BindReservedPort(SOCKET s, const std::string& address, uint16_t* port) {
    // A failed bind leaves the socket unbound, so the same one can try the next port. `port` is
    // written only on success.
    for (uint16_t p = 1023; p >= 512; --p) {
        sockaddr_in a = MakeAddress(address, p);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            *port = p;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ScriptedServer::runStderrStep(Conn& c, const Script::Step& step) {
    // Leaves the reason in the connection for runStep, which passes it to its own fail.
    auto note = [&](const char* why) {
        c.failureNote = why;
        return false;
    };
    // Everything except ConnectBack needs the channel to exist, so these steps also fail after
    // CloseStderr or ResetStderr.
    if (step.op != Script::Op::ConnectBack && !c.back.valid()) return note("no second channel");
    switch (step.op) {
    case Script::Op::ConnectBack: {
        // Needs an earlier ReadRequest step, which fills `items`. The copy is used so that no lock
        // is held during the connect below.
        const ConnectionRecord seen = connection(c.index);
        if (seen.items.empty()) return note("no request to take the port from");
        const int port = std::atoi(seen.items[0].c_str());
        // atoi gives 0 for an empty or non-numeric item, so those are refused here together with
        // "0", by which a client asks for no second channel.
        if (port <= 0 || port > 65535) return note("no port in the first item");
        const std::string from = step.data.empty() ? address_ : step.data;
        Socket back(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (!back.valid()) return note("no socket for the second channel");
        uint16_t fromPort = 0;
        if (step.count == Script::kReservedSourcePort) {
            // SO_REUSEADDR is left off in this branch: on Windows it can let a bind succeed on a
            // port already in use, and the search depends on such a bind failing.
            if (!BindReservedPort(back.get(), from, &fromPort)) return note("no reserved port to connect back from");
        } else {
            BOOL on = TRUE;
            setsockopt(back.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
            sockaddr_in a = MakeAddress(from, static_cast<uint16_t>(step.count));
            if (bind(back.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                return note("cannot bind the second channel's source");
            }
            // With source port 0 the system picks one at the bind, so the record takes the real
            // number from the socket.
            fromPort = LocalPort(back.get());
        }
        if (ConnectTo(back.get(), seen.clientAddress, static_cast<uint16_t>(port), kSendDeadlineMs) != 0) {
            return note("connecting back failed");
        }
        SetNonBlocking(back.get(), true);
        // Handed over only once connected; on the earlier returns the local object closes the
        // socket and `back` stays as it was.
        c.back = std::move(back);
        update(c.index, [&](ConnectionRecord& r) {
            r.backConnected = true;
            r.backAddress = from;
            r.backPort = fromPort;
        });
        return true;
    }

    case Script::Op::SendStderr:
        // Bytes sent here are not added to `bytesSent`, which covers the main connection only.
        return SendAll(c.back.get(), step.data, kSendDeadlineMs) || note("send on the second channel failed");

    case Script::Op::CloseStderr:
        shutdown(c.back.get(), SD_SEND);
        c.back.reset();
        return true;

    case Script::Op::ResetStderr:
        ResetAndClose(c.back);
        return true;

    case Script::Op::ReadStderr: {
        int status = 0;
        const std::string got =
            RecvExactly(c.back.get(), static_cast<size_t>(step.count), step.ms, &status);
        // Whatever arrived is recorded before the status is judged, so a short read can still be
        // examined.
        update(c.index, [&](ConnectionRecord& r) { r.stderrReceived += got; });
        return status == 1 || note("bytes missing on the second channel");
    }

    case Script::Op::AwaitStderrClose: {
        int status = 0;
        const std::string got = RecvUntilClose(c.back.get(), step.ms, &status);
        update(c.index, [&](ConnectionRecord& r) {
            r.stderrReceived += got;
            // Only -2 means the channel was still open when the time ran out; other results, a
            // reset included, count as closed by the client.
            r.backClosed = status != -2;
        });
        return status != -2 || note("the second channel stayed open");
    }

    default:
        return note("not a second-channel step");
    }
}

}  // namespace rshtest

/*
 * Wraps the library's calls for tests that need whole transfers rather than single reads and
 * writes. ReadUntilEnd and ReadCount share ReadLoop, which records the data together with how the
 * reading stopped, and WriteAll repeats partial writes until all is sent.
 */
#include "client_helpers.h"

#include <cstdio>
#include <vector>

namespace rshtest {

// Clearing the handle makes a second reset do nothing instead of disconnecting twice.
void Client::reset() {
    if (h_ != INVALID_CLIENT) RshDisconnect(h_);
    h_ = INVALID_CLIENT;
}

Script Accepting() { return Script().readRequest(4).accept(); }

HCLIENT Rexec(const ScriptedServer& server, int timeout, DWORD options) {
    return RshExecuteA(server.address().c_str(), server.port(), timeout, options, "user", "password", "command");
}

namespace {

ReadResult ReadLoop(HCLIENT h, size_t count, int maxMs, int bufferSize) {
    ReadResult r;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    Deadline deadline(maxMs);
    while (r.data.size() < count) {
        // Checked only between reads, so it does not interrupt a RshRead that blocks.
        if (deadline.expired()) {
            r.timedOut = true;
            break;
        }
        // Never asks for more than is still missing: for 100000 bytes with a 65536 buffer, a full
        // first read leaves 34464.
        int want = static_cast<int>(std::min<size_t>(count - r.data.size(), buffer.size()));
        r.last = RshRead(h, buffer.data(), want);
        r.lastError = RshGetLastError();
        if (r.last <= 0) break;
        ++r.reads;
        r.data.append(buffer.data(), static_cast<size_t>(r.last));
    }
    return r;
}

}  // namespace

ReadResult ReadUntilEnd(HCLIENT h, int maxMs, int bufferSize) { return ReadLoop(h, SIZE_MAX, maxMs, bufferSize); }

ReadResult ReadCount(HCLIENT h, size_t count, int maxMs) { return ReadLoop(h, count, maxMs, 65536); }

bool WriteAll(HCLIENT h, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
        int n = RshWrite(h, p, chunk);
        // Treating 0 as failure keeps the loop from spinning without progress.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<Millis>(Clock::now() - since).count();
}

// Call before another library call can change the last error. `minMs` itself passes, `maxMs` does
// not.
void ExpectTimedOut(long long elapsedMs, long long minMs, long long maxMs) {
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout));
    EXPECT_GE(elapsedMs, minMs);
    EXPECT_LT(elapsedMs, maxMs);
}

std::string Printable(const std::string& bytes) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up print as two hex digits; a newline becomes \x0a.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out.push_back(static_cast<char>(c));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out + "\"";
}

}  // namespace rshtest

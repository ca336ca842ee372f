#include "session_pump.h"

#include <string>
#include <vector>

#include "input_prefetch.h"
#include "login_escape.h"
#include "std_streams.h"

namespace {

// Under Wine every socket and file call costs tens of microseconds, so data
// moves in pieces as large as the socket buffers hand over: a receive takes
// all that has arrived, a send all that fits, a pipe read all that waits.
constexpr int kChunk = 1 << 20;
// Tails of pieces up to this size go out with the next piece (see
// InputPrefetch): with 1 MiB pieces and sends of a quarter MiB, one send in
// five was a tail of a few hundred bytes.
constexpr size_t kCarryRoom = 64 * 1024;
// After ~. the server normally closes at once; if it does not, vmrsh ends
// anyway rather than leave the user at a dead session.
constexpr DWORD kEscapeGraceMs = 3000;
constexpr DWORD kCancelRepeatMs = 200;
constexpr DWORD kStopInputMs = 2000;
// The input thread holds the session only for one library call (usually
// the end of input right after standard input ended): poll finely, or every
// short run pays the poll interval at its end.
constexpr DWORD kStopInputPollMs = 1;

bool TimedOut() { return RshGetLastError() == RSH_ERROR_ID(vmErrorOperationTimeout); }

}  // namespace

SessionPump::SessionPump(HCLIENT client, InputMode mode, std::atomic<unsigned long>& progress, char escape)
    : client_(client),
      mode_(mode),
      escape_(escape),
      progress_(progress),
      escaped_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      firstOutput_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

SessionPump::~SessionPump() {
    if (thread_ != nullptr) {
        CloseHandle(thread_);
    }
    CloseHandle(escaped_);
    CloseHandle(finished_);
    CloseHandle(firstOutput_);
}

PumpOutcome SessionPump::Run(const Sink& sink) {
    PumpOutcome outcome;
    if (mode_ == InputMode::kNone) {
        if (RshEndInput(client_) == RSH_ERROR) {
            outcome.end = PumpOutcome::End::kEndInputFailed;
            outcome.error = RshGetLastError();
            return outcome;
        }
    } else {
        thread_ = CreateThread(nullptr, 0, InputThread, this, 0, nullptr);
    }

    std::vector<char> buffer(kChunk);
    bool sawOutput = false;
    for (;;) {
        const unsigned long before = progress_.load();
        const INT count = RshRead(client_, buffer.data(), kChunk);
        if (count > 0) {
            progress_.fetch_add(1);
            if (!sawOutput) {
                sawOutput = true;
                SetEvent(firstOutput_);
            }
            if (!sink(buffer.data(), static_cast<size_t>(count))) {
                outcome.end = PumpOutcome::End::kOutputFailed;
                break;
            }
            continue;
        }
        if (count == 0) {
            outcome.end = WaitForSingleObject(escaped_, 0) == WAIT_OBJECT_0 ? PumpOutcome::End::kEscaped
                                                                             : PumpOutcome::End::kComplete;
            break;
        }
        if (WaitForSingleObject(escaped_, 0) == WAIT_OBJECT_0) {
            outcome.end = PumpOutcome::End::kEscaped;  // however the session we left ends
            break;
        }
        if (TimedOut() && progress_.load() != before) {
            continue;  // silent output, but the input is moving
        }
        outcome.end = PumpOutcome::End::kReadFailed;
        outcome.error = RshGetLastError();
        break;
    }
    SetEvent(finished_);
    return outcome;
}

bool SessionPump::StopInput() {
    stopping_.store(true);
    if (thread_ == nullptr) {
        return true;
    }
    // The input thread checks `stopping_` under the lock, so once we hold it
    // the thread makes no further library call. It may be waiting for
    // standard input, which is never interrupted: the process just ends.
    for (DWORD waited = 0; waited < kStopInputMs; waited += kStopInputPollMs) {
        if (TryAcquireSRWLockExclusive(&sessionUse_)) {
            return true;  // kept: released by the end of the process
        }
        Sleep(kStopInputPollMs);
    }
    return false;
}

DWORD WINAPI SessionPump::InputThread(LPVOID self) {
    static_cast<SessionPump*>(self)->CopyInput();
    return 0;
}

void SessionPump::CopyInput() {
    StandardInput input;
    LoginEscape escape(escape_);
    std::vector<char> buffer(kChunk);
    std::string outgoing;
    bool loginReady = false;
    for (;;) {
        const int count = input.Read(buffer.data(), kChunk);
        if (count <= 0) {
            break;
        }
        if (mode_ != InputMode::kLogin) {
            if (!Send(buffer.data(), static_cast<size_t>(count))) {
                return;
            }
            // Input that did not end at once is read ahead from here on; an
            // empty input (-n aside, </dev/null) costs no thread.
            if (!CopyPrefetchedInput()) {
                return;
            }
            break;
        }
        if (!loginReady) {
            // Keys typed before the login is up would be lost: login(1)
            // hangs up and flushes the terminal while it sets it up, and
            // only then does output (the motd, the prompt) come.
            const HANDLE either[] = {firstOutput_, finished_};
            WaitForMultipleObjects(2, either, FALSE, INFINITE);
            loginReady = true;
        }
        outgoing.clear();
        const bool escaped = escape.Filter(buffer.data(), count, outgoing);
        if (!outgoing.empty() && !Send(outgoing.data(), outgoing.size())) {
            return;
        }
        if (escaped) {
            EndSession();
            return;
        }
    }
    if (mode_ == InputMode::kLogin) {
        // Piped keystrokes have ended; the session goes on until the server
        // closes it (after "exit") or ~. was typed.
        outgoing.clear();
        escape.Flush(outgoing);
        if (!outgoing.empty()) {
            Send(outgoing.data(), outgoing.size());
        }
        return;
    }
    EndInput();
}

// The rest of the command's input, read ahead while the last piece is sent.
// False when sending failed. Without a reader thread it reads in turn.
bool SessionPump::CopyPrefetchedInput() {
    InputPrefetch prefetch(kChunk, kCarryRoom);
    if (!prefetch.started()) {
        StandardInput input;
        std::vector<char> buffer(kChunk);
        for (int count; (count = input.Read(buffer.data(), kChunk)) > 0;) {
            if (!Send(buffer.data(), static_cast<size_t>(count))) {
                return false;
            }
        }
        return true;
    }
    const char* carry = nullptr;
    size_t carrySize = 0;
    for (;;) {
        const InputPrefetch::Piece piece = prefetch.Next(carry, carrySize);
        const char* data = piece.data;
        size_t size = piece.size;
        // A tail short enough to carry waits for the next piece, but only
        // when that is there already: input that pauses is never held back.
        if (!SendLeaving(data, size, piece.ended ? 0 : kCarryRoom)) {
            return false;
        }
        if (size != 0 && prefetch.NextReady()) {
            carry = data;
            carrySize = size;
            continue;
        }
        if (!SendLeaving(data, size, 0)) {
            return false;
        }
        if (piece.ended) {
            return true;
        }
        carry = nullptr;
        carrySize = 0;
    }
}

bool SessionPump::Send(const char* data, size_t size) { return SendLeaving(data, size, 0); }

void SessionPump::SendKey(char key) { Send(&key, 1); }

// Sends until at most `leave` bytes are left; `data` and `size` then name
// them. A write that timed out while output kept arriving is tried again;
// any other failure stops the input (the reading side reports what went
// wrong with the connection).
bool SessionPump::SendLeaving(const char*& data, size_t& size, size_t leave) {
    AcquireSRWLockExclusive(&sessionUse_);
    bool ok = !stopping_.load();
    while (ok && size > leave) {
        const unsigned long before = progress_.load();
        const INT chunk = size > static_cast<size_t>(kChunk) ? kChunk : static_cast<INT>(size);
        const INT sent = RshWrite(client_, data, chunk);
        if (sent > 0) {
            progress_.fetch_add(1);
            data += sent;
            size -= static_cast<size_t>(sent);
        } else if (!(TimedOut() && progress_.load() != before)) {
            ok = false;
        }
        ok = ok && !stopping_.load();
    }
    ReleaseSRWLockExclusive(&sessionUse_);
    return ok;
}

// ~.: rlogind ends the login when its input ends, and the output then ends
// too. A server that does not is left: the reading thread's wait is
// canceled until it has returned.
void SessionPump::EndSession() {
    SetEvent(escaped_);
    EndInput();
    DWORD wait = kEscapeGraceMs;
    while (WaitForSingleObject(finished_, wait) != WAIT_OBJECT_0) {
        AcquireSRWLockExclusive(&sessionUse_);
        if (!stopping_.load()) {
            RshCancel(client_);
        }
        ReleaseSRWLockExclusive(&sessionUse_);
        wait = kCancelRepeatMs;
    }
}

bool SessionPump::EndInput() {
    AcquireSRWLockExclusive(&sessionUse_);
    const bool ok = !stopping_.load() && RshEndInput(client_) == 0;
    ReleaseSRWLockExclusive(&sessionUse_);
    return ok;
}

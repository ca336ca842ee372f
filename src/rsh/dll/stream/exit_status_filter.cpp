#include "stream/exit_status_filter.h"

#include <algorithm>
#include <cstring>

#include "frame/last_error.h"
#include "events/read_notification.h"
#include "stream/search_steps.h"
#include "stream/stream_transfer.h"

namespace rsh {
namespace {

// A search reads output in pieces of this size; what it reads behind the
// match goes back into the kept bytes.
constexpr size_t kSearchPiece = 16384;


// Whether the `size` bytes at `text` may be the status line so far: a
// prefix of the marker, or the marker, up to three digits and, once there
// is a digit, its LF as the last byte.
bool MayBeStatusLine(const ExitStatusState& state, const char* text, size_t size) {
    if (size <= kExitMarkerLength) {
        return std::memcmp(text, state.marker, size) == 0;
    }
    if (std::memcmp(text, state.marker, kExitMarkerLength) != 0) {
        return false;
    }
    size_t at = kExitMarkerLength;
    while (at < size && at - kExitMarkerLength < kExitStatusDigits && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    return at == size || (at > kExitMarkerLength && text[at] == '\n' && at + 1 == size);
}

bool IsStatusLine(const ExitStatusState& state, const char* text, size_t size) {
    return size > kExitMarkerLength + 1 && text[size - 1] == '\n' && MayBeStatusLine(state, text, size);
}

// The first byte of `data` that may begin the status line; `size` when
// none may. The line ends the stream, so only its length counts back.
size_t StatusLineStart(const ExitStatusState& state, const char* data, size_t size) {
    for (size_t at = size > kExitStatusLineLength ? size - kExitStatusLineLength : 0; at < size; ++at) {
        if (data[at] == state.marker[0] && MayBeStatusLine(state, data + at, size - at)) {
            return at;
        }
    }
    return size;
}

// Hands out output already told apart from the status line.
INT TakeDecided(ClientSession& session, char* buffer, INT length) {
    ExitStatusState& state = session.exitStatus;
    const size_t count = std::min(state.decided, static_cast<size_t>(length));
    std::memcpy(buffer, state.held, count);
    std::memmove(state.held, state.held + count, state.heldLength - count);
    state.heldLength -= count;
    state.decided -= count;
    // Like the socket library after a receive that left bytes behind.
    if (state.decided != 0 && session.notifyWindow != nullptr) {
        PostReadNotification(session.notifyWindow, session.notifyMessage, session.command.socket);
    }
    return static_cast<INT>(count);
}

// The end of the stream: what is held is the status line, or output.
void EndOfStream(ExitStatusState& state) {
    state.ended = true;
    if (IsStatusLine(state, state.held, state.heldLength)) {
        int status = 0;
        for (size_t at = kExitMarkerLength; state.held[at] != '\n'; ++at) {
            status = status * 10 + (state.held[at] - '0');
        }
        state.status = status & 0xFF;
        state.heldLength = 0;
    }
    state.decided = state.heldLength;
}

// A read that failed: time-outs, cancels and reads that would block leave
// the stream as it was; anything else broke it, and is why no status came.
void NoteFailure(ExitStatusState& state) {
    const DWORD id = RshGetLastError();
    const DWORD code = id & 0xFFFFu;
    if (code != vmErrorOperationWouldBlock && code != vmErrorOperationTimeout && code != vmErrorOperationCanceled &&
        code != vmErrorOperationInProgress && code != vmErrorNotConnected) {
        state.failure = id;
    }
}

}  // namespace

INT ReadWithoutStatusLine(const SessionPin& pin, char* buffer, INT length) {
    ClientSession& session = *pin;
    ExitStatusState& state = session.exitStatus;
    for (;;) {
        if (state.decided != 0) {
            return TakeDecided(session, buffer, length);
        }
        if (state.ended) {
            return 0;
        }
        // All that is held may be the status line (at most one line). It goes
        // in front of the new bytes: in the caller's buffer when there is
        // room behind it, else in the held area, which has room for a line.
        const size_t held = state.heldLength;
        const bool direct = static_cast<size_t>(length) > held;
        char* const area = direct ? buffer : state.held;
        const size_t room = direct ? static_cast<size_t>(length) : sizeof(state.held);
        if (direct) {
            std::memcpy(buffer, state.held, held);
        }
        const INT count = TransferOnSession(pin, Direction::kRead, area + held, static_cast<INT>(room - held));
        if (count < 0) {
            NoteFailure(state);
            return RSH_ERROR;
        }
        if (count == 0) {
            EndOfStream(state);
            continue;
        }
        const size_t total = held + static_cast<size_t>(count);
        const size_t output = StatusLineStart(state, area, total);
        if (direct) {
            std::memcpy(state.held, area + output, total - output);
            state.heldLength = total - output;
            if (output != 0) {
                return static_cast<INT>(output);
            }
        } else {
            state.heldLength = total;
            state.decided = output;
        }
        // Nothing told apart yet: read on (in notification mode the next
        // read says that it would block).
    }
}

FilteredSearch SearchWithoutStatusLine(const SessionPin& pin, SearchMatcher& matcher, size_t limit,
                                       GlobalBytes& bytes, const OperationClock& operation) {
    ClientSession& session = *pin;
    FilteredSearch result;
    auto finished = [&] { return matcher.found() || (limit != 0 && bytes.size() >= limit); };
    auto fail = [&](DWORD error) {
        result.failed = true;
        result.error = error;  // a message id
        return result;
    };
    // The kept bytes come first; they hold no status line.
    if (!TakeKeptBytes(session, matcher, limit, bytes)) {
        return fail(ErrorId(vmErrorOutOfMemory));
    }
    while (!finished()) {
        if (session.released.load() != 0) {
            return fail(ErrorId(vmErrorInvalidHandle));
        }
        if (operation.Canceled(session)) {
            return fail(ErrorId(vmErrorOperationCanceled));
        }
        const size_t wanted = std::min(kSearchPiece, RemainingOfLimit(limit, bytes.size()));
        // With the terminator a handle needs.
        if (!bytes.Reserve(wanted + 1)) {
            return fail(ErrorId(vmErrorOutOfMemory));
        }
        unsigned char* const piece = bytes.tail();
        const INT count = ReadWithoutStatusLine(pin, reinterpret_cast<char*>(piece), static_cast<INT>(wanted));
        if (count < 0) {
            return fail(RshGetLastError());
        }
        if (count == 0) {
            result.closed = true;
            return result;
        }
        const size_t used = matcher.Feed(piece, static_cast<size_t>(count));
        if (used < static_cast<size_t>(count) && !session.kept.Append(piece + used, count - used)) {
            // Nothing may be lost: the search fails with all it read, which
            // goes back to the kept bytes whole.
            bytes.Commit(static_cast<size_t>(count));
            return fail(ErrorId(vmErrorOutOfMemory));
        }
        bytes.Commit(used);
    }
    return result;
}

INT ExitStatusOf(const ClientSession& session, INT* status) {
    const ExitStatusState& state = session.exitStatus;
    if (!state.enabled) {
        SetLastErrorId(ErrorId(vmErrorInvalidOption));
        return RSH_ERROR;
    }
    if (state.status >= 0) {
        *status = state.status;
        return 0;
    }
    if (state.failure != 0) {
        SetLastErrorId(state.failure);
    } else if (state.ended) {
        SetLastErrorId(ErrorId(vmErrorExitStatusMissing));
    } else {
        // The output has not been read to its end yet.
        SetLastErrorId(ErrorId(vmErrorInvalidCommandSequence));
    }
    return RSH_ERROR;
}

}  // namespace rsh

// What one step of a transfer came to, inside the stream layer: a count of
// bytes (0: the end of the stream), or an error as a message id. The two
// layers that move bytes (stream_transfer.cpp for every channel, and
// urgent_transfer.cpp for the command stream of sessions that take urgent
// data) hand it to TransferOnSession, which alone turns it into the
// export's result and last error.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "frame/last_error.h"
#include "session/client_session.h"
#include "stream/operation_clock.h"
#include "stream/stream_wait.h"

namespace rsh {

enum class Direction;

struct TransferStep {
    int count = 0;
    DWORD error = 0;       // a message id; 0 when `count` holds
    bool fromKept = false;  // the bytes came from those read ahead, not the socket

    static TransferStep Bytes(int count) { return {count, 0, false}; }
    static TransferStep Kept(int count) { return {count, 0, true}; }
    static TransferStep Failed(DWORD id) { return {0, id, false}; }
    // From the result of a socket call: its count, or the socket library's
    // pending error.
    static TransferStep FromSocket(int result) {
        if (result != SOCKET_ERROR) {
            return Bytes(result);
        }
        const DWORD id = SocketErrorId();
        return Failed(id != 0 ? id : ErrorId(vmErrorConnectionAborted));
    }
    static TransferStep WaitEnded(WaitOutcome outcome) { return Failed(WaitFailure(outcome)); }
    bool failed() const { return error != 0; }
};

// The step on any channel, with the transfer hint of its direction and, for
// blocking reads, the channel's waiting receive.
TransferStep MoveOnChannel(ClientSession& session, Channel& channel, Direction direction, char* buffer, int length,
                           const OperationClock& clock);

// Reads the command stream of a session that takes urgent data, once the
// server's verdict is in: urgent bytes are acted on before the output behind
// them, output read ahead to a mark comes first, and a size message that
// waits for room never holds up the read.
TransferStep ReadTakingUrgentData(ClientSession& session, char* buffer, int length, const OperationClock& clock);

// Writes on such a session: a due size message goes out whole first.
TransferStep WriteAfterControl(ClientSession& session, char* buffer, int length, const OperationClock& clock);

}  // namespace rsh

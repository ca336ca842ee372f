// RshEndInput: the end of the remote command's input. Only the sending
// direction is shut down, so the command reads end of file while its output
// can still be read to the end. One socket call, which never waits, so it is
// the same in blocking and in notification mode.
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/session_table.h"

extern "C" INT RSHAPI RshEndInput(HCLIENT hClient) {
    // Pinned: another thread may release a free-threaded session meanwhile;
    // its socket then stays open until the shutdown is done.
    rsh::SessionPin session = rsh::SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    const SOCKET s = session->command.socket;
    if (s == INVALID_SOCKET) {
        rsh::SetLastErrorId(rsh::ErrorId(vmErrorConnectionClosed));
        return RSH_ERROR;
    }
    // Later writes fail with the socket library's WSAESHUTDOWN (10058,
    // vmErrorConnectionShutdown); reads are untouched.
    if (rsh::SocketShutdown(s, SD_SEND) == SOCKET_ERROR) {
        rsh::RecordSocketError();
        return RSH_ERROR;
    }
    session->command.sendShut = true;
    return 0;
}

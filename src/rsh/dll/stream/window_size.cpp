// RshSetWindowSize: the terminal size an rlogin server asks for.
#include "frame/last_error.h"
#include "session/session_table.h"
#include "stream/urgent_data.h"
#include "frame/exclusive_lock.h"

namespace rsh {
namespace {

constexpr INT kLargestSizeValue = 0xFFFF;  // each goes out as 16 bits

bool FitsSizeField(INT value) { return value >= 0 && value <= kLargestSizeValue; }

}  // namespace
}  // namespace rsh

using namespace rsh;

extern "C" INT RSHAPI RshSetWindowSize(HCLIENT hClient, INT nRows, INT nColumns, INT nXPixels, INT nYPixels) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    if (!FitsSizeField(nRows) || !FitsSizeField(nColumns) || !FitsSizeField(nXPixels) || !FitsSizeField(nYPixels)) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return RSH_ERROR;
    }
    // A session that knows its size answers the server's request for it,
    // whatever protocol it was opened with.
    EnableUrgentData(*session);
    WindowSize size;
    size.rows = static_cast<uint16_t>(nRows);
    size.columns = static_cast<uint16_t>(nColumns);
    size.xPixels = static_cast<uint16_t>(nXPixels);
    size.yPixels = static_cast<uint16_t>(nYPixels);
    bool requested = false;
    {
        ExclusiveLock lock(session->urgent.lock);
        session->urgent.control.SetSize(size);
        requested = session->urgent.control.sizeRequested();
    }
    // Before the server asked, the size only waits for its request; after,
    // a changed size goes out now.
    if (session->command.socket == INVALID_SOCKET || !requested) {
        return 0;
    }
    if (const DWORD error = SendDueControl(*session); error != 0) {
        SetLastErrorId(error);
        return RSH_ERROR;
    }
    return 0;
}

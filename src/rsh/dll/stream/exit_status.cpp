// RshGetExitStatus: the remote command's exit status of a session opened
// with RSH_OPTION_EXITSTATUS (stream/exit_status_filter.h).
#include "frame/last_error.h"
#include "session/session_table.h"
#include "stream/exit_status_filter.h"

using namespace rsh;

extern "C" INT RSHAPI RshGetExitStatus(HCLIENT hClient, LPINT lpnStatus) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return RSH_ERROR;
    }
    if (lpnStatus == nullptr) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return RSH_ERROR;
    }
    return ExitStatusOf(*session, lpnStatus);
}

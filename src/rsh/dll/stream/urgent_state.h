// A session's side of the rlogin control channel: the control state and a
// size message that the socket did not take at once.
#pragma once

#include <windows.h>

#include <cstdint>

#include "stream/rlogin_control.h"

namespace rsh {

struct UrgentState {
    // The control state and the message are shared by the reader that meets
    // a request and a free-threaded session's other thread that sets a size.
    SRWLOCK lock = SRWLOCK_INIT;
    RloginControl control;
    // A size message goes out whole before any other byte the application
    // writes; what a full send buffer left of it waits here.
    unsigned char outgoing[kWindowSizeMessageLength]{};
    uint8_t outgoingLength = 0;
    uint8_t outgoingSent = 0;
    // A flush came before all of the output in front of its mark: that
    // output is dropped as it arrives, until the stream stands at the mark.
    bool droppingToMark = false;
};

}  // namespace rsh

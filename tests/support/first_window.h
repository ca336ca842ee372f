// A program's first window starts Wine's desktop process when none runs.
// Programs that make windows make one before main through this, so that no
// test pays for it inside the time limits of a scripted server, and so that
// the desktop process does not keep the test runner's pipe open.
#pragma once

namespace rshtest {

// Makes and destroys a message-only window and reports on stderr when that
// took a second or more. True when the window could be made.
bool MakeFirstWindowEarly();

}  // namespace rshtest

// A program's first window can take many seconds under Wine (seen on a
// fresh machine: about 20 s per program in the first test run). Programs
// that make windows make one before main through this, so that no test pays
// for it inside the time limits of a scripted server.
#pragma once

namespace rshtest {

// Makes and destroys a message-only window and reports on stderr when that
// took a second or more. True when the window could be made.
bool MakeFirstWindowEarly();

}  // namespace rshtest

// Loopback addresses for test servers. Each call hands out a new address in
// 127.0.0.0/8 (never 127.0.0.1, where the interop daemons listen), so that
// servers on fixed ports (512-514) in one run, in later runs and in
// programs running side by side do not meet each other's listeners or
// TIME_WAIT connections.
#pragma once

#include <string>

namespace rshtest {

std::string FreshLoopbackAddress();

}  // namespace rshtest

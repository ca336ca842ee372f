// Formatting of error texts (RshGetErrorStringA and its wide form).
#pragma once

#include <windows.h>

namespace rsh {

// The largest buffer handed to FormatMessage. Some systems refuse a larger
// one outright (Wine fails from 32 KiB on) instead of formatting a short
// text into it, and no text of the library or the system is that long.
inline constexpr INT kMaxFormattedText = 32 * 1024 - 1;

}  // namespace rsh

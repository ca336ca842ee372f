// Sending a copy ("rcp -t" on the other side): this side is the source.
#pragma once

#include <string>
#include <vector>

#include "copy/copy_settings.h"
#include "session/session_table.h"

namespace rsh::copy {

// Sends each path (a file, or with `recursive` a folder and all below it)
// in order. Every path is looked at before the first byte goes out, so a
// missing file or a folder without `recursive` sends nothing. True when the
// other side took all of it.
bool SendCopy(const SessionPin& pin, const std::vector<std::wstring>& paths, const CopySettings& settings);

}  // namespace rsh::copy

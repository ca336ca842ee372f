// Receiving a copy ("rcp -f" on the other side): this side is the sink.
// The other side is not trusted: it gets only what the caller asked for,
// under names checked by CheckReceivedName, inside the target; each file is
// written under a temporary name and takes its own name only once all of it
// has arrived.
#pragma once

#include <string>

#include "copy/copy_settings.h"
#include "session/session_table.h"

namespace rsh::copy {

// `target`: an existing folder receives the entries under their own names;
// any other path becomes the one entry's name (only when `sources` is 1).
// `sources`: how many entries may arrive at the top (0: any number).
// True when everything arrived; otherwise the last error says why and the
// server message holds the other side's words (or the line it refused).
bool ReceiveCopy(const SessionPin& pin, const std::wstring& target, int sources, const CopySettings& settings);

}  // namespace rsh::copy

// RshSearchA with handle output, read back into a string.
#pragma once

#include <windows.h>

#include "entry_points.h"
#include "vmrshv11.h"

#include <string>

namespace rshtest {

struct SearchResult {
    BOOL ok = FALSE;
    std::string bytes;  // the block's bytes without its final 0x00
    DWORD length = 0;   // *lpdwLength after the call
    DWORD error = 0;    // RshGetLastError after a failure
};

// Searches for `marker` and collects the returned block (freed here). A
// block whose size is not length + 1 or whose last byte is not 0x00 is
// reported as a test failure.
SearchResult SearchToHandle(HCLIENT h, const std::string& marker);
// The same through `api`'s form (the W form searches for the UTF-16 of the
// UTF-8 marker).
SearchResult SearchToHandle(const EntryPoints& api, HCLIENT h, const std::string& marker);

}  // namespace rshtest

// What the caller of a copy chose: recursion, preservation, and the
// progress callback with its value.
#pragma once

#include <windows.h>

#include "vmrshv11.h"

namespace rsh::copy {

struct CopySettings {
    bool recursive = false;
    bool preserve = false;
    RSHCOPYPROC progress = nullptr;
    ULONGLONG param = 0;
};

// Tells the callback, if any; false (vmErrorOperationCanceled) when it
// answered FALSE.
bool ReportProgress(const CopySettings& settings, HCLIENT handle, ULONGLONG done, ULONGLONG total,
                    const char* name);

}  // namespace rsh::copy

#pragma once

#include <windows.h>

namespace rsh {

inline constexpr DWORD kOsVersionInfoSize = 148;  // sizeof(OSVERSIONINFOA)

// Fills *info (dwOSVersionInfoSize must be 148) with the true system version:
// RtlGetVersion is not subject to the compatibility shims of GetVersionExA,
// which stays as the fallback. Returns 1, or 0 with the system error set.
BOOL QueryOsVersion(OSVERSIONINFOA* info);

}  // namespace rsh

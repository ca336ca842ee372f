/*
 * Reports the Windows version by asking RtlGetVersion, looked up in ntdll at run time, and turns
 * to GetVersionExA when the module, the function or the call is not to be had. A null or wrongly
 * sized structure is refused before anything is written to it.
 */
#include "frame/os_version.h"

namespace rsh {
namespace {

using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOEXW*);

static_assert(sizeof(OSVERSIONINFOA) == kOsVersionInfoSize);
static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284);

}  // namespace

BOOL QueryOsVersion(OSVERSIONINFOA* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != kOsVersionInfoSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
        auto rtlGetVersion =
            reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        if (rtlGetVersion != nullptr) {
            RTL_OSVERSIONINFOEXW rtl{};
            rtl.dwOSVersionInfoSize = sizeof(rtl);
            if (rtlGetVersion(&rtl) == 0) {
                info->dwMajorVersion = rtl.dwMajorVersion;
                info->dwMinorVersion = rtl.dwMinorVersion;
                info->dwBuildNumber = rtl.dwBuildNumber;
                info->dwPlatformId = rtl.dwPlatformId;
                // The service pack text is not carried over: this path reports it as empty,
                // whereas GetVersionExA fills it in.
                info->szCSDVersion[0] = '\0';
                return TRUE;
            }
        }
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return GetVersionExA(info);
#pragma GCC diagnostic pop
}

}  // namespace rsh

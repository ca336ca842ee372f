// DllGetVersion: how a loader checks that this is the trace library it
// was built for before binding anything by ordinal.
#include <windows.h>
#include <shlwapi.h>

#include "trace_version.h"
#ifdef VMTRC_TEST_DOUBLE
#include "recording_log.h"
#endif

// Fills in the caller's version structure. The caller must set cbSize first, as it alone tells
// which layout was allocated: 20 bytes receive the basic fields, 32 bytes also the flags and the
// packed 64-bit version. Another size gives E_INVALIDARG with no field written, and a null pointer
// gives E_POINTER.
extern "C" HRESULT CALLBACK DllGetVersion(DLLVERSIONINFO* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
#ifdef VMTRC_TEST_DOUBLE
    vmtrc::NoteVersionQuery(info->cbSize);
#endif
    if (info->cbSize != sizeof(DLLVERSIONINFO) && info->cbSize != sizeof(DLLVERSIONINFO2)) {
        return E_INVALIDARG;
    }
    info->dwMajorVersion = VMTRC_VERSION_MAJOR;
    info->dwMinorVersion = VMTRC_VERSION_MINOR;
    info->dwBuildNumber = VMTRC_VERSION_BUILD;
    info->dwPlatformID = DLLVER_PLATFORM_NT;
    if (info->cbSize == sizeof(DLLVERSIONINFO2)) {
        auto* extended = reinterpret_cast<DLLVERSIONINFO2*>(info);
        extended->dwFlags = 0;
        extended->ullVersion = MAKEDLLVERULL(VMTRC_VERSION_MAJOR, VMTRC_VERSION_MINOR, VMTRC_VERSION_BUILD, 0);
    }
    return S_OK;
}

static_assert(sizeof(DLLVERSIONINFO) == 20);
static_assert(sizeof(DLLVERSIONINFO2) == 32);

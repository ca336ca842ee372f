// RshInitializeW: the wide INITDATA record around RshInitializeA.
#include <cstddef>

#include "frame/last_error.h"
#include "frame/wide_text.h"
#include "vmrshv11.h"

namespace {

// The wide record is the ANSI one with a description of UTF-16 units.
static_assert(sizeof(INITDATAW) == 296);
static_assert(offsetof(INITDATAW, dwOptions) == offsetof(INITDATAA, dwOptions));
static_assert(offsetof(INITDATAW, dwReserved1) == offsetof(INITDATAA, dwReserved1));
static_assert(offsetof(INITDATAW, dwReserved2) == offsetof(INITDATAA, dwReserved2));
static_assert(offsetof(INITDATAW, szDescription) == offsetof(INITDATAA, szDescription));

template <class From, class To>
void CopyNumbers(const From& from, To* to) {
    to->dwVersionMajor = from.dwVersionMajor;
    to->dwVersionMinor = from.dwVersionMinor;
    to->dwVersionBuild = from.dwVersionBuild;
    to->dwOptions = from.dwOptions;
    to->dwReserved1 = from.dwReserved1;
    to->dwReserved2 = from.dwReserved2;
}

}  // namespace

extern "C" BOOL RSHAPI RshInitializeW(LPCWSTR lpszReserved, ULONG_PTR dwReserved) {
    auto* wide = reinterpret_cast<INITDATAW*>(dwReserved);
    if (wide != nullptr && wide->dwSize == 0) {
        wide = nullptr;
    }
    // Checked before anything else, before even the system version.
    if (wide != nullptr && wide->dwSize != sizeof(INITDATAW)) {
        rsh::SetLastErrorId(rsh::ErrorId(vmErrorInvalidParameter));
        return FALSE;
    }

    INITDATAA ansi{};
    if (wide != nullptr) {
        ansi.dwSize = sizeof(INITDATAA);
        CopyNumbers(*wide, &ansi);
    }
    const rsh::Utf8Text reserved = rsh::Utf8FromWide(lpszReserved);
    const BOOL result = RshInitializeA(reserved.get(), wide != nullptr ? reinterpret_cast<ULONG_PTR>(&ansi) : 0);

    // Whatever the result: a call refused before the record was filled gives
    // back the caller's numbers and an empty description.
    if (wide != nullptr) {
        CopyNumbers(ansi, wide);
        rsh::CopyUtf8ToWide(ansi.szDescription, wide->szDescription, RSH_DESCRIPTION_LENGTH);
    }
    return result;
}

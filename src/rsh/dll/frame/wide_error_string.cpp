// RshGetErrorStringW: the message text of RshGetErrorStringA in UTF-16.
#include "frame/wide_text.h"
#include "vmrshv11.h"

extern "C" INT RSHAPI RshGetErrorStringW(DWORD dwError, LPWSTR lpszError, INT nMaxLength) {
    return rsh::GetTextAsWide(lpszError, nMaxLength, [dwError](LPSTR buffer, INT capacity) {
        return RshGetErrorStringA(dwError, buffer, capacity);
    });
}

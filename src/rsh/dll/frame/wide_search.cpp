// RshSearchW: the search string is looked for as its UTF-8 bytes; what was
// read comes back as read from the stream.
#include "frame/wide_text.h"
#include "vmrshv11.h"

extern "C" BOOL RSHAPI RshSearchW(HCLIENT hClient, LPCWSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength,
                                  DWORD dwReserved) {
    return RshSearchA(hClient, rsh::Utf8FromWide(lpszString).get(), lpvBuffer, lpdwLength, dwReserved);
}

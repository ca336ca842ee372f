// Host names as sessions keep them: checked, lower-cased, numeric addresses
// in canonical text and internationalized names in their ASCII form. Output
// buffers hold 256 characters.
#pragma once

namespace rsh {

// `output`, holding the normalized name, or null when the name is unusable
// (the caller reports that as an invalid host name).
char* NormalizeHostName(const char* source, char* output);

// 1 when `name` is an acceptable host name, else 0.
int CheckHostNameSyntax(const char* name);

// Length of the ASCII-compatible form of the UTF-8 `name` (IDNA nameprep,
// then ToASCII) written to `output`, or 0 on any failure or without IDN.
int ConvertHostNameToAscii(const char* name, char* output);

}  // namespace rsh

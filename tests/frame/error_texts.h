// Every entry of the message table with its text, for the tests of the
// error strings (generated list: tests/frame/error_texts.inc).
#pragma once

#include <windows.h>

namespace rshtest {

struct ErrorText {
    DWORD code;
    const char* text;
};

inline constexpr ErrorText kErrorTexts[] = {
#include "error_texts.inc"
};

}  // namespace rshtest

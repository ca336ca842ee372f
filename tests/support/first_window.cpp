#include "first_window.h"

#include <windows.h>

#include "desktop_start.h"

#include <chrono>
#include <cstdio>

namespace rshtest {

bool MakeFirstWindowEarly() {
    const auto start = std::chrono::steady_clock::now();
    // Else the desktop process may hold the test runner's pipe open for
    // many seconds after the program ended.
    StartDesktopWithoutStandardError();
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window != nullptr) {
        DestroyWindow(window);
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (ms >= 1000) {
        std::fprintf(stderr, "[ setup    ] the program's first window took %lld ms\n", static_cast<long long>(ms));
    }
    return window != nullptr;
}

}  // namespace rshtest

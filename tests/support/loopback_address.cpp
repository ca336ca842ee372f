#include "loopback_address.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace rshtest {

namespace {

// The second octet belongs to this program alone among the test programs
// running side by side: it is claimed with a named mutex, which every
// program of the same Wine prefix sees. Two programs that picked the same
// octet by chance would hand out the same address sequence, and a server
// on a fixed port would then fail to listen or meet the other's clients.
// The search starts at a value from the process and the clock, so that
// later runs mostly move away from addresses whose connections still sit
// in TIME_WAIT.
uint32_t ClaimSecondOctet() {
    const uint64_t seed = GetTickCount64() * 2654435761ull ^ (uint64_t(GetCurrentProcessId()) << 7);
    const uint32_t start = static_cast<uint32_t>(seed % 200);
    for (uint32_t k = 0; k < 200; ++k) {
        const uint32_t octet = (start + k) % 200 + 20;  // 20..219
        char name[64];
        std::snprintf(name, sizeof name, "Local\\rshtest-loopback-%u", octet);
        HANDLE claim = CreateMutexA(nullptr, FALSE, name);
        if (claim == nullptr) continue;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return octet;  // the handle stays open until the program ends
        }
        CloseHandle(claim);
    }
    return start + 20;  // 200 programs at once: share, as before
}

}  // namespace

std::string FreshLoopbackAddress() {
    // The last two octets come from a counter: 62500 addresses per program
    // before anything repeats.
    static const uint32_t base = ClaimSecondOctet();
    static std::atomic<uint32_t> counter{0};
    uint32_t n = counter++ % 62500;
    uint32_t third = n / 250;
    uint32_t fourth = n % 250 + 2;
    return "127." + std::to_string(base) + "." + std::to_string(third) + "." + std::to_string(fourth);
}

}  // namespace rshtest

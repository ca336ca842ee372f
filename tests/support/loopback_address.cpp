#include "loopback_address.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace rshtest {

std::string FreshLoopbackAddress() {
    // The second octet comes from the process and the clock, the last two
    // from a counter: 62500 addresses per program before anything repeats.
    static const uint32_t base = [] {
        uint64_t seed = GetTickCount64() * 2654435761ull ^ (uint64_t(GetCurrentProcessId()) << 7);
        return static_cast<uint32_t>(seed % 200) + 20;  // 20..219
    }();
    static std::atomic<uint32_t> counter{0};
    uint32_t n = counter++ % 62500;
    uint32_t third = n / 250;
    uint32_t fourth = n % 250 + 2;
    return "127." + std::to_string(base) + "." + std::to_string(third) + "." + std::to_string(fourth);
}

}  // namespace rshtest

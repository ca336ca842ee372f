// The rlogin control rules under any sequence of control bytes and sizes.
// Each input byte pair is one step: an even first byte applies the second as
// a control byte, an odd one sets a size made from the following bytes and
// takes a due message. Properties: a message is due exactly when the server
// has asked, a size is known, and it is the first or differs from the last
// one sent; it always carries the latest size, big-endian behind 0xFF 0xFF
// 's' 's'; flow control follows the last 0x10/0x20 bit; every 0x02 counts
// as one flush and asks for the output in front of the mark to be dropped.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "stream/rlogin_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rsh::RloginControl control;
    bool requested = false;
    bool known = false;
    bool sent = false;
    bool flow = true;
    unsigned flushes = 0;
    rsh::WindowSize current;
    rsh::WindowSize last;
    std::size_t i = 0;
    while (i + 1 < size) {
        const std::uint8_t op = data[i];
        const std::uint8_t value = data[i + 1];
        i += 2;
        if ((op & 1u) == 0) {
            const rsh::ToMark toMark = control.Apply(value);
            requested = requested || (value & rsh::kControlWindowSize) != 0;
            if ((value & rsh::kControlFlowOff) != 0) flow = false;
            if ((value & rsh::kControlFlowOn) != 0) flow = true;
            const bool flush = (value & rsh::kControlFlushOutput) != 0;
            flushes += flush ? 1u : 0u;
            FUZZ_CHECK(toMark == (flush ? rsh::ToMark::kDiscard : rsh::ToMark::kKeep));
        } else {
            current.rows = value;
            current.columns = static_cast<std::uint16_t>(op << 7);
            current.xPixels = static_cast<std::uint16_t>(value * 3u);
            current.yPixels = static_cast<std::uint16_t>(op ^ value);
            control.SetSize(current);
            known = true;
        }
        unsigned char message[rsh::kWindowSizeMessageLength];
        const bool due = requested && known && (!sent || !(last == current));
        FUZZ_CHECK(control.TakeDueMessage(message) == due);
        if (due) {
            sent = true;
            last = current;
            FUZZ_CHECK(message[0] == 0xFF && message[1] == 0xFF && message[2] == 's' && message[3] == 's');
            FUZZ_CHECK(((message[4] << 8) | message[5]) == current.rows);
            FUZZ_CHECK(((message[6] << 8) | message[7]) == current.columns);
            FUZZ_CHECK(((message[8] << 8) | message[9]) == current.xPixels);
            FUZZ_CHECK(((message[10] << 8) | message[11]) == current.yPixels);
        }
        FUZZ_CHECK(control.sizeRequested() == requested);
        FUZZ_CHECK(control.localFlowControl() == flow);
        FUZZ_CHECK(control.flushes() == flushes);
    }
    return 0;
}

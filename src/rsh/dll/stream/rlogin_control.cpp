#include "stream/rlogin_control.h"

namespace rsh {
namespace {

void PutBigEndian(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value & 0xFFu);
}

}  // namespace

void EncodeWindowSize(const WindowSize& size, unsigned char (&message)[kWindowSizeMessageLength]) {
    message[0] = 0xFF;
    message[1] = 0xFF;
    message[2] = 's';
    message[3] = 's';
    PutBigEndian(message + 4, size.rows);
    PutBigEndian(message + 6, size.columns);
    PutBigEndian(message + 8, size.xPixels);
    PutBigEndian(message + 10, size.yPixels);
}

ToMark RloginControl::Apply(uint8_t byte) {
    lastControlByte_ = byte;
    if ((byte & kControlWindowSize) != 0) {
        sizeRequested_ = true;
    }
    // Both bits at once make no sense; the later state wins, as in the BSD
    // client, which tests "off" before "on".
    if ((byte & kControlFlowOff) != 0) {
        localFlowControl_ = false;
    }
    if ((byte & kControlFlowOn) != 0) {
        localFlowControl_ = true;
    }
    if ((byte & kControlFlushOutput) != 0) {
        ++flushes_;
        return ToMark::kDiscard;
    }
    // Even a byte that asks for nothing has a mark: passing it at once keeps
    // a later urgent byte from turning this one into ordinary data.
    return ToMark::kKeep;
}

void RloginControl::SetSize(const WindowSize& size) {
    size_ = size;
    sizeKnown_ = true;
}

bool RloginControl::TakeDueMessage(unsigned char (&message)[kWindowSizeMessageLength]) {
    // Some servers take a size that comes before their request for the first
    // password line; the request says they are ready for it.
    if (!sizeRequested_ || !sizeKnown_ || (sizeSent_ && sent_ == size_)) {
        return false;
    }
    EncodeWindowSize(size_, message);
    sent_ = size_;
    sizeSent_ = true;
    return true;
}

}  // namespace rsh

// The rlogin server's in-band control (RFC 1282): one byte of TCP urgent
// data asks the client for its window size, tells it to drop terminal output
// it has not shown yet, or switches local flow control. The client answers a
// size request with a 12-byte message inside its ordinary data.
//
// Plain C++ on purpose: no platform headers, so the rules can be tested and
// fuzzed on their own. The socket side is stream/urgent_data.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rsh {

// The control byte is a set of flags (the terminal driver's packet-mode
// bits), not one value: servers combine them, 0x90 asks for the size and
// turns flow control off at once.
inline constexpr uint8_t kControlFlushOutput = 0x02;  // drop output in front of the mark
inline constexpr uint8_t kControlFlowOff = 0x10;      // raw mode: START/STOP are data
inline constexpr uint8_t kControlFlowOn = 0x20;       // START/STOP act locally again
inline constexpr uint8_t kControlWindowSize = 0x80;   // send the window size

inline constexpr size_t kWindowSizeMessageLength = 12;

struct WindowSize {
    uint16_t rows = 0;
    uint16_t columns = 0;
    uint16_t xPixels = 0;
    uint16_t yPixels = 0;
    bool operator==(const WindowSize&) const = default;
};

// 0xFF 0xFF 's' 's', then rows, columns, x pixels and y pixels, each 16-bit
// big-endian.
void EncodeWindowSize(const WindowSize& size, unsigned char (&message)[kWindowSizeMessageLength]);

// What the stream does with the bytes in front of the urgent mark.
enum class ToMark : uint8_t {
    kNothing,  // no mark to reach
    kKeep,     // read them ahead, for the application, so the mark is passed
    kDiscard,  // drop them: the server flushed its output
};

class RloginControl {
public:
    // Urgent data is taken out of band on this session.
    bool enabled() const { return enabled_; }
    void Enable() { enabled_ = true; }

    // One control byte from the server. Returns what becomes of the output in
    // front of its mark.
    ToMark Apply(uint8_t byte);

    // The application's terminal size.
    void SetSize(const WindowSize& size);

    // A size message is due once the server has asked and a size is known,
    // then again only when the size differs from the one last sent. Takes it
    // (it counts as sent) and returns true, or returns false.
    bool TakeDueMessage(unsigned char (&message)[kWindowSizeMessageLength]);

    bool sizeRequested() const { return sizeRequested_; }
    // Local START/STOP handling: on until the server switches it off.
    bool localFlowControl() const { return localFlowControl_; }
    // Flushes so far: a reader compares them to learn that what it gathered
    // in front of the mark is gone.
    unsigned flushes() const { return flushes_; }
    uint8_t lastControlByte() const { return lastControlByte_; }

private:
    bool enabled_ = false;
    bool sizeRequested_ = false;
    bool sizeKnown_ = false;
    bool sizeSent_ = false;
    bool localFlowControl_ = true;
    uint8_t lastControlByte_ = 0;
    unsigned flushes_ = 0;
    WindowSize size_;
    WindowSize sent_;
};

}  // namespace rsh

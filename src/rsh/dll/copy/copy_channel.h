// The rcp protocol's byte stream over a pinned blocking session: control
// lines, one-byte answers and file data, read through one buffer so that a
// line and the data behind it cost one receive, and written in whole pieces.
// Every call checks for RshCancel first (a stream that flows never waits, so
// the transfer's own check would not see it); failures set the last error.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "session/session_table.h"
#include "stream/operation_clock.h"

namespace rsh::copy {

// The read buffer's size, and the largest piece of a file read and sent at
// once. Under Wine every socket and file call is a round trip to the
// server: pieces of megabytes keep their number small (256 KiB pieces sent
// at 0.6 times netkit rcp's rate, 2 MiB ones at about its rate).
inline constexpr size_t kReceivePiece = 1024 * 1024;
inline constexpr size_t kSendPiece = 2 * 1024 * 1024;

enum class Answer { kOk, kWarning, kFailed };

class CopyChannel {
public:
    explicit CopyChannel(const SessionPin& pin);
    CopyChannel(const CopyChannel&) = delete;
    CopyChannel& operator=(const CopyChannel&) = delete;

    bool valid() const { return buffer_ != nullptr; }

    bool Send(const char* bytes, size_t length);
    bool Send(std::string_view text) { return Send(text.data(), text.size()); }
    bool SendOk() { return Send("\0", 1); }

    // The next byte: 0-255, or -1 when the stream ended (`ended` set) or
    // failed (last error set).
    int ReadByte(bool& ended);
    // The rest of a line up to its LF (not kept), at most kMaxLineLength
    // bytes; false on a failure, an end before the LF or a longer line.
    bool ReadLineRest(std::string& line);
    // Up to `wanted` bytes of data, in place: `data` points into the buffer
    // until the next call. 0 when the stream ended, RSH_ERROR on a failure.
    INT ReadData(size_t wanted, const char*& data);

    // The other side's answer to a line or a file: 0x00, or 0x01/0x02 with a
    // text, which is kept as the thread's server message. kFailed also for
    // an end of the stream, a failure of the transfer or any other byte.
    Answer ReadAnswer();

    // The session's handle, for the progress callback.
    HCLIENT handle() const { return pin_.handle(); }

private:
    bool Canceled() const;
    // Refills an empty buffer: > 0 bytes, 0 at the end, RSH_ERROR.
    INT Fill();

    const SessionPin& pin_;
    // The copy is one operation: a cancel request made after it began ends
    // it between any two transfers as well as inside one.
    OperationClock operation_;
    std::unique_ptr<char[]> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// Keeps `text` (cut to what the thread's server message holds) as the
// other side's words for the caller.
void KeepServerWords(std::string_view text);

}  // namespace rsh::copy

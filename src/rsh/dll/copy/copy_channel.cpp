/*
 * Moves rcp bytes between a pinned session and the copy code, sending in bounded pieces and
 * receiving through one buffer. begin_ and end_ mark the unread part of that buffer, and the
 * readers call Fill only when the two meet. Cancellation is checked before each piece sent and
 * each refill, not on reads the buffer can serve. The constructor's allocation can fail without
 * throwing, so valid() has to be asked before the first read.
 */
#include "copy/copy_channel.h"

#include <cstring>
#include <new>

#include "copy/copy_line.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "stream/stream_transfer.h"

namespace rsh::copy {

void KeepServerWords(std::string_view text) {
    // Line ends go first, then the cut at the first NUL: "denied\r\n" is kept as "denied".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    const size_t length = text.size() < static_cast<size_t>(kServerMessageLength) ? text.size()
                                                                                   : kServerMessageLength;
    StoreThreadServerMessage(text.data(), static_cast<int>(length));
}

CopyChannel::CopyChannel(const SessionPin& pin)
    : pin_(pin), operation_(OperationClock::Begin(*pin)), buffer_(new (std::nothrow) char[kReceivePiece]) {}

bool CopyChannel::Canceled() const {
    if (!operation_.Canceled(*pin_)) {
        return false;
    }
    SetLastErrorId(ErrorId(vmErrorOperationCanceled));
    return true;
}

// 5 MiB goes out as 2, 2 and 1 MiB. After false, earlier pieces may already be sent, so the call
// cannot simply be repeated.
bool CopyChannel::Send(const char* bytes, size_t length) {
    while (length > 0) {
        if (Canceled()) {
            return false;
        }
        const size_t piece = length < kSendPiece ? length : kSendPiece;
        if (!WriteAllOnSession(pin_, bytes, static_cast<INT>(piece), ChannelId::kCommand, operation_)) {
            return false;
        }
        bytes += piece;
        length -= piece;
    }
    return true;
}

INT CopyChannel::Fill() {
    if (Canceled()) {
        return RSH_ERROR;
    }
    // Needs an empty buffer, since unread bytes would be lost here. Resetting before the transfer
    // leaves the buffer empty when it fails or the stream has ended.
    begin_ = end_ = 0;
    // Bytes a failed search kept come before the socket's.
    size_t count = pin_->kept.Take(buffer_.get(), kReceivePiece);
    if (count == 0) {
        const INT received = TransferOnSession(pin_, Direction::kRead, buffer_.get(), static_cast<INT>(kReceivePiece),
                                               ChannelId::kCommand, operation_.Restarted());
        if (received <= 0) {
            return received;
        }
        count = static_cast<size_t>(received);
    }
    end_ = count;
    return static_cast<INT>(count);
}

int CopyChannel::ReadByte(bool& ended) {
    ended = false;
    if (begin_ == end_) {
        const INT filled = Fill();
        if (filled <= 0) {
            ended = filled == 0;
            return -1;
        }
    }
    // The cast keeps a 0xFF byte at 255, apart from the -1 that means no byte.
    return static_cast<unsigned char>(buffer_[begin_++]);
}

// Appends to `line`, so a first byte the caller already read stays in front and counts towards the
// limit.
bool CopyChannel::ReadLineRest(std::string& line) {
    for (;;) {
        if (begin_ == end_) {
            const INT filled = Fill();
            if (filled <= 0) {
                if (filled == 0) {
                    SetLastErrorId(ErrorId(vmErrorConnectionClosed));
                }
                return false;
            }
        }
        const char* start = buffer_.get() + begin_;
        const size_t available = end_ - begin_;
        const void* lf = memchr(start, '\n', available);
        const size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) : available;
        // With 4000 bytes held and 200 more found, 96 are appended and the call fails. begin_ does
        // not move, so this last stretch stays unread.
        if (line.size() + take > kMaxLineLength) {
            line.append(start, kMaxLineLength - line.size() < take ? kMaxLineLength - line.size() : take);
            SetLastErrorId(ErrorId(vmErrorInvalidServerResponse));
            return false;
        }
        line.append(start, take);
        begin_ += take;
        if (lf != nullptr) {
            ++begin_;
            return true;
        }
    }
}

// May return less than `wanted`, so callers loop. Ask for at least one byte: 0 with bytes waiting
// returns 0, which reads as the end of the stream.
INT CopyChannel::ReadData(size_t wanted, const char*& data) {
    if (begin_ == end_) {
        const INT filled = Fill();
        if (filled <= 0) {
            return filled;
        }
    }
    const size_t available = end_ - begin_;
    const size_t take = wanted < available ? wanted : available;
    data = buffer_.get() + begin_;
    begin_ += take;
    return static_cast<INT>(take);
}

Answer CopyChannel::ReadAnswer() {
    bool ended = false;
    const int first = ReadByte(ended);
    if (first == 0) {
        return Answer::kOk;
    }
    if (first < 0) {
        // Fill reports an end without setting an error, so it is set here; a failed transfer has
        // already set its own.
        if (ended) {
            SetLastErrorId(ErrorId(vmErrorConnectionClosed));
        }
        return Answer::kFailed;
    }
    std::string text;
    if (first != 1 && first != 2) {
        // Not an answer: the remote program's own output, as "rcp: not
        // found" from the shell. Its words tell the caller what happened.
        text.push_back(static_cast<char>(first));
        // The result is ignored: whatever arrived is kept, even without an LF, and the error set
        // below replaces the one from the read.
        ReadLineRest(text);
        KeepServerWords(text);
        SetLastErrorId(ErrorId(vmErrorInvalidServerResponse));
        return Answer::kFailed;
    }
    if (!ReadLineRest(text)) {
        KeepServerWords(text);
        return Answer::kFailed;
    }
    KeepServerWords(text);
    // Set for a warning too, so after kWarning the last error is changed although the copy may go
    // on.
    SetLastErrorId(ErrorId(vmErrorRemoteFileUnavailable));
    return first == 1 ? Answer::kWarning : Answer::kFailed;
}

}  // namespace rsh::copy

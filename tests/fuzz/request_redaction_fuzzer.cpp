// The trace library's request redaction driven by arbitrary sequences of
// socket events (open, bind, connect, send of any split, receive, close,
// forget) on a few sockets, checked against a model of the request: "\0"
// user "\0" password "\0" command "\0". Properties: the ranges cover every
// sent byte once, in order; the withheld count adds up; no byte of a
// password (the third item, sent before anything was received) is ever
// shown unless the socket connected from a reserved port to 513 or 514 (rsh
// and rlogin, whose third item is an account name, which is then shown), and
// nothing a socket sends before its first receive when its opening was not
// seen.
#include <cstddef>
#include <cstdint>
#include <map>

#include "fuzz_check.h"
#include "request_redaction.h"

namespace {

// What the model knows of one socket.
struct Model {
    bool seenOpening = false;
    bool received = false;
    int terminators = 0;
    bool reserved = false;  // bound below 1024
    bool account = false;   // connected from there to 513 or 514
};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    const std::uint8_t* take(std::size_t& count) {
        if (count > size_ - at_) count = size_ - at_;
        const std::uint8_t* p = data_ + at_;
        at_ += count;
        return p;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void CheckSend(const vmtrc::SendVerdict& verdict, Model& model, const std::uint8_t* bytes, std::size_t count) {
    std::size_t next = 0;
    std::size_t withheld = 0;
    for (const vmtrc::SentRange& range : verdict.ranges) {
        FUZZ_CHECK(range.offset == next && range.length > 0);
        next += range.length;
        FUZZ_CHECK(next <= count);
        for (std::size_t i = range.offset; i < range.offset + range.length; ++i) {
            const bool unknownStart = !model.seenOpening && !model.received;
            const bool third = model.seenOpening && !model.received && model.terminators == 2 && bytes[i] != 0;
            if (unknownStart || (third && !model.account)) {
                FUZZ_CHECK(range.withheld != vmtrc::Withheld::None);
            }
            if (third && model.account) {
                FUZZ_CHECK(range.withheld == vmtrc::Withheld::None);
            }
            if (range.withheld != vmtrc::Withheld::None) ++withheld;
            if (bytes[i] == 0) ++model.terminators;
        }
    }
    FUZZ_CHECK(next == count);
    FUZZ_CHECK(withheld == verdict.withheldBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vmtrc::RequestRedaction redaction;
    std::map<vmtrc::SocketId, Model> models;
    Input input(data, size);
    while (!input.empty()) {
        const std::uint8_t op = input.byte();
        const vmtrc::SocketId s = 100 + (op >> 4) % 3;
        switch (op % 7) {
        case 0:
            redaction.Opened(s);
            models[s] = Model{true, false, 0};
            break;
        case 5: {
            static const unsigned kPorts[] = {1021, 513, 5000, 1023};
            const unsigned port = kPorts[input.byte() % 4];
            redaction.Bound(s, port);
            models[s].reserved = port < 1024;
            break;
        }
        case 6: {
            static const unsigned kPorts[] = {512, 513, 514, 2000};
            const unsigned port = kPorts[input.byte() % 4];
            redaction.Connected(s, port);
            const bool reserved = models[s].reserved;
            models[s] = Model{true, false, 0, reserved, reserved && (port == 513 || port == 514)};
            break;
        }
        case 1:
            redaction.Received(s);
            models[s].received = true;
            break;
        case 2:
            redaction.Closed(s);
            models.erase(s);
            break;
        case 3:
            if (input.byte() % 8 == 0) {  // rare, or nothing would ever be sent
                redaction.Forget();
                models.clear();
            }
            break;
        default: {
            std::size_t count = input.byte() % 40;
            const std::uint8_t* bytes = input.take(count);
            CheckSend(redaction.Sent(s, bytes, count), models[s], bytes, count);
            break;
        }
        }
    }
    return 0;
}

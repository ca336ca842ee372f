// rand_s (the system's random source) is declared only with this, before
// any standard header.
#define _CRT_RAND_S
#include <stdlib.h>

#include "exit_status.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxStatusDigits = 3;

// The marker must not be something a command would print by chance.
std::string RandomHex() {
    // Two rounds of eight zero-padded digits give 16 characters whatever the values are; `part`
    // has room for eight and the terminator.
    std::string text;
    for (int i = 0; i < 2; ++i) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            value = static_cast<unsigned int>(reinterpret_cast<size_t>(&text)) ^ 0x5bd1e995u;
        }
        char part[9];
        std::snprintf(part, sizeof part, "%08x", value);
        text += part;
    }
    return text;
}

// A shell word in single quotes; a quote inside becomes '\''.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace

// `holdBack_` is the longest marker line: 18 characters of text, 16 hex digits and the colon make
// 35, then three digits and the LF make 39. A marker line that is still open can't have begun
// earlier than that many bytes before the end.
ExitStatusMarker::ExitStatusMarker()
    : marker_("vmrsh-exit-status-" + RandomHex() + ":"), holdBack_(marker_.size() + kMaxStatusDigits + 1) {}

// The command goes to eval as one quoted word, so a trailing # or a stray parenthesis in it can't
// swallow the closing parenthesis or the echo.
std::string ExitStatusMarker::Wrap(const std::string& command) const {
    return "( eval " + Quoted(command) + " ); echo \"" + marker_ + "$?\"";
}

// After the marker, "12" and "12\n" pass; "1234" and "12\nx" do not, as more output has followed
// and this can't be the last line.
bool ExitStatusMarker::CouldBeMarkerLine(const char* text, size_t size) const {
    const size_t length = marker_.size();
    if (size <= length) {
        return std::memcmp(text, marker_.data(), size) == 0;
    }
    if (std::memcmp(text, marker_.data(), length) != 0) {
        return false;
    }
    size_t at = length;
    while (at < size && at - length < kMaxStatusDigits && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    return at == size || (at > length && text[at] == '\n' && at + 1 == size);
}

// Looks at every position, not just at line starts: output without a final newline has the marker
// directly behind it.
size_t ExitStatusMarker::PossibleMarkerStart(const char* data, size_t size) const {
    for (size_t at = size > holdBack_ ? size - holdBack_ : 0; at < size; ++at) {
        if (data[at] == marker_[0] && CouldBeMarkerLine(data + at, size - at)) {
            return at;
        }
    }
    return size;
}

// If a block ends in "vmrsh-ex", those 8 bytes wait in `held_`. The next block either continues
// the marker or proves them ordinary output, and they are passed on in order. With nothing held,
// the block is scanned in place and only its tail is copied.
bool ExitStatusMarker::Feed(const char* data, size_t size, const Sink& sink) {
    if (held_.empty()) {
        const size_t keep = PossibleMarkerStart(data, size);
        const bool ok = keep == 0 || sink(data, keep);
        held_.assign(data + keep, size - keep);
        return ok;
    }
    held_.append(data, size);
    const size_t keep = PossibleMarkerStart(held_.data(), held_.size());
    const bool ok = keep == 0 || sink(held_.data(), keep);
    held_.erase(0, keep);
    return ok;
}

int ExitStatusMarker::Finish(const Sink& sink) {
    int status = -1;
    const size_t at = held_.rfind(marker_);
    // The marker ends in a colon, so a final LF lies behind it and the length of the digits can't
    // go below zero.
    if (at != std::string::npos && !held_.empty() && held_.back() == '\n') {
        const std::string digits = held_.substr(at + marker_.size(), held_.size() - at - marker_.size() - 1);
        bool numeric = !digits.empty() && digits.size() <= kMaxStatusDigits;
        for (char c : digits) {
            numeric = numeric && c >= '0' && c <= '9';
        }
        if (numeric) {
            status = std::atoi(digits.c_str()) & 0xFF;
            held_.resize(at);
        }
    }
    if (!held_.empty()) {
        sink(held_.data(), held_.size());  // a failing output is reported by the caller's next write
    }
    held_.clear();
    return status;
}

// rand_s (the system's random source) is declared only with this, before
// any standard header.
#define _CRT_RAND_S
#include <stdlib.h>

#include "exit_status.h"

#include <cstdio>

namespace {

constexpr size_t kMaxStatusDigits = 3;

// The marker must not be something a command would print by chance.
std::string RandomHex() {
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

ExitStatusMarker::ExitStatusMarker()
    : marker_("vmrsh-exit-status-" + RandomHex() + ":"), holdBack_(marker_.size() + kMaxStatusDigits + 1) {}

std::string ExitStatusMarker::Wrap(const std::string& command) const {
    return "( eval " + Quoted(command) + " ); echo \"" + marker_ + "$?\"";
}

bool ExitStatusMarker::Feed(const char* data, size_t size, const Sink& sink) {
    held_.append(data, size);
    if (held_.size() <= holdBack_) {
        return true;
    }
    const size_t ready = held_.size() - holdBack_;
    const bool ok = sink(held_.data(), ready);
    held_.erase(0, ready);
    return ok;
}

int ExitStatusMarker::Finish(const Sink& sink) {
    int status = -1;
    const size_t at = held_.rfind(marker_);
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

/*
 * Input is cut at each '\n'. The tail without one waits in held_ and goes in front of the next
 * piece, so a line split across reads comes out once, under one prefix.
 */
#include "line_prefixer.h"

#include <cstring>
#include <utility>

void LinePrefixer::Reset(std::string prefix) {
    prefix_ = std::move(prefix);
    held_.clear();
}

void LinePrefixer::PutLine(const char* data, std::size_t size, std::string& out) {
    out.append(prefix_);
    if (!held_.empty()) {
        out.append(held_);
        held_.clear();
    }
    out.append(data, size);
    out.push_back('\n');
}

void LinePrefixer::Feed(const char* data, std::size_t size, std::string& out) {
    while (size > 0) {
        const auto* end = static_cast<const char*>(std::memchr(data, '\n', size));
        if (end == nullptr) {
            // Past the limit, held_ and the new piece go out together as one line, so held_ stays
            // within 1048576 bytes.
            if (held_.size() + size > kMaxHeldLine) {
                PutLine(data, size, out);
            } else {
                held_.append(data, size);
            }
            return;
        }
        const std::size_t length = static_cast<std::size_t>(end - data);
        PutLine(data, length, out);
        data += length + 1;
        size -= length + 1;
    }
}

void LinePrefixer::Finish(std::string& out) {
    if (!held_.empty()) {
        PutLine("", 0, out);
    }
}

#include "terminal_output.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kBell = 0x07;

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Whether the sequence that starts with ESC at data[0] ends within `size`
// bytes (ECMA-48: CSI, the string commands ending in ST or BEL, and the
// short ESC forms with intermediates and a final byte).
bool SequenceEnds(const unsigned char* data, size_t size) {
    if (size < 2) {
        return false;
    }
    const unsigned char kind = data[1];
    if (kind == '[') {  // CSI: parameters, intermediates, one final byte
        for (size_t i = 2; i < size; ++i) {
            if (InRange(data[i], 0x40, 0x7E)) {
                return true;
            }
            if (!InRange(data[i], 0x20, 0x3F)) {
                return true;  // not a sequence after all: nothing to keep together
            }
        }
        return false;
    }
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {  // strings up to ST (or BEL)
        for (size_t i = 2; i < size; ++i) {
            if ((kind == ']' && data[i] == kBell) || (data[i] == kEscape && i + 1 < size && data[i + 1] == '\\')) {
                return true;
            }
        }
        return false;
    }
    for (size_t i = 1; i < size; ++i) {  // ESC, intermediates (0x20-0x2F), a final byte
        if (!InRange(data[i], 0x20, 0x2F)) {
            return true;
        }
    }
    return false;
}

// The bytes a UTF-8 character that starts with `lead` takes; 1 for others.
size_t CharacterLength(unsigned char lead) {
    if (InRange(lead, 0xC2, 0xDF)) return 2;
    if (InRange(lead, 0xE0, 0xEF)) return 3;
    if (InRange(lead, 0xF0, 0xF4)) return 4;
    return 1;
}

}  // namespace

size_t TerminalOutput::CompleteLength(const char* text, size_t size) {
    const auto* data = reinterpret_cast<const unsigned char*>(text);
    const size_t from = size > kMaxHeld ? size - kMaxHeld : 0;
    // The last ESC that may begin a sequence still open at the end; an ESC
    // inside a string command is that string's, so the earliest open one
    // counts.
    for (size_t at = from; at < size; ++at) {
        if (data[at] == kEscape && !SequenceEnds(data + at, size - at)) {
            return at;
        }
    }
    // A character cut at the end: its lead byte within the last three.
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        const unsigned char c = data[size - back];
        if (InRange(c, 0x80, 0xBF)) {
            continue;  // a continuation byte: look further back
        }
        return CharacterLength(c) > back ? size - back : size;
    }
    return size;
}

bool TerminalOutput::Write(const char* data, size_t size) {
    if (!held_.empty()) {
        held_.append(data, size);
        size_t complete = CompleteLength(held_.data(), held_.size());
        if (complete == 0 && held_.size() > kMaxHeld) {
            complete = held_.size();
        }
        const bool ok = complete == 0 || sink_(held_.data(), complete);
        held_.erase(0, complete);
        return ok;
    }
    const size_t complete = CompleteLength(data, size);
    const bool ok = complete == 0 || sink_(data, complete);
    held_.assign(data + complete, size - complete);
    return ok;
}

bool TerminalOutput::Finish() {
    const bool ok = held_.empty() || sink_(held_.data(), held_.size());
    held_.clear();
    return ok;
}

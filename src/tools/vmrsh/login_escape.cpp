/*
 * A state machine over the typed bytes: lineStart_ and tildeHeld_ outlive a call, so an escape
 * split between two reads is still recognised.
 */
#include "login_escape.h"

namespace {

bool EndsLine(char c) { return c == '\r' || c == '\n'; }

}  // namespace

bool LoginEscape::Filter(const char* typed, int size, std::string& out) {
    for (int i = 0; i < size; ++i) {
        const char c = typed[i];
        if (tildeHeld_) {
            tildeHeld_ = false;
            if (c == '.') {
                return true;
            }
            // No "~." after all: the held character goes out before c, or once for both when it
            // was doubled.
            out += escape_;
            if (c == escape_) {
                lineStart_ = false;
                continue;
            }
        } else if (lineStart_ && c == escape_) {
            tildeHeld_ = true;
            continue;
        }
        out += c;
        lineStart_ = EndsLine(c);
    }
    return false;
}

void LoginEscape::Flush(std::string& out) {
    if (tildeHeld_) {
        out += escape_;
        tildeHeld_ = false;
    }
}

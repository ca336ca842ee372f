// The rlogin escape of an interactive session: "~." at the start of a line
// ends it, "~~" there sends one "~", and a "~" followed by anything else is
// sent as typed. A "~" at the end of one read waits for the next. Another
// escape character (vmrsh -e) takes the place of "~" in all of this.
#pragma once

#include <string>

class LoginEscape {
public:
    explicit LoginEscape(char escape = '~') : escape_(escape) {}
    // Appends to `out` what is to be sent of `size` typed bytes. Returns true
    // when "~." was typed; the bytes after it are dropped.
    bool Filter(const char* typed, int size, std::string& out);
    // The input ended: a "~" still held back is sent.
    void Flush(std::string& out);

private:
    char escape_;
    bool lineStart_ = true;
    bool tildeHeld_ = false;
};

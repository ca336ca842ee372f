// Standard input and output as byte streams: no text-mode translation, so
// binary data passes unchanged. The one exception is typed input at a
// console in line mode, whose CR LF becomes the LF a Unix command expects.
#pragma once

#include <windows.h>

#include <cstddef>

class StandardOutput {
public:
    explicit StandardOutput(DWORD which);
    // Writes all of it; false once a write has failed (a closed pipe, a full
    // disk), and from then on.
    bool Write(const char* data, size_t size);
    bool failed() const { return failed_; }
    // True when the reader went away (`vmrsh ... | head`), which is not worth
    // an error message.
    bool readerGone() const { return readerGone_; }
    DWORD error() const { return error_; }

private:
    HANDLE handle_;
    bool failed_ = false;
    bool readerGone_ = false;
    DWORD error_ = 0;
};

class StandardInput {
public:
    StandardInput();
    // Bytes read (CR LF turned into LF for a console in line mode), 0 at
    // the end of the input or when there is no input at all.
    int Read(char* buffer, int size);
    bool isConsole() const { return console_; }

private:
    HANDLE handle_;
    bool console_;
};

// Text mode off for the C streams (messages, help) too.
void UseBinaryStandardStreams();

// A login's output on the console: each write ends between escape sequences
// and between UTF-8 characters. Wine's console loses the first half of an
// escape sequence that one write begins and the next ends, which garbles
// full-screen programs (top, vi) whose screens arrive in pieces of any size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class TerminalOutput {
public:
    using Sink = std::function<bool(const char* data, size_t size)>;
    // A sequence longer than this is no sequence a terminal keeps; it is
    // passed on rather than held without end.
    static constexpr size_t kMaxHeld = 256;

    explicit TerminalOutput(Sink sink) : sink_(std::move(sink)) {}

    // Passes on all of `data` but an unfinished sequence or character at its
    // end, which waits for the next piece. False when the sink failed.
    bool Write(const char* data, size_t size);
    // The end of the output: what is held goes out as it is.
    bool Finish();

    // The length of the part of `data` that ends outside any sequence.
    static size_t CompleteLength(const char* data, size_t size);

private:
    Sink sink_;
    std::string held_;
};

// One host's stream cut into whole lines, each put out as "host: line", so
// that lines of different hosts never mix. What has no line end yet is held
// until it has one, or until the stream ends (it then gets one).
#pragma once

#include <cstddef>
#include <string>

class LinePrefixer {
public:
    // A line held longer than this goes out in pieces: one host writing
    // without line ends must not take the memory of the whole run.
    static constexpr std::size_t kMaxHeldLine = 1 << 20;

    void Reset(std::string prefix);
    // Appends the whole lines of `data` (with what was held before them) to `out`.
    void Feed(const char* data, std::size_t size, std::string& out);
    // The end of the stream: a line without its end goes out with one.
    void Finish(std::string& out);
    bool holding() const { return !held_.empty(); }

private:
    void PutLine(const char* data, std::size_t size, std::string& out);

    std::string prefix_;
    std::string held_;
};

// --status: the remote command's exit status travels at the end of its
// output. The command is run in a subshell (so that its own "exit" ends only
// the subshell) and followed by an echo of a marker unique to this run and
// $?; the marker line is taken off the output again, which therefore reaches
// standard output byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class ExitStatusMarker {
public:
    using Sink = std::function<bool(const char* data, size_t size)>;

    ExitStatusMarker();

    // `command` for a POSIX shell: ( eval 'command' ); echo "marker:$?"
    std::string Wrap(const std::string& command) const;

    // Passes output on as it comes, holding back only the bytes that may
    // still turn out to be the marker line. Returns false when the sink fails.
    bool Feed(const char* data, size_t size, const Sink& sink);

    // The end of the output (or of the run, after an error): takes the marker
    // line off what is held back and passes the rest on. Returns the status
    // (0-255), or -1 when the output did not end with a marker line.
    int Finish(const Sink& sink);

private:
    // Whether `text` is the marker line so far: a prefix of the marker, or
    // the marker with up to three digits, possibly ended by its LF.
    bool CouldBeMarkerLine(const char* text, size_t size) const;
    // The first byte of `data` that may begin the marker line; `size` when
    // none may.
    size_t PossibleMarkerStart(const char* data, size_t size) const;

    std::string marker_;  // "vmrsh-exit-status-<random hex>:"
    std::string held_;
    size_t holdBack_;
};

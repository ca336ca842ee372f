// Standard input read ahead on a thread of its own into two buffers, so that
// the next piece is read while the last one is being sent: a large upload
// then costs the socket's time, not the socket's plus the file's.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

class InputPrefetch {
public:
    // Starts reading pieces of up to `chunk` bytes; false from started()
    // when no thread could be made (the caller then reads itself).
    explicit InputPrefetch(size_t chunk);
    // Leaves the reader to finish on its own: it may be blocked in a read of
    // standard input, which nothing interrupts, and keeps what it uses alive.
    ~InputPrefetch();
    InputPrefetch(const InputPrefetch&) = delete;
    InputPrefetch& operator=(const InputPrefetch&) = delete;

    bool started() const { return started_; }

    // The next piece; size 0 at the end of the input. The bytes stay valid
    // until the next call.
    const char* Next(size_t& size);

private:
    struct Shared;
    static DWORD WINAPI Reader(LPVOID shared);

    std::shared_ptr<Shared> shared_;
    bool started_ = false;
    bool holding_ = false;  // a piece handed out by Next is still in use
    int next_ = 0;
};

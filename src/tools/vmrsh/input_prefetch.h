// Standard input read ahead on a thread of its own into two buffers, so that
// the next piece is read while the last one is being sent: a large upload
// then costs the socket's time, not the socket's plus the file's.
//
// A piece seldom goes out in whole sends: the connection takes what its
// buffer holds, and the last few hundred bytes of a piece would cost a send
// of their own. Such a tail can be carried: it is copied in front of the
// next piece (into room kept before each buffer) and goes out with it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

class InputPrefetch {
public:
    struct Piece {
        const char* data = nullptr;
        size_t size = 0;     // the carried bytes and the new ones
        bool ended = false;  // no new bytes: the input has ended
    };

    // Starts reading pieces of up to `chunk` bytes, each with room for
    // `carryRoom` carried bytes in front; false from started() when no
    // thread could be made (the caller then reads itself).
    InputPrefetch(size_t chunk, size_t carryRoom);
    // Leaves the reader to finish on its own: it may be blocked in a read of
    // standard input, which nothing interrupts, and keeps what it uses alive.
    ~InputPrefetch();
    InputPrefetch(const InputPrefetch&) = delete;
    InputPrefetch& operator=(const InputPrefetch&) = delete;

    bool started() const { return started_; }

    // The next piece, preceded by `carrySize` (at most the carry room) bytes
    // at `carry`, which may point into the last piece. The bytes stay valid
    // until the next call.
    Piece Next(const char* carry = nullptr, size_t carrySize = 0);

    // Whether the next piece has been read already, so that Next will not
    // wait for standard input: only then is a tail worth carrying.
    bool NextReady();

private:
    struct Shared;
    static DWORD WINAPI Reader(LPVOID shared);

    std::shared_ptr<Shared> shared_;
    bool started_ = false;
    bool holding_ = false;  // a piece handed out by Next is still in use
    bool nextTaken_ = false;  // NextReady took the next piece's count
    int next_ = 0;
};

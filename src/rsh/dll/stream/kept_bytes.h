// Bytes a failed search took from the stream. They belong to the session
// until the application reads them: RshRead and RshSearchA hand them out
// before anything from the socket, RshIsReadable counts them, and releasing
// the session drops them.
//
// Guarded by a slim lock of their own: a free-threaded session may be read
// on two threads at once, and the empty test stays a single atomic load.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>

#include "stream/global_bytes.h"

namespace rsh {

class KeptBytes {
public:
    KeptBytes() = default;
    KeptBytes(const KeptBytes&) = delete;
    KeptBytes& operator=(const KeptBytes&) = delete;

    size_t size() const { return size_.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }

    // Copies up to `capacity` of the oldest bytes to `out` and drops them.
    size_t Take(void* out, size_t capacity);

    // Shows the kept bytes, oldest first, to `choose(data, size)`, which
    // returns how many leading bytes to drop; returns that count.
    template <class Choose>
    size_t Consume(Choose&& choose) {
        AcquireSRWLockExclusive(&lock_);
        const size_t count = choose(bytes_.data() + begin_, bytes_.size() - begin_);
        Drop(count);
        ReleaseSRWLockExclusive(&lock_);
        return count;
    }

    // Keeps `bytes` behind whatever is kept already, taking over the block
    // when nothing is. False when they could not be kept for lack of memory.
    bool Keep(GlobalBytes&& bytes);

    void Clear();

private:
    void Drop(size_t count);  // under the lock

    SRWLOCK lock_ = SRWLOCK_INIT;
    GlobalBytes bytes_;
    size_t begin_ = 0;
    std::atomic<size_t> size_{0};
};

// Posts the read notification the socket library would post for bytes in
// the socket: in notification mode it is the application's only news of
// them, and kept bytes are no longer in the socket.
void AnnounceKeptBytes(HWND window, UINT message, SOCKET socket);

}  // namespace rsh

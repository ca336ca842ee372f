/*
 * Holds bytes until a reader takes them, with begin_ marking the first unread one. Keep adds at
 * the end, and Take goes through Consume, which calls Drop under the lock to advance begin_ and
 * publish the new size_.
 */
#include "stream/kept_bytes.h"

#include <utility>

namespace rsh {

size_t KeptBytes::Take(void* out, size_t capacity) {
    return Consume([&](const unsigned char* data, size_t size) {
        const size_t count = size < capacity ? size : capacity;
        CopyMemory(out, data, count);
        return count;
    });
}

bool KeptBytes::Keep(GlobalBytes&& bytes) {
    AcquireSRWLockExclusive(&lock_);
    bool kept = true;
    if (bytes.size() != 0) {
        // With nothing unread the block itself is adopted and begin_ restarts at its front.
        // Otherwise the bytes are copied, and the caller's object still owns its block.
        if (bytes_.size() == begin_) {
            bytes_ = std::move(bytes);
            begin_ = 0;
        } else {
            kept = bytes_.Append(bytes.data(), bytes.size());
        }
        size_.store(bytes_.size() - begin_, std::memory_order_release);
    }
    ReleaseSRWLockExclusive(&lock_);
    return kept;
}

void KeptBytes::Clear() {
    AcquireSRWLockExclusive(&lock_);
    bytes_.Free();
    begin_ = 0;
    size_.store(0, std::memory_order_release);
    ReleaseSRWLockExclusive(&lock_);
}

void KeptBytes::Drop(size_t count) {
    begin_ += count;
    if (begin_ == bytes_.size()) {
        // Everything handed out: give the memory back at once.
        bytes_.Free();
        begin_ = 0;
    }
    size_.store(bytes_.size() - begin_, std::memory_order_release);
}

// Posting only queues the message, so the window procedure does not run inside this call.
void AnnounceKeptBytes(HWND window, UINT message, SOCKET socket) {
    PostMessageA(window, message, static_cast<WPARAM>(socket), WSAMAKESELECTREPLY(FD_READ, 0));
}

}  // namespace rsh

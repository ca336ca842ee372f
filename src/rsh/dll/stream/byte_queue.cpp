#include "stream/byte_queue.h"
#include "frame/exclusive_lock.h"

#include <utility>

namespace rsh {

size_t ByteQueue::Take(void* out, size_t capacity) {
    return Consume([&](const unsigned char* data, size_t size) {
        const size_t count = size < capacity ? size : capacity;
        CopyMemory(out, data, count);
        return count;
    });
}

bool ByteQueue::Append(GlobalBytes&& block) {
    if (block.size() == 0) {
        return true;  // and its memory goes with it
    }
    ExclusiveLock lock(lock_);
    bool queued = true;
    if (bytes_.size() == begin_ && !keepMemory_) {
        bytes_ = std::move(block);
        begin_ = 0;
    } else {
        queued = bytes_.Append(block.data(), block.size());
    }
    size_.store(bytes_.size() - begin_, std::memory_order_release);
    return queued;
}

bool ByteQueue::Append(const void* bytes, size_t count) {
    ExclusiveLock lock(lock_);
    const bool queued = bytes_.Append(bytes, count);
    size_.store(bytes_.size() - begin_, std::memory_order_release);
    return queued;
}

bool ByteQueue::PutBack(GlobalBytes&& block) {
    if (block.size() == 0) {
        return true;
    }
    ExclusiveLock lock(lock_);
    if (bytes_.size() != begin_ && !block.Append(bytes_.data() + begin_, bytes_.size() - begin_)) {
        return false;
    }
    bytes_.Swap(block);
    begin_ = 0;
    size_.store(bytes_.size(), std::memory_order_release);
    return true;
}

void ByteQueue::Clear() {
    ExclusiveLock lock(lock_);
    if (keepMemory_) {
        bytes_.Empty();
    } else {
        bytes_.Free();
    }
    begin_ = 0;
    size_.store(0, std::memory_order_release);
}

// count must not exceed the unread bytes. With 10 bytes stored and begin_ at 4, dropping 3 leaves
// size_ at 3; dropping 3 more reaches the end and resets begin_.
void ByteQueue::Drop(size_t count) {
    begin_ += count;
    if (begin_ == bytes_.size()) {
        // Everything handed out: start at the front again, and give the
        // memory back at once unless it is kept for the next fill.
        if (keepMemory_) {
            bytes_.Empty();
        } else {
            bytes_.Free();
        }
        begin_ = 0;
    }
    size_.store(bytes_.size() - begin_, std::memory_order_release);
}

}  // namespace rsh

// A queue of stream bytes in a global memory block, oldest first. A session
// holds two: the bytes a failed search took from the stream (RshRead and
// RshSearchA hand them out before anything from the socket), and the copy a
// search's peek made of what waits in the socket, which the search and the
// next one consume without looking again.
//
// Guarded by a slim lock of its own: a free-threaded session may be read on
// two threads at once, and the empty test stays a single atomic load.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "stream/global_bytes.h"
#include "frame/exclusive_lock.h"

namespace rsh {

class ByteQueue {
public:
    enum class Memory { kFreeWhenEmpty, kKeep };
    // kKeep: a queue that is filled again and again keeps its block, warm
    // and of the size it needs, until Clear() or its end.
    explicit ByteQueue(Memory memory = Memory::kFreeWhenEmpty) : keepMemory_(memory == Memory::kKeep) {}
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    size_t size() const { return size_.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }

    // Copies up to `capacity` of the oldest bytes to `out` and drops them.
    size_t Take(void* out, size_t capacity);

    // Shows the bytes, oldest first, to `choose(data, size)`, which returns
    // how many leading bytes to drop; returns that count.
    template <class Choose>
    size_t Consume(Choose&& choose) {
        ExclusiveLock lock(lock_);
        const size_t count = choose(bytes_.data() + begin_, bytes_.size() - begin_);
        Drop(count);
        return count;
    }

    // Lets `fill(room, size)` write up to `size` bytes behind the queued
    // ones; it returns how many it wrote. False when there was no memory for
    // them (`fill` is then not called).
    template <class Writer>
    bool Fill(size_t size, Writer&& fill) {
        ExclusiveLock lock(lock_);
        const bool room = bytes_.Reserve(size);
        if (room) {
            bytes_.Commit(fill(bytes_.tail(), size));
            size_.store(bytes_.size() - begin_, std::memory_order_release);
        }
        return room;
    }

    // Queues bytes behind the ones queued already; a block is taken over
    // when the queue is empty. False when memory ran out: nothing was queued.
    bool Append(GlobalBytes&& block);
    bool Append(const void* bytes, size_t count);
    // Puts bytes back in front of the queued ones: they were taken from the
    // queue (or the stream) before what it holds now. False when memory ran
    // out: nothing was queued.
    bool PutBack(GlobalBytes&& block);

    void Clear();

private:
    void Drop(size_t count);  // under the lock

    SRWLOCK lock_ = SRWLOCK_INIT;
    GlobalBytes bytes_;
    size_t begin_ = 0;
    std::atomic<size_t> size_{0};
    bool keepMemory_;
};

}  // namespace rsh

// A growing run of bytes in a movable global memory block, kept locked while
// it is being filled. The search collects the stream in one, hands it to
// the caller as an unlocked handle, or gives it to the session to keep.
#pragma once

#include <windows.h>

#include <cstddef>

namespace rsh {

class GlobalBytes {
public:
    GlobalBytes() = default;
    ~GlobalBytes() { Free(); }
    GlobalBytes(GlobalBytes&& other) noexcept { Swap(other); }
    GlobalBytes& operator=(GlobalBytes&& other) noexcept {
        if (this != &other) {
            Free();
            Swap(other);
        }
        return *this;
    }
    GlobalBytes(const GlobalBytes&) = delete;
    GlobalBytes& operator=(const GlobalBytes&) = delete;

    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    unsigned char* tail() const { return data_ + size_; }
    size_t spare() const { return capacity_ - size_; }

    // Room for at least `extra` more bytes. The block at least doubles when
    // it grows, so filling it costs time linear in its final size. False
    // when memory runs out; the bytes are then unchanged.
    bool Reserve(size_t extra);
    // Counts `count` bytes written at tail() as part of the run.
    void Commit(size_t count) { size_ += count; }
    bool Append(const void* bytes, size_t count);
    // Forgets the bytes but keeps the block for the next ones.
    void Empty() { size_ = 0; }

    // Hands the run over as an unlocked movable block of exactly size() + 1
    // bytes, the last one 0x00, and leaves this object empty. Null when the
    // block cannot be resized; the bytes then stay here.
    HGLOBAL Detach();

    void Free();
    void Swap(GlobalBytes& other) noexcept;

private:
    HGLOBAL handle_ = nullptr;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace rsh

/*
 * Collects bytes in a movable block that grows on demand, then gives the block away unlocked.
 * Append and Detach first call Reserve, which does the allocating and enlarging. While handle_ is
 * set between calls, the block is locked and data_ points into it. Resizing unlocks it and may
 * move it, so pointers from data() or tail() must be fetched again after Reserve.
 */
#include "stream/global_bytes.h"

#include <utility>

namespace rsh {
namespace {

constexpr size_t kFirstCapacity = 4096;

}  // namespace

bool GlobalBytes::Reserve(size_t extra) {
    if (extra <= spare()) {
        return true;
    }
    // Bounds the total at half the address range, so that size_ + extra below cannot wrap to a
    // small capacity.
    if (extra > SIZE_MAX / 2 - size_) {
        return false;
    }
    // A full block of 4096 bytes asked for 100 more grows to 8192; asked for 10000 more, it grows
    // to 14096, since doubling is not enough.
    size_t capacity = capacity_ != 0 ? capacity_ * 2 : kFirstCapacity;
    if (capacity < size_ + extra) {
        capacity = size_ + extra;
    }
    if (handle_ == nullptr) {
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, capacity);
        auto* data = handle != nullptr ? static_cast<unsigned char*>(GlobalLock(handle)) : nullptr;
        if (data == nullptr) {
            if (handle != nullptr) {
                GlobalFree(handle);
            }
            return false;
        }
        handle_ = handle;
        data_ = data;
        capacity_ = capacity;
        return true;
    }
    // A movable block is moved while unlocked; on failure the old block is
    // still valid and is locked again.
    GlobalUnlock(handle_);
    HGLOBAL grown = GlobalReAlloc(handle_, capacity, GMEM_MOVEABLE);
    if (grown != nullptr) {
        handle_ = grown;
    }
    data_ = static_cast<unsigned char*>(GlobalLock(handle_));
    if (data_ == nullptr) {
        // Locking a block we own only fails when the heap is broken: give it up.
        GlobalFree(handle_);
        handle_ = nullptr;
        size_ = 0;
        capacity_ = 0;
        return false;
    }
    if (grown == nullptr) {
        return false;
    }
    capacity_ = capacity;
    return true;
}

bool GlobalBytes::Append(const void* bytes, size_t count) {
    if (count == 0) {
        return true;
    }
    if (!Reserve(count)) {
        return false;
    }
    CopyMemory(tail(), bytes, count);
    size_ += count;
    return true;
}

HGLOBAL GlobalBytes::Detach() {
    // The spare byte is for the terminator. It also gives an empty run a block, so detaching one
    // yields a single zero byte, not null.
    if (!Reserve(1)) {
        return nullptr;
    }
    data_[size_] = 0;
    GlobalUnlock(handle_);
    if (capacity_ != size_ + 1) {
        HGLOBAL exact = GlobalReAlloc(handle_, size_ + 1, GMEM_MOVEABLE);
        // The terminator was never counted in size_, so once the block is locked again the run is
        // as it was before the call.
        if (exact == nullptr) {
            data_ = static_cast<unsigned char*>(GlobalLock(handle_));
            if (data_ == nullptr) {
                Free();
            }
            return nullptr;
        }
        handle_ = exact;
    }
    HGLOBAL handed = handle_;
    handle_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    return handed;
}

void GlobalBytes::Free() {
    if (handle_ != nullptr) {
        GlobalUnlock(handle_);
        GlobalFree(handle_);
    }
    handle_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

// Both move operations swap with an empty object, so the source ends up owning nothing and each
// handle has one owner.
void GlobalBytes::Swap(GlobalBytes& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

}  // namespace rsh

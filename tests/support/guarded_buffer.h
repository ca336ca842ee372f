// A caller's buffer that ends where a no-access page begins: a library call
// that writes one byte past the length it was given faults at once instead
// of passing by scribbling on the heap.
#pragma once

#include <windows.h>

#include <cstddef>

namespace rshtest {

class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t length) : length_(length) {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        const size_t usable = (length + page_ - 1) / page_ * page_;
        total_ = usable + page_;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ != nullptr) {
            DWORD old = 0;
            VirtualProtect(base_ + usable, page_, PAGE_NOACCESS, &old);
            data_ = base_ + usable - length;
        }
    }
    ~GuardedBuffer() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    char* data() const { return data_; }
    size_t size() const { return length_; }
    bool ok() const { return data_ != nullptr; }

private:
    size_t length_;
    size_t page_ = 4096;
    size_t total_ = 0;
    char* base_ = nullptr;
    char* data_ = nullptr;
};

}  // namespace rshtest

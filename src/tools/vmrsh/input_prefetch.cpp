#include "input_prefetch.h"

#include <vector>

#include "std_streams.h"

struct InputPrefetch::Shared {
    explicit Shared(size_t chunk)
        : empty(CreateSemaphoreW(nullptr, 2, 2, nullptr)), full(CreateSemaphoreW(nullptr, 0, 2, nullptr)) {
        for (std::vector<char>& piece : pieces) {
            piece.resize(chunk);
        }
    }
    ~Shared() {
        CloseHandle(empty);
        CloseHandle(full);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    HANDLE empty;  // counts the pieces the reader may fill
    HANDLE full;   // counts the pieces ready to be sent
    std::vector<char> pieces[2];
    size_t sizes[2] = {0, 0};
    volatile LONG stopping = 0;
};

InputPrefetch::InputPrefetch(size_t chunk) : shared_(std::make_shared<Shared>(chunk)) {
    if (shared_->empty == nullptr || shared_->full == nullptr) {
        return;
    }
    // The thread owns one reference, so the buffers outlive this object
    // while it still reads into them.
    auto* reference = new std::shared_ptr<Shared>(shared_);
    const HANDLE thread = CreateThread(nullptr, 0, Reader, reference, 0, nullptr);
    if (thread == nullptr) {
        delete reference;
        return;
    }
    CloseHandle(thread);
    started_ = true;
}

InputPrefetch::~InputPrefetch() {
    if (started_) {
        InterlockedExchange(&shared_->stopping, 1);
        ReleaseSemaphore(shared_->empty, 1, nullptr);  // wakes a reader waiting for room
    }
}

const char* InputPrefetch::Next(size_t& size) {
    if (holding_) {
        ReleaseSemaphore(shared_->empty, 1, nullptr);
        next_ ^= 1;
    }
    WaitForSingleObject(shared_->full, INFINITE);
    holding_ = true;
    size = shared_->sizes[next_];
    return shared_->pieces[next_].data();
}

DWORD WINAPI InputPrefetch::Reader(LPVOID parameter) {
    const std::unique_ptr<std::shared_ptr<Shared>> reference(static_cast<std::shared_ptr<Shared>*>(parameter));
    Shared& shared = **reference;
    StandardInput input;
    for (int piece = 0;; piece ^= 1) {
        WaitForSingleObject(shared.empty, INFINITE);
        if (shared.stopping != 0) {
            break;
        }
        std::vector<char>& buffer = shared.pieces[piece];
        const int count = input.Read(buffer.data(), static_cast<int>(buffer.size()));
        shared.sizes[piece] = count > 0 ? static_cast<size_t>(count) : 0;
        ReleaseSemaphore(shared.full, 1, nullptr);
        if (count <= 0) {
            break;
        }
    }
    return 0;
}

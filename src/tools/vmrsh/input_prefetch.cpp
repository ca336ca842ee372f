#include "input_prefetch.h"

#include <cstring>
#include <vector>

#include "std_streams.h"

struct InputPrefetch::Shared {
    Shared(size_t chunk, size_t carryRoom)
        : empty(CreateSemaphoreW(nullptr, 2, 2, nullptr)),
          full(CreateSemaphoreW(nullptr, 0, 2, nullptr)),
          room(carryRoom) {
        for (std::vector<char>& piece : pieces) {
            piece.resize(carryRoom + chunk);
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
    size_t room;                 // kept in front of each piece for carried bytes
    std::vector<char> pieces[2];  // `room` bytes, then what was read
    size_t sizes[2] = {0, 0};
    volatile LONG stopping = 0;
};

InputPrefetch::InputPrefetch(size_t chunk, size_t carryRoom)
    : shared_(std::make_shared<Shared>(chunk, carryRoom)), carryRoom_(carryRoom) {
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

bool InputPrefetch::NextReady() {
    if (!nextTaken_) {
        nextTaken_ = WaitForSingleObject(shared_->full, 0) == WAIT_OBJECT_0;
    }
    return nextTaken_;
}

InputPrefetch::Piece InputPrefetch::Next(const char* carry, size_t carrySize) {
    if (!nextTaken_) {
        WaitForSingleObject(shared_->full, INFINITE);
    }
    nextTaken_ = false;
    const int piece = holding_ ? next_ ^ 1 : next_;
    // The carried bytes may lie in the piece handed out last: they are
    // copied before the reader may have that piece again.
    char* start = shared_->pieces[piece].data() + carryRoom_ - carrySize;
    if (carrySize != 0) {
        memcpy(start, carry, carrySize);
    }
    if (holding_) {
        ReleaseSemaphore(shared_->empty, 1, nullptr);
    }
    next_ = piece;
    holding_ = true;
    Piece out;
    out.data = start;
    out.size = carrySize + shared_->sizes[piece];
    out.ended = shared_->sizes[piece] == 0;
    return out;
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
        const int count = input.Read(buffer.data() + shared.room, static_cast<int>(buffer.size() - shared.room));
        shared.sizes[piece] = count > 0 ? static_cast<size_t>(count) : 0;
        ReleaseSemaphore(shared.full, 1, nullptr);
        if (count <= 0) {
            break;
        }
    }
    return 0;
}

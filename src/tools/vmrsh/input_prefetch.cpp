#include "input_prefetch.h"

#include <cstring>
#include <vector>

#include "std_streams.h"

// The two pieces change hands under a slim lock and a condition variable:
// unlike semaphores, these cost no round trip to the wineserver under Wine,
// where each piece would otherwise pay four.
struct InputPrefetch::Shared {
    Shared(size_t chunk, size_t carryRoom) : room(carryRoom) {
        for (std::vector<char>& piece : pieces) {
            piece.resize(carryRoom + chunk);
        }
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    int empty = 2;  // pieces the reader may fill
    int full = 0;   // pieces ready to be sent
    bool stopping = false;
    size_t room;                  // kept in front of each piece for carried bytes
    std::vector<char> pieces[2];  // `room` bytes, then what was read
    size_t sizes[2] = {0, 0};
};

InputPrefetch::InputPrefetch(size_t chunk, size_t carryRoom)
    : shared_(std::make_shared<Shared>(chunk, carryRoom)) {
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
        AcquireSRWLockExclusive(&shared_->lock);
        shared_->stopping = true;
        ReleaseSRWLockExclusive(&shared_->lock);
        WakeAllConditionVariable(&shared_->changed);  // wakes a reader waiting for room
    }
}

bool InputPrefetch::NextReady() {
    if (!nextTaken_) {
        AcquireSRWLockExclusive(&shared_->lock);
        if (shared_->full > 0) {
            --shared_->full;
            nextTaken_ = true;
        }
        ReleaseSRWLockExclusive(&shared_->lock);
    }
    return nextTaken_;
}

InputPrefetch::Piece InputPrefetch::Next(const char* carry, size_t carrySize) {
    if (!nextTaken_) {
        AcquireSRWLockExclusive(&shared_->lock);
        while (shared_->full == 0) {
            SleepConditionVariableSRW(&shared_->changed, &shared_->lock, INFINITE, 0);
        }
        --shared_->full;
        ReleaseSRWLockExclusive(&shared_->lock);
    }
    nextTaken_ = false;
    const int piece = holding_ ? next_ ^ 1 : next_;
    // The carried bytes may lie in the piece handed out last: they are
    // copied before the reader may have that piece again.
    char* start = shared_->pieces[piece].data() + shared_->room - carrySize;
    if (carrySize != 0) {
        memcpy(start, carry, carrySize);
    }
    if (holding_) {
        AcquireSRWLockExclusive(&shared_->lock);
        ++shared_->empty;
        ReleaseSRWLockExclusive(&shared_->lock);
        WakeAllConditionVariable(&shared_->changed);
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
        AcquireSRWLockExclusive(&shared.lock);
        while (shared.empty == 0 && !shared.stopping) {
            SleepConditionVariableSRW(&shared.changed, &shared.lock, INFINITE, 0);
        }
        const bool stopping = shared.stopping;
        if (!stopping) {
            --shared.empty;
        }
        ReleaseSRWLockExclusive(&shared.lock);
        if (stopping) {
            break;
        }
        std::vector<char>& buffer = shared.pieces[piece];
        const int count = input.Read(buffer.data() + shared.room, static_cast<int>(buffer.size() - shared.room));
        AcquireSRWLockExclusive(&shared.lock);
        shared.sizes[piece] = count > 0 ? static_cast<size_t>(count) : 0;
        ++shared.full;
        ReleaseSRWLockExclusive(&shared.lock);
        WakeAllConditionVariable(&shared.changed);
        if (count <= 0) {
            break;
        }
    }
    return 0;
}

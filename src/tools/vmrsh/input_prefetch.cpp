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

    // Applies `change` under the lock and wakes whoever waits for one.
    template <class Change>
    void Update(Change change) {
        AcquireSRWLockExclusive(&lock);
        change();
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&changed);
    }

    // Takes a piece ready to be sent; `wait` waits for one. False when
    // none was there.
    bool TakeFull(bool wait) {
        AcquireSRWLockExclusive(&lock);
        while (wait && full == 0) {
            SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        }
        const bool taken = full > 0;
        if (taken) {
            --full;
        }
        ReleaseSRWLockExclusive(&lock);
        return taken;
    }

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
        // Wakes a reader waiting for room.
        shared_->Update([this] { shared_->stopping = true; });
    }
}

bool InputPrefetch::NextReady() {
    if (!nextTaken_) {
        nextTaken_ = shared_->TakeFull(false);
    }
    return nextTaken_;
}

InputPrefetch::Piece InputPrefetch::Next(const char* carry, size_t carrySize) {
    if (!nextTaken_) {
        shared_->TakeFull(true);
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
        shared_->Update([this] { ++shared_->empty; });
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
        shared.Update([&] {
            shared.sizes[piece] = count > 0 ? static_cast<size_t>(count) : 0;
            ++shared.full;
        });
        if (count <= 0) {
            break;
        }
    }
    return 0;
}

#include "session/socket_index.h"

namespace rsh {
namespace {

struct Entry {
    SOCKET socket;           // INVALID_SOCKET: empty
    ClientSession* session;  // the sharer in the lowest slot
    LONG users;              // sessions that hold this socket value
};

// Linear probing over a power-of-two array, kept at most half full, with
// backward-shift deletion (no tombstones), so that a lookup touches a few
// entries whatever the number of sessions.
struct SocketIndex {
    Entry* entries = nullptr;
    size_t capacity = 0;  // 0 or a power of two
    size_t count = 0;
    bool complete = true;
};

SocketIndex g_index;

constexpr size_t kInitialCapacity = 512;

size_t HomeOf(SOCKET s, size_t capacity) {
    // Socket values are multiples of 4 on Windows; mix the rest.
    const ULONGLONG mixed = (static_cast<ULONGLONG>(s) >> 2) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> 32) & (capacity - 1);
}

Entry* AllocateEntries(size_t capacity) {
    auto* entries = static_cast<Entry*>(LocalAlloc(LMEM_FIXED, capacity * sizeof(Entry)));
    if (entries != nullptr) {
        for (size_t i = 0; i < capacity; ++i) {
            entries[i] = Entry{INVALID_SOCKET, nullptr, 0};
        }
    }
    return entries;
}

Entry* Find(SOCKET s) {
    if (g_index.capacity == 0) {
        return nullptr;
    }
    for (size_t i = HomeOf(s, g_index.capacity);; i = (i + 1) & (g_index.capacity - 1)) {
        Entry& entry = g_index.entries[i];
        if (entry.socket == s) {
            return &entry;
        }
        if (entry.socket == INVALID_SOCKET) {
            return nullptr;
        }
    }
}

void Place(Entry* entries, size_t capacity, const Entry& entry) {
    size_t i = HomeOf(entry.socket, capacity);
    while (entries[i].socket != INVALID_SOCKET) {
        i = (i + 1) & (capacity - 1);
    }
    entries[i] = entry;
}

bool Grow() {
    const size_t capacity = g_index.capacity == 0 ? kInitialCapacity : g_index.capacity * 2;
    Entry* entries = AllocateEntries(capacity);
    if (entries == nullptr) {
        return false;
    }
    for (size_t i = 0; i < g_index.capacity; ++i) {
        if (g_index.entries[i].socket != INVALID_SOCKET) {
            Place(entries, capacity, g_index.entries[i]);
        }
    }
    LocalFree(g_index.entries);
    g_index.entries = entries;
    g_index.capacity = capacity;
    return true;
}

void Erase(Entry* hole) {
    const size_t mask = g_index.capacity - 1;
    size_t i = static_cast<size_t>(hole - g_index.entries);
    for (size_t j = (i + 1) & mask; g_index.entries[j].socket != INVALID_SOCKET; j = (j + 1) & mask) {
        // Move an entry back into the hole unless its home lies cyclically
        // in (i, j]: then the hole does not interrupt its probe sequence.
        const size_t home = HomeOf(g_index.entries[j].socket, g_index.capacity);
        const bool homeBetween = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeBetween) {
            g_index.entries[i] = g_index.entries[j];
            i = j;
        }
    }
    g_index.entries[i] = Entry{INVALID_SOCKET, nullptr, 0};
    --g_index.count;
}

}  // namespace

bool IndexSocket(SOCKET s, ClientSession* session) {
    if (!g_index.complete) {
        return false;
    }
    if (Entry* entry = Find(s)) {
        ++entry->users;
        if (session->slot < entry->session->slot) {
            entry->session = session;
        }
        return true;
    }
    if ((g_index.count + 1) * 2 > g_index.capacity && !Grow()) {
        g_index.complete = false;
        return false;
    }
    Place(g_index.entries, g_index.capacity, Entry{s, session, 1});
    ++g_index.count;
    return true;
}

void UnindexSocket(SOCKET s, const ClientSession* session, ClientSession* lowestOther) {
    Entry* entry = Find(s);
    if (entry == nullptr) {
        return;
    }
    if (entry->users <= 1) {
        Erase(entry);
        return;
    }
    --entry->users;
    if (entry->session == session && lowestOther != nullptr) {
        entry->session = lowestOther;
    }
}

ClientSession* FindIndexedSocket(SOCKET s) {
    const Entry* entry = Find(s);
    return entry != nullptr ? entry->session : nullptr;
}

LONG IndexedSocketUsers(SOCKET s) {
    const Entry* entry = Find(s);
    return entry != nullptr ? entry->users : 0;
}

bool SocketIndexComplete() { return g_index.complete; }

void FreeSocketIndex() {
    LocalFree(g_index.entries);
    ForgetSocketIndex();
}

void ForgetSocketIndex() { g_index = SocketIndex{}; }

}  // namespace rsh

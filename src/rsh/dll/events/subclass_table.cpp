#include "events/subclass_table.h"

#include <atomic>
#include <new>

#include "frame/exclusive_lock.h"

namespace rsh {
namespace {

struct SubclassTableState {
    SRWLOCK lock = SRWLOCK_INIT;
    SubclassEntry** subclassTable = nullptr;  // empty slots hold null
    DWORD subclassCapacity = 0;
};

SubclassTableState g_subclasses;
std::atomic<LONG> g_failingAllocations{0};

// The memory comes back zeroed, which makes new table slots empty. After
// FailSubclassAllocations(2), two calls return null and the third allocates; the load in front
// keeps ordinary calls from counting below 0.
void* AllocateZeroed(size_t size) {
    if (g_failingAllocations.load() > 0 && g_failingAllocations.fetch_sub(1) > 0) {
        return nullptr;
    }
    return LocalAlloc(LPTR, size);
}

// The first slot holding the window, or the capacity when none does.
// Callers hold the table lock.
DWORD FindSlot(HWND window) {
    for (DWORD slot = 0; slot < g_subclasses.subclassCapacity; ++slot) {
        const SubclassEntry* entry = g_subclasses.subclassTable[slot];
        if (entry != nullptr && entry->window == window) {
            return slot;
        }
    }
    return g_subclasses.subclassCapacity;
}

// The lowest empty slot, growing the table when every slot is taken; the
// capacity when the growth fails.
DWORD FreeSlot() {
    const DWORD capacity = g_subclasses.subclassCapacity;
    for (DWORD slot = 0; slot < capacity; ++slot) {
        if (g_subclasses.subclassTable[slot] == nullptr) {
            return slot;
        }
    }
    // The new slots follow the old ones, so the first free one has the old capacity as its index:
    // a full table of 256 grows to 512 and slot 256 is returned.
    const DWORD grownCapacity = capacity + kSubclassTableGrowth;
    auto* grown = static_cast<SubclassEntry**>(AllocateZeroed(grownCapacity * sizeof(SubclassEntry*)));
    if (grown == nullptr) {
        return capacity;
    }
    if (g_subclasses.subclassTable != nullptr) {
        // Only the pointers move; the entries stay where they are.
        CopyMemory(grown, g_subclasses.subclassTable, capacity * sizeof(SubclassEntry*));
        LocalFree(g_subclasses.subclassTable);
    }
    g_subclasses.subclassTable = grown;
    g_subclasses.subclassCapacity = grownCapacity;
    return capacity;
}

// The application's chain calls the pass-through for as long as the window
// lives, so the module must outlive any FreeLibrary of it.
void KeepModuleLoaded(WNDPROC procedure) {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) {
        return;
    }
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(procedure), &module);
}

// Puts the saved procedure back when the library's is still the window's
// and returns true; otherwise the entry becomes a pass-through and false is
// returned. A window that no longer exists has nothing to restore.
bool Restore(SubclassEntry& entry) {
    const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(entry.window, GWLP_WNDPROC));
    if (current != nullptr && current != entry.installedProc) {
        entry.referenceCount = 0;
        KeepModuleLoaded(entry.installedProc);
        return false;
    }
    if (current != nullptr) {
        SetWindowLongPtrA(entry.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(entry.previousProc));
    }
    return true;
}

// Does not touch the window, so a caller that wants the old procedure back calls Restore first.
// The entry was built with placement new in LocalAlloc memory, hence the explicit destructor and
// LocalFree instead of delete.
void FreeEntry(DWORD slot) {
    SubclassEntry* entry = g_subclasses.subclassTable[slot];
    g_subclasses.subclassTable[slot] = nullptr;
    entry->~SubclassEntry();
    LocalFree(entry);
}

}  // namespace

bool ReferenceSubclass(HWND window, WNDPROC replacement, WNDPROC* previous) {
    const ExclusiveLock lock(g_subclasses.lock);
    DWORD slot = FindSlot(window);
    if (slot == g_subclasses.subclassCapacity) {
        slot = FreeSlot();
        if (slot == g_subclasses.subclassCapacity) {
            return false;
        }
        void* memory = AllocateZeroed(sizeof(SubclassEntry));
        if (memory == nullptr) {
            return false;
        }
        auto* entry = new (memory) SubclassEntry{};
        entry->window = window;
        entry->previousProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
        entry->installedProc = replacement;
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(replacement));
        g_subclasses.subclassTable[slot] = entry;
    }
    SubclassEntry* entry = g_subclasses.subclassTable[slot];
    ++entry->referenceCount;
    *previous = entry->previousProc;
    return true;
}

void UnreferenceSubclass(HWND window) {
    const ExclusiveLock lock(g_subclasses.lock);
    const DWORD slot = FindSlot(window);
    if (slot == g_subclasses.subclassCapacity) {
        return;
    }
    SubclassEntry* entry = g_subclasses.subclassTable[slot];
    if (entry->referenceCount > 0 && --entry->referenceCount == 0 && Restore(*entry)) {
        FreeEntry(slot);
    }
}

void ForgetIdleSubclass(HWND window) {
    const ExclusiveLock lock(g_subclasses.lock);
    const DWORD slot = FindSlot(window);
    if (slot < g_subclasses.subclassCapacity && g_subclasses.subclassTable[slot]->referenceCount == 0) {
        FreeEntry(slot);
    }
}

WNDPROC SubclassPreviousProc(HWND window) {
    const ExclusiveLock lock(g_subclasses.lock);
    const DWORD slot = FindSlot(window);
    return slot < g_subclasses.subclassCapacity ? g_subclasses.subclassTable[slot]->previousProc : nullptr;
}

void RestoreAllSubclasses() {
    const ExclusiveLock lock(g_subclasses.lock);
    bool passThroughsLeft = false;
    for (DWORD slot = 0; slot < g_subclasses.subclassCapacity; ++slot) {
        if (g_subclasses.subclassTable[slot] == nullptr) {
            continue;
        }
        if (Restore(*g_subclasses.subclassTable[slot])) {
            FreeEntry(slot);
        } else {
            passThroughsLeft = true;
        }
    }
    if (passThroughsLeft) {
        return;
    }
    LocalFree(g_subclasses.subclassTable);
    g_subclasses.subclassTable = nullptr;
    g_subclasses.subclassCapacity = 0;
}

bool DescribeSubclass(HWND window, DWORD* slot, LONG* referenceCount) {
    const ExclusiveLock lock(g_subclasses.lock);
    const DWORD found = FindSlot(window);
    if (found == g_subclasses.subclassCapacity) {
        return false;
    }
    *slot = found;
    *referenceCount = g_subclasses.subclassTable[found]->referenceCount;
    return true;
}

DWORD SubclassCapacity() {
    const ExclusiveLock lock(g_subclasses.lock);
    return g_subclasses.subclassCapacity;
}

void FailSubclassAllocations(LONG count) { g_failingAllocations.store(count); }

}  // namespace rsh

// The process-wide table of windows whose procedure the library replaced.
// One entry per window, counting the sessions bound to it: the first binding
// installs the library's procedure, the last unbinding puts the window's own
// procedure back.
//
// Threads that own different sessions bind and unbind windows at the same
// time, so the table has its own lock. It is held only for the table access
// and the Get/SetWindowLongPtr calls, which run no window procedure; it is
// never taken while the library lock is wanted, and never held while user
// code runs.
#pragma once

#include <windows.h>

namespace rsh {

inline constexpr DWORD kSubclassTableGrowth = 256;

struct SubclassEntry {
    HWND window = nullptr;
    WNDPROC previousProc = nullptr;
    LONG referenceCount = 0;
};

// Takes one reference on the window's entry; the first reference subclasses
// the window with `replacement`. Stores the window's previous procedure in
// `previous`. False (nothing changed) when the table or the entry cannot be
// allocated.
bool ReferenceSubclass(HWND window, WNDPROC replacement, WNDPROC* previous);

// Drops one reference; the last one puts the previous procedure back on the
// window and frees the entry. Nothing happens when the window has no entry.
void UnreferenceSubclass(HWND window);

// The previous procedure of a subclassed window, or null when the window has
// no entry.
WNDPROC SubclassPreviousProc(HWND window);

// Puts every window's previous procedure back, whatever its count, and frees
// the table.
void RestoreAllSubclasses();

// Inspection for tests: the entry's slot and count (false when the window
// has no entry), and the table's capacity.
bool DescribeSubclass(HWND window, DWORD* slot, LONG* referenceCount);
DWORD SubclassCapacity();

// Test seam: the next `count` allocations of the table fail.
void FailSubclassAllocations(LONG count);

}  // namespace rsh

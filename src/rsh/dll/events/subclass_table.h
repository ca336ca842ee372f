// The process-wide table of windows whose procedure the library replaced.
// One entry per window, counting the sessions bound to it: the first binding
// installs the library's procedure, the last unbinding puts the window's own
// procedure back.
//
// Putting it back is only safe while the library's procedure is still the
// window's: an application that subclassed the window after us keeps ours as
// its previous procedure, and restoring over it would drop its subclass. So
// such an entry stays, with no sessions, as a pass-through: the library's
// procedure then only forwards to the procedure it saved, and the chain stays
// whole. The entry goes when the window is destroyed; the module stays
// loaded from then on, as the application's chain still calls into it.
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
    WNDPROC installedProc = nullptr;  // the library's, as installed
    LONG referenceCount = 0;          // 0: a pass-through only
};

// Takes one reference on the window's entry; the first reference subclasses
// the window with `replacement`. Stores the window's previous procedure in
// `previous`. False (nothing changed) when the table or the entry cannot be
// allocated.
bool ReferenceSubclass(HWND window, WNDPROC replacement, WNDPROC* previous);

// Drops one reference; the last one puts the previous procedure back on the
// window and frees the entry, or, when another procedure has been set on the
// window since, leaves the entry as a pass-through. Nothing happens when the
// window has no entry.
void UnreferenceSubclass(HWND window);

// The window is being destroyed: a pass-through entry of it is freed (its
// handle may name another window later). Bound entries stay for their
// sessions to unbind.
void ForgetIdleSubclass(HWND window);

// The previous procedure of a subclassed window, or null when the window has
// no entry.
WNDPROC SubclassPreviousProc(HWND window);

// Puts every window's previous procedure back, whatever its count, and frees
// the table; windows subclassed again since keep a pass-through entry (and
// the table with them).
void RestoreAllSubclasses();

// Inspection for tests: the entry's slot and count (false when the window
// has no entry), and the table's capacity.
bool DescribeSubclass(HWND window, DWORD* slot, LONG* referenceCount);
DWORD SubclassCapacity();

// Test seam: the next `count` allocations of the table fail.
void FailSubclassAllocations(LONG count);

}  // namespace rsh

// Temporary files that must not outlive a stopped run: while a name is held here, INT, TERM
// or HUP remove the file before the signal ends the process as it would have.
#pragma once

namespace er {

// How many names can be held at once; a name beyond that is written unguarded.
inline constexpr int kStopCleanupSlots = 1024;

// Holds `path` (which must stay valid and unchanged until released) and, on first use,
// takes over INT, TERM and HUP where they still have their default action: a signal the
// program ignores or handles itself is left to it. Returns the slot, or -1 when the table
// is full.
int stop_cleanup_hold(const char* path);

// Lets go of the slot `stop_cleanup_hold` returned (nothing for -1).
void stop_cleanup_release(int slot);

}  // namespace er

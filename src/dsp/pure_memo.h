// Memos of two library functions that voices call on every sample with arguments that repeat
// from note to note: a drum hit replays the very phases and pitches of the hit before, and so
// does a chord note at the same pitch.
//
//   memo_sin(c, x)  = std::sin(x)
//   memo_pow2(c, y) = std::pow(2.0, y)
//
// Notes alike in what decides their arguments share a region of slots, and a note's i-th call
// goes to slot i of its region: a later note that replays the arguments reads the same slots
// in the same order, which the caches stream through. A slot keeps the argument's bits beside
// the result, so a hit gives exactly the bits the function gave, and a miss (another note's
// argument, or past the region's end) calls the library. Each thread has its own regions,
// reused least recently started first; without memory for them every call goes to the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace er {

struct MemoCursor {
  int32_t region = -1;  // none: every call goes to the library
  uint32_t next = 0;    // calls made since the note start
};

double memo_sin(MemoCursor& c, double x);
double memo_pow2(MemoCursor& c, double y);

// A cursor at the first call of a note whose arguments `bytes` decide, with `salt`.
MemoCursor memo_cursor(const void* bytes, size_t size, uint32_t salt);

// Makes this thread's regions now (they are otherwise made at the first note), so that a
// render's block loop allocates nothing.
void prepare_memo();

}  // namespace er

// Memos of two elementary functions that voices call on every sample with arguments that repeat
// from note to note: a drum hit replays the very phases and pitches of the hit before, and so
// does a chord note at the same pitch.
//
//   memo_sin(c, x)  = maths::sin(x)
//   memo_pow2(c, y) = maths::pow(2.0, y)
//
// Notes alike in what decides their arguments share a region of slots, and a note's i-th call
// goes to slot i of its region: a later note that replays the arguments reads the same slots
// in the same order, which the caches stream through. A slot keeps the argument's bits beside
// the result, so a hit gives exactly the bits the function gave, and a miss (another note's
// argument, or past the region's end) calls the function. Each thread has its own regions,
// reused least recently started first; without memory for them every call goes to the function.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "maths/maths.h"

namespace er {

struct MemoSlot {
  uint64_t key;  // the argument's bits, as stored (see memo_sin and memo_pow2)
  double value;
};

inline constexpr uint32_t kMemoSineSlots = 1u << 15;  // per region: 0.68 s of calls at 48000 Hz
inline constexpr uint32_t kMemoPow2Slots = 1u << 14;

// A note's place in its region: the region's slots (null: every call goes to the function)
// and the calls made since the note start.
struct MemoCursor {
  MemoSlot* sine = nullptr;
  MemoSlot* pow2 = nullptr;
  uint32_t next = 0;
  uint32_t sine_slots = 0;  // usable slots of the region
  uint32_t pow2_slots = 0;
};

// These are inline for the per-sample loops that call them; every file that compiles code
// for a wider instruction set includes this header before selecting it, so no wider copy
// stands in elsewhere.

namespace memo_detail {

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Power-of-two keys are stored XOR this NaN's bits, so a cleared slot stands for that NaN,
// which is never looked up: NaN arguments go straight to the function. A cleared sine slot
// holds key 0 and value 0: the argument +0, whose sine is +0.
inline constexpr uint64_t kPow2Salt = 0x7ff4a5a5a5a5a5a5ull;

}  // namespace memo_detail

inline double memo_sin(MemoCursor& c, double x) {
  const uint32_t i = c.next++;
  if (i >= c.sine_slots || x != x) return maths::sin(x);
  const uint64_t key = memo_detail::bits_of(x);
  MemoSlot& e = c.sine[i];
  if (e.key != key) e = MemoSlot{key, maths::sin(x)};
  return e.value;
}

inline double memo_pow2(MemoCursor& c, double y) {
  const uint32_t i = c.next++;
  if (i >= c.pow2_slots || y != y) return maths::pow(2.0, y);
  const uint64_t key = memo_detail::bits_of(y) ^ memo_detail::kPow2Salt;
  MemoSlot& e = c.pow2[i];
  if (e.key != key) e = MemoSlot{key, maths::pow(2.0, y)};
  return e.value;
}

// The regions of a memo and the notes they hold, reused least recently started first.
struct MemoRegions {
  static constexpr int kMax = 32;
  uint32_t owner[kMax];  // the hash of the notes each region holds
  uint32_t used[kMax];   // when a note last started in it (0: never)
  uint32_t clock;
};

// The region of the first `count` that a note hashing to `hash` takes: the one holding such
// notes already (then *held, when given, is set), else the one least recently started in.
int memo_take_region(MemoRegions& regions, int count, uint32_t hash, bool* held = nullptr);

// FNV-1a of the bytes, starting from `salt`.
uint32_t memo_hash(const void* bytes, size_t size, uint32_t salt);

// This thread's memo of type M: cleared memory from the system, made at the first call,
// whose pages are only touched as its regions fill; null without memory for it.
template <class M>
M* thread_memo() {
  struct Free {
    void operator()(M* m) const { std::free(m); }
  };
  thread_local std::unique_ptr<M, Free> t_memo;
  thread_local bool t_tried = false;
  if (!t_tried) {
    t_tried = true;
    t_memo.reset(static_cast<M*>(std::calloc(1, sizeof(M))));
  }
  return t_memo.get();
}

// A cursor at the first call of a note whose arguments `bytes` decide, with `salt`.
MemoCursor memo_cursor(const void* bytes, size_t size, uint32_t salt);

// Makes this thread's regions now (they are otherwise made at the first note), so that a
// render's block loop allocates nothing.
void prepare_memo();

// The memos of this thread may touch about `bytes_per_frame` bytes per frame of a job of
// `frames` frames, so that a short job stays small; a region then offers fewer slots or
// records (a note's later calls go to the library or to its loop). At most what each memo
// holds; without a call, all of it.
void set_memo_budget(int64_t frames);

// The slots or records a region of `count`, each of `size` bytes, out of `regions` may offer
// for a memo allowed `bytes_per_frame` of the job's budget.
uint32_t memo_usable(uint32_t count, size_t size, int regions, int bytes_per_frame);

}  // namespace er

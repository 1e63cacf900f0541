/*
 * Hands each note a cursor into one of its thread's regions, chosen by a hash of the bytes given.
 * A repeated hash gets its region back with the slots still filled, so replayed arguments hit. The
 * budget is read when the cursor is made, so set_memo_budget must come first, on the same thread.
 */
#include "dsp/pure_memo.h"

namespace er {
namespace {

constexpr int kRegions = 8;

struct Rings {
  MemoSlot sine[kRegions * kMemoSineSlots];
  MemoSlot pow2[kRegions * kMemoPow2Slots];
  MemoRegions regions;
};

Rings* rings() { return thread_memo<Rings>(); }

}  // namespace

void prepare_memo() { rings(); }

namespace {
// The frames of the job this thread renders; negative: no limit.
thread_local int64_t t_budget_frames = -1;
}  // namespace

void set_memo_budget(int64_t frames) { t_budget_frames = frames; }

// With 4800 frames at 2 bytes each, 16-byte slots and 8 regions, 9600 / 128 gives 75 slots per
// region; a very short job gets 0.
uint32_t memo_usable(uint32_t count, size_t size, int regions, int bytes_per_frame) {
  if (t_budget_frames < 0) return count;
  const int64_t bytes = t_budget_frames * bytes_per_frame;
  const int64_t usable = bytes / (static_cast<int64_t>(size) * regions);
  return usable < static_cast<int64_t>(count) ? static_cast<uint32_t>(usable) : count;
}

uint32_t memo_hash(const void* bytes, size_t size, uint32_t salt) {
  // FNV-1a over the bytes.
  uint32_t h = 2166136261u ^ salt;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

int memo_take_region(MemoRegions& r, int count, uint32_t hash, bool* held) {
  if (count > MemoRegions::kMax) count = MemoRegions::kMax;
  int region = 0;
  bool found = false;
  for (int k = 0; k < count; ++k) {
    if (r.used[k] != 0 && r.owner[k] == hash) {
      region = k;
      found = true;
      break;
    }
    // Never-used regions hold 0 and so go first; ties keep the lowest index.
    if (r.used[k] < r.used[region]) region = k;
  }
  if (held != nullptr) *held = found;
  r.owner[region] = hash;
  r.used[region] = ++r.clock;
  return region;
}

MemoCursor memo_cursor(const void* bytes, size_t size, uint32_t salt) {
  Rings* r = rings();
  if (!r) return MemoCursor{};
  // Colliding hashes merely share slots, since lookups compare the argument's full bits.
  const size_t at = static_cast<size_t>(memo_take_region(r->regions, kRegions, memo_hash(bytes, size, salt)));
  // Sines 2 bytes per frame of the job, powers of two 1.
  return MemoCursor{r->sine + at * kMemoSineSlots, r->pow2 + at * kMemoPow2Slots, 0,
                    memo_usable(kMemoSineSlots, sizeof(MemoSlot), kRegions, 2),
                    memo_usable(kMemoPow2Slots, sizeof(MemoSlot), kRegions, 1)};
}

}  // namespace er

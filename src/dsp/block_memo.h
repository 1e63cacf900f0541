// Per-thread memos of whole blocks of a pure loop, for notes that repeat: a record keeps the
// bits of every input of a block beside its results, so a block is replayed only when all
// its inputs are the same, and then gives exactly what the loop gave.
//
// Notes alike in what decides their blocks share a region of records, and a note's i-th
// block goes to record i of its region, from the second such note on. Each thread has its own regions, reused least
// recently started first; without memory for them every block runs its loop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/pure_memo.h"

namespace er {

// A block's values into a record or out of it (never overlapping). A whole block of Frames
// goes sixteen bytes at a time in place; a library copy's call and dispatch cost more than
// the copy of a block, and the compiler makes one of any copy loop it sees.
template <int Frames, class T>
inline void copy_block(const T* from, int n, T* to) {
#if defined(__SSE2__)
  constexpr int kBytes = Frames * static_cast<int>(sizeof(T));
  if (n == Frames && kBytes % 16 == 0) {
    const auto* source = reinterpret_cast<const unsigned char*>(from);
    auto* target = reinterpret_cast<unsigned char*>(to);
    for (int at = 0; at < kBytes; at += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at), chunk);
    }
    return;
  }
#endif
  std::copy_n(from, n, to);
}

// n copies of one double into a block, a whole block of Frames sixteen bytes at a time.
template <int Frames>
inline void fill_block(double value, int n, double* to) {
#if defined(__SSE2__)
  if (n == Frames && Frames % 2 == 0) {
    const __m128d pair = _mm_set1_pd(value);
    for (int at = 0; at < Frames; at += 2) _mm_storeu_pd(to + at, pair);
    return;
  }
#endif
  std::fill_n(to, n, value);
}

// The records a memo's regions have touched, in all, and how many the job allows.
struct BlockMemoUse {
  uint32_t touched[MemoRegions::kMax];  // per region: its records below this were handed out
  uint64_t records;                     // the sum of touched
  uint64_t limit;
};

template <class Record>
struct BlockMemoCursor {
  Record* records = nullptr;  // the region's; null: no memo
  uint32_t next = 0;          // blocks since the note start
  uint32_t count = 0;         // records in the region
  uint32_t* touched = nullptr;
  BlockMemoUse* use = nullptr;
};

// Regions of Records records each; the memo may touch BytesPerFrame bytes per frame of a job
// (see set_memo_budget), in whichever regions its notes fill.
template <class Record, int Regions, uint32_t Records, int BytesPerFrame>
struct BlockMemo {
  static_assert(Regions <= MemoRegions::kMax);
  using RecordType = Record;
  static constexpr int kRegions = Regions;
  static constexpr uint32_t kRecords = Records;
  static constexpr int kBytesPerFrame = BytesPerFrame;
  Record record[Regions * Records];
  MemoRegions regions;
  BlockMemoUse use;
};

// A cursor at the first block of a note whose inputs hash to `hash`.
template <class M>
auto block_memo_cursor(uint32_t hash) {
  using Record = typename M::RecordType;
  M* m = thread_memo<M>();
  if (!m) return BlockMemoCursor<Record>{};
  // A note's blocks are kept from the second note of its kind on: notes that never come
  // again would only write records nobody reads.
  bool held = false;
  const int region = memo_take_region(m->regions, M::kRegions, hash, &held);
  if (!held) return BlockMemoCursor<Record>{};
  m->use.limit = memo_usable(M::kRegions * M::kRecords, sizeof(Record), 1, M::kBytesPerFrame);
  return BlockMemoCursor<Record>{m->record + static_cast<size_t>(region) * M::kRecords, 0, M::kRecords,
                                 &m->use.touched[region], &m->use};
}

// The record of the cursor's next block, or null: no memo, past the region's end, or a record
// the region never held when the job's allowance is spent.
template <class Record>
Record* block_memo_next(BlockMemoCursor<Record>& c) {
  const uint32_t i = c.next++;
  if (c.records == nullptr || i >= c.count) return nullptr;
  if (i >= *c.touched) {
    const uint64_t more = i + 1 - *c.touched;
    if (c.use->records + more > c.use->limit) return nullptr;
    c.use->records += more;
    *c.touched = i + 1;
  }
  return &c.records[i];
}

// Asks the processor for the first `bytes` of the record the cursor's next block would take,
// while this block runs: a note's records follow one another through a region far larger
// than the caches, so each would otherwise come from memory only when its block asks for it.
// Changes nothing else.
template <class Record>
inline void block_memo_prefetch_next(const BlockMemoCursor<Record>& c, size_t bytes = sizeof(Record)) {
  if (c.records == nullptr || c.next >= c.count) return;
  const auto* record = reinterpret_cast<const unsigned char*>(&c.records[c.next]);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(record + at);
}

// The inputs of a block as bits, word by word. A key replays only when it holds exactly
// Words inputs, so one with an input too many or too few never does. A record never used
// has all words zero, which a key that holds the block's length (at least 1) never has.
// The words are left unset until put: a key is compared, and kept, only when all are.
template <int Words>
struct BlockKey {
  uint64_t word[Words];
  int used = 0;

  void put(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (used < Words) word[used] = bits;
    ++used;
  }

  // x[0..n) and then zeros, Count inputs in all (n at most Count): a whole block of
  // Count goes in one copy.
  template <int Count>
  void put_padded(const double* x, int n) {
    if (n == Count && used + Count <= Words) {
      std::memcpy(word + used, x, sizeof(double) * Count);
      used += Count;
      return;
    }
    for (int i = 0; i < Count; ++i) put(i < n ? x[i] : 0.0);
  }
};

// Whether `key` is complete and `recorded` holds the same inputs.
template <int Words>
bool same_block_key(const BlockKey<Words>& recorded, const BlockKey<Words>& key) {
  if (key.used != Words) return false;
  uint64_t differ = 0;
  for (int k = 0; k < Words; ++k) differ |= recorded.word[k] ^ key.word[k];
  return differ == 0;
}

}  // namespace er

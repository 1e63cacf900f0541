// A memo of voices' per-frame modulation, a block at a time. The modulation of a block is
// a pure function of a few dozen numbers (the voice's envelopes, age and frequency cache, and
// the block's values); a drum hit replays the blocks of the hit before it exactly.
//
// Notes alike in values, pitch and velocity share a region of records, and a note's i-th
// block goes to record i. A record keeps every input's bits beside the block's results, so
// a replay is taken only when all inputs are the same, and it gives exactly the results the
// frame loop gave. Each thread has its own regions, reused least recently started first;
// without memory for them every block runs the frame loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/envelope.h"
#include "engine/value_cache.h"

namespace er {

inline constexpr int kModulationMemoFrames = 32;
inline constexpr int kModulationKeyWords = 28;

// Every input of a block's frame loop, as bits; a record never used has all words zero,
// which no block has (a block has at least one frame).
struct ModulationKey {
  uint64_t word[kModulationKeyWords];
};

// One block's results: the frames that sounded, the running values after the block and
// each sounding frame's values (pitch and flam gain only when someone reads them).
struct ModulationRecord {
  ModulationKey key;
  int sounded;
  uint32_t memo_calls;  // the frequency memo's calls during the block
  Envelope amp_env;
  double age, pitch_env, mid_env;
  LastValueCache osc_frequency;
  float gain[kModulationMemoFrames];
  double freq[kModulationMemoFrames];
  double pitch[kModulationMemoFrames];
  double flam[kModulationMemoFrames];
};

struct ModulationMemoCursor {
  ModulationRecord* records = nullptr;  // the region's; null: no memo
  uint32_t next = 0;                    // blocks since the note start
};

// A cursor at the first block of a note whose values, pitch and velocity hash to `hash`.
ModulationMemoCursor modulation_memo_cursor(uint32_t hash);

// The record of the cursor's next block, or null (no memo, or past the region's end).
ModulationRecord* modulation_memo_next(ModulationMemoCursor& c);

// Makes this thread's regions now, so that a render's block loop allocates nothing.
void prepare_modulation_memo();

}  // namespace er

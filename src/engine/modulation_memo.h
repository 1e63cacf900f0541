// A memo of voices' per-frame modulation, a block at a time (see dsp/block_memo.h). The
// modulation of a block is a pure function of a few dozen numbers (the voice's envelopes, age
// and frequency cache, and the block's values), and a drum hit replays the blocks of the hit
// before it exactly. Notes share a region when alike in values, pitch and velocity.
#pragma once

#include <cstdint>

#include "dsp/block_memo.h"
#include "dsp/envelope.h"
#include "dsp/value_cache.h"

namespace er {

inline constexpr int kModulationMemoFrames = 32;

// Every input of a block's frame loop.
using ModulationKey = BlockKey<30>;

// One block's results: the frames that sounded, the running values after the block and
// each sounding frame's values (pitch and flam gain only when someone reads them, the
// oscillator's level only when the body decays). A held pitch keeps one pitch and one
// frequency for every frame, and a flam gain that is 1 on every frame is not kept, so such
// a block reads only the record's first lines, which replays from memory need most.
struct ModulationRecord {
  ModulationKey key;
  int sounded;
  uint32_t memo_calls;  // the frequency memo's calls during the block
  Envelope amp_env;
  double age, pitch_env, mid_env;
  LastValueCache osc_frequency;
  double body_env;
  double held_freq, held_pitch;
  float gain[kModulationMemoFrames];
  float level[kModulationMemoFrames];  // the oscillator's, when the body decays
  double freq[kModulationMemoFrames];
  double pitch[kModulationMemoFrames];
  double flam[kModulationMemoFrames];
};

using ModulationMemoCursor = BlockMemoCursor<ModulationRecord>;

// A cursor at the first block of a note whose values, pitch and velocity hash to `hash`.
ModulationMemoCursor modulation_memo_cursor(uint32_t hash);

// Makes this thread's regions now, so that a render's block loop allocates nothing.
void prepare_modulation_memo();

}  // namespace er

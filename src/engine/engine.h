// The synthesizer's whole state for one job, its preparation at a rate, note starts and ends.
#pragma once

#include <cstdint>

#include "dsp/step_residual.h"
#include "engine/voice.h"
#include "dsp/output_stage.h"

namespace er {

inline constexpr int kMaxVoices = 8;

// "KRV1", first character in the most significant byte.
inline constexpr uint32_t kEngineTag = 0x4B525631u;

struct Engine {
  uint32_t tag = 0;  // kEngineTag once prepared
  double rate = 0.0;
  uint32_t note_counter = 0;
  StepResidualTables residual_tables;
  Voice voices[kMaxVoices];
  OutputStageChannel output_stage[2];  // left, right
  // The caller's promise that no sounding voice's values change before its next note start:
  // no lock events, no slides and no mono play. Voices started under it skip work nobody hears.
  bool values_fixed_per_note = false;
  // The job's seed_mix: xored into every note's seed and every voice's generator when the
  // engine is prepared, so jobs alike but for their seed differ in everything random.
  uint32_t seed_mix = 0;
};

// Rates outside (1000, 384000), and NaN, become 44100. Does nothing when already
// prepared at the (clamped) rate; otherwise resets every voice and reseeds them.
void engine_prepare(Engine& engine, double rate);

// Starts, retriggers (legato) or steals a voice for `note`; a velocity of 0 or less ends
// the note instead. `mask` and `lock_values` come together or not at all.
void note_on(Engine& engine, double rate, int note, int velocity, int slide, const float* values,
             const uint32_t* mask, const float* lock_values);

// Whether note_on with these values plays one voice at a time, retriggering the sounding one.
bool plays_mono(const float* values);

// Every active, gated voice playing `note` loses its gate; synth voices go to release.
void note_off(Engine& engine, int note);

}  // namespace er

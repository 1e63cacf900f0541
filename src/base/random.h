// The voices' 32-bit xorshift generator and the draws made from it.
#pragma once

#include <cstdint>

namespace er {

// The bare xorshift step: z ^= z << 13; z ^= z >> 17; z ^= z << 5.
inline uint32_t xorshift32(uint32_t z) {
  z ^= z << 13;
  z ^= z >> 17;
  z ^= z << 5;
  return z;
}

// Advances the state (a zero state first becomes 0x9E3779B9) and returns it.
inline uint32_t rng_next(uint32_t& state) {
  if (state == 0) state = 0x9E3779B9u;
  state = xorshift32(state);
  return state;
}

// -1..1 in single precision.
inline float rng_bipolar(uint32_t& state) {
  return static_cast<float>(static_cast<int32_t>(rng_next(state))) * 4.656612873077392578125e-10f;
}

// 0..1 in double precision.
inline double rng_unit(uint32_t& state) { return (static_cast<double>(rng_bipolar(state)) + 1.0) * 0.5; }

// [0, 1) from the top 24 bits.
inline double rng_fraction(uint32_t& state) {
  return static_cast<double>(rng_next(state) >> 8) * 5.9604644775390625e-08;
}

// Triangular -0.9..0.9 from two draws, the first one first.
inline float rng_noise(uint32_t& state) {
  const float a = rng_bipolar(state);
  const float b = rng_bipolar(state);
  return (a + b) * 0.45f;
}

// What a job's seed mixes into every note's seed and every voice's generator: 0 for the
// seed 0, which leaves the engine's own sequences, else a 64-bit finalizer's mix folded to
// 32 bits (never 0, so no other seed renders as the seed 0 does).
inline uint32_t seed_mix(int64_t seed) {
  if (seed == 0) return 0;
  uint64_t z = static_cast<uint64_t>(seed) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  const uint32_t folded = static_cast<uint32_t>(z ^ (z >> 32));
  return folded != 0 ? folded : 0x9E3779B9u;
}

// A generator state made nonzero for a block loop. A zero state would become 0x9E3779B9 at
// its next draw anyway, and xorshift never steps a nonzero state to zero, so the loop's draws
// leave out rng_next's check and give the same numbers.
struct NonzeroRng {
  uint32_t state;
};

inline NonzeroRng rng_for_block(uint32_t state) { return NonzeroRng{state != 0 ? state : 0x9E3779B9u}; }

inline float rng_bipolar(NonzeroRng& r) {
  r.state = xorshift32(r.state);
  return static_cast<float>(static_cast<int32_t>(r.state)) * 4.656612873077392578125e-10f;
}

inline float rng_noise(NonzeroRng& r) {
  const float a = rng_bipolar(r);
  const float b = rng_bipolar(r);
  return (a + b) * 0.45f;
}

}  // namespace er

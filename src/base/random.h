// The voices' 32-bit xorshift generator and the draws made from it.
#pragma once

#include <cstdint>

namespace er {

// The bare xorshift step: z ^= z << 13; z ^= z >> 17; z ^= z << 5.
constexpr uint32_t xorshift32(uint32_t z) {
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

// The state `n` draws on in one step, for running a generator's later draws beside its
// earlier ones: the xorshift is linear over bits, so n steps make each bit of the result the
// exclusive or of some bits of the start, which is the exclusive or of masked shifts of the
// start, one for each distance a bit moves.
struct XorshiftJump {
  int terms = 0;
  int shift[63] = {};     // left by shift[t] where positive, right by -shift[t] where negative
  uint32_t mask[63] = {};  // the bits of the result that term t gives
};

constexpr XorshiftJump xorshift_jump(int n) {
  uint32_t image[32] = {};  // image[b]: the result of the start 1 << b
  for (int b = 0; b < 32; ++b) {
    uint32_t z = uint32_t{1} << b;
    for (int k = 0; k < n; ++k) z = xorshift32(z);
    image[b] = z;
  }
  XorshiftJump j;
  for (int shift = -31; shift <= 31; ++shift) {
    uint32_t mask = 0;
    for (int b = 0; b < 32; ++b) {
      const int to = b + shift;
      if (to >= 0 && to < 32 && ((image[b] >> to) & 1u) != 0) mask |= uint32_t{1} << to;
    }
    if (mask == 0) continue;
    j.shift[j.terms] = shift;
    j.mask[j.terms] = mask;
    ++j.terms;
  }
  return j;
}

// The exclusive or of terms [first, first + count) of jump J on z (a state or a vector of
// states), in a balanced tree so the terms run side by side.
template <const XorshiftJump& J, int First, int Count, class State>
inline State xorshift_jump_terms(const State& z) {
  if constexpr (Count == 1) {
    constexpr int shift = J.shift[First];
    constexpr uint32_t mask = J.mask[First];
    if constexpr (shift >= 0) {
      return (z << shift) & mask;
    } else {
      return (z >> -shift) & mask;
    }
  } else {
    return xorshift_jump_terms<J, First, Count / 2>(z) ^ xorshift_jump_terms<J, First + Count / 2, Count - Count / 2>(z);
  }
}

// z advanced by jump J's draws.
template <const XorshiftJump& J, class State>
inline State xorshift_jumped(const State& z) {
  static_assert(J.terms > 0);
  return xorshift_jump_terms<J, 0, J.terms>(z);
}

// Jumps of 32, 64 and 96 draws: a block's draws in chains of 32 side by side.
inline constexpr int kXorshiftChainDraws = 32;
inline constexpr XorshiftJump kXorshiftJump32 = xorshift_jump(32);
inline constexpr XorshiftJump kXorshiftJump64 = xorshift_jump(64);
inline constexpr XorshiftJump kXorshiftJump96 = xorshift_jump(96);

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

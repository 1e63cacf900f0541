// The wavetable oscillator's block with its frame reads a register of frames at a time, for
// one voice (wave_block, the block's faster form) or several (wave_process, the lanes). A
// voice's members only meet in the output sums, and a member's read of a frame depends on
// its phase alone, so a block runs in three passes over pieces of up to kPieceFrames frames:
//   1. frame by frame, the plain block's chains, the members side by side: counter, drift,
//      level choice, phases; with several voices, their chains side by side as well, since
//      one voice's chains wait on themselves from frame to frame;
//   2. member by member, the reads of a register of frames (eight with AVX-512, four with
//      AVX2) at once: warp, the cubics of both frames and levels, the blends;
//   3. a register of frames at a time, each frame's sums in member order.
// Every lane performs the plain block's operations in its order, so the bits are its bits.
// A piece whose output would not be finite (the plain block then starts its members anew
// mid-piece) is run again by the plain block from the state the piece started with.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/osc_wave.h"
#include "dsp/osc_wave_kernel.h"
#include "lanes/kernels/bank_lanes.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/sine.h"
#include "lanes/kernels/transpose.h"
#include "lanes/kernels/vocabulary.h"
#include "maths/maths.h"

namespace er::lanes::LANES_SET {
namespace {

// V is the register of doubles: one lane per frame in passes 2 and 3.
#if defined(__AVX512F__)
using V = f64x8;
using Index = i32x8;
#elif defined(__AVX2__)
using V = f64x4;
using Index = int32_t __attribute__((vector_size(16)));
#else
using V = f64x2;
using Index = int32_t __attribute__((vector_size(8)));
#endif
using Mask = MaskOf<V>;
constexpr int kWidth = sizeof(V) / sizeof(double);
// Pass 1 holds the five members in the lanes of kParts registers.
constexpr int kParts = 8 / kWidth;
constexpr int kPieceFrames = 32;

// The tables a frame reads, as entries of the coefficient table: the lower and upper frame
// at levels a and b (b = a where one level is read, with no blend).
struct FrameTables {
  const WaveCubic* table;
  bool held;  // every frame reads as frame 0: only the first entries are set
  alignas(64) int32_t lower_a[kPieceFrames];
  alignas(64) int32_t lower_b[kPieceFrames];
  alignas(64) int32_t upper_a[kPieceFrames];
  alignas(64) int32_t upper_b[kPieceFrames];
  alignas(64) double blend[kPieceFrames];
  alignas(64) int64_t two_levels[kPieceFrames];  // -1 where levels a and b differ
};

// A piece's members: the phase each frame reads at, then the value read.
struct MemberFrames {
  alignas(64) double phase[kWaveUnison][kPieceFrames];
  alignas(64) double value[kWaveUnison][kPieceFrames];
};

template <class T, class P>
LANE_INLINE T load(const P* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T, class P>
LANE_INLINE void store(P* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}

void record_tables(FrameTables& t, int n, const ReadSetup& setup) {
  const bool two = setup.lower_b != nullptr;
  t.lower_a[n] = static_cast<int32_t>(setup.lower_a - t.table);
  t.lower_b[n] = static_cast<int32_t>((two ? setup.lower_b : setup.lower_a) - t.table);
  t.upper_a[n] = static_cast<int32_t>(setup.upper_a - t.table);
  t.upper_b[n] = static_cast<int32_t>((two ? setup.upper_b : setup.upper_a) - t.table);
  t.blend[n] = setup.blend;
  t.two_levels[n] = two ? -1 : 0;
}

// The members' values in lanes 0-4 of kParts registers (member i is lane i % kWidth of
// register i / kWidth); the other lanes hold `idle`.
template <class Value>
LANE_INLINE void to_lanes(V* v, double idle, Value value) {
  for (int p = 0; p < kParts; ++p) v[p] = splat<V>(idle);
  for (int i = 0; i < kWaveUnison; ++i) v[i / kWidth][i % kWidth] = value(i);
}

template <class Put>
LANE_INLINE void from_lanes(const V* v, Put put) {
  for (int i = 0; i < kWaveUnison; ++i) put(i, v[i / kWidth][i % kWidth]);
}

// clamp_increment of every lane: 0 below 0, kMaxIncrement above it, NaN and -0 kept. The
// processor's max(a, b) and min(a, b) give b unless a > b (a < b), NaN included: two steps.
LANE_INLINE V clamp_increments(const V& inc) {
#if defined(__AVX512F__)
  const __m512d above_zero = _mm512_max_pd(_mm512_setzero_pd(), reinterpret_cast<__m512d>(inc));
  return reinterpret_cast<V>(_mm512_min_pd(_mm512_set1_pd(kMaxIncrement), above_zero));
#elif defined(__AVX2__)
  const __m256d above_zero = _mm256_max_pd(_mm256_setzero_pd(), reinterpret_cast<__m256d>(inc));
  return reinterpret_cast<V>(_mm256_min_pd(_mm256_set1_pd(kMaxIncrement), above_zero));
#else
  return select(inc < 0.0, V{}, select(inc > kMaxIncrement, splat<V>(kMaxIncrement), inc));
#endif
}

LANE_INLINE V fractions(const V& x) { return x - floor_lanes(x); }

// Pass 1, frame by frame, for every member count: each frame's conditioned frequency and
// tables, and the counter. Returns the frames on which the drift is renormalised, one bit each.
// The counter `frames` frames on (at most kPieceFrames); the frames on which it wraps, one bit
// each, as counter_wraps would tell them frame by frame.
uint32_t counter_wraps_over(WaveOscState& state, int frames) {
  if (frames <= 0) return 0;
  // After its first step the counter lies in 0 .. kRenormalisePeriod - 1.
  const uint32_t first = (static_cast<uint32_t>(state.counter) + 1u) % kRenormalisePeriod;
  uint32_t wraps = 0;
  for (uint32_t n = (kRenormalisePeriod - first) % kRenormalisePeriod; n < static_cast<uint32_t>(frames);
       n += kRenormalisePeriod) {
    wraps |= 1u << n;
  }
  state.counter = static_cast<int32_t>((first + static_cast<uint32_t>(frames) - 1u) % kRenormalisePeriod);
  return wraps;
}

// A held frequency (every frame's the first one's, bit for bit) is conditioned and its tables
// found once.
uint32_t frame_setups(WaveOscState& state, const BlockSetup& b, const double* freq, int frames, double* f,
                      FrameTables& tables) {
  const uint32_t wraps = counter_wraps_over(state, frames);
  uint64_t first_bits, moved = 0;
  std::memcpy(&first_bits, freq, sizeof first_bits);
  for (int n = 1; n < frames; ++n) {
    uint64_t bits;
    std::memcpy(&bits, freq + n, sizeof bits);
    moved |= bits ^ first_bits;
  }
  const bool held = moved == 0;
  LevelCache levels;
  if (held && frames > 0) {
    const double f0 = condition_frequency(static_cast<float>(freq[0]), state.rate);
    // As read_setup_for chooses them, or as they were chosen for the same effective frequency.
    WaveSetupMemo& memo = state.memo;
    const double fe = f0 * b.warp_factor;
    if (!memo.levels_valid || !(memo.fe == fe) || !(memo.rate == state.rate)) {
      choose_levels(fe, state.rate, memo.level_a, memo.level_b, memo.blend);
      memo.fe = fe;
      memo.rate = state.rate;
      memo.levels_valid = true;
    }
    record_tables(tables, 0,
                  make_read_setup(b.bank, b.lower, b.upper, b.fraction, memo.level_a, memo.level_b, memo.blend));
    for (int n = 0; n < frames; ++n) f[n] = f0;
    tables.held = true;
    return wraps;
  }
  tables.held = false;
  for (int n = 0; n < frames; ++n) {
    f[n] = condition_frequency(static_cast<float>(freq[n]), state.rate);
    record_tables(tables, n, read_setup_for(levels, b, f[n], state.rate));
  }
  return wraps;
}

// One voice's five members' chains in lanes 0-4 of kParts registers; the idle lanes keep a
// phase of 0 and a drift of 1.
struct MemberChains {
  V base[kParts], rotation_re[kParts], rotation_im[kParts];
  V phase[kParts], phasor_re[kParts], phasor_im[kParts];
};

void drift_to_lanes(const WaveOscState& state, MemberChains& c) {
  to_lanes(c.phasor_re, 1.0, [&](int i) { return state.drift[i].phasor_re; });
  to_lanes(c.phasor_im, 0.0, [&](int i) { return state.drift[i].phasor_im; });
}

void drift_from_lanes(const MemberChains& c, WaveOscState& state) {
  from_lanes(c.phasor_re, [&](int i, double x) { state.drift[i].phasor_re = x; });
  from_lanes(c.phasor_im, [&](int i, double x) { state.drift[i].phasor_im = x; });
}

// The rows of kWidth frames (the members side by side) as each member's register of frames,
// into m.phase[i][n ..], by shuffles in registers.
LANE_INLINE void member_columns(const double (*rows)[8], MemberFrames& m, int n) {
#if defined(__AVX512F__)
  f64x8 r[8];
  for (int j = 0; j < 8; ++j) r[j] = load<f64x8>(rows[j]);
  residual_lanes::transpose8(r);
  for (int i = 0; i < kWaveUnison; ++i) store(&m.phase[i][n], r[i]);
#elif defined(__AVX2__)
  for (int p = 0; p < 2; ++p) {
    f64x4 r[4];
    for (int j = 0; j < 4; ++j) r[j] = load<f64x4>(rows[j] + 4 * p);
    const f64x4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 2, 6);
    const f64x4 t1 = __builtin_shufflevector(r[0], r[1], 1, 5, 3, 7);
    const f64x4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 2, 6);
    const f64x4 t3 = __builtin_shufflevector(r[2], r[3], 1, 5, 3, 7);
    store(&m.phase[4 * p][n], __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
    if (p == 1) break;
    store(&m.phase[1][n], __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
    store(&m.phase[2][n], __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
    store(&m.phase[3][n], __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
  }
#else
  for (int i = 0; i < kWaveUnison; ++i) {
    for (int j = 0; j < kWidth; ++j) m.phase[i][n + j] = rows[j][i];
  }
#endif
}

// Pass 1 for the single member.
void single_chain(WaveOscState& state, const BlockSetup& b, const double* freq, int frames, FrameTables& tables,
                  MemberFrames& m) {
  alignas(64) double f[kPieceFrames];
  const uint32_t wraps = frame_setups(state, b, freq, frames, f, tables);
  double phase = state.phase[0];
  for (int n = 0; n < frames; ++n) {
    m.phase[0][n] = phase;
    phase = fractional(phase + clamp_increment(f[n] / state.rate));
  }
  state.phase[0] = phase;
  // The drift does not turn, but its renormalisations still fall on their frames.
  for (int n = 0; n < frames; ++n) {
    if ((wraps >> n) & 1u) renormalise_drift(state);
  }
}

// maths::sin of every lane; with fused multiply-add the lane sine gives the lanes it can
// vouch for, and maths::sin the others.
LANE_INLINE V sines(const V& x) {
#if defined(LANES_HAVE_EXACT_FUNCTIONS)
  static_assert(exact::kWide == kWidth);
  exact::WideMask unsure;
  V s = reinterpret_cast<V>(exact::sine_or_unsure(reinterpret_cast<exact::Wide>(x), unsure));
  for (unsigned bits = exact::lane_bits(unsure); bits != 0; bits &= bits - 1) {
    const int j = __builtin_ctz(bits);
    s[j] = maths::sin(x[j]);
  }
  return s;
#else
  V s;
  for (int j = 0; j < kWidth; ++j) s[j] = maths::sin(x[j]);
  return s;
#endif
}

// Each lane's entry of a table, as its offset in bytes.
struct Entries {
  int64_t bytes[kWidth];
};

LANE_INLINE Entries entries(const Index& at) {
  const Index bytes = at * static_cast<int32_t>(sizeof(WaveCubic));
  Entries e;
  for (int j = 0; j < kWidth; ++j) e.bytes[j] = bytes[j];
  return e;
}

// The four coefficients of lane j's entry of the table, as doubles: each entry is one load
// of four floats, and the rows of four become columns.
LANE_INLINE void coefficients(const WaveCubic* table, const Entries& at, V& c0, V& c1, V& c2, V& c3) {
  f32x4 e[kWidth];
  for (int j = 0; j < kWidth; ++j) std::memcpy(&e[j], reinterpret_cast<const char*>(table) + at.bytes[j], sizeof e[j]);
#if defined(__AVX512F__)
  {
    // Lane j in the low half, lane j + 4 in the high half.
    f32x8 row[4];
    for (int j = 0; j < 4; ++j) row[j] = __builtin_shufflevector(e[j], e[j + 4], 0, 1, 2, 3, 4, 5, 6, 7);
    const f32x8 t0 = __builtin_shufflevector(row[0], row[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const f32x8 t1 = __builtin_shufflevector(row[0], row[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const f32x8 t2 = __builtin_shufflevector(row[2], row[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const f32x8 t3 = __builtin_shufflevector(row[2], row[3], 2, 10, 3, 11, 6, 14, 7, 15);
    // Columns in lane order 0 1 2 3 | 4 5 6 7.
    c0 = widen(__builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13));
    c1 = widen(__builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15));
    c2 = widen(__builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13));
    c3 = widen(__builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15));
  }
#elif defined(__AVX2__)
  {
    transpose4(e[0], e[1], e[2], e[3]);
    c0 = widen(e[0]);
    c1 = widen(e[1]);
    c2 = widen(e[2]);
    c3 = widen(e[3]);
  }
#else
  c0 = V{e[0][0], e[1][0]};
  c1 = V{e[0][1], e[1][1]};
  c2 = V{e[0][2], e[1][2]};
  c3 = V{e[0][3], e[1][3]};
#endif
}

// The cubic of each lane's entry at u, scaled to -1..1.
LANE_INLINE V cubic(const WaveCubic* table, const Entries& at, const V& u) {
  V c0, c1, c2, c3;
  coefficients(table, at, c0, c1, c2, c3);
  return (((c2 + c3 * u) * u + c1) * u + c0) * kSampleScale;
}

// Which levels the frames of a register read: level a alone, a blended with b, or each
// frame as it has them.
enum class Levels { One, Two, Each };

// One frame at levels a and b (entries at_a and at_b of tables a and b), blended where they
// differ.
template <Levels kLevels>
LANE_INLINE V read_levels(const WaveCubic* table_a, const Entries& at_a, const WaveCubic* table_b, const Entries& at_b,
                          const V& u, const V& blend, const Mask& two_levels) {
  const V a = cubic(table_a, at_a, u);
  if constexpr (kLevels == Levels::One) return a;
  const V b = cubic(table_b, at_b, u);
  if constexpr (kLevels == Levels::Two) return a + (b - a) * blend;
  return select(two_levels, a + (b - a) * blend, a);
}

// How the frames of a piece read: all as frame 0 (a held frequency), from the same tables
// with blends of their own, or each from its own tables.
enum class Reads { Held, SameTables, Own };

// Pass 2: member i's reads of frames c .. c + kWidth - 1. Where every frame of the piece
// reads the same tables, each lane's entry is found once for all four, and every frame
// reads one level or every frame two.
template <Reads kReads, Levels kLevels>
LANE_INLINE void read_frames(const BlockSetup& b, const FrameTables& t, MemberFrames& m, int i, int c) {
  static_assert((kReads == Reads::Own) == (kLevels == Levels::Each));
  V r = load<V>(&m.phase[i][c]);
  if (b.e != 0.0) r = fractions(r + b.e_over_two_pi * sines(kTwoPi * r));
  const V t_read = r * static_cast<double>(kWaveFrameSize);
  // t lies in [0, 256]; 256 and NaN read index 0, and NaN stays NaN through u for the guard.
  const Mask inside = t_read < static_cast<double>(kWaveFrameSize);
  const Index index = __builtin_convertvector(select(inside, t_read, V{}), Index) & (kWaveFrameSize - 1);
  const V u = t_read - floor_lanes(t_read);
  const V blend = kReads == Reads::Held ? splat<V>(t.blend[0]) : load<V>(&t.blend[c]);
  const Mask two_levels = kReads == Reads::Held ? Mask{} + t.two_levels[0] : load<Mask>(&t.two_levels[c]);
  const Entries same = entries(index);
  const auto levels = [&](const int32_t* level_a, const int32_t* level_b) {
    if constexpr (kReads != Reads::Own) {
      return read_levels<kLevels>(t.table + level_a[0], same, t.table + level_b[0], same, u, blend, two_levels);
    } else {
      return read_levels<kLevels>(t.table, entries(load<Index>(level_a + c) + index), t.table,
                                  entries(load<Index>(level_b + c) + index), u, blend, two_levels);
    }
  };
  V v = levels(t.lower_a, t.lower_b);
  if (b.fraction > 0.0) {
    const V w = levels(t.upper_a, t.upper_b);
    v += (w - v) * b.fraction;
  }
  store(&m.value[i][c], v);
}

// Frames c .. c + count - 1 of the outputs, left and right as floats.
LANE_INLINE void put_frames(Stereo* out, int c, int count, const V& left, const V& right) {
  static_assert(sizeof(Stereo) == 2 * sizeof(float));
#if defined(__AVX512F__)
  const f32x16 pairs = __builtin_shufflevector(narrow(left), narrow(right), 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13,
                                               6, 14, 7, 15);
#elif defined(__AVX2__)
  const f32x8 pairs = __builtin_shufflevector(narrow(left), narrow(right), 0, 4, 1, 5, 2, 6, 3, 7);
#else
  float pairs[2 * kWidth];
  for (int j = 0; j < kWidth; ++j) {
    pairs[2 * j] = static_cast<float>(left[j]);
    pairs[2 * j + 1] = static_cast<float>(right[j]);
  }
#endif
  if (count == kWidth) {
    std::memcpy(static_cast<void*>(out + c), &pairs, sizeof pairs);
  } else {
    std::memcpy(static_cast<void*>(out + c), &pairs, count * sizeof(Stereo));
  }
}

LANE_INLINE Mask counted_lanes(int count) {
  V lane;
  for (int j = 0; j < kWidth; ++j) lane[j] = j;
  return lane < static_cast<double>(count);
}

LANE_INLINE Mask not_finite(const V& x) { return ~(magnitude(x) <= 1.7976931348623157e308); }

// Pass 3 for the five members; false when a frame is not finite.
bool unison_sums(const WaveOscState& state, const UnisonSetup& u, const MemberFrames& m, int frames, Stereo* out) {
  for (int c = 0; c < frames; c += kWidth) {
    V left{}, right{};
    for (int i = 0; i < kWaveUnison; ++i) {
      const V v = load<V>(&m.value[i][c]);
      left += state.pan_cos[i] * v * u.gain[i] * kSqrt2;
      right += v * u.gain[i] * state.pan_sin[i] * kSqrt2;
    }
    const int count = frames - c < kWidth ? frames - c : kWidth;
    if (any_set((not_finite(left) | not_finite(right)) & counted_lanes(count))) return false;
    put_frames(out, c, count, left, right);
  }
  return true;
}

// Pass 3 for the single member.
bool single_outputs(const MemberFrames& m, int frames, Stereo* out) {
  for (int c = 0; c < frames; c += kWidth) {
    const V v = load<V>(&m.value[0][c]);
    const int count = frames - c < kWidth ? frames - c : kWidth;
    if (any_set(not_finite(v) & counted_lanes(count))) return false;
    put_frames(out, c, count, v, v);
  }
  return true;
}

// Frames past the piece's end read a harmless value.
void pad(FrameTables& t, MemberFrames& m, int members, int frames) {
  for (int n = frames; n < kPieceFrames; ++n) {
    for (int i = 0; i < members; ++i) m.phase[i][n] = 0.25;
    if (t.held) continue;
    t.lower_a[n] = t.lower_b[n] = t.upper_a[n] = t.upper_b[n] = t.lower_a[0];
    t.blend[n] = 0.0;
    t.two_levels[n] = 0;
  }
}

bool same_tables(const FrameTables& t, int frames) {
  for (int n = 1; n < frames; ++n) {
    if (t.lower_a[n] != t.lower_a[0] || t.lower_b[n] != t.lower_b[0] || t.upper_a[n] != t.upper_a[0] ||
        t.upper_b[n] != t.upper_b[0]) {
      return false;
    }
  }
  return true;
}

// One voice's piece of at most kPieceFrames frames through the passes, and everything it
// keeps between them.
struct Piece {
  WaveLaneJob job;
  BlockSetup b;
  bool unison;
  UnisonSetup u;
  WaveOscState start;  // what the plain block starts from if the piece is not finite
  FrameTables tables;
  MemberFrames m;
  // Pass 1 of the five members.
  uint32_t wraps;  // the frames on which the drift is renormalised, one bit each
  MemberChains chains;
  alignas(64) double f[kPieceFrames];
  alignas(64) double rows[kPieceFrames][8];  // the members' phases of a frame side by side
};

void start_piece(Piece& p, const BlockSetup& b, const UnisonSetup* u) {
  WaveOscState& state = *p.job.state;
  p.b = b;
  p.unison = u != nullptr;
  if (p.unison) p.u = *u;
  p.start = state;
  p.tables.table = wave_cubic_table();
  if (!p.unison) {
    single_chain(state, b, p.job.freq, p.job.frames, p.tables, p.m);
    return;
  }
  p.wraps = frame_setups(state, b, p.job.freq, p.job.frames, p.f, p.tables);
  MemberChains& c = p.chains;
  to_lanes(c.base, 1.0, [&](int i) { return p.u.increment_base[i]; });
  to_lanes(c.rotation_re, 1.0, [&](int i) { return state.drift[i].rotation_re; });
  to_lanes(c.rotation_im, 0.0, [&](int i) { return state.drift[i].rotation_im; });
  to_lanes(c.phase, 0.0, [&](int i) { return state.phase[i]; });
  drift_to_lanes(state, c);
}

// Pass 1 for the five members of kPieces voices' pieces at once (the plain frame loop without
// its reads and sums, the members side by side): one voice's chains wait on themselves from
// frame to frame, several voices' overlap. Frames from..until - 1, in which no drift is
// renormalised but on frame from; rows[n] gets the phases frame n reads at.
template <int kPieces>
LANE_INLINE void run_chains(Piece* const* pieces, int from, int until) {
  V phase[kPieces][kParts], phasor_re[kPieces][kParts], phasor_im[kPieces][kParts];
  for (int k = 0; k < kPieces; ++k) {
    for (int p = 0; p < kParts; ++p) {
      phase[k][p] = pieces[k]->chains.phase[p];
      phasor_re[k][p] = pieces[k]->chains.phasor_re[p];
      phasor_im[k][p] = pieces[k]->chains.phasor_im[p];
    }
  }
  for (int n = from; n < until; ++n) {
    for (int k = 0; k < kPieces; ++k) {
      Piece& piece = *pieces[k];
      if (n >= piece.job.frames) continue;
      const MemberChains& c = piece.chains;
      for (int p = 0; p < kParts; ++p) {
        const V q = phasor_im[k][p];
        const V re = phasor_re[k][p] * c.rotation_re[p] - phasor_im[k][p] * c.rotation_im[p];
        const V im = phasor_re[k][p] * c.rotation_im[p] + phasor_im[k][p] * c.rotation_re[p];
        phasor_re[k][p] = re;
        phasor_im[k][p] = im;
        store(&piece.rows[n][p * kWidth], phase[k][p]);
        const V inc = clamp_increments(((c.base[p] + q * 0.0012 * piece.u.d) * piece.f[n]) / piece.job.state->rate);
        phase[k][p] = fractions(phase[k][p] + inc);
      }
    }
  }
  for (int k = 0; k < kPieces; ++k) {
    for (int p = 0; p < kParts; ++p) {
      pieces[k]->chains.phase[p] = phase[k][p];
      pieces[k]->chains.phasor_re[p] = phasor_re[k][p];
      pieces[k]->chains.phasor_im[p] = phasor_im[k][p];
    }
  }
}

template <int kPieces>
void run_all_chains(Piece* const* pieces) {
  int frames = 0;
  uint32_t wraps = 0;
  for (int k = 0; k < kPieces; ++k) {
    frames = std::max(frames, pieces[k]->job.frames);
    wraps |= pieces[k]->wraps;
  }
  // Between the frames on which some voice's drift is renormalised, the chains stay in
  // registers; the drift is renormalised before the wrapping frame's rotation.
  for (int n = 0; n < frames;) {
    if ((wraps >> n) & 1u) {
      for (int k = 0; k < kPieces; ++k) {
        Piece& piece = *pieces[k];
        if (!((piece.wraps >> n) & 1u)) continue;
        drift_from_lanes(piece.chains, *piece.job.state);
        renormalise_drift(*piece.job.state);
        drift_to_lanes(*piece.job.state, piece.chains);
      }
    }
    const uint32_t later = (wraps >> n) >> 1;
    const int until = later == 0 ? frames : std::min(frames, n + 1 + __builtin_ctz(later));
    run_chains<kPieces>(pieces, n, until);
    n = until;
  }
}

// Pass 1 for up to kWaveLanes unison pieces.
void run_all_chains(Piece* const* pieces, int count) {
  switch (count) {
    case 1: return run_all_chains<1>(pieces);
    case 2: return run_all_chains<2>(pieces);
    case 3: return run_all_chains<3>(pieces);
    case 4: return run_all_chains<4>(pieces);
    case 5: return run_all_chains<5>(pieces);
    case 6: return run_all_chains<6>(pieces);
    case 7: return run_all_chains<7>(pieces);
    case 8: return run_all_chains<8>(pieces);
    default: return;
  }
}

// Passes 2 and 3 of a piece whose chains have run; where its output would not be finite, the
// plain block runs it again from the state it started with.
void finish_piece(Piece& p) {
  WaveOscState& state = *p.job.state;
  const int frames = p.job.frames;
  const int members = p.unison ? kWaveUnison : 1;
  if (p.unison) {
    drift_from_lanes(p.chains, state);
    from_lanes(p.chains.phase, [&](int i, double x) { state.phase[i] = x; });
    // Frames past the piece's end read a harmless value.
    for (int n = frames; n < kPieceFrames; ++n) {
      for (double& x : p.rows[n]) x = 0.25;
    }
    for (int n = 0; n < frames; n += kWidth) member_columns(p.rows + n, p.m, n);
  }
  pad(p.tables, p.m, members, frames);
  const auto read_all = [&]<Reads kReads, Levels kLevels>() {
    for (int i = 0; i < members; ++i) {
      for (int c = 0; c < frames; c += kWidth) read_frames<kReads, kLevels>(p.b, p.tables, p.m, i, c);
    }
  };
  // With the same tables on every frame, every frame reads one level or every frame two.
  const bool two_levels = p.tables.two_levels[0] != 0;
  if (p.tables.held && two_levels) {
    read_all.operator()<Reads::Held, Levels::Two>();
  } else if (p.tables.held) {
    read_all.operator()<Reads::Held, Levels::One>();
  } else if (same_tables(p.tables, frames)) {
    if (two_levels) {
      read_all.operator()<Reads::SameTables, Levels::Two>();
    } else {
      read_all.operator()<Reads::SameTables, Levels::One>();
    }
  } else {
    read_all.operator()<Reads::Own, Levels::Each>();
  }
  const WaveLaneJob& job = p.job;
  const bool finite = p.unison ? unison_sums(state, p.u, p.m, frames, job.out) : single_outputs(p.m, frames, job.out);
  if (!finite) {
    state = p.start;
    wave_osc_block(state, job.freq, frames, job.bank, job.position, job.warp, job.detune, job.spread, job.out);
  }
}

// The block-wide set-up of a voice: the members' count and gains, and the pan.
struct VoiceSetup {
  BlockSetup b;
  bool unison;
  UnisonSetup u;
};

VoiceSetup voice_setup(WaveOscState& state, float bank, float position, float warp, float detune, float spread) {
  WaveSetupMemo& memo = state.memo;
  const float inputs[4] = {bank, position, warp, detune};
  if (!memo.valid || std::memcmp(memo.inputs, inputs, sizeof inputs) != 0) {
    std::memcpy(memo.inputs, inputs, sizeof inputs);
    memo.block = make_block_setup(bank, position, warp, detune);
    memo.unison = make_unison_setup(memo.block.detune);
    memo.valid = true;
  }
  VoiceSetup v{memo.block, memo.block.detune > kSingleVoiceDetune, memo.unison};
  if (v.unison) update_pan(state, condition_spread(spread));
  return v;
}

}  // namespace

void wave_block(WaveOscState& state, const double* freq, int frames, float bank, float position, float warp,
                float detune, float spread, Stereo* out) {
  const VoiceSetup v = voice_setup(state, bank, position, warp, detune, spread);
  for (int first = 0; first < frames; first += kPieceFrames) {
    Piece p;
    p.job = {&state, freq + first, std::min(kPieceFrames, frames - first), bank, position, warp, detune, spread,
             out + first};
    start_piece(p, v.b, v.unison ? &v.u : nullptr);
    Piece* const pieces[1] = {&p};
    if (v.unison) run_all_chains<1>(pieces);
    finish_piece(p);
  }
}

void wave_process(const WaveLaneJob* jobs, int count) {
  Piece pieces[kWaveLanes];
  Piece* unison[kWaveLanes];
  int unison_count = 0;
  for (int j = 0; j < count; ++j) {
    const WaveLaneJob& job = jobs[j];
    Piece& p = pieces[j];
    const VoiceSetup v = voice_setup(*job.state, job.bank, job.position, job.warp, job.detune, job.spread);
    p.job = job;
    start_piece(p, v.b, v.unison ? &v.u : nullptr);
    if (v.unison) unison[unison_count++] = &p;
  }
  run_all_chains(unison, unison_count);
  for (int j = 0; j < count; ++j) finish_piece(pieces[j]);
}

}  // namespace er::lanes::LANES_SET

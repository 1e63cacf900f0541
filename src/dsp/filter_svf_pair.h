// A left and a right record of the plain state-variable family (no drive) filtering side by
// side, one per lane of a pair of doubles, frame by frame from a source the caller makes as
// it goes: the two feedback paths overlap each other and the source's own work.
//
//   bp = ((x - s2)*g + s1) / ((g + k)*g + 1),  lp = g*bp + s2,  hp = x - k*bp - lp
//   s1 <- 2*bp - s1,  s2 <- 2*lp - s2  (each flushed below 1e-20)
//
// Each lane performs svf_process's operations in the same order, and a lane whose
// integrators go non-finite is reset on its own exactly as svf_process resets it.
#pragma once

#include <cstdint>

#include "dsp/filter_svf.h"
#include "base/stereo.h"

namespace er {

using SvfF64x2 = double __attribute__((vector_size(16)));
using SvfI64x2 = int64_t __attribute__((vector_size(16)));

// Flushed lane by lane, as a selection.
inline SvfF64x2 svf_flush_pair(SvfF64x2 v) {
  const SvfF64x2 magnitude = __builtin_bit_cast(SvfF64x2, __builtin_bit_cast(SvfI64x2, v) & 0x7fffffffffffffff);
  const SvfF64x2 zero = {0.0, 0.0};
  return magnitude < 1e-20 ? zero : v;
}

// One step of the plain state-variable filter without drive; returns the mode's output,
// before the caller's finiteness check. T is a double, or a pair of doubles.
template <class T, class Flush>
inline T svf_plain_step(T x, T g, T k, T denominator, T& s1, T& s2, T& last_hp, T& last_bp, int mode, Flush flush) {
  const T bp = ((x - s2) * g + s1) / denominator;
  const T next_s1 = 2.0 * bp - s1;
  const T lp = g * bp + s2;
  const T hp = (x - k * bp) - lp;
  const T next_s2 = 2.0 * lp - s2;
  s1 = flush(next_s1);
  s2 = flush(next_s2);
  last_hp = hp;
  last_bp = bp;
  switch (mode) {
    case kSvfBandpass: return k * bp;
    case kSvfHighpass: return hp;
    case kSvfNotch: return x - k * bp;
    default: return lp;
  }
}

// The pair's block: both records, their conditioned cutoff and resonance, and the lanes.
struct SvfPairRun {
  SvfState* state[2];
  double cutoff[2];
  float resonance;
  int mode;
  SvfF64x2 g, k, denominator;
  SvfF64x2 s1, s2, last_hp, last_bp;
};

// Settles the block's arguments for both records; false when they are not of the plain
// family (an MS20 mode or drive), which svf_process_block_pair runs instead.
bool svf_pair_open(SvfPairRun& run, SvfState& left, SvfState& right, float cutoff, float resonance, float mode,
                   float drive);

// Stores the integrators back into the records.
void svf_pair_close(const SvfPairRun& run);

// Resets one lane's record as svf_process resets a record, and returns its settled
// coefficients (the integrators start again from 0).
struct SvfLaneCoeffs {
  double g, k, denominator;
};
SvfLaneCoeffs svf_pair_reset_lane(SvfPairRun& run, int lane);

inline SvfF64x2 svf_magnitude_pair(SvfF64x2 v) {
  return __builtin_bit_cast(SvfF64x2, __builtin_bit_cast(SvfI64x2, v) & 0x7fffffffffffffff);
}

// How far a flush moves v: 0 where it leaves v as it is, NaN where v is not finite, and more
// than 0 where it zeroes a magnitude below 1e-20. A sum of these over frames is 0 exactly when
// no flush changed a state and every state stayed finite.
inline SvfF64x2 svf_flush_distance(SvfF64x2 v) { return svf_magnitude_pair(svf_flush_pair(v) - v); }

inline constexpr int kSvfPairRunFrames = 32;

// Up to kSvfPairRunFrames frames with the flush and the finiteness test off the feedback
// paths: the states run unflushed, and a lane's state that a flush would have changed, or
// that went non-finite, makes the run fail (false), leaving `run` as it was. Each input and
// output is written as it comes.
template <class Source>
inline bool svf_pair_run_unflushed(SvfPairRun& run, Source&& source, float* inputs_left, float* inputs_right,
                                   float* output_left, float* output_right, int frames) {
  const int mode = run.mode;
  const SvfF64x2 g = run.g, k = run.k, denominator = run.denominator;
  SvfF64x2 s1 = run.s1, s2 = run.s2, last_hp = run.last_hp, last_bp = run.last_bp;
  SvfF64x2 moved = {};
  for (int i = 0; i < frames; ++i) {
    const Stereo in = source(i);
    inputs_left[i] = in.left;
    inputs_right[i] = in.right;
    const SvfF64x2 x = {in.left, in.right};
    const SvfF64x2 y = svf_plain_step(x, g, k, denominator, s1, s2, last_hp, last_bp, mode, [](SvfF64x2 v) { return v; });
    moved += svf_flush_distance(s1) + svf_flush_distance(s2);
    output_left[i] = static_cast<float>(y[0]);
    output_right[i] = static_cast<float>(y[1]);
  }
  const SvfI64x2 bad = moved != 0.0;
  if (bad[0] | bad[1]) return false;
  run.s1 = s1;
  run.s2 = s2;
  run.last_hp = last_hp;
  run.last_bp = last_bp;
  return true;
}

// `frames` frames of source(i) (a Stereo) through the pair, frame by frame with the flush
// and the reset of a lane that goes non-finite, as svf_process does them. The lanes live in
// locals for the loop, out of reach of whatever the source writes.
template <class Source>
inline void svf_pair_run_exact(SvfPairRun& run, Source&& source, float* output_left, float* output_right, int frames) {
  const int mode = run.mode;
  SvfF64x2 g = run.g, k = run.k, denominator = run.denominator;
  SvfF64x2 s1 = run.s1, s2 = run.s2, last_hp = run.last_hp, last_bp = run.last_bp;
  for (int i = 0; i < frames; ++i) {
    const Stereo in = source(i);
    const SvfF64x2 x = {in.left, in.right};
    SvfF64x2 y = svf_plain_step(x, g, k, denominator, s1, s2, last_hp, last_bp, mode, svf_flush_pair);
    // (s - s) is NaN exactly for a non-finite s.
    const SvfI64x2 bad = ((s1 - s1) + (s2 - s2)) != 0.0;
    if (bad[0] | bad[1]) [[unlikely]] {
      for (int j = 0; j < 2; ++j) {
        if (!bad[j]) continue;
        const SvfLaneCoeffs c = svf_pair_reset_lane(run, j);
        g[j] = c.g;
        k[j] = c.k;
        denominator[j] = c.denominator;
        s1[j] = s2[j] = last_hp[j] = last_bp[j] = 0.0;
        y[j] = 0.0;
      }
    }
    output_left[i] = static_cast<float>(y[0]);
    output_right[i] = static_cast<float>(y[1]);
  }
  run.g = g;
  run.k = k;
  run.denominator = denominator;
  run.s1 = s1;
  run.s2 = s2;
  run.last_hp = last_hp;
  run.last_bp = last_bp;
}

// `frames` frames of source(i) (a Stereo) through the pair into the outputs, each source
// frame asked for once, in order. A run of frames goes first with its flushes and tests off
// the feedback paths; in the rare run where a state reaches the flush's bound or goes
// non-finite, it goes again from its start, over the same inputs, frame by frame.
template <class Source>
inline void svf_pair_filter(SvfPairRun& run, Source&& source, float* output_left, float* output_right, int frames) {
  // Left uninitialised: each run writes the inputs it reads back.
  float inputs_left[kSvfPairRunFrames];
  float inputs_right[kSvfPairRunFrames];
  for (int at = 0; at < frames; at += kSvfPairRunFrames) {
    const int n = frames - at < kSvfPairRunFrames ? frames - at : kSvfPairRunFrames;
    const auto from_source = [&](int i) { return source(at + i); };
    if (svf_pair_run_unflushed(run, from_source, inputs_left, inputs_right, output_left + at, output_right + at, n)) {
      continue;
    }
    svf_pair_run_exact(
        run, [&](int i) { return Stereo{inputs_left[i], inputs_right[i]}; }, output_left + at, output_right + at, n);
  }
}

}  // namespace er

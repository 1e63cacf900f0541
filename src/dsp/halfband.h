// Two-times up- and downsamplers on symmetric half-band FIR filters in polyphase form:
// one branch of symmetric taps h[0..M-1] and one plain delay (the centre tap 0.5).
//
//   S = sum_{i=0..M-1} h[i] * (w[M-1-i] + w[M+i])     (w: the last 2M branch samples, oldest first)
//   up:   first = 2*S, second = w[M]
//   down: y = 0.5 * (second delayed by M) + S
#pragma once

namespace er {

inline constexpr int kHalfbandLongTaps = 16;
inline constexpr int kHalfbandShortTaps = 5;

inline constexpr double kHalfbandLong[kHalfbandLongTaps] = {
    0.31688315750559204,   -0.10189183251912878,   0.056865376864881745, -0.036402593954014476,
    0.02441858309661521,   -0.01655238910950673,   0.011120319858226473, -0.00730964418475709,
    0.004652744533425462,  -0.002839687666985922,  0.001643700720203554, -0.0008899391948940794,
    0.0004419569969652805, -0.00019511710779632208, 7.22007482418238e-05, -1.9760736730723876e-05,
};

inline constexpr double kHalfbandShort[kHalfbandShortTaps] = {
    0.306033622851529, -0.07405318429978863, 0.022637452611467667, -0.005277493642772062,
    0.0006612020219785111,
};

// M = kHalfbandLongTaps or kHalfbandShortTaps. A push writes its sample twice (at i and
// i + 2M), so the window ring[pos .. pos + 2M) reads without wrapping. A ring may also hold
// its window only in ring[0 .. 2M) with pos 0: every push from there writes its upper slot
// before a window reads it.
template <int M>
struct HalfbandUp {
  float ring[4 * M] = {};
  int pos = 0;  // next write position, 0..2M-1
};

template <int M>
struct HalfbandDown {
  float ring[4 * M] = {};
  float delay[M + 1] = {};
  int pos = 0;        // 0..2M-1
  int delay_pos = 0;  // 0..M
};

using HalfbandUpLong = HalfbandUp<kHalfbandLongTaps>;
using HalfbandDownLong = HalfbandDown<kHalfbandLongTaps>;
using HalfbandUpShort = HalfbandUp<kHalfbandShortTaps>;
using HalfbandDownShort = HalfbandDown<kHalfbandShortTaps>;

// One base-rate sample in, two samples at twice the rate out, in time order.
template <int M>
void halfband_up(HalfbandUp<M>& stage, float x, float& first, float& second);

// Two samples at twice the rate in, in time order; one base-rate sample out.
template <int M>
float halfband_down(HalfbandDown<M>& stage, float first, float second);

template <int M>
void halfband_clear(HalfbandUp<M>& stage) { stage = HalfbandUp<M>{}; }
template <int M>
void halfband_clear(HalfbandDown<M>& stage) { stage = HalfbandDown<M>{}; }

}  // namespace er

#include "dsp/halfband_impl.h"

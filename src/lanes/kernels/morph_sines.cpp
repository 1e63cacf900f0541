// The morphing oscillator's sines over silent banks with AVX-512: the sines of eight frames
// (or members) at a time from the lane sine, and a sine it cannot vouch for from the memo, in
// the frame-by-frame order of calls, so every output and memo call is the plain block's.
// The other sets have no lane sine; their table leaves these forms out.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/osc_morph.h"
#include "dsp/osc_morph_kernel.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/vocabulary.h"

#if defined(__AVX512F__)
#include "lanes/kernels/sine.h"

#endif

namespace er::lanes::LANES_SET {

#if defined(__AVX512F__)
namespace {

// x put in lane j of v in a register: the eight narrow stores of an array would stall the
// wide load that reads them back.
[[gnu::always_inline]] inline __m512d with_lane(__m512d v, int j, double x) {
  return _mm512_mask_broadcastsd_pd(v, static_cast<__mmask8>(1u << j), _mm_set_sd(x));
}

}  // namespace

// single_sine_block with the sines of eight frames at a time: the phases run frame by
// frame as before, and a frame whose sine the lanes cannot vouch for asks the memo, in
// frame order; every other frame still takes its turn of the memo's calls.
void lane_single_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                              int frames, Stereo* out) {
  const SingleSine s = single_sine_of(state, setup);
  double phase = state.phase[0];
  MemoCursor memo = state.sine_memo;
  for (int start = 0; start < frames; start += 8) {
    const int n = frames - start < 8 ? frames - start : 8;
    double x[8];
    __m512d xs = _mm512_set1_pd(1.0);
    for (int j = 0; j < n; ++j) {
      phase = moved_phase(phase, member_increment(freq[start + j] * s.ratio, rate));
      x[j] = kMorphTwoPi * phase;
      xs = with_lane(xs, j, x[j]);
    }
    __mmask8 unsure;
    alignas(64) double sine[8];
    _mm512_store_pd(sine, exact::sine_or_unsure(xs, unsure));
    for (int j = 0; j < n; ++j) {
      double value;
      if ((unsure >> j) & 1) {
        value = memo_sin(memo, x[j]);
      } else {
        value = sine[j];
        ++memo.next;
      }
      out[start + j] = single_sine_output(s, value);
    }
  }
  state.phase[0] = phase;
  state.sine_memo = memo;
}

// morph_sample over silent banks for the sine-triangle segment, eight frames at a time: the
// members' phases (and triangles) run frame by frame first, then the sines of the frames'
// members eight at a time, then each frame's sums in member order. A sine the lanes cannot
// vouch for is asked of the memo, in the frame-by-frame order of calls.
void lane_jumpless_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                                int frames, Stereo* out) {
  constexpr int kChunk = 8;
  constexpr int kSines = kChunk * kMorphMaxUnison;
  const MorphOscMemberCache& members = state.members;
  const int unison = setup.unison;
  const double f = setup.fraction;
  const double width = setup.width;
  double x[kSines];
  alignas(64) double sine[kSines + 8];
  double triangle[kSines];
  unsigned char unsure[kSines + 8];
  double phase[kMorphMaxUnison];
  for (int i = 0; i < unison; ++i) phase[i] = state.phase[i];
  // A frequency held through the block (bit for bit) gives every frame the same increments.
  const uint64_t first = frames > 0 ? __builtin_bit_cast(uint64_t, freq[0]) : 0;
  bool held = true;
  for (int j = 1; j < frames; ++j) held = held && __builtin_bit_cast(uint64_t, freq[j]) == first;
  double held_inc[kMorphMaxUnison];
  if (held && frames > 0) {
    for (int i = 0; i < unison; ++i) held_inc[i] = member_increment(freq[0] * members.ratio[i], rate);
  }
  for (int start = 0; start < frames; start += kChunk) {
    const int chunk = frames - start < kChunk ? frames - start : kChunk;
    __m512d xs[kSines / 8];
    for (__m512d& v : xs) v = _mm512_set1_pd(1.0);
    int count = 0;
    for (int j = 0; j < chunk; ++j) {
      for (int i = 0; i < unison; ++i, ++count) {
        const double inc = held ? held_inc[i] : member_increment(freq[start + j] * members.ratio[i], rate);
        const double p = moved_phase(phase[i], inc);
        phase[i] = p;
        x[count] = kMorphTwoPi * p;
        xs[count >> 3] = with_lane(xs[count >> 3], count & 7, x[count]);
        if (f != 0.0) triangle[count] = triangle_wave(p, width);
      }
    }
    for (int k = 0; k < count; k += 8) {
      __mmask8 doubtful;
      _mm512_store_pd(sine + k, exact::sine_or_unsure(xs[k >> 3], doubtful));
      for (int lane = 0; lane < 8; ++lane) unsure[k + lane] = (doubtful >> lane) & 1;
    }
    int k = 0;
    for (int j = 0; j < chunk; ++j) {
      double sum_left = 0.0;
      double sum_right = 0.0;
      for (int i = 0; i < unison; ++i, ++k) {
        double s;
        if (unsure[k]) {
          s = memo_sin(state.sine_memo, x[k]);
        } else {
          s = sine[k];
          ++state.sine_memo.next;
        }
        double value = (1.0 - f) * s;
        if (f != 0.0) value += f * triangle[k];
        sum_left += members.gain_left[i] * value;
        sum_right += members.gain_right[i] * value;
      }
      // The silent banks' residuals are +0.
      const double left = 0.0 + sum_left;
      const double right = 0.0 + sum_right;
      out[start + j] = std::isfinite(left) && std::isfinite(right)
                           ? Stereo{static_cast<float>(left), static_cast<float>(right)}
                           : Stereo{};
    }
  }
  for (int i = 0; i < unison; ++i) state.phase[i] = phase[i];
}

#else

void lane_single_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                            int frames, Stereo* out) {
  er::single_sine_block(state, setup, rate, freq, frames, out);
}

void lane_jumpless_sine_block(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                              int frames, Stereo* out) {
  SilentBanks banks;
  morph_block(state, setup, banks, rate, freq, frames, out);
}

#endif

}  // namespace er::lanes::LANES_SET

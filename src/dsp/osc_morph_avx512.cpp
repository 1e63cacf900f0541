// The block loops of the oscillators with residual banks, compiled for AVX-512 (taken at run
// time when the processor has it): each bank is one register of eight poles, kept there from
// sample to sample; every pole sees the same IEEE operations in the same order.
#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "dsp/osc_morph.h"
#include "dsp/osc_sub.h"
#include "dsp/osc_supersaw.h"
#include "dsp/step_residual.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512dq")
// The gather intrinsic starts from an undefined register, which this compiler reports as a
// possibly uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "dsp/osc_morph_kernel.h"
#include "dsp/osc_sub_kernel.h"
#include "dsp/osc_supersaw_kernel.h"
#include "dsp/residual_banks_avx512.h"
#include "dsp/sine_lanes_avx512.h"

namespace er {

// single_sine_block with the sines of eight frames at a time: the phases run frame by
// frame as before, and a frame whose sine the lanes cannot vouch for asks the memo, in
// frame order; every other frame still takes its turn of the memo's calls.
void single_sine_block_avx512(MorphOscState& state, const MorphOscSetup& setup, double rate, const double* freq,
                              int frames, Stereo* out) {
  const double ratio = state.members.ratio[0];
  const double gain_left = state.members.gain_left[0];
  const double gain_right = state.members.gain_right[0];
  const double weight = 1.0 - setup.fraction;
  double phase = state.phase[0];
  MemoCursor memo = state.sine_memo;
  for (int start = 0; start < frames; start += 8) {
    const int n = std::min(8, frames - start);
    alignas(64) double x[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (int j = 0; j < n; ++j) {
      phase = phase + member_increment(freq[start + j] * ratio, rate);
      if (phase >= 1.0) phase = phase - 1.0;
      x[j] = kMorphTwoPi * phase;
    }
    __mmask8 unsure;
    alignas(64) double sine[8];
    _mm512_store_pd(sine, sine_lanes::sine_or_unsure(_mm512_load_pd(x), unsure));
    for (int j = 0; j < n; ++j) {
      double value;
      if ((unsure >> j) & 1) {
        value = memo_sin(memo, x[j]);
      } else {
        value = sine[j];
        ++memo.next;
      }
      out[start + j] = single_sine_output(weight * value, gain_left, gain_right);
    }
  }
  state.phase[0] = phase;
  state.sine_memo = memo;
}

void morph_osc_block_avx512(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
                            double rate, const double* freq, int frames, Stereo* out, bool left_only) {
  if (left_only) {
    RegisterBanks<true> banks(state.bank_left, state.bank_right, tables);
    morph_block(state, setup, banks, rate, freq, frames, out);
    banks.store(state.bank_left, state.bank_right);
    return;
  }
  RegisterBanks<> banks(state.bank_left, state.bank_right, tables);
  morph_block(state, setup, banks, rate, freq, frames, out);
  banks.store(state.bank_left, state.bank_right);
}

void supersaw_block_avx512(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                           double rate, const double* freq, int frames, Stereo* out) {
  RegisterBanks<> banks(state.bank_left, state.bank_right, tables);
  supersaw_block(state, setup, banks, rate, freq, frames, out);
  banks.store(state.bank_left, state.bank_right);
}

// The sub oscillator's one bank is the left bank of a pair that runs its left bank only.
void sub_osc_block_avx512(double& phase, StepResidualBank& bank, const StepResidualTables& tables,
                          const double* freq, int frames, double rate, int shape, double level, float* out) {
  RegisterBanks<true> banks(bank, bank, tables);
  sub_block(phase, banks, freq, frames, rate, shape, level, out);
  banks.store(bank, bank);
}

}  // namespace er

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif

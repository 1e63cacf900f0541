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
#endif

#include "dsp/osc_morph_kernel.h"
#include "dsp/osc_sub_kernel.h"
#include "dsp/osc_supersaw_kernel.h"
#include "dsp/residual_banks_avx512.h"

namespace er {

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

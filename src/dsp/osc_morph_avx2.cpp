// The block loops of the oscillators with residual banks, compiled for AVX2 (taken at run
// time when the processor has it, and AVX-512 not): each bank is two registers of four
// poles, kept there from sample to sample, and the supersaw's seven saws run as two vectors
// of four, where the plain build's vector of eight is compared and chosen element by
// element. Every pole and saw sees the same IEEE operations in the same order.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/osc_morph.h"
#include "dsp/osc_supersaw.h"
#include "dsp/step_residual.h"

#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "dsp/osc_morph_kernel.h"
#include "dsp/osc_supersaw_kernel.h"
#include "dsp/residual_banks_avx2.h"

namespace er {

void morph_osc_block_avx2(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
                          double rate, const double* freq, int frames, Stereo* out, bool left_only) {
  if (left_only) {
    Avx2RegisterBanks<true> banks(state.bank_left, state.bank_right, tables);
    morph_block(state, setup, banks, rate, freq, frames, out);
    banks.store(state.bank_left, state.bank_right);
    return;
  }
  Avx2RegisterBanks<> banks(state.bank_left, state.bank_right, tables);
  morph_block(state, setup, banks, rate, freq, frames, out);
  banks.store(state.bank_left, state.bank_right);
}

void supersaw_block_avx2(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                         double rate, const double* freq, int frames, Stereo* out) {
  Avx2RegisterBanks<> banks(state.bank_left, state.bank_right, tables);
  supersaw_block<f64x4>(state, setup, banks, rate, freq, frames, out);
  banks.store(state.bank_left, state.bank_right);
}

}  // namespace er

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif

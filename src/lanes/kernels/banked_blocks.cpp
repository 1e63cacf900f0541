// The block loops of the oscillators with residual banks, with the banks held in registers
// from sample to sample (register_banks.h): where a register holds four doubles or more,
// every pole and saw sees the plain block's IEEE operations in the same order, and the
// supersaw's saws run in vectors as wide as the registers.
#include "dsp/osc_morph.h"
#include "dsp/osc_morph_kernel.h"
#include "dsp/osc_sub.h"
#include "dsp/osc_sub_kernel.h"
#include "dsp/osc_supersaw.h"
#include "dsp/osc_supersaw_kernel.h"
#include "lanes/kernels/register_banks.h"
#include "lanes/kernels/set.h"

namespace er::lanes::LANES_SET {

void morph_banked_block(MorphOscState& state, const MorphOscSetup& setup, const StepResidualTables& tables,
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

void supersaw_banked_block(SupersawState& state, const SupersawSetup& setup, const StepResidualTables& tables,
                           double rate, const double* freq, int frames, Stereo* out) {
  RegisterBanks<> banks(state.bank_left, state.bank_right, tables);
  supersaw_block<BankVector>(state, setup, banks, rate, freq, frames, out);
  banks.store(state.bank_left, state.bank_right);
}

// The sub oscillator's one bank is the left bank of a pair that runs its left bank only.
void sub_banked_block(double& phase, StepResidualBank& bank, const StepResidualTables& tables, const double* freq,
                      int frames, double rate, int shape, double level, float* out) {
  RegisterBanks<true> banks(bank, bank, tables);
  sub_block(phase, banks, freq, frames, rate, shape, level, out);
  banks.store(bank, bank);
}

}  // namespace er::lanes::LANES_SET

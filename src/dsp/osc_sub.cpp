#include "dsp/osc_sub.h"

#include "dsp/osc_sub_kernel.h"

namespace er {
namespace {

// The one bank where it lives in memory, through the shared bank functions, in the form of
// a pair whose right bank is never run.
struct MemoryBank {
  StepResidualBank& bank;
  const StepResidualTables& tables;

  void advance() { er::advance(bank, tables); }
  void add_step(double height, double, double tau) { er::add_step(bank, tables, height, tau); }
  void residual_values(double& value, double&) const { value = residual(bank); }
};

}  // namespace

double sub_osc_step(double& phase, StepResidualBank& bank, const StepResidualTables& tables, double freq,
                    double rate, int shape) {
  MemoryBank memory{bank, tables};
  return sub_frame(phase, memory, freq, rate, shape);
}

void sub_osc_block(double& phase, StepResidualBank& bank, const StepResidualTables& tables, const double* freq,
                   int frames, double rate, int shape, double level, float* out, SubBlockForm faster) {
  if (faster != nullptr) return faster(phase, bank, tables, freq, frames, rate, shape, level, out);
  MemoryBank memory{bank, tables};
  sub_block(phase, memory, freq, frames, rate, shape, level, out);
}

}  // namespace er

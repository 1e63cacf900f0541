// A left and a right step residual bank where they live in memory, through the shared bank
// functions: the plain form of the bank pair the oscillator kernels are written against.
#pragma once

#include "dsp/step_residual.h"

namespace er {
namespace {

// The two banks where they live in memory, through the shared bank functions.
struct MemoryBanks {
  StepResidualBank& left;
  StepResidualBank& right;
  const StepResidualTables& tables;

  void advance() { advance_pair(left, right, tables); }
  void add_step(double height_left, double height_right, double tau) {
    add_step_pair(left, right, tables, height_left, height_right, tau);
  }
  void residual_values(double& residual_left, double& residual_right) const {
    residual_left = residual(left);
    residual_right = residual(right);
  }
  bool residuals(double& residual_left, double& residual_right) {
    return residual_pair(left, right, residual_left, residual_right);
  }
  void clear_both() {
    clear(left);
    clear(right);
  }
};

}  // namespace
}  // namespace er

// Band-limited step residual: a bank of eight decaying complex exponentials whose real
// parts sum to the difference between a low-pass prototype's step response and the
// ideal step.
//
//   correction(n samples after a jump of height h at sub-sample time tau)
//     = h * sum_k Re(C_k * exp(P_k * (tau + n))),   P_k = p_k * 2pi / rate,  C_k = A_k / p_k
#pragma once

#include <complex>

namespace er {

inline constexpr int kStepResidualPoles = 8;

// Per-rate tables shared by every voice of an engine (complex values as re/im pairs).
// The arrays are 64-byte aligned so the per-sample work runs up to eight poles per vector.
struct StepResidualTables {
  double rate = 0.0;  // rate the tables were built for; 0 when never built
  alignas(64) double pole_re[kStepResidualPoles] = {};
  alignas(64) double pole_im[kStepResidualPoles] = {};
  alignas(64) double decay_re[kStepResidualPoles] = {};
  alignas(64) double decay_im[kStepResidualPoles] = {};
  alignas(64) double step_re[kStepResidualPoles] = {};
  alignas(64) double step_im[kStepResidualPoles] = {};
};

// Eight complex accumulators of one output channel.
struct StepResidualBank {
  alignas(64) double re[kStepResidualPoles] = {};
  alignas(64) double im[kStepResidualPoles] = {};
};

// Builds the tables for `rate` (1 or less means 44100); nothing happens when they
// were last built for that same rate.
void build_step_residual_tables(StepResidualTables& tables, double rate);

// Once per sample, before that sample's jumps are added: every accumulator decays.
void advance(StepResidualBank& bank, const StepResidualTables& tables);

// advance of a left and a right bank in one call.
void advance_pair(StepResidualBank& left, StepResidualBank& right, const StepResidualTables& tables);

// What a jump of height 1 at `tau` adds to each accumulator: exp(P_k * tau) * C_k.
void step_contribution(const StepResidualTables& tables, double tau, double* c_re, double* c_im);

// The same for pole k alone.
void step_contribution_pole(const StepResidualTables& tables, double tau, int k, double* c_re, double* c_im);

// What a jump of height 1 adds to each accumulator, as step_contribution gives it.
struct StepContribution {
  alignas(64) double re[kStepResidualPoles];
  alignas(64) double im[kStepResidualPoles];
};

// step_contribution of each of `count` times: the same bits, but the work of one time can
// overlap the next one's.
void step_contributions(const StepResidualTables& tables, const double* tau, int count, StepContribution* out);

// One jump of signed size `height` that happened `tau` samples (0..1) before now.
void add_step(StepResidualBank& bank, const StepResidualTables& tables, double height, double tau);

// Adds the same jump to two banks with their own heights; the exponentials are computed once.
void add_step_pair(StepResidualBank& left, StepResidualBank& right, const StepResidualTables& tables,
                   double height_left, double height_right, double tau);

// The correction for the current sample: the real parts summed in index order.
double residual(const StepResidualBank& bank);

// True when every accumulator part is finite.
bool bank_is_finite(const StepResidualBank& bank);

// residual of both banks; true when every accumulator part of both is finite.
bool residual_pair(const StepResidualBank& left, const StepResidualBank& right, double& residual_left,
                   double& residual_right);

void clear(StepResidualBank& bank);

}  // namespace er

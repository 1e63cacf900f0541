// A left and a right step residual bank held in registers from sample to sample, for the
// block loops of the oscillators with residual banks: one register of eight poles each with
// AVX-512, two of four with AVX2. Each pole sees the same IEEE operations in the same order
// as in the plain bank (dsp/residual_banks.h, which it stands in for).
#pragma once

#include "dsp/step_residual.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/vocabulary.h"

namespace er::lanes::LANES_SET {
namespace {

// The bank's vector: a register's worth of poles.
using BankVector = std::conditional_t<kRegisterDoubles == 8, f64x8, f64x4>;

// LeftOnly: only the left bank is heard, and only it is run and stored; the right bank in
// memory keeps what it held, and the right residual repeats the left.
template <bool LeftOnly = false>
struct RegisterBanks {
  using V = BankVector;
  static constexpr int kWidth = sizeof(V) / sizeof(double);
  static constexpr int kParts = kStepResidualPoles / kWidth;
  // With one register per bank the decays stay in registers too; with more they are read
  // from the tables each sample, where they would crowd out the sample's own values.
  static constexpr bool kDecaysHeld = kParts == 1;

  V left_re[kParts], left_im[kParts], right_re[kParts], right_im[kParts];
  V decay_re[kParts], decay_im[kParts];
  const StepResidualTables& tables;

  static V load(const double* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(double* p, const V& v) { __builtin_memcpy(p, &v, sizeof v); }

  RegisterBanks(const StepResidualBank& left, const StepResidualBank& right, const StepResidualTables& t)
      : tables(t) {
    for (int h = 0; h < kParts; ++h) {
      left_re[h] = load(left.re + kWidth * h);
      left_im[h] = load(left.im + kWidth * h);
      right_re[h] = LeftOnly ? V{} : load(right.re + kWidth * h);
      right_im[h] = LeftOnly ? V{} : load(right.im + kWidth * h);
      if (kDecaysHeld) {
        decay_re[h] = load(t.decay_re + kWidth * h);
        decay_im[h] = load(t.decay_im + kWidth * h);
      }
    }
  }

  void store(StepResidualBank& left, StepResidualBank& right) const {
    for (int h = 0; h < kParts; ++h) {
      store(left.re + kWidth * h, left_re[h]);
      store(left.im + kWidth * h, left_im[h]);
      if (LeftOnly) continue;
      store(right.re + kWidth * h, right_re[h]);
      store(right.im + kWidth * h, right_im[h]);
    }
  }

  // Both parts below 1e-20: the accumulator is stored as exactly zero.
  LANE_INLINE void advance_one(V& re, V& im, int h) const {
    const V zr = kDecaysHeld ? decay_re[h] : load(tables.decay_re + kWidth * h);
    const V zi = kDecaysHeld ? decay_im[h] : load(tables.decay_im + kWidth * h);
    const V next_re = re * zr - im * zi;
    const V next_im = re * zi + im * zr;
    const MaskOf<V> flush = both_tiny(next_re, next_im);
    const V zero = {};
    re = flush ? zero : next_re;
    im = flush ? zero : next_im;
  }

  LANE_INLINE void advance() {
    for (int h = 0; h < kParts; ++h) {
      advance_one(left_re[h], left_im[h], h);
      if (!LeftOnly) advance_one(right_re[h], right_im[h], h);
    }
  }

  LANE_INLINE void add_step(double height_left, double height_right, double tau) {
    alignas(64) double c_re[kStepResidualPoles];
    alignas(64) double c_im[kStepResidualPoles];
    lanes::LANES_SET::step_contribution(tables, tau, c_re, c_im);
    const V hl = splat<V>(height_left);
    const V hr = splat<V>(height_right);
    for (int h = 0; h < kParts; ++h) {
      const V cr = load(c_re + kWidth * h);
      const V ci = load(c_im + kWidth * h);
      left_re[h] = left_re[h] + hl * cr;
      left_im[h] = left_im[h] + hl * ci;
      if (LeftOnly) continue;
      right_re[h] = right_re[h] + hr * cr;
      right_im[h] = right_im[h] + hr * ci;
    }
  }

  // The real parts summed in index order, from 0, as the plain bank does.
  static double sum_in_order(const V* re) {
    alignas(64) double parts[kStepResidualPoles];
    for (int h = 0; h < kParts; ++h) store(parts + kWidth * h, re[h]);
    double sum = 0.0;
    for (int k = 0; k < kStepResidualPoles; ++k) sum += parts[k];
    return sum;
  }

  void residual_values(double& residual_left, double& residual_right) const {
    residual_left = sum_in_order(left_re);
    residual_right = LeftOnly ? residual_left : sum_in_order(right_re);
  }

  bool residuals(double& residual_left, double& residual_right) const {
    residual_values(residual_left, residual_right);
    // x * 0 is 0 for every finite x and NaN otherwise, so one NaN test covers every part.
    V acc = {};
    for (int h = 0; h < kParts; ++h) {
      acc = acc + ((left_re[h] * 0.0 + left_im[h] * 0.0) + (right_re[h] * 0.0 + right_im[h] * 0.0));
    }
    return !any_set(acc != acc);
  }

  void clear_both() {
    for (int h = 0; h < kParts; ++h) left_re[h] = left_im[h] = right_re[h] = right_im[h] = V{};
  }
};

}  // namespace
}  // namespace er::lanes::LANES_SET

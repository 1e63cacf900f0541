/*
 * Keeps a running correction for waveform jumps as eight decaying complex numbers per bank.
 * build_step_residual_tables must come first: it turns the fixed prototype into poles, one-sample
 * decay factors and step weights for one rate. Then, for each sample, advance decays the bank,
 * add_step or add_step_pair adds the jumps that fell just before that sample, and residual reads
 * the sum of the real parts. A bank only makes sense with the tables it was filled from, so a
 * change of rate calls for clearing it.
 */
#include "dsp/step_residual.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>

#include "maths/maths.h"

namespace er {
namespace {

struct PrototypeEntry {
  double pole_re, pole_im, residue_re, residue_im;
};

// Poles and step residues in hertz units (continuous-time values divided by 2pi).
// Entries 1 and 3..7: eleventh-order low-pass ending near 20 kHz; 0 and 2: slow poles
// that give the residual zero area and zero first moment. Complex entries stand for
// conjugate pairs, realised by taking real parts.
constexpr PrototypeEntry kStepResidualPrototype[kStepResidualPoles] = {
    {-19.99999999999999, 0.0, -0.13806045240640685, 0.0},
    {-6297.997056605768, 0.0, 10325.399897117604, 0.0},
    {-10.000000000000018, 17.32050807568877, -0.13756831963707938, 0.07999191657476068},
    {-5561.9825585455355, 7721.564144482811, -16453.622887215584, -7298.69713359616},
    {-3936.722737570645, 13650.19780181135, 7771.017375184153, 9555.136477869532},
    {-2348.139919172614, 17360.27161948123, -825.4284981496819, -6790.77302673455},
    {-1177.5927594532213, 19350.80475283612, -1529.6256419632844, 2560.172369638269},
    {-351.8363400542262, 20192.23851486371, 755.24579892029, -310.3432567202606},
};

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

void build_step_residual_tables(StepResidualTables& tables, double rate) {
  // Written as a negated test so that NaN also falls back to 44100.
  if (!(rate > 1.0)) rate = 44100.0;
  if (tables.rate == rate) return;
  tables.rate = rate;
  // Turns hertz into radians per sample. In residue_w / pole the factor w cancels, so the steps
  // depend on the rate only through rounding. Entry 0 at 44100: w is about 0.0001425, the pole
  // about -0.00285, its decay about 0.99715 and its step about 0.0069.
  const double w = kTwoPi / rate;
  for (int k = 0; k < kStepResidualPoles; ++k) {
    const PrototypeEntry& e = kStepResidualPrototype[k];
    const std::complex<double> pole(e.pole_re * w, e.pole_im * w);
    const std::complex<double> residue_w(e.residue_re * w, e.residue_im * w);
    const std::complex<double> decay = maths::complex_exp(pole.real(), pole.imag());
    const std::complex<double> step = residue_w / pole;
    tables.pole_re[k] = pole.real();
    tables.pole_im[k] = pole.imag();
    tables.decay_re[k] = decay.real();
    tables.decay_im[k] = decay.imag();
    tables.step_re[k] = step.real();
    tables.step_im[k] = step.imag();
  }
}

void advance(StepResidualBank& bank, const StepResidualTables& tables) {
  for (int k = 0; k < kStepResidualPoles; ++k) {
    // Both new parts need both old ones, so neither is stored before the two are worked out.
    const double re = bank.re[k] * tables.decay_re[k] - bank.im[k] * tables.decay_im[k];
    const double im = bank.re[k] * tables.decay_im[k] + bank.im[k] * tables.decay_re[k];
    // The pair is zeroed only when both parts are tiny, because one part of a rotating value can
    // pass near zero while the other is large. This keeps a fading bank out of the slow subnormal
    // range. NaN fails the comparisons and stays for bank_is_finite to find.
    const bool tiny = std::fabs(re) < 1e-20 && std::fabs(im) < 1e-20;
    bank.re[k] = tiny ? 0.0 : re;
    bank.im[k] = tiny ? 0.0 : im;
  }
}

void advance_pair(StepResidualBank& left, StepResidualBank& right, const StepResidualTables& tables) {
  advance(left, tables);
  advance(right, tables);
}

bool bank_is_finite(const StepResidualBank& bank) {
  for (int k = 0; k < kStepResidualPoles; ++k) {
    // The imaginary parts count although residual never reads them: the next advance mixes them
    // into the real parts.
    if (!std::isfinite(bank.re[k]) || !std::isfinite(bank.im[k])) return false;
  }
  return true;
}

namespace {

bool banks_are_finite(const StepResidualBank& left, const StepResidualBank& right) {
  return bank_is_finite(left) && bank_is_finite(right);
}

}  // namespace


bool residual_pair(const StepResidualBank& left, const StepResidualBank& right, double& residual_left,
                   double& residual_right) {
  // Both sums are written even when the function returns false, so callers must check the result
  // before using them.
  residual_left = residual(left);
  residual_right = residual(right);
  return banks_are_finite(left, right);
}

void step_contribution_pole(const StepResidualTables& tables, double tau, int k, double* c_re, double* c_im) {
  const std::complex<double> e = maths::complex_exp(tables.pole_re[k] * tau, tables.pole_im[k] * tau);
  c_re[k] = e.real() * tables.step_re[k] - e.imag() * tables.step_im[k];
  c_im[k] = e.real() * tables.step_im[k] + e.imag() * tables.step_re[k];
}

void step_contribution(const StepResidualTables& tables, double tau, double* c_re, double* c_im) {
  for (int k = 0; k < kStepResidualPoles; ++k) step_contribution_pole(tables, tau, k, c_re, c_im);
}

void step_contributions(const StepResidualTables& tables, const double* tau, int count, StepContribution* out) {
  for (int j = 0; j < count; ++j) {
    for (int k = 0; k < kStepResidualPoles; ++k) step_contribution_pole(tables, tau[j], k, out[j].re, out[j].im);
  }
}

void add_step(StepResidualBank& bank, const StepResidualTables& tables, double height, double tau) {
  double c_re[kStepResidualPoles];
  double c_im[kStepResidualPoles];
  step_contribution(tables, tau, c_re, c_im);
  for (int k = 0; k < kStepResidualPoles; ++k) {
    // The contribution already includes the decay since the jump, so a jump must not be advanced
    // again in its own sample. With tau = 0.25 the bank holds exp(P * 0.25) * C now and exp(P *
    // 1.25) * C after the next advance.
    bank.re[k] += height * c_re[k];
    bank.im[k] += height * c_im[k];
  }
}

void add_step_pair(StepResidualBank& left, StepResidualBank& right, const StepResidualTables& tables,
                   double height_left, double height_right, double tau) {
  double c_re[kStepResidualPoles];
  double c_im[kStepResidualPoles];
  step_contribution(tables, tau, c_re, c_im);
  for (int k = 0; k < kStepResidualPoles; ++k) {
    left.re[k] += height_left * c_re[k];
    left.im[k] += height_left * c_im[k];
    right.re[k] += height_right * c_re[k];
    right.im[k] += height_right * c_im[k];
  }
}

double residual(const StepResidualBank& bank) {
  double sum = 0.0;
  for (int k = 0; k < kStepResidualPoles; ++k) sum += bank.re[k];
  return sum;
}

void clear(StepResidualBank& bank) { bank = StepResidualBank{}; }

}  // namespace er

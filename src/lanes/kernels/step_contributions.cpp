// The step residual bank's contributions of jumps, for the kernels of this set: with
// AVX-512 the eight poles' exponentials side by side, from the lane exponential and sine
// wherever they can vouch for the correct rounding; elsewhere the plain loop.
#include <cmath>

#include "dsp/step_residual.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/vocabulary.h"
#include "maths/maths.h"

#if defined(__AVX512F__)
#include "lanes/kernels/exp.h"
#include "lanes/kernels/sine.h"
#endif

namespace er::lanes::LANES_SET {

#if defined(__AVX512F__)
static_assert(kStepResidualPoles == 8);

namespace {

// The lanes' results for a batch of times, kept until the scalar functions have settled the
// ones the lanes cannot vouch for.
constexpr int kBatch = 16;

struct LaneResults {
  alignas(64) double re[kBatch][kStepResidualPoles], im[kBatch][kStepResidualPoles];
  alignas(64) double magnitude[kBatch][kStepResidualPoles];
  alignas(64) double sine[kBatch][kStepResidualPoles], cosine[kBatch][kStepResidualPoles];
  __mmask8 exp_unsure[kBatch], sin_unsure[kBatch], cos_unsure[kBatch], special[kBatch];
};

// e^re and (cos im, sin im) of time j's arguments in every lane, with no branch: a branch on
// the doubtful lanes would often be mispredicted and throw away the next time's work.
void lane_results(const StepResidualTables& tables, double tau, int j, LaneResults& r) {
  const __m512d t = _mm512_set1_pd(tau);
  const __m512d re_v = _mm512_mul_pd(_mm512_load_pd(tables.pole_re), t);
  const __m512d im_v = _mm512_mul_pd(_mm512_load_pd(tables.pole_im), t);
  __mmask8 exp_unsure, sin_unsure, cos_unsure;
  const __m512d magnitude_v = exact::exp_or_unsure(re_v, exp_unsure);
  __m512d sine_v, cosine_v;
  exact::sine_cosine_or_unsure(im_v, sine_v, sin_unsure, cosine_v, cos_unsure);
  // An imaginary part at or below the smallest normal counts as its own sine.
  const __mmask8 tiny = _mm512_cmp_pd_mask(_mm512_abs_pd(im_v), _mm512_set1_pd(0x1p-1022), _CMP_LE_OQ);
  _mm512_store_pd(r.re[j], re_v);
  _mm512_store_pd(r.im[j], im_v);
  _mm512_store_pd(r.magnitude[j], magnitude_v);
  _mm512_store_pd(r.sine[j], _mm512_mask_mov_pd(sine_v, tiny, im_v));
  _mm512_store_pd(r.cosine[j], _mm512_mask_mov_pd(cosine_v, tiny, _mm512_set1_pd(1.0)));
  r.exp_unsure[j] = exp_unsure;
  r.sin_unsure[j] = static_cast<__mmask8>(sin_unsure & ~tiny);
  r.cos_unsure[j] = static_cast<__mmask8>(cos_unsure & ~tiny);
  // Non-finite parts and exponents above 709 (never vouched for by the exponential).
  const __m512d largest = _mm512_set1_pd(1.7976931348623157e308);
  r.special[j] = static_cast<__mmask8>(~(_mm512_cmp_pd_mask(re_v, _mm512_set1_pd(709.0), _CMP_LE_OQ) &
                                         _mm512_cmp_pd_mask(_mm512_abs_pd(re_v), largest, _CMP_LE_OQ) &
                                         _mm512_cmp_pd_mask(_mm512_abs_pd(im_v), largest, _CMP_LE_OQ)));
}

void settle_doubtful(LaneResults& r, int count) {
  for (int j = 0; j < count; ++j) {
    for (unsigned l = r.exp_unsure[j]; l != 0; l &= l - 1) {
      const int k = __builtin_ctz(l);
      r.magnitude[j][k] = maths::exp(r.re[j][k]);
    }
    // A lane's sine and cosine are settled apart: mostly only one of them is in doubt.
    for (unsigned l = r.sin_unsure[j]; l != 0; l &= l - 1) {
      const int k = __builtin_ctz(l);
      r.sine[j][k] = maths::sin(r.im[j][k]);
    }
    for (unsigned l = r.cos_unsure[j]; l != 0; l &= l - 1) {
      const int k = __builtin_ctz(l);
      r.cosine[j][k] = maths::cos(r.im[j][k]);
    }
  }
}

// e^re (cos im, sin im) * C, with the products of the pole-by-pole form; a lane that the
// complex exponential's special cases decide is done by that form.
void contribution_of(const StepResidualTables& tables, const LaneResults& r, int j, double tau, StepContribution& c) {
  const __m512d magnitude = _mm512_load_pd(r.magnitude[j]);
  const __m512d e_re = _mm512_mul_pd(magnitude, _mm512_load_pd(r.cosine[j]));
  const __m512d e_im = _mm512_mul_pd(magnitude, _mm512_load_pd(r.sine[j]));
  const __m512d step_re = _mm512_load_pd(tables.step_re);
  const __m512d step_im = _mm512_load_pd(tables.step_im);
  _mm512_store_pd(c.re, _mm512_sub_pd(_mm512_mul_pd(e_re, step_re), _mm512_mul_pd(e_im, step_im)));
  _mm512_store_pd(c.im, _mm512_add_pd(_mm512_mul_pd(e_re, step_im), _mm512_mul_pd(e_im, step_re)));
  for (unsigned l = r.special[j]; l != 0; l &= l - 1) step_contribution_pole(tables, tau, __builtin_ctz(l), c.re, c.im);
}

}  // namespace

void step_contributions(const StepResidualTables& tables, const double* tau, int count,
                               StepContribution* out) {
  LaneResults r;
  for (int first = 0; first < count; first += kBatch) {
    const int n = count - first < kBatch ? count - first : kBatch;
    for (int j = 0; j < n; ++j) lane_results(tables, tau[first + j], j, r);
    settle_doubtful(r, n);
    for (int j = 0; j < n; ++j) contribution_of(tables, r, j, tau[first + j], out[first + j]);
  }
}

void step_contribution(const StepResidualTables& tables, double tau, double* c_re, double* c_im) {
  StepContribution c;
  lanes::LANES_SET::step_contributions(tables, &tau, 1, &c);
  _mm512_storeu_pd(c_re, _mm512_load_pd(c.re));
  _mm512_storeu_pd(c_im, _mm512_load_pd(c.im));
}

#else

// Without AVX-512 the poles' exponentials come from the scalar functions, one after another.
void step_contributions(const StepResidualTables& tables, const double* tau, int count, StepContribution* out) {
  er::step_contributions(tables, tau, count, out);
}

void step_contribution(const StepResidualTables& tables, double tau, double* c_re, double* c_im) {
  er::step_contribution(tables, tau, c_re, c_im);
}

#endif

}  // namespace er::lanes::LANES_SET

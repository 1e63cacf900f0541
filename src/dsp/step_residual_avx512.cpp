// The step contribution with AVX-512: the eight poles' exponentials side by side.
#if defined(__x86_64__)
// The double-double tables are worked out by the compiler; their helpers stay outside
// the target region.
#include "dsp/exp_steps.h"
#include "dsp/sine_steps.h"

#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
// The gather, round and scale intrinsics start from an undefined register, which this
// compiler reports as an uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "dsp/exp_lanes_avx512.h"
#include "dsp/sine_lanes_avx512.h"
#include "dsp/step_residual.h"

namespace er {

static_assert(kStepResidualPoles == 8);

// e^re (cos im, sin im) * C in every lane, with the products of the pole-by-pole form. A
// lane's exponential, or its sine and cosine, that the lanes cannot vouch for comes from
// the library; a lane that the library's special cases decide is done by that form.
void step_contribution_avx512(const StepResidualTables& tables, double tau, double* c_re, double* c_im) {
  const __m512d t = _mm512_set1_pd(tau);
  alignas(64) double re[kStepResidualPoles], im[kStepResidualPoles];
  alignas(64) double magnitude[kStepResidualPoles], sine[kStepResidualPoles], cosine[kStepResidualPoles];
  const __m512d re_v = _mm512_mul_pd(_mm512_load_pd(tables.pole_re), t);
  const __m512d im_v = _mm512_mul_pd(_mm512_load_pd(tables.pole_im), t);
  __mmask8 exp_unsure, sin_unsure, cos_unsure;
  const __m512d magnitude_v = exp_lanes::exp_or_unsure(re_v, exp_unsure);
  const __m512d sine_v = sine_lanes::sine_or_unsure(im_v, sin_unsure);
  const __m512d cosine_v = sine_lanes::cosine_or_unsure(im_v, cos_unsure);
  // An imaginary part at or below the smallest normal counts as its own sine.
  const __mmask8 tiny = _mm512_cmp_pd_mask(_mm512_abs_pd(im_v), _mm512_set1_pd(0x1p-1022), _CMP_LE_OQ);
  _mm512_store_pd(re, re_v);
  _mm512_store_pd(im, im_v);
  _mm512_store_pd(magnitude, magnitude_v);
  _mm512_store_pd(sine, _mm512_mask_mov_pd(sine_v, tiny, im_v));
  _mm512_store_pd(cosine, _mm512_mask_mov_pd(cosine_v, tiny, _mm512_set1_pd(1.0)));
  for (unsigned l = exp_unsure; l != 0; l &= l - 1) {
    const int k = __builtin_ctz(l);
    magnitude[k] = std::exp(re[k]);
  }
  for (unsigned l = (sin_unsure | cos_unsure) & ~tiny & 0xff; l != 0; l &= l - 1) {
    const int k = __builtin_ctz(l);
    library_sin_cos(im[k], sine[k], cosine[k]);
  }
  const __m512d e_re = _mm512_mul_pd(_mm512_load_pd(magnitude), _mm512_load_pd(cosine));
  const __m512d e_im = _mm512_mul_pd(_mm512_load_pd(magnitude), _mm512_load_pd(sine));
  const __m512d step_re = _mm512_load_pd(tables.step_re);
  const __m512d step_im = _mm512_load_pd(tables.step_im);
  _mm512_storeu_pd(c_re, _mm512_sub_pd(_mm512_mul_pd(e_re, step_re), _mm512_mul_pd(e_im, step_im)));
  _mm512_storeu_pd(c_im, _mm512_add_pd(_mm512_mul_pd(e_re, step_im), _mm512_mul_pd(e_im, step_re)));
  // Non-finite parts and exponents above 709 (never vouched for by the exponential).
  const __m512d largest = _mm512_set1_pd(1.7976931348623157e308);
  const __mmask8 special = static_cast<__mmask8>(~(_mm512_cmp_pd_mask(re_v, _mm512_set1_pd(709.0), _CMP_LE_OQ) &
                                                   _mm512_cmp_pd_mask(_mm512_abs_pd(re_v), largest, _CMP_LE_OQ) &
                                                   _mm512_cmp_pd_mask(_mm512_abs_pd(im_v), largest, _CMP_LE_OQ)));
  for (unsigned l = special; l != 0; l &= l - 1) step_contribution_pole(tables, tau, __builtin_ctz(l), c_re, c_im);
}

}  // namespace er
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif

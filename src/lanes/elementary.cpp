/*
 * Each function looks up its own entry in the current lane table and hands over the whole array,
 * or loops over the scalar maths function when that entry is null.
 */
#include "lanes/elementary.h"

#include "lanes/table.h"
#include "maths/maths.h"

namespace er {

void exp_lanes(const double* x, double* out, int n) {
  if (lane_table().exp != nullptr) return lane_table().exp(x, out, n);
  for (int i = 0; i < n; ++i) out[i] = maths::exp(x[i]);
}

void log1p_lanes(const double* x, double* out, int n) {
  if (lane_table().log1p != nullptr) return lane_table().log1p(x, out, n);
  for (int i = 0; i < n; ++i) out[i] = maths::log1p(x[i]);
}

void tanh_lanes(const double* x, double* out, int n) {
  if (lane_table().tanh != nullptr) return lane_table().tanh(x, out, n);
  for (int i = 0; i < n; ++i) out[i] = maths::tanh(x[i]);
}

void pow_lanes(const double* x, const double* y, double* out, int n) {
  if (lane_table().pow != nullptr) return lane_table().pow(x, y, out, n);
  // Both arguments are read before out[i] is written, which lets out be x or y.
  for (int i = 0; i < n; ++i) out[i] = maths::pow(x[i], y[i]);
}

}  // namespace er

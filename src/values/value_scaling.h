// Stored <-> real form of engine values.
#pragma once

#include <array>

#include "values/value_table.h"

namespace er {

// 59 values in stored form, indexed by value id.
using ValueArray = std::array<float, kValueCount>;

// Stored -> real units. Out-of-range ids give 0, NaN reads as the default, the rest is clamped.
float value_to_real(int id, float stored);

// Real units -> stored form. Out-of-range ids give 0, NaN gives the default, the rest is clamped.
float value_to_norm(int id, float real);

// Every entry becomes the `def` of its row.
void load_default_values(ValueArray& values);

// Usable inside the engine: not NaN and strictly between -1e20 and 1e20.
inline bool value_is_finite(double x) { return x > -1e20 && x < 1e20; }

// A sample that is not usable in that sense becomes 0. The bounds compare in single
// precision with the same result: 1e20f is the float nearest 1e20 and lies above it, so no
// float lies in [1e20, 1e20f), and a float loop needs no widening.
static_assert(static_cast<double>(1e20f) > 1e20);
inline float usable_sample_or_zero(float x) { return x > -1e20f && x < 1e20f ? x : 0.0f; }

}  // namespace er

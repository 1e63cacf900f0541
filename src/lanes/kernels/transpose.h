// Eight vectors of eight floats moved between row form (one record's consecutive values)
// and column form (one value of eight records): the lane filters' way in and out of lanes,
// with no single-lane inserts, whose narrow stores would stall the wide loads that read them
// back. Included by the per-set sources; everything here has internal linkage.
#pragma once

#include "lanes/kernels/vocabulary.h"

namespace er::lanes {
namespace {

LANE_INLINE f32x8 load8(const float* p) {
  f32x8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

LANE_INLINE void store8(float* p, const f32x8& v) { __builtin_memcpy(p, &v, sizeof v); }

// Rows to columns: afterwards m[j][i] is the former m[i][j]. Without 256-bit registers
// (kQuarters: kNarrowRegisters) the eight-float vectors are register pairs, and the
// transpose goes by 4x4 quarters.
LANE_INLINE void transpose4(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
  const f32x4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const f32x4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const f32x4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const f32x4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

template <bool kQuarters>
LANE_INLINE void transpose8(f32x8* m) {
  if constexpr (kQuarters) {
    f32x4 lo[8], hi[8];
    for (int i = 0; i < 8; ++i) {
      lo[i] = __builtin_shufflevector(m[i], m[i], 0, 1, 2, 3);
      hi[i] = __builtin_shufflevector(m[i], m[i], 4, 5, 6, 7);
    }
    transpose4(lo[0], lo[1], lo[2], lo[3]);
    transpose4(hi[0], hi[1], hi[2], hi[3]);
    transpose4(lo[4], lo[5], lo[6], lo[7]);
    transpose4(hi[4], hi[5], hi[6], hi[7]);
    for (int j = 0; j < 4; ++j) {
      m[j] = __builtin_shufflevector(lo[j], lo[4 + j], 0, 1, 2, 3, 4, 5, 6, 7);
      m[4 + j] = __builtin_shufflevector(hi[j], hi[4 + j], 0, 1, 2, 3, 4, 5, 6, 7);
    }
    return;
  }
  const f32x8 t0 = __builtin_shufflevector(m[0], m[1], 0, 8, 1, 9, 4, 12, 5, 13);
  const f32x8 t1 = __builtin_shufflevector(m[0], m[1], 2, 10, 3, 11, 6, 14, 7, 15);
  const f32x8 t2 = __builtin_shufflevector(m[2], m[3], 0, 8, 1, 9, 4, 12, 5, 13);
  const f32x8 t3 = __builtin_shufflevector(m[2], m[3], 2, 10, 3, 11, 6, 14, 7, 15);
  const f32x8 t4 = __builtin_shufflevector(m[4], m[5], 0, 8, 1, 9, 4, 12, 5, 13);
  const f32x8 t5 = __builtin_shufflevector(m[4], m[5], 2, 10, 3, 11, 6, 14, 7, 15);
  const f32x8 t6 = __builtin_shufflevector(m[6], m[7], 0, 8, 1, 9, 4, 12, 5, 13);
  const f32x8 t7 = __builtin_shufflevector(m[6], m[7], 2, 10, 3, 11, 6, 14, 7, 15);
  const f32x8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  const f32x8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  const f32x8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  const f32x8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
  const f32x8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
  const f32x8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
  const f32x8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
  const f32x8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
  m[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
  m[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
  m[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
  m[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
  m[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
  m[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
  m[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
  m[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Rows of `frames` floats of `count` (up to eight) records to columns, eight frames at a time
// by transposing; the last partial eight go value by value. Lanes past `count` read zeros.
LANE_INLINE void float_columns(f32x8* column, float* const* rows, int count, int frames) {
  int at = 0;
  for (; at + 8 <= frames; at += 8) {
    f32x8 m[8];
    for (int lane = 0; lane < 8; ++lane) m[lane] = lane < count ? load8(rows[lane] + at) : f32x8{};
    transpose8<kNarrowRegisters>(m);
    for (int j = 0; j < 8; ++j) column[at + j] = m[j];
  }
  for (; at < frames; ++at) {
    column[at] = f32x8{};
    for (int lane = 0; lane < count; ++lane) column[at][lane] = rows[lane][at];
  }
}

// Columns back to the rows, the first frames[lane] of each (none past `longest`).
LANE_INLINE void float_rows(const f32x8* column, float* const* rows, const int* frames, int count, int longest) {
  int at = 0;
  for (; at + 8 <= longest; at += 8) {
    f32x8 m[8];
    for (int j = 0; j < 8; ++j) m[j] = column[at + j];
    transpose8<kNarrowRegisters>(m);
    for (int lane = 0; lane < count; ++lane) {
      const int n = frames[lane] - at;
      if (n >= 8) {
        store8(rows[lane] + at, m[lane]);
      } else {
        for (int f = 0; f < n; ++f) rows[lane][at + f] = m[lane][f];
      }
    }
  }
  for (; at < longest; ++at) {
    for (int lane = 0; lane < count; ++lane) {
      if (at < frames[lane]) rows[lane][at] = column[at][lane];
    }
  }
}

}  // namespace
}  // namespace er::lanes

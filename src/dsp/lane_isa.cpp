#include "dsp/lane_isa.h"

namespace er {
namespace {

LaneIsa detect() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // The AVX-512 kernels use the doubleword and quadword extension too (range, for magnitudes).
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return LaneIsa::Avx512;
  // The AVX2 kernels may use fused multiply-add where a product must be exact (the FM
  // kernel's lane sine).
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return LaneIsa::Avx2;
#endif
  return LaneIsa::Sse2;
}

}  // namespace

LaneIsa g_lane_isa = detect();

bool lane_isa_supported(LaneIsa isa) { return static_cast<int>(isa) <= static_cast<int>(detect()); }

void select_lane_isa(LaneIsa isa) {
  if (lane_isa_supported(isa)) g_lane_isa = isa;
}

}  // namespace er

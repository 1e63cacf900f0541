#include "lanes/isa.h"

#include <cstdlib>
#include <cstring>

#include "lanes/table.h"

namespace er {
namespace {

bool processor_has(LaneIsa isa) {
#if defined(__x86_64__)
  // This may run before the constructors that would otherwise have set up the answers.
  __builtin_cpu_init();
#endif
  switch (isa) {
    case LaneIsa::Baseline: return true;
#if defined(__x86_64__)
    case LaneIsa::Sse2: return true;
    // The AVX2 kernels use fused multiply-add where a product must be exact (the lane sine).
    case LaneIsa::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // The AVX-512 kernels use the doubleword and quadword extension too (range, for magnitudes).
    case LaneIsa::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#elif defined(__aarch64__)
    case LaneIsa::Neon: return true;
#endif
    default: return false;
  }
}

constexpr LaneIsa kWidestFirst[] = {LaneIsa::Avx512, LaneIsa::Avx2, LaneIsa::Sse2, LaneIsa::Neon, LaneIsa::Baseline};

LaneIsa widest() {
  for (LaneIsa isa : kWidestFirst) {
    if (processor_has(isa)) return isa;
  }
  return LaneIsa::Baseline;
}

// The widest set by default, so that a program or test that never chooses runs the lanes.
[[maybe_unused]] const bool g_widest_at_start = (use_lane_table(widest()), true);

}  // namespace

bool lane_isa_supported(LaneIsa isa) { return processor_has(isa); }

LaneIsa lane_isa() { return lane_table().isa; }

void select_lane_isa(LaneIsa isa) {
  if (processor_has(isa)) use_lane_table(isa);
}

const char* lane_isa_name(LaneIsa isa) {
  switch (isa) {
    case LaneIsa::Sse2: return "sse2";
    case LaneIsa::Avx2: return "avx2";
    case LaneIsa::Avx512: return "avx512";
    case LaneIsa::Neon: return "neon";
    default: return "baseline";
  }
}

bool choose_lane_isa_from_environment(std::string& error) {
  const char* word = std::getenv("ENGINE_RENDER_ISA");
  if (word == nullptr || *word == '\0') {
    select_lane_isa(widest());
    return true;
  }
  for (LaneIsa isa : kWidestFirst) {
    if (std::strcmp(word, lane_isa_name(isa)) != 0) continue;
    if (!processor_has(isa)) {
      error = std::string("instruction set not available: ") + word;
      return false;
    }
    select_lane_isa(isa);
    return true;
  }
  error = std::string("unknown instruction set in ENGINE_RENDER_ISA: ") + word +
          " (expected avx512, avx2, sse2, neon or baseline)";
  return false;
}

}  // namespace er

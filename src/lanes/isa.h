// Which vector instruction set the lane kernels run on. Every set performs the same IEEE
// operations in the same order (no result is fused; a kernel fuses only a product it needs
// exactly), so the choice changes the speed, never a result bit.
#pragma once

#include <string>

namespace er {

// Baseline: no lane kernels, the plain blocks everywhere. Sse2: the lane kernels in the
// vectors every x86-64 processor has. Avx2: with FMA. Avx512: the foundation and the
// doubleword and quadword extension. Neon: the lane kernels in aarch64's vectors.
enum class LaneIsa { Baseline, Sse2, Avx2, Avx512, Neon };

// The set in use: the widest this processor has, unless another was chosen.
LaneIsa lane_isa();

// Selects a set for this process (tests and benchmarks run every set in turn); a set the
// processor lacks is not taken.
void select_lane_isa(LaneIsa isa);

// Whether this processor and this build can run `isa`.
bool lane_isa_supported(LaneIsa isa);

// The word that names `isa` in ENGINE_RENDER_ISA ("avx512", "avx2", "sse2", "neon", "baseline").
const char* lane_isa_name(LaneIsa isa);

// The set named by ENGINE_RENDER_ISA, when it is set and not empty; the widest set
// otherwise. False with a one-line message for a word that names no set or a set this
// processor lacks. Called once at start, before any render.
bool choose_lane_isa_from_environment(std::string& error);

}  // namespace er

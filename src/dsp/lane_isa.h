// Which vector instruction set the lane kernels run on. Every choice performs the same
// IEEE operations in the same order (no result is fused; the lane functions fuse only
// products they need exactly), so the choice changes the speed, never a result bit.
#pragma once

namespace er {

// Avx512: the foundation and the doubleword and quadword extension. Avx2: with FMA.
enum class LaneIsa { Sse2 = 0, Avx2 = 1, Avx512 = 2 };

// The widest set this processor supports, unless a narrower one was selected. Set before
// main starts; kernels read it on every call, so it is a plain variable.
extern LaneIsa g_lane_isa;
inline LaneIsa lane_isa() { return g_lane_isa; }

// Selects a set (tests run every kernel variant; a set the processor lacks is not taken).
void select_lane_isa(LaneIsa isa);

// Whether this processor can run `isa`.
bool lane_isa_supported(LaneIsa isa);

}  // namespace er

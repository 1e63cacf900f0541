#include "lanes/table.h"

extern "C" {
#if defined(__x86_64__)
extern const er::LaneTable er_lane_table_avx512;
extern const er::LaneTable er_lane_table_avx2;
extern const er::LaneTable er_lane_table_sse2;
#elif defined(__aarch64__)
extern const er::LaneTable er_lane_table_neon;
#endif
}

namespace er {
namespace {

// No lane kernels: the plain blocks everywhere.
constexpr LaneTable kBaseline{.isa = LaneIsa::Baseline};

const LaneTable& table_of(LaneIsa isa) {
  switch (isa) {
#if defined(__x86_64__)
    case LaneIsa::Avx512: return er_lane_table_avx512;
    case LaneIsa::Avx2: return er_lane_table_avx2;
    case LaneIsa::Sse2: return er_lane_table_sse2;
#elif defined(__aarch64__)
    case LaneIsa::Neon: return er_lane_table_neon;
#endif
    default: return kBaseline;
  }
}

}  // namespace

// The baseline until start-up has chosen: the same bytes, only slower.
const LaneTable* g_lane_table = &kBaseline;

void use_lane_table(LaneIsa isa) { g_lane_table = &table_of(isa); }

}  // namespace er

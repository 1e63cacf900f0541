#include "lanes/noise_layer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "engine/layers.h"
#include "engine/modulation.h"
#include "base/random.h"
#include "lanes/every_set.h"

namespace er {
namespace {

struct Voice1 {
  uint32_t rng;
  double lp[2], hp[2], env;
  double flam[32];
  float left[32], right[32];
};

// The noise layer's block loop of one voice, as the voices run it one by one.
void run_alone(const NoiseLayerJob& j, Voice1& v) {
  NonzeroRng rng = rng_for_block(v.rng);
  for (int i = 0; i < j.frames && v.env > 0.00001; ++i) {
    const float a = rng_noise(rng);
    const float c = j.stereo ? rng_noise(rng) : a;
    const double m = (static_cast<double>(a) + c) * 0.5;
    const double d = j.spread * (static_cast<double>(a) - c) * 0.5;
    const double out_l = noise_filter(v.lp[0], v.hp[0], m + d, j.mode, j.g);
    const double out_r = j.stereo ? noise_filter(v.lp[1], v.hp[1], m - d, j.mode, j.g) : out_l;
    double gain = v.flam[i] * j.level;
    if (j.decay_on) {
      gain = gain * v.env;
      v.env = flush_denormal(v.env * j.factor);
    }
    v.left[i] += static_cast<float>(out_l) * static_cast<float>(gain);
    v.right[i] += static_cast<float>(out_r) * static_cast<float>(gain);
  }
  v.rng = rng.state;
}

NoiseLayerJob job_for(const NoiseLayerJob& settings, Voice1& v) {
  NoiseLayerJob j = settings;
  j.rng = &v.rng;
  j.lp = v.lp;
  j.hp = v.hp;
  j.env = &v.env;
  j.flam = v.flam;
  j.left = v.left;
  j.right = v.right;
  return j;
}

// Lanes of every mode, mono and stereo, with and without decay, a zero generator state, a
// decay that dies within the block, a NaN level and blocks of different lengths: every
// lane gives the bits of its voice run alone, and leaves the same generator and filters.
using NoiseLayerLanes = test::EverySetWith<&LaneTable::noise_layers>;

TEST_P(NoiseLayerLanes, MatchEachVoiceRunAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  NoiseLayerJob settings[kNoiseLayerLanes] = {};
  const int modes[kNoiseLayerLanes] = {0, 1, 2, 1, 0, 2, 7, 1};
  for (int k = 0; k < kNoiseLayerLanes; ++k) {
    NoiseLayerJob& s = settings[k];
    s.stereo = k % 3 != 0;
    s.decay_on = k % 4 != 1;
    s.mode = modes[k];
    s.spread = 0.1 * k;
    s.g = 0.05 + 0.1 * k;
    s.level = k == 6 ? nan : 0.3 + 0.05 * k;
    s.factor = k == 5 ? 0.5 : 0.9995;
  }
  Voice1 lanes[kNoiseLayerLanes] = {}, alone[kNoiseLayerLanes] = {};
  for (int k = 0; k < kNoiseLayerLanes; ++k) {
    lanes[k].rng = k == 2 ? 0u : 1000u + 77u * k;
    lanes[k].env = 1.0;
    alone[k] = lanes[k];
  }
  for (int block = 0; block < 20; ++block) {
    const int count = block % 5 == 4 ? 3 : kNoiseLayerLanes;
    NoiseLayerJob jobs[kNoiseLayerLanes];
    for (int k = 0; k < count; ++k) {
      settings[k].frames = (block * 7 + k * 5) % 33;
      for (int i = 0; i < 32; ++i) {
        lanes[k].flam[i] = alone[k].flam[i] = 0.5 + 0.01 * ((i + k + block) % 50);
        lanes[k].left[i] = alone[k].left[i] = 0.25f * i;
        lanes[k].right[i] = alone[k].right[i] = -0.125f * i;
      }
      jobs[k] = job_for(settings[k], lanes[k]);
      run_alone(settings[k], alone[k]);
    }
    lane_table().noise_layers(jobs, count);
    for (int k = 0; k < count; ++k) {
      for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(lanes[k].left[i]), std::bit_cast<uint32_t>(alone[k].left[i]))
            << "block " << block << " lane " << k << " frame " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(lanes[k].right[i]), std::bit_cast<uint32_t>(alone[k].right[i]))
            << "block " << block << " lane " << k << " frame " << i;
      }
      ASSERT_EQ(lanes[k].rng, alone[k].rng) << "lane " << k;
      for (int side = 0; side < 2; ++side) {
        ASSERT_EQ(std::bit_cast<uint64_t>(lanes[k].lp[side]), std::bit_cast<uint64_t>(alone[k].lp[side])) << "lane " << k;
        ASSERT_EQ(std::bit_cast<uint64_t>(lanes[k].hp[side]), std::bit_cast<uint64_t>(alone[k].hp[side])) << "lane " << k;
      }
      ASSERT_EQ(std::bit_cast<uint64_t>(lanes[k].env), std::bit_cast<uint64_t>(alone[k].env)) << "lane " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, NoiseLayerLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er

#include "lanes/noise_layer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "base/random.h"
#include "dsp/filter_svf.h"
#include "dsp/modulation_steps.h"
#include "dsp/noise_filter.h"
#include "lanes/every_set.h"

namespace er {
namespace {

constexpr float kClickHz = 2500.0f;

struct Voice1 {
  uint32_t rng;
  double lp[2], hp[2], env, click_env;
  SvfState click_filter;
  double flam[32];
  float left[32], right[32];
  float click_input[32];
};

// The layers frame by frame, as a voice with a NOISE oscillator runs them: the noise
// layer's draws and filters, then the click's draw, band-pass and envelope, added in that
// order.
void run_frame_by_frame(const NoiseLayerJob& j, Voice1& v) {
  for (int i = 0; i < j.frames; ++i) {
    if (j.noise && v.env > 0.00001) {
      const float a = rng_noise(v.rng);
      const float c = j.stereo ? rng_noise(v.rng) : a;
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
    if (j.click && v.click_env > 0.00001) {
      const float x = rng_noise(v.rng) * static_cast<float>(v.click_env);
      const float y = svf_process(v.click_filter, x, kClickHz, 0.35f, 1.0f, 0.0f) * 0.6f;
      v.left[i] += y;
      v.right[i] += y;
      v.click_env = flush_denormal(v.click_env * j.click_factor);
    }
  }
}

NoiseLayerJob job_for(const NoiseLayerJob& settings, Voice1& v) {
  NoiseLayerJob j = settings;
  j.rng = &v.rng;
  j.lp = v.lp;
  j.hp = v.hp;
  j.env = &v.env;
  j.click_env = &v.click_env;
  j.flam = v.flam;
  j.left = v.left;
  j.right = v.right;
  j.click_input = v.click_input;
  j.click_frames = -1;
  return j;
}

// The click's inputs of the frames it sounded through its band-pass as a block, added after
// the noise layer.
void add_click(const NoiseLayerJob& j, Voice1& v) {
  float y[32];
  svf_process_block(v.click_filter, v.click_input, y, j.click_frames, kClickHz, 0.35f, 1.0f, 0.0f);
  for (int i = 0; i < j.click_frames; ++i) {
    v.left[i] += y[i] * 0.6f;
    v.right[i] += y[i] * 0.6f;
  }
}

void expect_same_voice(const Voice1& a, const Voice1& b, int block, int lane) {
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(a.left[i]), std::bit_cast<uint32_t>(b.left[i]))
        << "block " << block << " lane " << lane << " frame " << i;
    ASSERT_EQ(std::bit_cast<uint32_t>(a.right[i]), std::bit_cast<uint32_t>(b.right[i]))
        << "block " << block << " lane " << lane << " frame " << i;
  }
  // A zero generator state and 0x9E3779B9 draw alike.
  ASSERT_EQ(rng_for_block(a.rng).state, rng_for_block(b.rng).state) << "block " << block << " lane " << lane;
  for (int side = 0; side < 2; ++side) {
    ASSERT_EQ(std::bit_cast<uint64_t>(a.lp[side]), std::bit_cast<uint64_t>(b.lp[side])) << "lane " << lane;
    ASSERT_EQ(std::bit_cast<uint64_t>(a.hp[side]), std::bit_cast<uint64_t>(b.hp[side])) << "lane " << lane;
  }
  ASSERT_EQ(std::bit_cast<uint64_t>(a.env), std::bit_cast<uint64_t>(b.env)) << "lane " << lane;
  ASSERT_EQ(std::bit_cast<uint64_t>(a.click_env), std::bit_cast<uint64_t>(b.click_env)) << "lane " << lane;
  ASSERT_EQ(std::bit_cast<uint64_t>(a.click_filter.s1), std::bit_cast<uint64_t>(b.click_filter.s1)) << "lane " << lane;
  ASSERT_EQ(std::bit_cast<uint64_t>(a.click_filter.s2), std::bit_cast<uint64_t>(b.click_filter.s2)) << "lane " << lane;
}

// Every set (the baseline runs the voices' own blocks), against the frame-by-frame layers:
// every mode, mono and stereo, with and without decay, a noise layer alone, a click alone
// and both, a click or a noise decay that dies within a block, a zero generator state, a
// NaN level, a NaN decay factor, blocks of different lengths and calls of fewer jobs.
using NoiseLayerLanes = test::EveryLaneIsa;

TEST_P(NoiseLayerLanes, MatchTheLayersFrameByFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  NoiseLayerJob settings[kNoiseLayerLanes] = {};
  const int modes[kNoiseLayerLanes] = {0, 1, 2, 1, 0, 2, 7, 1};
  for (int k = 0; k < kNoiseLayerLanes; ++k) {
    NoiseLayerJob& s = settings[k];
    s.noise = k != 3;
    s.click = k % 2 == 1 || k == 3;
    s.stereo = k % 3 != 0;
    s.decay_on = k % 4 != 1;
    s.mode = modes[k];
    s.spread = 0.1 * k;
    s.g = 0.05 + 0.1 * k;
    s.level = k == 6 ? nan : 0.3 + 0.05 * k;
    s.factor = k == 5 ? 0.5 : (k == 7 ? nan : 0.9995);
    s.click_factor = k == 1 ? 0.7 : 0.995;
  }
  Voice1 lanes[kNoiseLayerLanes] = {}, alone[kNoiseLayerLanes] = {};
  for (int k = 0; k < kNoiseLayerLanes; ++k) {
    lanes[k].rng = k == 2 ? 0u : 1000u + 77u * k;
    lanes[k].env = 1.0;
    lanes[k].click_env = 1.0;
    svf_prepare(lanes[k].click_filter, 48000.0);
    alone[k] = lanes[k];
  }
  for (int block = 0; block < 24; ++block) {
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
      run_frame_by_frame(settings[k], alone[k]);
    }
    noise_layers_in_lanes(jobs, count);
    for (int k = 0; k < count; ++k) {
      add_click(jobs[k], lanes[k]);
      expect_same_voice(lanes[k], alone[k], block, k);
    }
  }
}

// Lanes that all run alike (every noise layer sounding through the block, no click, one mode
// family, all stereo or all mono), which the lanes run in passes, and the same with one lane
// whose state or decay a flush would zero on the way, which they must run frame by frame.
struct AlikeCase {
  const char* name;
  int mode;
  bool stereo;
  bool decay_on;
  double tiny_state;  // the first lane's left states at the start, with g 0 so they stay
  double factor;      // the first lane's decay factor
};

TEST_P(NoiseLayerLanes, LanesRunningAlikeMatchTheLayersFrameByFrame) {
  const AlikeCase cases[] = {
      {"stereo band-pass", kNoiseBandpass, true, true, 0.0, 0.9995},
      {"mono low-pass", kNoiseLowpass, false, true, 0.0, 0.9995},
      {"stereo high-pass without decay", kNoiseHighpass, true, false, 0.0, 0.9995},
      {"mode 7 as band-pass", 7, false, false, 0.0, 0.9995},
      {"a state the flush would zero", kNoiseBandpass, true, true, 5e-21, 0.9995},
      {"a decay level the flush would zero", kNoiseLowpass, true, true, 0.0, 1e-17},
  };
  for (const AlikeCase& test : cases) {
    SCOPED_TRACE(test.name);
    NoiseLayerJob settings[kNoiseLayerLanes] = {};
    Voice1 lanes[kNoiseLayerLanes] = {}, alone[kNoiseLayerLanes] = {};
    for (int k = 0; k < kNoiseLayerLanes; ++k) {
      NoiseLayerJob& s = settings[k];
      s.noise = true;
      s.stereo = test.stereo;
      s.decay_on = test.decay_on;
      s.mode = k % 2 == 0 || test.mode == kNoiseLowpass || test.mode == kNoiseHighpass ? test.mode : kNoiseBandpass;
      s.spread = 0.1 * k;
      s.g = k == 0 && test.tiny_state != 0.0 ? 0.0 : 0.05 + 0.1 * k;
      s.level = 0.3 + 0.05 * k;
      s.factor = k == 0 ? test.factor : 0.9995;
      s.frames = 32;
      lanes[k].rng = 1000u + 77u * k;
      lanes[k].env = 1.0;
      lanes[k].lp[0] = lanes[k].hp[0] = k == 0 ? test.tiny_state : 0.0;
      svf_prepare(lanes[k].click_filter, 48000.0);
      alone[k] = lanes[k];
    }
    for (int block = 0; block < 6; ++block) {
      NoiseLayerJob jobs[kNoiseLayerLanes];
      for (int k = 0; k < kNoiseLayerLanes; ++k) {
        for (int i = 0; i < 32; ++i) {
          lanes[k].flam[i] = alone[k].flam[i] = 1.0 - 0.01 * i;
          lanes[k].left[i] = alone[k].left[i] = 0.25f * i;
          lanes[k].right[i] = alone[k].right[i] = -0.125f * i;
        }
        jobs[k] = job_for(settings[k], lanes[k]);
        run_frame_by_frame(settings[k], alone[k]);
      }
      noise_layers_in_lanes(jobs, kNoiseLayerLanes);
      for (int k = 0; k < kNoiseLayerLanes; ++k) {
        EXPECT_EQ(jobs[k].click_frames, 0);
        expect_same_voice(lanes[k], alone[k], block, k);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, NoiseLayerLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er

#include "engine/voice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/step_residual.h"
#include "engine/engine.h"
#include "engine/random.h"
#include "values/value_scaling.h"
#include "values/value_table.h"

namespace er {
namespace {

constexpr double kRate = 48000.0;

struct VoiceTest : ::testing::Test {
  Engine engine;
  ValueArray values{};
  float left[32] = {};
  float right[32] = {};

  void SetUp() override {
    load_default_values(values);
    engine_prepare(engine, kRate);
  }
  Voice& start() {
    note_on(engine, kRate, 60, 100, 0, values.data(), nullptr, nullptr);
    return engine.voices[0];
  }
  bool render(Voice& v, int frames) {
    return voice_render(v, engine.residual_tables, engine.rate, left, right, frames);
  }
};

TEST_F(VoiceTest, AVoiceEndingMidBlockWritesOnlyTheFramesBeforeIt) {
  Voice& v = start();
  ASSERT_TRUE(render(v, 32));
  for (float& x : left) x = 0.0f;
  for (float& x : right) x = 0.0f;
  // Shortest release: the level falls by k per sample; set it so frame 5 is the first below 1e-5.
  const double k = std::exp(-6.9 / (0.002 * kRate));
  values[kAmpRel] = 0.0f;
  for (int id = 0; id < kValueCount; ++id) v.values[id] = values[id];
  v.amp_env = Envelope{EnvelopeStage::Release, 1e-5 / std::pow(k, 5.5)};
  EXPECT_FALSE(render(v, 32));
  EXPECT_FALSE(v.active);
  int written = 0;
  for (int i = 0; i < 5; ++i) written += left[i] != 0.0f;
  EXPECT_GT(written, 0);
  for (int i = 5; i < 32; ++i) EXPECT_EQ(left[i], 0.0f) << i;
  EXPECT_FALSE(render(v, 32)) << "an inactive voice renders nothing";
}

TEST_F(VoiceTest, ZeroFramesRunsTheSetUpOnly) {
  Voice& v = start();
  EXPECT_TRUE(render(v, 0));
  for (float x : left) EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(v.amp_env.level, 0.0);
}

TEST_F(VoiceTest, SilentOscillatorLevelLeavesItsPhasesAlone) {
  values[kOsc1Level] = 0.0f;
  Voice& v = start();
  const double phase = v.morph.phase[0];
  EXPECT_TRUE(render(v, 32));
  EXPECT_EQ(v.morph.phase[0], phase);
}

TEST_F(VoiceTest, MonoBlocksCopyTheFilteredLeftChannel) {
  values[kFltType] = 0.0f;  // SVF LP; unison 1 keeps the block mono
  Voice& v = start();
  for (int b = 0; b < 10; ++b) {
    ASSERT_TRUE(render(v, 32));
    for (int i = 0; i < 32; ++i) ASSERT_EQ(left[i], right[i]);
  }
}

TEST_F(VoiceTest, StereoNoiseDrawsTwiceAsManyNumbers) {
  values[kOsc1Type] = 4.0f;  // NOISE
  values[kOsc1Spread] = 0.0f;
  Voice& mono = start();
  const uint32_t before = mono.rng;
  render(mono, 32);
  uint32_t g = before;
  for (int i = 0; i < 64; ++i) rng_next(g);
  EXPECT_EQ(mono.rng, g);

  Engine e;
  values[kOsc1Spread] = 1.0f;
  note_on(e, kRate, 60, 100, 0, values.data(), nullptr, nullptr);
  const uint32_t start_state = e.voices[0].rng;
  voice_render(e.voices[0], e.residual_tables, e.rate, left, right, 32);
  g = start_state;
  for (int i = 0; i < 128; ++i) rng_next(g);
  EXPECT_EQ(e.voices[0].rng, g);
}

TEST_F(VoiceTest, LfoValueUsesThePhaseAfterTheFirstBlock) {
  values[kLfoShape] = 2.0f;  // SAW
  values[kLfoRate] = value_to_norm(kLfoRate, 10.0f);
  Voice& v = start();
  render(v, 32);
  EXPECT_NEAR(v.lfo_phase, value_to_real(kLfoRate, values[kLfoRate]) * 32 / kRate, 1e-15);
}

TEST_F(VoiceTest, DrumVoicesEndAfterTheirDecayWithTheKeyHeld) {
  values[kMode] = 1.0f;
  values[kAmpDec] = 0.0f;  // 2 ms
  Voice& v = start();
  int blocks = 0;
  while (render(v, 32) && blocks < 1000) ++blocks;
  EXPECT_FALSE(v.active);
  EXPECT_TRUE(v.gate);
  EXPECT_LT(blocks, 20);
}

}  // namespace
}  // namespace er

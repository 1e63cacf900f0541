#include "engine/voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "dsp/step_residual.h"
#include "engine/engine.h"
#include "base/random.h"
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
  v.values_written = true;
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

// A block loop's generator skips the zero check: from a zero state, or any other, its draws
// are the checked generator's.
TEST(Random, BlockDrawsMatchCheckedDraws) {
  for (const uint32_t start : {0u, 1u, 0x9E3779B9u, 0xdeadbeefu}) {
    uint32_t checked = start;
    NonzeroRng block = rng_for_block(start);
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(rng_noise(block), rng_noise(checked)) << start << " " << i;
      ASSERT_EQ(block.state, checked);
    }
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

// The sine LFO's value is heard through any one of its three amounts, and not at all
// without them: two LFO rates then give the same samples.
TEST_F(VoiceTest, SineLfoIsHeardThroughEachAmountAndOnlyThroughThem) {
  const auto render_at = [&](float lfo_hz, int amount_id) {
    ValueArray patch = values;
    patch[kLfoShape] = 0.0f;
    patch[kLfoRate] = value_to_norm(kLfoRate, lfo_hz);
    if (amount_id >= 0) patch[amount_id] = value_to_norm(amount_id, kValueSpecs[amount_id].max);
    Engine e;
    engine_prepare(e, kRate);
    note_on(e, kRate, 60, 100, 0, patch.data(), nullptr, nullptr);
    std::vector<float> out;
    for (int block = 0; block < 64; ++block) {
      float l[32] = {}, r[32] = {};
      voice_render(e.voices[0], e.residual_tables, e.rate, l, r, 32);
      out.insert(out.end(), l, l + 32);
    }
    return out;
  };
  EXPECT_EQ(render_at(3.0f, -1), render_at(17.0f, -1));
  for (const int id : {kLfoPitch, kLfoCutoff, kLfoAmp}) {
    EXPECT_NE(render_at(3.0f, id), render_at(17.0f, id)) << kValueSpecs[id].key;
  }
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

// A half-band stage's history in time order, whatever ring position holds it.
template <int M>
std::vector<float> history(const HalfbandUp<M>& h) {
  return std::vector<float>(h.ring + h.pos, h.ring + h.pos + 2 * M);
}
template <int M>
std::vector<float> history(const HalfbandDown<M>& h) {
  std::vector<float> v(h.ring + h.pos, h.ring + h.pos + 2 * M);
  for (int j = 0; j < M; ++j) v.push_back(h.delay[(h.delay_pos + 1 + j) % (M + 1)]);
  return v;
}

void expect_same_ladder(const LadderState& a, const LadderState& b) {
  ASSERT_EQ(std::memcmp(&a, &b, offsetof(LadderState, up2)), 0) << "ladder stages";
  ASSERT_EQ(history(a.up2), history(b.up2));
  ASSERT_EQ(history(a.down2), history(b.down2));
  ASSERT_EQ(history(a.up4), history(b.up4));
  ASSERT_EQ(history(a.down4), history(b.down4));
}

// Bit for bit, except that a ladder's histories may sit at other ring positions, and the
// bookkeeping that changes no result (which conversion of the values the reals hold, where a
// note's blocks go in the memos, the filters' last coefficient calls, which lane form last
// wrote an oscillator back) may differ.
void expect_same_voice(const Voice& a, const Voice& b_as_rendered) {
  Voice b = b_as_rendered;
  b.reals_generation = a.reals_generation;
  b.modulation_memo = a.modulation_memo;
  b.morph.sine_blocks = a.morph.sine_blocks;
  b.morph.lane_token = a.morph.lane_token;
  b.supersaw.lane_token = a.supersaw.lane_token;
  for (int side = 0; side < 2; ++side) b.svf[side].params = a.svf[side].params;
  b.click_filter.params = a.click_filter.params;
  const auto* pa = reinterpret_cast<const unsigned char*>(&a);
  const auto* pb = reinterpret_cast<const unsigned char*>(&b);
  const size_t ladder_begin = offsetof(Voice, ladder);
  const size_t ladder_end = ladder_begin + sizeof(a.ladder);
  ASSERT_EQ(std::memcmp(pa, pb, ladder_begin), 0) << "before the ladders";
  ASSERT_EQ(std::memcmp(pa + ladder_end, pb + ladder_end, sizeof(Voice) - ladder_end), 0) << "after the ladders";
  for (int side = 0; side < 2; ++side) expect_same_ladder(a.ladder[side], b.ladder[side]);
}

// render_voices runs the voices' oscillators, modulation and filters side by side (in lanes
// where the processor allows); it must give the bits of rendering them one by one, in index
// order, for every kind of oscillator and filter, with voices that end mid-block and
// blocks of every length.
TEST(VoicesTogether, MatchVoicesRenderedOneByOne) {
  struct Patch {
    const char* what;
    std::vector<std::pair<int, float>> values;
    int voices = kMaxVoices;
    // Values of the last voice's note on top of the patch's.
    std::vector<std::pair<int, float>> last_voice = {};
  };
  const std::vector<Patch> patches = {
      {"saw, svf", {{kOsc1Shape, 2.0f}, {kFltType, 0}}},
      {"pulse unison, ladder", {{kOsc1Shape, 2.6f}, {kOsc1Unison, 4}, {kOsc1Detune, 40}, {kFltType, 6}}},
      {"sine into diode", {{kOsc1Shape, 0.0f}, {kFltType, 7}, {kFltRes, 80}}},
      {"supersaw, svf band", {{kOsc1Type, 1}, {kOsc1Shape, 1.5f}, {kFltType, 1}}},
      {"fm, no filter", {{kOsc1Type, 3}, {kOsc1FmIndex, 4}, {kOsc1Width, 40}, {kFltType, 8}}},
      {"wave, ms20", {{kOsc1Type, 2}, {kOsc1Detune, 30}, {kFltType, 4}}},
      {"pitch envelope and layers", {{kPenvAmt, 24}, {kPenvMid, 12}, {kSubLevel, 40}, {kNoiseLevel, 30}, {kClickLevel, 50}}},
      {"drums", {{kMode, 1}, {kPenvAmt, 30}, {kAmpDec, 40}, {kFlamMs, 12}, {kHpfHz, 200}}},
      // Alone, a voice's noise runs through its filter as it is made; together, in lanes.
      {"noise hats, svf band", {{kMode, 1}, {kOsc1Type, 4}, {kOsc1Spread, 70}, {kFltType, 1}, {kFltCutoff, 8000},
                                {kFltRes, 30}, {kAmpDec, 45}, {kFlamMs, 8}, {kPenvAmt, 0}}},
      {"noise, svf high, mono", {{kOsc1Type, 4}, {kOsc1Spread, 0}, {kFltType, 2}}},
      // A noise layer that no click follows runs in lanes across the voices.
      {"noise layer, band-pass, stereo", {{kNoiseLevel, 40}, {kNoiseMode, 1}, {kOsc1Spread, 60}, {kNoiseDecay, 150}}},
      {"sub and noise layers, high-pass, mono, no filter",
       {{kSubLevel, 40}, {kNoiseLevel, 30}, {kNoiseMode, 2}, {kOsc1Spread, 0}, {kFltType, 8}}},
      {"noise layer, low-pass, no decay", {{kNoiseLevel, 50}, {kNoiseMode, 0}, {kNoiseDecay, 0}, {kFltType, 6}}},
      // Sixteen ladder records; and a lone one, in lanes for long blocks and plain for short ones.
      {"stereo supersaw, ladder", {{kOsc1Type, 1}, {kOsc1Spread, 100}, {kFltType, 6}, {kFltRes, 70}}},
      {"saw alone, ladder", {{kOsc1Shape, 2.0f}, {kFltType, 6}, {kAmpRel, 40}}, 1},
      // Pitches that hold through each block but move from block to block, and one voice whose
      // pitch envelope moves within blocks among voices whose pitch holds.
      {"saw, vibrato, svf", {{kOsc1Shape, 2.0f}, {kLfoRate, 6.0f}, {kLfoPitch, 1.5f}, {kFltType, 0}}},
      {"saw, one pitch envelope, svf", {{kOsc1Shape, 2.0f}, {kFltType, 0}}, kMaxVoices,
       {{kPenvAmt, 12}, {kPenvDec, 400}}},
  };
  for (const Patch& patch : patches) {
    ValueArray values{};
    load_default_values(values);
    for (const auto& [id, real] : patch.values) values[id] = value_to_norm(id, real);
    values[kPoly] = value_to_norm(kPoly, 8);
    Engine together;
    engine_prepare(together, kRate);
    const int notes[kMaxVoices] = {48, 52, 55, 59, 62, 64, 67, 71};
    ValueArray last = values;
    for (const auto& [id, real] : patch.last_voice) last[id] = value_to_norm(id, real);
    for (int k = 0; k < patch.voices; ++k) {
      const float* note_values = k == patch.voices - 1 ? last.data() : values.data();
      note_on(together, kRate, notes[k], 40 + 10 * k, 0, note_values, nullptr, nullptr);
    }
    // Apart, the voices keep no block memos: each block runs its own loops.
    Engine apart = together;
    for (Voice& v : apart.voices) {
      v.modulation_memo = ModulationMemoCursor{};
      v.morph.sine_blocks = BlockMemoCursor<MorphSineBlock>{};
    }
    int sounding = 0;
    for (const Voice& v : together.voices) sounding += v.active;
    ASSERT_EQ(sounding, patch.voices) << patch.what;
    bool loud = false;
    for (int block = 0; block < 240; ++block) {
      if (block == 30) note_off(together, 52), note_off(apart, 52);
      if (block == 50) note_off(together, 67), note_off(apart, 67);
      if (block == 70) note_off(together, 48), note_off(apart, 48);
      const int frames = block % 7 == 3 ? 5 + block % 27 : 32;
      float left_a[32] = {}, right_a[32] = {}, left_b[32] = {}, right_b[32] = {};
      render_voices(together.voices, kMaxVoices, together.residual_tables, together.rate, left_a, right_a, frames);
      for (Voice& v : apart.voices) voice_render(v, apart.residual_tables, apart.rate, left_b, right_b, frames);
      for (int i = 0; i < frames; ++i) loud = loud || left_a[i] != 0.0f;
      for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(std::memcmp(&left_a[i], &left_b[i], sizeof(float)), 0) << patch.what << " block " << block << " frame " << i;
        ASSERT_EQ(std::memcmp(&right_a[i], &right_b[i], sizeof(float)), 0) << patch.what << " block " << block << " frame " << i;
      }
      // The voices' whole state too: a difference below the float outputs' precision shows there.
      // (The filter lanes run a voice that ended on through the rest of the block; its records
      // are cleared at its next note start.)
      for (int k = 0; k < kMaxVoices; ++k) {
        ASSERT_EQ(together.voices[k].active, apart.voices[k].active) << patch.what << " voice " << k;
        if (!apart.voices[k].active) continue;
        expect_same_voice(together.voices[k], apart.voices[k]);
        ASSERT_FALSE(HasFatalFailure()) << patch.what << " voice " << k << " block " << block;
      }
    }
    EXPECT_TRUE(loud) << patch.what;
    if (patch.values.front().first == kMode) {
      for (const Voice& v : together.voices) EXPECT_FALSE(v.active) << "drum voices end within the run";
    }
  }
}

// A note that repeats an earlier one replays its blocks of modulation and of a single sine
// from the memos. Against an engine whose voices keep no block memos, the same notes must
// give the same bits and leave the same voices: repeated hits, hits with another velocity or
// block layout, a retriggered hit, a held pitch and layers, with and without a flam, and a
// synth note released part way.
TEST(BlockMemos, ReplayedNotesMatchNotesWithoutMemo) {
  struct Hit {
    int note, velocity;
    std::vector<std::pair<int, float>> locks;
  };
  ValueArray values{};
  load_default_values(values);
  values[kMode] = value_to_norm(kMode, 1);
  values[kPenvAmt] = value_to_norm(kPenvAmt, 30);
  values[kAmpDec] = value_to_norm(kAmpDec, 120);
  values[kOsc1Shape] = value_to_norm(kOsc1Shape, 0);  // a single sine
  values[kBodyDec] = value_to_norm(kBodyDec, 250);    // and a body decay
  const std::vector<Hit> kit = {
      {36, 120, {}},
      {50, 110, {{kNoiseLevel, 70}, {kNoiseMode, 1}, {kNoiseDecay, 160}, {kPenvAmt, 12}}},
      {90, 100, {{kOsc1Type, 4}, {kFltType, 1}, {kPenvAmt, 0}, {kAmpDec, 45}}},
      {60, 90, {{kMode, 0}, {kAmpSus, 60}, {kAmpRel, 80}, {kLfoPitch, 20}}},
      {92, 100, {{kOsc1Type, 4}, {kFltType, 1}, {kPenvAmt, 0}, {kAmpDec, 45}, {kFlamMs, 15}, {kSubLevel, 40}}},
  };
  constexpr int kDrums = 5;
  Engine memo;
  engine_prepare(memo, kRate);
  Engine plain = memo;
  ASSERT_EQ(kit.size(), size_t{kDrums});
  uint32_t masks[kDrums][4] = {};
  float locks[kDrums][kValueCount] = {};
  for (size_t d = 0; d < kit.size(); ++d) {
    for (const auto& [id, real] : kit[d].locks) {
      masks[d][id / 32] |= 1u << (id % 32);
      locks[d][id] = value_to_norm(id, real);
    }
  }
  // Hits in turn; every fifth hit of a drum comes softer, every seventh block is short.
  int block = 0;
  for (int hit = 0; hit < 30; ++hit) {
    const int d = hit % kDrums;
    const int velocity = hit % 5 == 4 ? kit[d].velocity - 30 : kit[d].velocity;
    for (Engine* e : {&memo, &plain}) {
      note_on(*e, kRate, kit[d].note, velocity, 0, values.data(), masks[d], locks[d]);
      if (e == &plain) {
        for (Voice& v : e->voices) {
          v.modulation_memo = ModulationMemoCursor{};
          v.morph.sine_blocks = BlockMemoCursor<MorphSineBlock>{};
        }
      }
    }
    const int blocks = hit == 11 ? 20 : 150;  // hit 11 is retriggered by hit 16 (the same drum)
    for (int k = 0; k < blocks; ++k, ++block) {
      if (d == 3 && k == 40) note_off(memo, kit[d].note), note_off(plain, kit[d].note);
      const int frames = block % 7 == 6 ? 9 : 32;
      float left_a[32] = {}, right_a[32] = {}, left_b[32] = {}, right_b[32] = {};
      render_voices(memo.voices, kMaxVoices, memo.residual_tables, memo.rate, left_a, right_a, frames);
      render_voices(plain.voices, kMaxVoices, plain.residual_tables, plain.rate, left_b, right_b, frames);
      ASSERT_EQ(std::memcmp(left_a, left_b, sizeof left_a), 0) << "hit " << hit << " block " << k;
      ASSERT_EQ(std::memcmp(right_a, right_b, sizeof right_a), 0) << "hit " << hit << " block " << k;
    }
    for (int k = 0; k < kMaxVoices; ++k) {
      expect_same_voice(memo.voices[k], plain.voices[k]);
      ASSERT_FALSE(HasFatalFailure()) << "hit " << hit << " voice " << k;
    }
  }
}

// Eight voices modulate in lanes, fewer one by one through the memo; a chord that repeats,
// and then loses voices, gives the bits of an engine without block memos, chord after chord,
// with a note released early and one chord played softer.
TEST(BlockMemos, RepeatedChordsInLanesMatchChordsWithoutMemo) {
  ValueArray values{};
  load_default_values(values);
  values[kPoly] = value_to_norm(kPoly, 8);
  values[kOsc1Shape] = value_to_norm(kOsc1Shape, 2.0f);
  values[kFltType] = value_to_norm(kFltType, 0);
  values[kAmpRel] = value_to_norm(kAmpRel, 60);
  Engine memo;
  engine_prepare(memo, kRate);
  Engine plain = memo;
  const int chord[kMaxVoices] = {48, 52, 55, 59, 62, 64, 67, 71};
  // Rounds 4 to 6 are drums with a body decay, whose levels the lanes leave to the sources.
  uint32_t drum_mask[4] = {};
  float drum[kValueCount] = {};
  for (const auto& [id, real] : std::vector<std::pair<int, float>>{{kMode, 1}, {kBodyDec, 300}, {kAmpDec, 500}}) {
    drum_mask[id / 32] |= 1u << (id % 32);
    drum[id] = value_to_norm(id, real);
  }
  for (int round = 0; round < 7; ++round) {
    const int velocity = round == 2 ? 70 : 100;
    const bool drums = round >= 4;
    for (Engine* e : {&memo, &plain}) {
      for (int note : chord) {
        note_on(*e, kRate, note, velocity, 0, values.data(), drums ? drum_mask : nullptr, drums ? drum : nullptr);
      }
      if (e == &plain) {
        for (Voice& v : e->voices) {
          v.modulation_memo = ModulationMemoCursor{};
          v.morph.sine_blocks = BlockMemoCursor<MorphSineBlock>{};
        }
      }
    }
    for (int k = 0; k < 120; ++k) {
      if (k == 30) note_off(memo, 55), note_off(plain, 55);
      if (k == 100) {
        for (int note : chord) note_off(memo, note), note_off(plain, note);
      }
      float left_a[32] = {}, right_a[32] = {}, left_b[32] = {}, right_b[32] = {};
      render_voices(memo.voices, kMaxVoices, memo.residual_tables, memo.rate, left_a, right_a, 32);
      render_voices(plain.voices, kMaxVoices, plain.residual_tables, plain.rate, left_b, right_b, 32);
      ASSERT_EQ(std::memcmp(left_a, left_b, sizeof left_a), 0) << "round " << round << " block " << k;
      ASSERT_EQ(std::memcmp(right_a, right_b, sizeof right_a), 0) << "round " << round << " block " << k;
    }
    for (int k = 0; k < kMaxVoices; ++k) {
      expect_same_voice(memo.voices[k], plain.voices[k]);
      ASSERT_FALSE(HasFatalFailure()) << "round " << round << " voice " << k;
    }
  }
}

}  // namespace
}  // namespace er

// The wavetable oscillator's faster block form and its lanes of several voices against its
// plain block, bit for bit, under every set that has them: outputs and every field of the
// state, over calls of every length, held and gliding frequencies, the conditioned edges of
// every input and states that go bad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/osc_wave.h"
#include "lanes/bank_lanes_support.h"
#include "lanes/every_set.h"
#include "lanes/table.h"
#include "lanes/wave.h"

namespace er {
namespace {

using test::same_bits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Patch {
  float bank, position, warp, detune, spread;
};

void expect_same_state(const WaveOscState& a, const WaveOscState& b, const std::string& where) {
  ASSERT_EQ(a.counter, b.counter) << where;
  for (int i = 0; i < kWaveUnison; ++i) {
    ASSERT_TRUE(same_bits(a.phase[i], b.phase[i])) << where << " phase " << i;
    ASSERT_TRUE(same_bits(a.drift[i].phasor_re, b.drift[i].phasor_re)) << where << " drift " << i;
    ASSERT_TRUE(same_bits(a.drift[i].phasor_im, b.drift[i].phasor_im)) << where << " drift " << i;
    ASSERT_TRUE(same_bits(a.drift[i].rotation_re, b.drift[i].rotation_re)) << where << " rotation " << i;
    ASSERT_TRUE(same_bits(a.drift[i].rotation_im, b.drift[i].rotation_im)) << where << " rotation " << i;
    ASSERT_TRUE(same_bits(a.pan_cos[i], b.pan_cos[i])) << where << " pan " << i;
    ASSERT_TRUE(same_bits(a.pan_sin[i], b.pan_sin[i])) << where << " pan " << i;
  }
  ASSERT_EQ(a.pan_cached, b.pan_cached) << where;
  ASSERT_TRUE(same_bits(a.pan_spread, b.pan_spread)) << where;
}

// Runs the same calls through the plain block and through the set's faster form, from the
// same started state; every output and the state after every call must match bit for bit.
// `frequencies` makes each call's frequencies; `spoil` may break both states before a call.
template <class Frequencies, class Spoil>
void compare_blocks(const Patch& p, double rate, uint32_t seed, const std::vector<int>& lengths,
                    Frequencies frequencies, Spoil spoil) {
  const WaveBlockForm faster = lane_table().wave_block;
  WaveOscState plain, lanes;
  wave_osc_start(plain, rate, seed);
  wave_osc_start(lanes, rate, seed);
  for (size_t call = 0; call < lengths.size(); ++call) {
    const int frames = lengths[call];
    std::vector<double> freq(frames + 1);
    frequencies(static_cast<int>(call), freq);
    spoil(static_cast<int>(call), plain);
    spoil(static_cast<int>(call), lanes);
    std::vector<Stereo> expected(frames + 1), got(frames + 1);
    wave_osc_block(plain, freq.data(), frames, p.bank, p.position, p.warp, p.detune, p.spread, expected.data());
    wave_osc_block(lanes, freq.data(), frames, p.bank, p.position, p.warp, p.detune, p.spread, got.data(), faster);
    const std::string where = "call " + std::to_string(call);
    for (int n = 0; n < frames; ++n) {
      ASSERT_TRUE(same_bits(got[n].left, expected[n].left)) << where << " frame " << n;
      ASSERT_TRUE(same_bits(got[n].right, expected[n].right)) << where << " frame " << n;
    }
    expect_same_state(lanes, plain, where);
  }
}

const auto kUnspoilt = [](int, WaveOscState&) {};

// Calls of every length a block takes and some longer, enough of them for the drift's
// renormalisation to fall on every position within a call.
std::vector<int> call_lengths(std::mt19937& rng, int calls) {
  std::vector<int> lengths = {32, 1, 0, 7, 8, 9, 31, 33, 64, 100};
  std::uniform_int_distribution<int> length(1, 32);
  while (static_cast<int>(lengths.size()) < calls) lengths.push_back(length(rng));
  return lengths;
}

// Odd calls hold one frequency; even calls glide across several levels' spans.
auto held_or_gliding(double base, double slope) {
  return [=](int call, std::vector<double>& freq) {
    for (size_t n = 0; n < freq.size(); ++n) freq[n] = call % 2 ? base : base * std::pow(slope, double(call * 40 + n));
  };
}

class WaveLanes : public test::EverySetWith<&LaneTable::wave_block> {};

TEST_P(WaveLanes, PatchesMatchThePlainBlock) {
  // Single members (detune at and just past the unison threshold) and five-member unison;
  // positions on a frame, between frames and at both ends; the warp both ways and off;
  // conditioned edges (banks past 3, NaN values) in some.
  const Patch patches[] = {
      {1, 0.4f, 0, 0.6f, 0.7f},     {0, 0, 0, 0, 0.5f},          {2, 0.5f, 0.3f, 0, 0},
      {3, 1.0f, -0.5f, 1.0f, 1.0f}, {0, 1.0f / 7, 0.9f, 1e-6f, 0}, {1, 0.9f, -1, 2e-6f, 0.2f},
      {5, 2.0f, 1.5f, 3.0f, 2.0f},  {-1, -0.5f, -2, -1, -1},     {kNaN, kNaN, kNaN, kNaN, kNaN},
      {2.5f, 0.99f, 0.05f, 0.02f, kInf},
  };
  std::mt19937 rng(5);
  for (const Patch& p : patches) {
    SCOPED_TRACE(testing::Message() << "bank " << p.bank << " position " << p.position << " warp " << p.warp
                                    << " detune " << p.detune << " spread " << p.spread);
    compare_blocks(p, 48000.0, 77u, call_lengths(rng, 80), held_or_gliding(220.0, 1.0004), kUnspoilt);
    compare_blocks(p, 44100.0, 1u, call_lengths(rng, 30), held_or_gliding(3000.0, 0.999), kUnspoilt);
    // Held notes low and high enough for one level alone.
    compare_blocks(p, 48000.0, 2u, call_lengths(rng, 20), held_or_gliding(100.0, 1.0), kUnspoilt);
    compare_blocks(p, 48000.0, 8u, call_lengths(rng, 20), held_or_gliding(21000.0, 1.0), kUnspoilt);
  }
}

TEST_P(WaveLanes, FrequencyEdgesMatchThePlainBlock) {
  // Below 1 Hz (level 0 alone), past the top level, past the increment clamp, negative and
  // not finite, frame by frame within a call.
  const double odd[] = {0.0, -0.0, 0.5, 1.0, 1.5, 12000.0, 23000.0, 30000.0, -5.0, 1e30, NAN, INFINITY, -INFINITY,
                        3.4e38};
  const auto frequencies = [&](int call, std::vector<double>& freq) {
    for (size_t n = 0; n < freq.size(); ++n) freq[n] = odd[(call + n) % std::size(odd)];
  };
  std::mt19937 rng(9);
  for (const Patch& p : {Patch{0, 0.3f, 0.2f, 0.8f, 0.5f}, Patch{3, 0.6f, 0, 0, 0.5f}}) {
    compare_blocks(p, 48000.0, 5u, call_lengths(rng, 40), frequencies, kUnspoilt);
  }
}

TEST_P(WaveLanes, RatesMatchThePlainBlock) {
  std::mt19937 rng(13);
  for (const double rate : {8000.0, 22050.0, 96000.0, 192000.0, 1.0}) {
    SCOPED_TRACE(testing::Message() << "rate " << rate);
    compare_blocks(Patch{1, 0.25f, -0.3f, 0.5f, 0.6f}, rate, 99u, call_lengths(rng, 20),
                   held_or_gliding(440.0, 1.001), kUnspoilt);
  }
}

TEST_P(WaveLanes, BrokenStatesRestartAsThePlainBlockRestartsThem) {
  // A member's phase or drift goes bad before a call: the plain block silences the frame it
  // shows on and seeds the members again, mid-call, and so must the faster form.
  const auto spoil = [](int call, WaveOscState& s) {
    if (call == 3) s.phase[2] = NAN;
    if (call == 6) s.drift[4].phasor_im = INFINITY;
    if (call == 9) s.phase[0] = INFINITY;
    if (call == 12) s.drift[1].rotation_re = NAN;
    if (call == 15) s.counter = -7;
  };
  std::mt19937 rng(17);
  for (const Patch& p : {Patch{2, 0.7f, 0.4f, 0.9f, 0.3f}, Patch{0, 0.2f, 0, 0, 0.5f}}) {
    compare_blocks(p, 48000.0, 3u, call_lengths(rng, 24), held_or_gliding(330.0, 1.0002), spoil);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, WaveLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

class WaveVoiceLanes : public test::EverySetWith<&LaneTable::wave> {};

// Calls of one to eight voices together, each voice with its own patch, frame count (voices
// that end early sound fewer frames), held or gliding frequency and drift renormalisations
// falling where its own counter puts them; now and then a voice's state goes bad. Every voice
// must match its plain block.
TEST_P(WaveVoiceLanes, VoicesTogetherMatchThePlainBlockVoiceByVoice) {
  const Patch patches[] = {
      {1, 0.4f, 0, 0.6f, 0.7f},   {0, 0, 0, 0, 0.5f},     {2, 0.55f, 0.3f, 0.9f, 0.2f}, {3, 1, -0.5f, 1, 1},
      {1, 0.2f, 0.8f, 1e-6f, 0},  {0, 0.7f, -1, 0.05f, 0}, {kNaN, 2, kInf, 0.3f, kNaN}, {2, 0.9f, 0, 0.4f, 0.6f},
  };
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> frame_count(0, kWaveLaneMaxFrames);
  std::uniform_real_distribution<double> pitch(30.0, 9000.0);
  for (int count = 1; count <= kWaveLanes; ++count) {
    std::vector<WaveOscState> plain(count), lanes(count);
    std::vector<double> base(count);
    for (int j = 0; j < count; ++j) {
      wave_osc_start(plain[j], 48000.0, 40u + j);
      lanes[j] = plain[j];
      base[j] = pitch(rng);
    }
    for (int call = 0; call < 70; ++call) {
      std::vector<std::vector<double>> freq(count, std::vector<double>(kWaveLaneMaxFrames));
      std::vector<std::vector<Stereo>> expected(count, std::vector<Stereo>(kWaveLaneMaxFrames));
      std::vector<std::vector<Stereo>> got(count, std::vector<Stereo>(kWaveLaneMaxFrames));
      std::vector<WaveLaneJob> jobs(count);
      for (int j = 0; j < count; ++j) {
        const Patch& p = patches[(j + call / 10) % std::size(patches)];
        const int frames = call % 3 == 0 ? kWaveLaneMaxFrames : frame_count(rng);
        for (int n = 0; n < kWaveLaneMaxFrames; ++n) freq[j][n] = (call + j) % 2 ? base[j] : base[j] * (1.0 + 1e-3 * n);
        if (call == 35 && j == count - 1) plain[j].phase[1] = lanes[j].phase[1] = NAN;
        wave_osc_block(plain[j], freq[j].data(), frames, p.bank, p.position, p.warp, p.detune, p.spread,
                       expected[j].data());
        jobs[j] = {&lanes[j], freq[j].data(), frames, p.bank, p.position, p.warp, p.detune, p.spread, got[j].data()};
      }
      wave_osc_block_lanes(jobs.data(), count);
      for (int j = 0; j < count; ++j) {
        const std::string where = std::to_string(count) + " voices, call " + std::to_string(call) + ", voice " +
                                  std::to_string(j);
        for (int n = 0; n < jobs[j].frames; ++n) {
          ASSERT_TRUE(same_bits(got[j][n].left, expected[j][n].left)) << where << " frame " << n;
          ASSERT_TRUE(same_bits(got[j][n].right, expected[j][n].right)) << where << " frame " << n;
        }
        expect_same_state(lanes[j], plain[j], where);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, WaveVoiceLanes, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er

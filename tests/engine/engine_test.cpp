/*
 * Checks how notes start, end and share voices, reading the engine's state directly after each
 * call. No audio is rendered here, so envelope levels and pitches stay where a note start or the
 * test itself put them, and exact comparisons hold. Tests edit the fixture's value array first and
 * then play a note, because a note start reads the array at that moment. Cases that need a fresh
 * allocation history build a second local engine instead of reusing the shared one.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "base/random.h"
#include "values/value_scaling.h"
#include "values/value_table.h"

namespace er {
namespace {

// GoogleTest builds a new fixture for each test, so each begins with default values and an engine
// that has not been prepared; the first on() prepares it at 48000.
struct EngineTest : ::testing::Test {
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  ValueArray values{};
  void SetUp() override { load_default_values(values); }

  void on(int note, int velocity = 100, int slide = 0) {
    note_on(*engine, 48000.0, note, velocity, slide, values.data(), nullptr, nullptr);
  }
  Voice& voice(int i) { return engine->voices[i]; }
  int active_count() const {
    int n = 0;
    for (const Voice& v : engine->voices) n += v.active;
    return n;
  }
};

TEST_F(EngineTest, PreparationSeedsVoicesAndClampsTheRate) {
  engine_prepare(*engine, 48000.0);
  EXPECT_EQ(engine->tag, kEngineTag);
  EXPECT_EQ(engine->rate, 48000.0);
  EXPECT_EQ(engine->note_counter, 0u);
  // Voice i is seeded with ((i + 1) * 0x9E3779B1) ^ 0x9E3779B9. For voice 0 the constants differ
  // only in their last byte, 0xB1 ^ 0xB9 = 0x08, hence 8.
  EXPECT_EQ(voice(0).rng, 8u);
  EXPECT_EQ(voice(1).rng, (2u * 0x9E3779B1u) ^ 0x9E3779B9u);
  EXPECT_EQ(active_count(), 0);

  // Both limits are exclusive: 1000 and 384000 themselves fall back to 44100, while 1000.5 below
  // is kept. NaN fails every ordered comparison, so a check that only looks for rates out of range
  // would let it through.
  for (double rate : {1000.0, 384000.0, 0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
    Engine e;
    engine_prepare(e, rate);
    EXPECT_EQ(e.rate, 44100.0) << rate;
  }
  Engine e;
  engine_prepare(e, 1000.5);
  EXPECT_EQ(e.rate, 1000.5);
}

TEST_F(EngineTest, PreparingAgainAtTheSameRateChangesNothing) {
  on(60);
  const uint32_t rng = voice(0).rng;
  engine_prepare(*engine, 48000.0);
  EXPECT_TRUE(voice(0).active);
  EXPECT_EQ(engine->note_counter, 1u);
  EXPECT_EQ(voice(0).rng, rng);

  // A different rate does reset everything: the sounding voice stops, the counter restarts and the
  // seed returns to 8.
  engine_prepare(*engine, 44100.0);
  EXPECT_FALSE(voice(0).active);
  EXPECT_EQ(engine->note_counter, 0u);
  EXPECT_EQ(voice(0).rng, 8u);
}

TEST_F(EngineTest, NoteSeedsFollowStampAndVoice) {
  on(60);
  on(62);
  // The FM oscillator stores the note's seed unchanged.
  EXPECT_EQ(voice(0).fm.seed, 0x85EBCA7Fu);
  EXPECT_EQ(voice(1).fm.seed, 0xA98E1E35u);
}

TEST_F(EngineTest, VoiceStartSetsPitchVelocityAndEnvelopes) {
  // Stored values are normalized: tune 1 adds 48 semitones (60 + 48 = 108) and tune 0 below
  // subtracts 48 (60 - 48 = 12).
  values[kTune] = 1.0f;
  on(60, 127);
  EXPECT_EQ(voice(0).target_pitch, 108.0);
  EXPECT_EQ(voice(0).pitch, 108.0);
  EXPECT_EQ(voice(0).velocity, 1.0f);
  EXPECT_EQ(voice(0).amp_env.stage, EnvelopeStage::Attack);
  EXPECT_EQ(voice(0).amp_env.level, 0.0);
  values[kTune] = 0.0f;
  on(60, 1);
  EXPECT_EQ(voice(1).target_pitch, 12.0);
  // 1/127 is about 0.0079, so the result shows a floor of 0.01 under the velocity.
  EXPECT_EQ(voice(1).velocity, 0.01f);
}

TEST_F(EngineTest, PolyphonyLimitsTheVoicesInUse) {
  values[kPoly] = 3.0f;
  for (int n = 0; n < 5; ++n) on(60 + n);
  EXPECT_EQ(active_count(), 3);
  for (int i = 3; i < kMaxVoices; ++i) EXPECT_FALSE(voice(i).active);

  struct Case {
    float poly;
    int voices;
  };
  // The voice count is rounded, then held to 1..8: 2.5 gives 3, 1.4 gives 1, 0 gives 1 and 20
  // gives 8. Nine notes are one more than the largest limit, so each case fills up.
  for (Case c : {Case{2.5f, 3}, Case{1.4f, 1}, Case{0.0f, 1}, Case{20.0f, 8}}) {
    Engine e;
    values[kPoly] = c.poly;
    for (int n = 0; n < 9; ++n) note_on(e, 48000.0, 40 + n, 100, 0, values.data(), nullptr, nullptr);
    int active = 0;
    for (const Voice& v : e.voices) active += v.active;
    EXPECT_EQ(active, c.voices) << c.poly;
  }
}

TEST_F(EngineTest, MonoKeyHeldRetriggersLegatoAndGlides) {
  values[kPoly] = 1.0f;
  values[kGlide] = 0.5f;
  on(60);
  // With nothing rendered the level would still be 0, the same as after a restart; 0.8 makes a
  // kept envelope distinguishable from a restarted one.
  voice(0).amp_env = Envelope{EnvelopeStage::Sustain, 0.8};
  on(67);
  EXPECT_EQ(voice(0).note, 67);
  EXPECT_EQ(voice(0).order, 2u);
  EXPECT_EQ(voice(0).target_pitch, 67.0);
  EXPECT_EQ(voice(0).pitch, 60.0);  // moves toward the target while rendering
  EXPECT_EQ(voice(0).amp_env.level, 0.8);
  EXPECT_EQ(active_count(), 1);
}

TEST_F(EngineTest, MonoAfterReleaseRestartsFromTheCurrentPitch) {
  values[kPoly] = 1.0f;
  values[kGlide] = 0.5f;
  on(60);
  // 61.5 is neither the old note nor the new one, so finding it after the restart proves that the
  // glide begins at the sounding pitch.
  voice(0).pitch = 61.5;
  note_off(*engine, 60);
  EXPECT_EQ(voice(0).amp_env.stage, EnvelopeStage::Release);
  on(72);
  EXPECT_EQ(voice(0).amp_env.stage, EnvelopeStage::Attack);
  EXPECT_EQ(voice(0).amp_env.level, 0.0);
  EXPECT_EQ(voice(0).pitch, 61.5);
  EXPECT_EQ(voice(0).target_pitch, 72.0);
}

TEST_F(EngineTest, LegatoNeedsAHeldKeyAndBringsReleaseBackToSustain) {
  on(60);
  note_off(*engine, 60);
  on(62, 100, 1);  // the first key is up: a second voice starts
  EXPECT_EQ(active_count(), 2);

  Engine e;
  note_on(e, 48000.0, 60, 100, 0, values.data(), nullptr, nullptr);
  // Setting the stage by hand leaves the gate on, unlike note_off: the key still counts as held
  // while its envelope is releasing, which is the case where legato must return to Sustain.
  e.voices[0].amp_env = Envelope{EnvelopeStage::Release, 0.3};
  note_on(e, 48000.0, 62, 100, 1, values.data(), nullptr, nullptr);
  EXPECT_EQ(e.voices[0].amp_env.stage, EnvelopeStage::Sustain);
  EXPECT_FALSE(e.voices[1].active);
}

TEST_F(EngineTest, GlideVelocityDecidesBetweenLegatoAndRestart) {
  values[kPoly] = 1.0f;
  values[kGlide] = 0.5f;
  values[kGlideVel] = 0.5f;
  on(60);
  voice(0).amp_env = Envelope{EnvelopeStage::Sustain, 0.8};
  voice(0).pitch = 60.25;
  on(64, 60);  // 60/127 < 0.5: restart without glide
  EXPECT_EQ(voice(0).amp_env.level, 0.0);
  EXPECT_EQ(voice(0).pitch, 64.0);
  voice(0).amp_env = Envelope{EnvelopeStage::Sustain, 0.8};
  on(65, 100);  // 100/127 passes: legato
  EXPECT_EQ(voice(0).amp_env.level, 0.8);
  EXPECT_EQ(voice(0).target_pitch, 65.0);
}

TEST_F(EngineTest, SlideRetriggersTheSoundingVoiceInPolyMode) {
  on(60);
  on(64, 100, 2);
  EXPECT_EQ(active_count(), 1);
  EXPECT_EQ(voice(0).note, 64);
}

TEST_F(EngineTest, NinthHeldNoteStealsTheOldestVoiceOrTheOldestReleasing) {
  for (int n = 0; n < 8; ++n) on(60 + n);
  on(80);
  EXPECT_EQ(voice(0).note, 80);
  EXPECT_EQ(voice(0).order, 9u);

  // Age means start order, not release time. Voice 5 is released first but has order 6 against
  // voice 2's order 3, so voice 2 is taken first. Voice 1, with order 2, is older still but held,
  // so it is passed over.
  note_off(*engine, 65);  // voice 5 releasing
  note_off(*engine, 62);  // voice 2 releasing, older
  on(81);
  EXPECT_EQ(voice(2).note, 81);
  on(82);
  EXPECT_EQ(voice(5).note, 82);
}

TEST_F(EngineTest, NoteOffReleasesEveryMatchingVoiceAndDrumVoicesPlayOn) {
  on(60);
  on(60);
  on(61, 0);  // velocity 0 acts as a note end (nothing matches 61)
  EXPECT_EQ(active_count(), 2);
  on(60, 0);
  EXPECT_EQ(voice(0).amp_env.stage, EnvelopeStage::Release);
  EXPECT_EQ(voice(1).amp_env.stage, EnvelopeStage::Release);
  EXPECT_EQ(voice(0).gate, 0);

  // The two releasing voices are still active, so the drum note lands on voice 2. Its note end
  // clears the gate but leaves the envelope in Attack.
  values[kMode] = 1.0f;
  on(50);
  note_off(*engine, 50);
  EXPECT_EQ(voice(2).gate, 0);
  EXPECT_EQ(voice(2).amp_env.stage, EnvelopeStage::Attack);
}

TEST_F(EngineTest, NoteEndFindsItsVoiceWhateverThePitch) {
  // A pitch cut to 16 bits on one side only would no longer match: 40000 would become -25536. The
  // smallest int is written as a subtraction because 2147483648 does not fit an int, and the list
  // needs a single type.
  for (int pitch : {40000, -40000, 2147483647, -2147483647 - 1}) {
    Engine e;
    note_on(e, 48000.0, pitch, 100, 0, values.data(), nullptr, nullptr);
    note_off(e, pitch);
    EXPECT_EQ(e.voices[0].amp_env.stage, EnvelopeStage::Release) << pitch;
  }
}

TEST_F(EngineTest, LocksAndUnusableValuesReachTheVoiceCopy) {
  ValueArray locks = values;
  locks[kFltCutoff] = 0.25f;
  locks[kFltRes] = std::numeric_limits<float>::quiet_NaN();
  locks[kFltDrive] = 1e20f;
  uint32_t mask[4] = {0, 0, 0, 0};
  // One bit per value id, 32 ids to a word. Only entries whose bit is set are taken from the
  // locks.
  mask[0] = (1u << kFltCutoff) | (1u << kFltRes) | (1u << kFltDrive);
  // Changed after the locks were copied, so the 0.25 read back can only come from the lock.
  values[kFltCutoff] = 0.9f;
  note_on(*engine, 48000.0, 60, 100, 0, values.data(), mask, locks.data());
  EXPECT_EQ(voice(0).values[kFltCutoff], 0.25f);
  EXPECT_EQ(voice(0).values[kFltRes], kValueSpecs[kFltRes].def);
  // A finite but absurd lock falls back to the default, as NaN does; it is not clamped to the
  // nearest limit.
  EXPECT_EQ(voice(0).values[kFltDrive], kValueSpecs[kFltDrive].def);

  note_on(*engine, 48000.0, 61, 100, 0, nullptr, nullptr, nullptr);
  for (int id = 0; id < kValueCount; ++id) EXPECT_EQ(voice(1).values[id], kValueSpecs[id].def) << id;
}

TEST_F(EngineTest, OscillatorStartPhasesAndTheDrumSineQuarterCycle) {
  Voice v;
  voice_start(v, 48000.0, 60, 100, 1, 0, values.data(), nullptr, nullptr, false);
  // The first phase is fixed at 0 and uses no draw; the others take one draw each in index order,
  // so an extra or reordered draw would shift the phases after it.
  uint32_t g = 0x9E3779B9u;
  EXPECT_EQ(v.morph.phase[0], 0.0);
  for (int i = 1; i < kMorphMaxUnison; ++i) EXPECT_EQ(v.morph.phase[i], rng_unit(g)) << i;

  values[kMode] = 1.0f;
  values[kOsc1Shape] = 0.0f;
  // In drum mode a pure sine starts a quarter of the way through its cycle. The same voice is
  // started again below, so its 0.25 must be overwritten with 0 once the shape or type no longer
  // qualifies.
  voice_start(v, 48000.0, 60, 100, 1, 5, values.data(), nullptr, nullptr, false);
  EXPECT_EQ(v.morph.phase[0], 0.25);
  values[kOsc1Shape] = 0.1f;  // real shape 0.3
  voice_start(v, 48000.0, 60, 100, 1, 5, values.data(), nullptr, nullptr, false);
  EXPECT_EQ(v.morph.phase[0], 0.0);
  // A raw oscillator type far above the choices is not OSC (and must not overflow an int).
  values[kOsc1Shape] = 0.0f;
  values[kOsc1Type] = 5e9f;
  voice_start(v, 48000.0, 60, 100, 1, 5, values.data(), nullptr, nullptr, false);
  EXPECT_EQ(v.morph.phase[0], 0.0);
}

}  // namespace
}  // namespace er

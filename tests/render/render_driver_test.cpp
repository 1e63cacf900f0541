/*
 * Renders short JSON jobs through render_text and judges the samples themselves, mainly by the
 * frame where sound starts or two renders part. Positions follow from the defaults of 48000 Hz and
 * 120 bpm, which make one beat 24000 frames. Comparisons are mostly exact, which works because the
 * same job must give the same samples, however its events split the rendering into blocks.
 */
#include "render/render_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/render_in_memory.h"

namespace er {
namespace {

using test::Rendered;
using test::render_text;

// Returns -1 for a silent buffer, so an expected frame number also proves that there was sound.
int first_sound(const std::vector<float>& x) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != 0.0f) return static_cast<int>(i);
  }
  return -1;
}

// Looks only at the length both buffers share; -1 does not say that the lengths agree.
int first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return static_cast<int>(i);
  }
  return -1;
}

bool all_zero(const std::vector<float>& x, size_t from = 0) {
  for (size_t i = from; i < x.size(); ++i) {
    if (x[i] != 0.0f) return false;
  }
  return true;
}

TEST(RenderDriver, JobWithoutNotesIsSilentAtItsLength) {
  const Rendered r = render_text(R"({"out": "x.wav"})");
  // The job names no length and gets eight beats: 8 * 24000 = 192000 frames.
  EXPECT_EQ(r.job.frame_count, 192000);
  EXPECT_TRUE(all_zero(r.left));
  EXPECT_TRUE(all_zero(r.right));
}

TEST(RenderDriver, NotesStartOnTheirExactFrame) {
  // 1/48 beat at 120 bpm is 500 frames: not a block boundary.
  const Rendered r = render_text(R"({"out": "x.wav", "beats": 1, "notes": [{"start": 0.0208333333333, "pitch": 60}]})");
  // 0.0208333333333 * 24000 falls just short of 500, so the start must be rounded; cutting off the
  // fraction would give 499.
  EXPECT_EQ(first_sound(r.left), 500);
  EXPECT_EQ(first_sound(r.right), 500);
}

TEST(RenderDriver, NotesAtOrPastTheEndAreNeverHeardAndLongNotesAreCutOff) {
  // One beat covers frames 0 to 23999, so a start at beat 1 is the first frame outside the job.
  const Rendered late = render_text(R"({"out": "x.wav", "beats": 1, "notes": [{"start": 1}, {"start": 5}]})");
  EXPECT_TRUE(all_zero(late.left));
  const Rendered cut = render_text(R"({"out": "x.wav", "beats": 1, "notes": [{"start": 0, "duration": 8}]})");
  EXPECT_NE(cut.left.back(), 0.0f);
}

TEST(RenderDriver, LocksReachSoundingVoicesFromTheirOwnFrame) {
  const std::string note = R"("notes": [{"start": 0, "duration": 2, "pitch": 48}])";
  const Rendered plain = render_text(R"({"out": "x.wav", "beats": 2, )" + note + "}");
  // 0.51 beat = 12240 frames, inside a block of the unlocked render.
  const Rendered locked = render_text(R"({"out": "x.wav", "beats": 2, )" + note +
                                      R"(, "locks": [{"beat": 0.51, "values": {"flt_cutoff": 300}}]})");
  // Equality up to 12239 matters as much as the difference at 12240: splitting the block for the
  // lock must not alter the samples before it.
  EXPECT_EQ(first_difference(plain.left, locked.left), 12240);
}

TEST(RenderDriver, LockOnTheStartFrameReachesTheNoteButNotBefore) {
  // Lock and note fall on the same frame, so the lock has to be in force before the note's first
  // sample. The earlier lock below finds no sounding voice, and the note at frame 24000 starts
  // with the job's own level.
  const Rendered on_start = render_text(
      R"({"out": "x.wav", "beats": 2, "notes": [{"start": 1}], "locks": [{"beat": 1, "values": {"osc1_level": 0}}]})");
  EXPECT_TRUE(all_zero(on_start.left));
  const Rendered before = render_text(
      R"({"out": "x.wav", "beats": 2, "notes": [{"start": 1}], "locks": [{"beat": 0.5, "values": {"osc1_level": 0}}]})");
  EXPECT_EQ(first_sound(before.left), 24000);
}

TEST(RenderDriver, NoteLocksHoldForThatNoteOnly) {
  const Rendered r = render_text(
      R"({"out": "x.wav", "beats": 2, "notes": [{"start": 0, "locks": {"osc1_level": 0}}, {"start": 1}]})");
  // The first note is muted by its own lock; the second, one beat later, is back at the job's
  // level.
  EXPECT_EQ(first_sound(r.left), 24000);
}

TEST(RenderDriver, OnlyLocksSlidesAndMonoPlayChangeValuesDuringANote) {
  struct Case {
    const char* fields;
    bool keeps;
  };
  // Locks inside a note are fixed when it starts and so do not count as a change. With poly 1 the
  // answer is false even for a single note: the setting decides, not an actual overlap.
  const Case cases[] = {
      {R"("notes": [{"start": 0, "locks": {"flt_type": 3}}, {"start": 0.5}])", true},
      {R"("notes": [{"start": 0}], "locks": [{"beat": 0.5, "values": {"osc1_unison": 3}}])", false},
      {R"("notes": [{"start": 0}, {"start": 0.5, "slide": 1}])", false},
      {R"("values": {"poly": 1}, "notes": [{"start": 0}])", false},
      {R"("values": {"poly": 2}, "notes": [{"start": 0}])", true},
  };
  for (const Case& c : cases) {
    const Rendered r = render_text(std::string(R"({"out": "x.wav", "beats": 1, )") + c.fields + "}");
    EXPECT_EQ(keeps_note_values(r.job), c.keeps) << c.fields;
  }
}

TEST(RenderDriver, PanExtremesSilenceOneSide) {
  const Rendered left = render_text(R"({"out": "x.wav", "beats": 1, "values": {"pan": -100}, "notes": [{}]})");
  EXPECT_TRUE(all_zero(left.right));
  EXPECT_FALSE(all_zero(left.left));
  const Rendered right = render_text(
      R"({"out": "x.wav", "beats": 1, "raw_values": true, "values": {"pan": 1.5}, "notes": [{}]})");
  // Full right leaves the left channel at a tiny negative multiple of the right one.
  for (size_t i = 0; i < right.left.size(); i += 97) {
    EXPECT_NEAR(right.left[i], right.right[i] * -4.371139e-8f, 1e-12f) << i;
  }
}

TEST(RenderDriver, OutputStageStaysOffWithoutDriveOrMix) {
  const std::string note = R"("notes": [{"duration": 1}])";
  const Rendered plain = render_text(R"({"out": "x.wav", "beats": 1, )" + note + "}");
  // Equality with the plain render shows that the stage is bypassed, not just run at mix 0: its
  // dry path would deliver the signal 31 frames late.
  const Rendered no_mix = render_text(R"({"out": "x.wav", "beats": 1, "values": {"drive_amt": 6, "drive_mix": 0}, )" + note + "}");
  const Rendered no_drive = render_text(R"({"out": "x.wav", "beats": 1, "values": {"drive_mode": 3, "drive_mix": 50}, )" + note + "}");
  EXPECT_EQ(plain.left, no_mix.left);
  EXPECT_EQ(plain.left, no_drive.left);
  const Rendered driven = render_text(R"({"out": "x.wav", "beats": 1, "values": {"drive_amt": 6}, )" + note + "}");
  EXPECT_NE(plain.left, driven.left);
  for (float x : driven.left) ASSERT_LE(std::fabs(x), 1.25f) << "the curve bounds the level, apart from the ringing of the half-band stages";
}

TEST(RenderDriver, RateOutsideTheEngineRangeKeepsTheJobLengthAndRendersAtTheFallback) {
  // At rate 500 one beat is 250 frames; the voices render at 44100 Hz.
  const Rendered slow = render_text(R"({"out": "x.wav", "rate": 500, "beats": 1, "notes": [{"duration": 8}]})");
  ASSERT_EQ(slow.job.frame_count, 250);
  const Rendered fallback = render_text(R"({"out": "x.wav", "rate": 44100, "beats": 1, "notes": [{"duration": 8}]})");
  // The fallback render is 22050 frames long, of which only the first 250 are compared. The slow
  // job thus holds the opening 5.7 ms of the sound, not a resampled beat.
  for (int i = 0; i < 250; ++i) ASSERT_EQ(slow.left[i], fallback.left[i]) << i;
}

TEST(RenderDriver, TheSameJobGivesTheSameSamples) {
  // Noise, spread, an LFO, drive and overlapping notes are all in play, so state left over from
  // the first render would show in the second.
  const std::string job = R"({"out": "x.wav", "beats": 4, "values": {"osc1_type": 4, "noise_level": 50,
      "osc1_spread": 80, "lfo_shape": 4, "lfo_rate": 9, "lfo_cutoff": 20, "click_level": 50, "drive_amt": 3},
      "notes": [{"start": 0, "pitch": 50}, {"start": 0.25, "pitch": 57}, {"start": 1, "duration": 2, "pitch": 62}]})";
  const Rendered a = render_text(job);
  const Rendered b = render_text(job);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  // Without this, two silent renders would pass as equal.
  EXPECT_FALSE(all_zero(a.left));
}

}  // namespace
}  // namespace er

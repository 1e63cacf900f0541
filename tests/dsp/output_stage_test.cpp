/*
 * Checks the output stage from the inside out: first the shaper curves and their antiderivatives,
 * then shaper_step, then output_stage_process with its filters around the shaper. Tests start from
 * a channel set up by output_stage_prepare, because the channel carries filter taps, the previous
 * input, the previous drive and the DC and tone memories from call to call. Comparisons are exact
 * where the arithmetic must be identical and use a tolerance where filters or difference formulas
 * come in. Several tests read or set channel fields directly, so they depend on what those fields
 * mean between calls.
 */
#include "dsp/output_stage.h"
#include "maths/maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace er {
namespace {

constexpr double kRate = 48000.0;
constexpr DriveMode kAllModes[] = {DriveMode::Tanh, DriveMode::Soft, DriveMode::Hard,
                                   DriveMode::Fold, DriveMode::Tube, DriveMode::Tape};

OutputStageChannel prepared(double rate = kRate) {
  OutputStageChannel ch;
  output_stage_prepare(ch, rate);
  return ch;
}

// Runs `input` through a fresh channel with fixed parameters.
std::vector<float> run(const std::vector<float>& input, float drive, float mode, float mix) {
  OutputStageChannel ch = prepared();
  std::vector<float> out;
  out.reserve(input.size());
  for (float x : input) out.push_back(output_stage_process(ch, x, drive, mode, mix));
  return out;
}

std::vector<float> sine(int frames, double freq, double amp) {
  std::vector<float> v(frames);
  for (int k = 0; k < frames; ++k) v[k] = float(amp * maths::sin(6.283185307179586 * freq * k / kRate));
  return v;
}

// Sizes are compared first so memcmp stays inside both buffers. Comparing bytes tells -0.0 from
// 0.0 and accepts identical NaN patterns, which == would not.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(OutputStagePrepare, CoefficientsAndClearedState) {
  OutputStageChannel ch;
  // The fields are dirtied first, so the zeros checked below must come from prepare and not from
  // the defaults.
  ch.prev_x = 3.0;
  ch.prev_mode = 4;
  ch.has_prev_drive = true;
  ch.dc_prev_out = 1.0;
  ch.up.ring[5] = 1.0f;
  ch.up.pos = 7;
  ch.down.delay[2] = 1.0f;
  volatile double rate = 44100.0;  // keeps exp() a run-time call, as in the stage
  output_stage_prepare(ch, rate);
  EXPECT_EQ(ch.rate, 44100.0);
  // Both coefficients divide by twice the rate, since the shaper runs on two sub-samples per
  // frame. At 44100 the divisor is 88200, giving about 0.999644 here and 0.2207 for the tone.
  EXPECT_EQ(ch.dc_coeff, 1.0 - 31.41592653589793 / (2.0 * rate));
  EXPECT_EQ(ch.tone_coeff, 1.0 - maths::exp(-21991.14857512855 / (2.0 * rate)));
  EXPECT_EQ(ch.prev_x, 0.0);
  EXPECT_EQ(ch.prev_mode, 0);
  EXPECT_EQ(ch.prev_drive, 1.0);
  EXPECT_FALSE(ch.has_prev_drive);
  EXPECT_EQ(ch.dc_prev_out, 0.0);
  EXPECT_EQ(ch.up.ring[5], 0.0f);
  EXPECT_EQ(ch.up.pos, 0);
  EXPECT_EQ(ch.down.delay[2], 0.0f);
}

TEST(ShaperCurves, AntiderivativeDifferentiatesToTheCurve) {
  const double points[] = {-7.3, -2.0, -1.2, -0.9, -0.6, -0.3, -0.01, 0.02, 0.3, 0.45, 0.55, 0.8, 1.1, 1.7, 4.0, 25.0};
  // The error of a central difference falls with the square of h, while rounding error grows as h
  // shrinks; 1e-5 keeps both well under the 1e-6 tolerance. The points lie on both sides of 0.5
  // and 1 but not on them, because the slope of a curve may change there.
  const double h = 1e-5;
  for (DriveMode mode : kAllModes) {
    for (double x : points) {
      const double slope = (shaper_antiderivative(x + h, mode) - shaper_antiderivative(x - h, mode)) / (2 * h);
      EXPECT_NEAR(slope, shaper_function(x, mode), 1e-6) << "mode " << int(mode) << " x " << x;
    }
  }
}

TEST(ShaperCurves, ValuesAtZeroOneAndContinuityAtTheKnees) {
  // Tape is left out because its curve misses zero by a tiny negative amount, checked next.
  for (DriveMode mode : {DriveMode::Tanh, DriveMode::Soft, DriveMode::Hard, DriveMode::Fold, DriveMode::Tube})
    EXPECT_EQ(shaper_function(0.0, mode), 0.0) << int(mode);
  EXPECT_NEAR(shaper_function(0.0, DriveMode::Tape), -8.8e-13, 1e-13);
  EXPECT_NEAR(shaper_function(1.0, DriveMode::Tube), 0.4999, 1e-4);
  EXPECT_NEAR(shaper_function(-1.0, DriveMode::Tube), -0.849, 1e-3);
  EXPECT_EQ(shaper_antiderivative(0.0, DriveMode::Tanh), 0.0);
  // An antiderivative may carry any constant, and Fold's is -1 at zero. The constant cancels in a
  // difference only if both values come from the same curve, which is why a mode change needs a
  // fresh value.
  EXPECT_EQ(shaper_antiderivative(0.0, DriveMode::Fold), -1.0);
  // Both branches of the piecewise antiderivatives meet.
  EXPECT_NEAR(shaper_antiderivative(0.5, DriveMode::Soft), shaper_antiderivative(0.5 + 1e-12, DriveMode::Soft), 1e-11);
  EXPECT_NEAR(shaper_antiderivative(-1.0, DriveMode::Hard), shaper_antiderivative(-1.0 - 1e-12, DriveMode::Hard), 1e-11);
  // Modes past the table evaluate the last curve; log cosh does not overflow.
  EXPECT_EQ(shaper_antiderivative(0.7, DriveMode(9)), shaper_antiderivative(0.7, DriveMode::Tape));
  EXPECT_EQ(shaper_function(0.7, DriveMode(9)), shaper_function(0.7, DriveMode::Tape));
  // For large x, log cosh x is x - log 2, here about 999.3069. Computing cosh first would overflow
  // beyond about 710.
  EXPECT_NEAR(shaper_antiderivative(1000.0, DriveMode::Tanh), 1000.0 - maths::log(2.0), 1e-9);
}

TEST(OutputStage, SilenceStaysExactlyZero) {
  for (DriveMode mode : {DriveMode::Tanh, DriveMode::Soft, DriveMode::Hard, DriveMode::Fold}) {
    // Repeated zeros make every step zero wide, where a difference quotient would be 0/0, so this
    // also covers the midpoint branch. Drive 13 would magnify any residue left by the filters.
    const std::vector<float> out = run(std::vector<float>(300, 0.0f), 13.0f, float(mode), 1.0f);
    for (float y : out) ASSERT_EQ(y, 0.0f) << int(mode);
  }
}

TEST(OutputStage, FirstFoldCallRecomputesTheAntiderivative) {
  OutputStageChannel ch = prepared();
  // The input equals prev_x, so the output alone can't show whether the antiderivative was
  // refreshed; the stored fields are checked for that.
  EXPECT_EQ(output_stage_process(ch, 0.0f, 1.0f, 3.0f, 1.0f), 0.0f);
  EXPECT_EQ(ch.prev_mode, 3);
  EXPECT_EQ(ch.prev_antiderivative, -1.0);
}

TEST(ShaperStep, FirstStepOfAModeIsTakenAgainstThatModesAntiderivative) {
  // From prev_x = 0 the first quotient is (F(u) - F(0)) / u for the new curve; a stale
  // F(0) of the initial curve would give nonsense for Fold (F(0) = -1) and the offset curves.
  for (DriveMode mode : {DriveMode::Tanh, DriveMode::Soft, DriveMode::Hard, DriveMode::Fold, DriveMode::Tube}) {
    OutputStageChannel ch = prepared();
    // Drive 1 makes u the input itself and mix 1 leaves only the shaped signal. For Tanh this is
    // log cosh 0.75 / 0.75, about 0.3444. Tube fits too, as its DC blocker passes the first value
    // unchanged from empty memory.
    const double expected = (shaper_antiderivative(0.75, mode) - shaper_antiderivative(0.0, mode)) / 0.75;
    EXPECT_NEAR(shaper_step(ch, 0.75f, 1.0, mode, 1.0), expected, 1e-15) << int(mode);
  }
  // Switching curves mid-stream does the same against the previous point.
  OutputStageChannel ch = prepared();
  // This leaves prev_x at 0.25 with Tanh's antiderivative stored. Both inputs are exact in float,
  // so the divisor is exactly 0.5.
  shaper_step(ch, 0.25f, 1.0, DriveMode::Tanh, 1.0);
  const double y = shaper_step(ch, 0.75f, 1.0, DriveMode::Fold, 1.0);
  const double quotient = (shaper_antiderivative(0.75, DriveMode::Fold) - shaper_antiderivative(0.25, DriveMode::Fold)) / 0.5;
  EXPECT_NEAR(y, quotient, 1e-15);
}

TEST(OutputStage, ConstantInputSettlesOnTheTanhCurve) {
  const std::vector<float> out = run(std::vector<float>(200, 0.5f), 1.0f, 0.0f, 1.0f);
  EXPECT_NEAR(out.back(), maths::tanh(0.5), 1e-5);
  // Comparing an earlier frame with the last shows that the output has stopped moving and isn't
  // just passing through the right value.
  EXPECT_NEAR(out[150], out.back(), 1e-7);
}

TEST(OutputStage, TubeAndTapeBlockAConstantOffset) {
  for (DriveMode mode : {DriveMode::Tube, DriveMode::Tape}) {
    const std::vector<float> out = run(std::vector<float>(48000, 0.3f), 2.0f, float(mode), 1.0f);
    // Frame 100 is past the filters' start-up, so the offset is still visible. The blocker then
    // decays by 1 - 31.4159/96000 per sub-sample, which leaves about 5% of it by frame 4800 and
    // nothing measurable after one second.
    EXPECT_GT(std::fabs(out[100]), 0.1f) << int(mode);
    EXPECT_LT(std::fabs(out[4800]), 0.3f * std::fabs(out[100])) << int(mode);
    EXPECT_LT(std::fabs(out.back()), 1e-6f) << int(mode);
  }
}

TEST(OutputStage, ImpulsePeaksAtFrameThirtyOneInTheLinearRange) {
  std::vector<float> in(80, 0.0f);
  // A sample this small stays on the straight part of both curves, so the peak shows the filters'
  // delay alone. The mix-zero test relies on the same 31 frames, so a change in filter length
  // affects both.
  in[0] = 0.01f;
  for (DriveMode mode : {DriveMode::Soft, DriveMode::Hard}) {
    const std::vector<float> out = run(in, 1.0f, float(mode), 1.0f);
    size_t peak = 0;
    for (size_t k = 1; k < out.size(); ++k)
      if (std::fabs(out[k]) > std::fabs(out[peak])) peak = k;
    EXPECT_EQ(peak, 31u) << int(mode);
  }
}

TEST(OutputStage, TapeToneShapingCancelsForSmallSignals) {
  // Pre- and de-emphasis are inverses, so with a near-linear curve Tape matches Tube
  // (same DC blocker, no tone shaping) closely; an inexact inverse would not.
  const double amp = 0.001;
  const std::vector<float> in = sine(4800, 5000.0, amp);
  const std::vector<float> tape = run(in, 1.0f, 5.0f, 1.0f);
  const std::vector<float> tube = run(in, 1.0f, 4.0f, 1.0f);
  double worst = 0.0;
  for (size_t k = 0; k < in.size(); ++k) worst = std::max(worst, std::fabs(double(tape[k]) - tube[k]));
  // The limit is 0.1% of the amplitude, and start-up frames count too, so the two emphasis filters
  // must cancel from the first sample.
  EXPECT_LT(worst, 1e-3 * amp);
}

TEST(OutputStage, ParameterSanitising) {
  const std::vector<float> in = sine(400, 440.0, 0.8);
  struct Case {
    float mode, mix;
    float same_mode, same_mix;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Modes round to the nearest with halves going up, so 2.5 becomes 3, and are then held to 0..5.
  // Mix is held to 0..1, but an infinite mix gives 0 rather than 1, so the finiteness test has to
  // come before the clamp.
  const Case cases[] = {
      {7.2f, 1.0f, 5.0f, 1.0f}, {-3.0f, 1.0f, 0.0f, 1.0f}, {nan, 1.0f, 0.0f, 1.0f},  {2.5f, 1.0f, 3.0f, 1.0f},
      {2.49f, 1.0f, 2.0f, 1.0f}, {1.0f, 1.5f, 1.0f, 1.0f}, {1.0f, -0.5f, 1.0f, 0.0f}, {1.0f, nan, 1.0f, 0.0f},
      {1.0f, inf, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same_bits(run(in, 4.0f, c.mode, c.mix), run(in, 4.0f, c.same_mode, c.same_mix)))
        << "mode " << c.mode << " mix " << c.mix;
  }
  // A non-finite drive counts as 0, a non-finite sample as silence.
  EXPECT_TRUE(same_bits(run(in, nan, 1.0f, 1.0f), run(in, 0.0f, 1.0f, 1.0f)));
  // Bad samples must be replaced before they reach the filters; otherwise they would stay in the
  // delay lines and spoil the frames after them.
  std::vector<float> spoiled = in;
  spoiled[10] = nan;
  spoiled[20] = -inf;
  std::vector<float> zeroed = in;
  zeroed[10] = zeroed[20] = 0.0f;
  EXPECT_TRUE(same_bits(run(spoiled, 4.0f, 0.0f, 1.0f), run(zeroed, 4.0f, 0.0f, 1.0f)));
}

TEST(OutputStage, MixZeroReturnsTheDryPathWhateverTheCurve) {
  const std::vector<float> in = sine(400, 1000.0, 0.9);
  // At mix 0 the blend (shaped - dry) * mix + dry reduces to dry for any finite shaped value, so
  // the mode can't matter, not even in the last bit.
  const std::vector<float> reference = run(in, 13.0f, 0.0f, 0.0f);
  for (DriveMode mode : kAllModes) EXPECT_TRUE(same_bits(run(in, 13.0f, float(mode), 0.0f), reference)) << int(mode);
  // The dry path is the half-band pair plus a half-sample average: a delayed copy.
  for (size_t k = 40; k < in.size(); ++k) EXPECT_NEAR(reference[k], in[k - 31], 0.1) << k;
}

TEST(OutputStage, DriveSmoothingAveragesOnlyAfterTheFirstCall) {
  // An impulse at the newest tap leaves the first frame as h15 * h15 * (first sub-sample's
  // drive) in the linear range of Hard, so that drive can be read off the output.
  const double h15 = kHalfbandLong[15];
  OutputStageChannel fresh = prepared();
  // Averaging with the prepared 1.0 would read as (1 + 3) / 2 = 2. The reading works only while
  // drive times the first sub-sample stays within Hard's straight part.
  const double first = output_stage_process(fresh, 1.0f, 3.0f, 2.0f, 1.0f);
  EXPECT_NEAR(first / (h15 * h15), 3.0, 1e-4);  // no average with the initial 1.0

  OutputStageChannel changed = prepared();
  // A silent frame sets the remembered drive to 2 and leaves the signal path at zero, so the next
  // frame sees the same impulse as the fresh channel did.
  EXPECT_EQ(output_stage_process(changed, 0.0f, 2.0f, 2.0f, 1.0f), 0.0f);
  const double second = output_stage_process(changed, 1.0f, 6.0f, 2.0f, 1.0f);
  EXPECT_NEAR(second / (h15 * h15), 4.0, 1e-4);  // (2 + 6) / 2
  // The drive is remembered as given, not as the average of 4, so a change is smoothed over one
  // frame and doesn't trail on.
  EXPECT_EQ(changed.prev_drive, 6.0);
}

TEST(ShaperStep, NonFiniteIntermediateClearsMemoryAndGivesZero) {
  OutputStageChannel ch = prepared();
  // Tape uses both the tone and the DC memories. The asserts below make sure there is something to
  // clear.
  for (int k = 0; k < 10; ++k) shaper_step(ch, 0.4f, 3.0, DriveMode::Tape, 1.0);
  ASSERT_NE(ch.prev_x, 0.0);
  ASSERT_NE(ch.dc_prev_out, 0.0);
  // Calling shaper_step directly goes round the sample check in output_stage_process, so the
  // infinity reaches the curve.
  EXPECT_EQ(shaper_step(ch, std::numeric_limits<float>::infinity(), 3.0, DriveMode::Tape, 1.0), 0.0);
  EXPECT_EQ(ch.prev_x, 0.0);
  EXPECT_EQ(ch.prev_antiderivative, 0.0);
  EXPECT_EQ(ch.prev_input, 0.0);
  EXPECT_EQ(ch.tape_tone, 0.0);
  EXPECT_EQ(ch.tape_prev_shaped, 0.0);
  EXPECT_EQ(ch.tape_prev_out, 0.0);
  EXPECT_EQ(ch.dc_prev_in, 0.0);
  EXPECT_EQ(ch.dc_prev_out, 0.0);
  EXPECT_EQ(ch.prev_mode, int(DriveMode::Tape));
  EXPECT_TRUE(std::isfinite(shaper_step(ch, 0.4f, 3.0, DriveMode::Tape, 1.0)));
}

TEST(ShaperStep, SmallStepsUseTheMidpointAndLargeStepsTheQuotient) {
  OutputStageChannel ch = prepared();
  // The three fields must agree with each other, as after a real step. The prepared mode is
  // already Tanh, so the stored antiderivative is used as it stands.
  ch.prev_x = 0.8;
  ch.prev_antiderivative = shaper_antiderivative(0.8, DriveMode::Tanh);
  ch.prev_input = 0.8;
  // u - prev_x = 5e-7: within the threshold, the curve at the midpoint.
  const float x = 0.8000005f;
  // The dry signal is the mean of two neighbouring inputs, which gives it the same half-sample
  // delay as the shaped one.
  const double dry = 0.5 * (0.8 + double(x));
  const double midpoint = shaper_function((0.8 + double(x)) * 0.5, DriveMode::Tanh);
  // The blend is spelled out in the stage's own order, even with mix 1, because EXPECT_EQ allows
  // no difference in rounding.
  EXPECT_EQ(shaper_step(ch, x, 1.0, DriveMode::Tanh, 1.0), (midpoint - dry) * 1.0 + dry);
  // A step above the threshold, small or large: the difference quotient.
  const double p = ch.prev_x, fp = ch.prev_antiderivative, x2 = double(0.800003f), dry1 = 0.5 * (double(x) + x2);
  // This step is about 2.5e-6 wide, so the threshold is held between 5e-7 and that. The previous
  // point was copied beforehand, since the call overwrites it.
  const double small_quotient = (shaper_antiderivative(x2, DriveMode::Tanh) - fp) / (x2 - p);
  EXPECT_EQ(shaper_step(ch, 0.800003f, 1.0, DriveMode::Tanh, 1.0), (small_quotient - dry1) * 1.0 + dry1);
  const double before = ch.prev_antiderivative, from = ch.prev_x, dry2 = 0.5 * (x2 + -0.5);
  const double quotient = (shaper_antiderivative(-0.5, DriveMode::Tanh) - before) / (-0.5 - from);
  EXPECT_EQ(shaper_step(ch, -0.5f, 1.0, DriveMode::Tanh, 1.0), (quotient - dry2) * 1.0 + dry2);
}

}  // namespace
}  // namespace er

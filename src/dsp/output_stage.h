// Master saturation: per channel, two-times oversampled waveshaping by the
// first-order antiderivative method, with tape tone shaping and DC blocking.
//
//   y = (F(u) - F(u_prev)) / (u - u_prev),  or f((u_prev + u) / 2) when |u - u_prev| <= 1e-6
#pragma once

#include <cstdint>

#include "dsp/halfband.h"

namespace er {

enum class DriveMode : int32_t { Tanh = 0, Soft = 1, Hard = 2, Fold = 3, Tube = 4, Tape = 5 };

struct OutputStageChannel {
  double rate = 0.0;
  double dc_coeff = 0.0;
  double tone_coeff = 0.0;
  HalfbandUpLong up;
  HalfbandDownLong down;
  double prev_x = 0.0;
  double prev_antiderivative = 0.0;
  int32_t prev_mode = 0;
  double prev_input = 0.0;
  double prev_drive = 1.0;
  bool has_prev_drive = false;
  double tape_tone = 0.0;
  double tape_prev_shaped = 0.0;
  double tape_prev_out = 0.0;
  double dc_prev_in = 0.0;
  double dc_prev_out = 0.0;
};

// Every field to its value after engine preparation at `rate`.
void output_stage_prepare(OutputStageChannel& channel, double rate);

// One frame: drive 1..13, mode 0..5 (rounded and clamped), mix 0..1.
float output_stage_process(OutputStageChannel& channel, float x, float drive, float mode, float mix);

// Whether a frame of +0 with these arguments leaves the channel as it is (but for its rings'
// positions) and gives +0: its rings hold only +0 and the shaper is at a fixed point. Then so
// does every later frame of +0, and output_stage_rest may stand for them.
bool output_stage_rests(const OutputStageChannel& channel, float drive, float mode, float mix);

// What `frames` frames of +0 do to a channel that rests: its rings' positions move on.
void output_stage_rest(OutputStageChannel& channel, int frames);

// One oversampled sub-sample.
double shaper_step(OutputStageChannel& channel, float x, double drive, DriveMode mode, double mix);

// F(x) of the mode's curve; modes above Tube evaluate Tape.
double shaper_antiderivative(double x, DriveMode mode);

// f(x) of the mode's curve.
double shaper_function(double x, DriveMode mode);

}  // namespace er

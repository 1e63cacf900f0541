// Four-stage transistor-ladder low-pass with a rational saturator on the input and
// global resonance feedback, run at four times the rate (long half-band pair to 2x,
// short pair to 4x). Single precision inside.
//
//   u = v - (y4 - 0.5 v) k kcomp;  t = sat(u);  s_n = y_n + (0.7692308 in + 0.23076923 in_prev - y_n) g
#pragma once

#include <cstdint>

#include "dsp/halfband.h"

namespace er {

struct LadderState {
  double rate = 0.0;
  float t1 = 0.0f;
  float y1 = 0.0f, y2 = 0.0f, y3 = 0.0f, y4 = 0.0f;
  float gcomp = 0.0f;
  float kcomp = 0.0f;
  float cached_cutoff = -1.0f;
  HalfbandUpLong up2;
  HalfbandDownLong down2;
  HalfbandUpShort up4;
  HalfbandDownShort down4;
  // Names the lane form that wrote this record back, while nothing else has changed it
  // since: that form may then be used again instead of reading the record. Every function
  // here that changes the record sets it to 0, and so must any code that writes its fields.
  uint64_t lane_token = 0;
};

// What ladder_process derives from its arguments before it filters: the stage and
// resonance coefficients (updating the record's cutoff cache), the feedback amount, the
// input gain of the drive and the selected output.
struct LadderParams {
  float g;
  float kcomp;
  float k;
  float input_gain;
  bool two_pole;
};
LadderParams ladder_params(LadderState& state, float cutoff, float resonance, float drive, float model);

void ladder_prepare(LadderState& state, double rate);
void ladder_reset(LadderState& state);

// model 0: four-pole output (LADDER), 1: two-pole output (DIODE).
float ladder_process(LadderState& state, float input, float cutoff, float resonance, float drive, float model);

}  // namespace er

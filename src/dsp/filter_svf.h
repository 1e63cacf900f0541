// Trapezoidal state-variable filter (LP/BP/HP/notch, optional tanh-bent integrator
// gains) and MS20-style pair of one-pole stages with a biased tanh feedback path.
//
//   SVF:  bp = ((x - s2)*ga + s1) / ((gb + k)*ga + 1),  lp = gb*bp + s2,  hp = x - k*bp - lp
//   MS20: u = x + (tanh((kk*fb + 0.14)*D) - tanh(0.14*D)) / D, then two one-poles G = g/(1+g)
#pragma once

namespace er {

// The arguments of a record's last svf_params call and what it settled, which the next call
// with the same arguments gives again while the gain and the family it settled still stand.
struct SvfParamsMemo {
  float cutoff = 0.0f, resonance = 0.0f, mode_arg = 0.0f;
  double rate = 0.0;
  double fc = -2.0;  // no conditioned cutoff, nor the cleared cache's -1
  double k = 0.0;
  int mode = 0;
};

struct SvfState {
  double rate = 0.0;
  double s1 = 0.0, s2 = 0.0;
  double last_hp = 0.0, last_bp = 0.0;
  double ms_z1 = 0.0, ms_z2 = 0.0;
  double ms_fb = 0.0;
  double dc_coef = 0.0;
  double dc_x1 = 0.0, dc_y1 = 0.0;
  bool ms_active = false;
  double cached_cutoff = -1.0;
  double cached_g = 0.0;
  SvfParamsMemo params;
};

// Filter modes as the selector passes them.
enum SvfMode : int { kSvfLowpass = 0, kSvfBandpass = 1, kSvfHighpass = 2, kSvfNotch = 3,
                     kMs20Lowpass = 5, kMs20Highpass = 6 };

// Sets rate and the DC blocker coefficient, then resets.
void svf_prepare(SvfState& state, double rate);

// Clears every history and the cached coefficient; keeps rate and dc_coef.
void svf_reset(SvfState& state);

float svf_process(SvfState& state, float input, float cutoff, float resonance, float mode, float drive);

// `frames` samples through one record, or through a left and a right record side by side,
// with the same arguments throughout: the same as that many svf_process calls on each record.
void svf_process_block(SvfState& state, const float* input, float* output, int frames, float cutoff,
                       float resonance, float mode, float drive);
void svf_process_block_pair(SvfState& left, SvfState& right, const float* input_left, const float* input_right,
                            float* output_left, float* output_right, int frames, float cutoff, float resonance,
                            float mode, float drive);

// What svf_process settles before it filters, for a run of calls with the same arguments:
// the prewarped gain (updating the cache), the damping of the state-variable family and
// the conditioned mode (after switching the record to the mode's family).
struct SvfParams {
  double g;
  double k;
  int mode;
};
SvfParams svf_params(SvfState& state, float cutoff, float resonance, float mode);

}  // namespace er

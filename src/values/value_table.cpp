/*
 * Supplies the constant rows that key lookup, scaling and the problem reports read, and turns the
 * table's small enumerations into words. A row's position is its value id: lookup returns the loop
 * index and scaling reads kValueSpecs[id], so row n must carry id n and match enumerator n of
 * ValueId. Too many rows do not compile, but a short table compiles with zero-filled rows whose
 * null key breaks the string_view comparisons in lookup. A choice row points at a list of names
 * and gives its length separately, with the length less one as its max.
 */
#include "values/value_table.h"

#include "values/value_choices.h"

namespace er {
namespace {

// A name's position is the number a job stores for it, so reordering a list changes what existing
// job files select, and a new name belongs at the end. For the lists here the row's choice_count
// and max are typed by hand: these two names go with 2 and 1.0f in row 0. A count above the list's
// length would make choice_hint read past its end, and a max left too low would clamp the new
// choice away.
constexpr const char* kModeChoices[] = {"SYNTH", "DRUM"};
// Read by row 18 with count 4 and max 3. A fraction rounds half up before the name is picked, so
// 1.5 becomes 2, SAW.
constexpr const char* kSubShapeChoices[] = {"SINE", "TRI", "SAW", "PULSE"};
// Row 24 holds indices 0 to 2. A larger number is clamped rather than refused: 7 ends as 2, HP.
constexpr const char* kNoiseModeChoices[] = {"LP", "BP", "HP"};
// Row 33 takes an index, not the word. A job giving the string "fold" has that member ignored, and
// the report finds the word here without regard to case and answers that FOLD is 3.
constexpr const char* kDriveModeChoices[] = {"TANH", "SOFT", "HARD", "FOLD", "TUBE", "TAPE"};
constexpr const char* kLfoShapeChoices[] = {"SINE", "TRI", "SAW", "SQUARE", "S&H"};

}  // namespace

// Decimals below stand for their nearest single-precision floats.
const ValueSpec kValueSpecs[kValueCount] = {
    {0, "mode", "Mode", "MODE", ValueKind::Choice, 0.0f, 1.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 2, kModeChoices},
    {1, "level", "Level", "LEVEL", ValueKind::Cont, 0.0f, 1.0f, 0.8f, ValueCurve::Gain, ValueUnit::None, 0, nullptr},
    {2, "pan", "Pan", "PAN", ValueKind::Cont, -100.0f, 100.0f, 0.5f, ValueCurve::Bi, ValueUnit::Pct, 0, nullptr},
    {3, "tune", "Tune", "TUNE", ValueKind::Cont, -48.0f, 48.0f, 0.5f, ValueCurve::Bi, ValueUnit::Semi, 0, nullptr},
    {4, "poly", "Polyphony", "POLY", ValueKind::Int, 1.0f, 8.0f, 8.0f, ValueCurve::Lin, ValueUnit::None, 0, nullptr},
    {5, "glide", "Glide", "GLIDE", ValueKind::Cont, 0.5f, 1000.0f, 0.0f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {6, "osc1_type", "Osc Type", "OSC TYPE", ValueKind::Choice, 0.0f, float{kOscTypeCount - 1}, 0.0f, ValueCurve::Lin, ValueUnit::None, kOscTypeCount, kOscTypeChoices},
    {7, "osc1_shape", "Shape", "SHAPE", ValueKind::Cont, 0.0f, 3.0f, 0.6667f, ValueCurve::Lin, ValueUnit::None, 0, nullptr},
    {8, "osc1_width", "Width", "WIDTH", ValueKind::Cont, 5.0f, 95.0f, 0.5f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {9, "osc1_bank", "Wave Bank", "BANK", ValueKind::Int, 0.0f, 7.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 0, nullptr},
    {10, "osc1_detune", "Detune", "DETUNE", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {11, "osc1_spread", "Spread", "SPREAD", ValueKind::Cont, 0.0f, 100.0f, 0.5f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {12, "osc1_unison", "Unison", "UNISON", ValueKind::Int, 1.0f, 7.0f, 1.0f, ValueCurve::Lin, ValueUnit::None, 0, nullptr},
    {13, "osc1_fm_ratio", "FM Ratio", "FM RATIO", ValueKind::Cont, 0.25f, 16.0f, 0.3333f, ValueCurve::Exp, ValueUnit::None, 0, nullptr},
    {14, "osc1_fm_index", "FM Index", "FM INDEX", ValueKind::Cont, 0.0f, 12.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 0, nullptr},
    {15, "osc1_level", "Osc Level", "OSC LVL", ValueKind::Cont, 0.0f, 100.0f, 1.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {16, "sub_level", "Sub Level", "SUB LVL", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {17, "sub_oct", "Sub Semi", "SUB SEMI", ValueKind::Int, -24.0f, 24.0f, -12.0f, ValueCurve::Lin, ValueUnit::Semi, 0, nullptr},
    {18, "sub_shape", "Sub Shape", "SUB SHP", ValueKind::Choice, 0.0f, 3.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 4, kSubShapeChoices},
    {19, "noise_level", "Noise Lvl", "NOISE", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {20, "noise_tone", "Noise Hz", "NOISE HZ", ValueKind::Cont, 80.0f, 18000.0f, 0.75f, ValueCurve::Exp, ValueUnit::Hz, 0, nullptr},
    {21, "noise_decay", "Noise Dec", "N DECAY", ValueKind::Cont, 2.0f, 2000.0f, 0.0f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {22, "click_level", "Click Lvl", "CLICK", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {23, "click_hz", "Click Hz", "CLICK HZ", ValueKind::Cont, 300.0f, 12000.0f, 0.6f, ValueCurve::Exp, ValueUnit::Hz, 0, nullptr},
    {24, "noise_mode", "Noise Flt", "N FLT", ValueKind::Choice, 0.0f, 2.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 3, kNoiseModeChoices},
    {25, "flt_type", "Filter", "FILTER", ValueKind::Choice, 0.0f, float{kFilterTypeCount - 1}, 0.0f, ValueCurve::Lin, ValueUnit::None, kFilterTypeCount, kFilterTypeChoices},
    {26, "flt_cutoff", "Cutoff", "CUTOFF", ValueKind::Cont, 20.0f, 20000.0f, 0.85f, ValueCurve::Exp, ValueUnit::Hz, 0, nullptr},
    {27, "flt_res", "Resonance", "RESO", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {28, "flt_drive", "Flt Drive", "FLT DRV", ValueKind::Cont, 0.0f, 8.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 0, nullptr},
    {29, "flt_key", "Key Track", "KEY TRK", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {30, "flt_env", "Flt Env", "FLT ENV", ValueKind::Cont, -96.0f, 96.0f, 0.5f, ValueCurve::Bi, ValueUnit::Semi, 0, nullptr},
    {31, "hpf_hz", "HPF Hz", "HPF", ValueKind::Cont, 15.0f, 4000.0f, 0.0f, ValueCurve::Exp, ValueUnit::Hz, 0, nullptr},
    {32, "drive_amt", "Drive", "DRIVE", ValueKind::Cont, 0.0f, 12.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 0, nullptr},
    {33, "drive_mode", "Drive Mod", "DRV MODE", ValueKind::Choice, 0.0f, 5.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 6, kDriveModeChoices},
    {34, "amp_atk", "Attack", "ATK", ValueKind::Cont, 0.5f, 5000.0f, 0.08f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {35, "amp_dec", "Decay", "DEC", ValueKind::Cont, 2.0f, 10000.0f, 0.45f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {36, "amp_sus", "Sustain", "SUS", ValueKind::Cont, 0.0f, 100.0f, 0.8f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {37, "amp_rel", "Release", "REL", ValueKind::Cont, 2.0f, 10000.0f, 0.35f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {38, "vel_amt", "Velocity", "VEL", ValueKind::Cont, 0.0f, 100.0f, 0.4f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {39, "fenv_atk", "Flt Atk", "F ATK", ValueKind::Cont, 0.5f, 5000.0f, 0.08f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {40, "fenv_dec", "Flt Dec", "F DEC", ValueKind::Cont, 2.0f, 10000.0f, 0.45f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {41, "fenv_sus", "Flt Sus", "F SUS", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {42, "fenv_rel", "Flt Rel", "F REL", ValueKind::Cont, 2.0f, 10000.0f, 0.35f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {43, "penv_amt", "Pitch Env", "P ENV", ValueKind::Cont, -48.0f, 48.0f, 0.5f, ValueCurve::Bi, ValueUnit::Semi, 0, nullptr},
    {44, "penv_dec", "Pitch Dec", "P DEC", ValueKind::Cont, 2.0f, 2000.0f, 0.25f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {45, "penv_curve", "Pitch Crv", "P CURVE", ValueKind::Cont, 0.0f, 1.0f, 0.5f, ValueCurve::Lin, ValueUnit::None, 0, nullptr},
    {46, "lfo_rate", "LFO Rate", "LFO HZ", ValueKind::Cont, 0.05f, 40.0f, 0.4f, ValueCurve::Exp, ValueUnit::Hz, 0, nullptr},
    {47, "lfo_shape", "LFO Shape", "LFO SHP", ValueKind::Choice, 0.0f, 4.0f, 0.0f, ValueCurve::Lin, ValueUnit::None, 5, kLfoShapeChoices},
    {48, "lfo_pitch", "LFO Pitch", "LFO PIT", ValueKind::Cont, 0.0f, 12.0f, 0.0f, ValueCurve::Lin, ValueUnit::Semi, 0, nullptr},
    {49, "lfo_cutoff", "LFO Cut", "LFO CUT", ValueKind::Cont, 0.0f, 60.0f, 0.0f, ValueCurve::Lin, ValueUnit::Semi, 0, nullptr},
    {50, "lfo_amp", "LFO Amp", "LFO AMP", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {51, "vel_cutoff", "Vel Cut", "VEL CUT", ValueKind::Cont, 0.0f, 48.0f, 0.0f, ValueCurve::Lin, ValueUnit::Semi, 0, nullptr},
    {52, "amp_curve", "Env Curve", "E CURVE", ValueKind::Cont, -8.0f, 8.0f, 0.5f, ValueCurve::Bi, ValueUnit::None, 0, nullptr},
    {53, "drive_mix", "Drive Mix", "DRV MIX", ValueKind::Cont, 0.0f, 100.0f, 1.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {54, "choke_ms", "Choke Ms", "CHOKE", ValueKind::Cont, 1.0f, 50.0f, 0.411f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
    {55, "glide_vel", "Glide Vel", "GLD VEL", ValueKind::Cont, 0.0f, 100.0f, 0.0f, ValueCurve::Lin, ValueUnit::Pct, 0, nullptr},
    {56, "flam_ms", "Flam Ms", "FLAM", ValueKind::Cont, 0.0f, 40.0f, 0.0f, ValueCurve::Lin, ValueUnit::Ms, 0, nullptr},
    {57, "penv_mid", "Pitch Mid", "P MID", ValueKind::Cont, 0.0f, 24.0f, 0.0f, ValueCurve::Lin, ValueUnit::Semi, 0, nullptr},
    {58, "body_dec", "Body Dec", "BODY DEC", ValueKind::Cont, 5.0f, 4000.0f, 0.0f, ValueCurve::Exp, ValueUnit::Ms, 0, nullptr},
};

// Returns a string literal, which lives as long as the program, so callers must not free it. The
// switch has no default, which lets compilers warn when a new enumerator lacks its word.
const char* value_kind_word(ValueKind kind) {
  switch (kind) {
    // The one kind stored as a position from 0 to 1 and sent through a curve; value_scaling.cpp
    // rounds and clamps the other kinds as whole numbers.
    case ValueKind::Cont: return "cont";
    case ValueKind::Int: return "int";
    case ValueKind::Choice: return "choice";
    case ValueKind::Toggle: return "toggle";
  }
  // Reached only by a number that no enumerator has, such as a cast integer; without a return here
  // the function would run off its end, which is undefined behaviour.
  return "";
}

// The word names the formula position_to_real and real_to_position apply to a continuous value;
// whole-number rows carry a curve too, but scaling does not consult it.
const char* value_curve_word(ValueCurve curve) {
  switch (curve) {
    case ValueCurve::Lin: return "lin";
    // Computes min * (max / min)^t, so a row with this curve needs a min above 0. The cutoff
    // default of 0.85 gives 20 * 1000^0.85, about 7096 Hz.
    case ValueCurve::Exp: return "exp";
    // Scaled by the same straight line as Lin. The rows using it have ranges symmetric about zero,
    // so their default of 0.5 means 0: for pan, 200 * 0.5 - 100.
    case ValueCurve::Bi: return "bi";
    // Computes (1.25 * t)^2, ignoring the row's min and max. Level's default of 0.8 gives 1, and
    // the top position gives 1.5625, above the row's max of 1.
    case ValueCurve::Gain: return "gain";
  }
  return "";
}

// The unit only describes the real value; the conversions in value_scaling.cpp do not read it, so
// changing a row's unit rescales nothing.
const char* value_unit_word(ValueUnit unit) {
  switch (unit) {
    case ValueUnit::None: return "none";
    case ValueUnit::Hz: return "hz";
    case ValueUnit::Ms: return "ms";
    case ValueUnit::Db: return "db";
    // Real values here are percentages, not fractions: vel_amt's default position of 0.4 reads as
    // 40.
    case ValueUnit::Pct: return "pct";
    // Semitones, which may be whole numbers or continuous: sub_oct stores -12 as it is, while tune
    // stores 0.5 for 0.
    case ValueUnit::Semi: return "semi";
  }
  return "";
}

}  // namespace er

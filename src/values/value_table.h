// The constant catalogue of the engine's 59 values.
#pragma once

#include <cstdint>

namespace er {

inline constexpr int kValueCount = 59;

enum class ValueKind : uint8_t { Cont = 0, Int = 1, Choice = 2, Toggle = 3 };
enum class ValueCurve : uint8_t { Lin = 0, Exp = 1, Bi = 2, Gain = 3 };
enum class ValueUnit : uint8_t { None = 0, Hz = 1, Ms = 2, Db = 3, Pct = 4, Semi = 5 };

struct ValueSpec {
  uint8_t id;
  const char* key;
  const char* name;
  const char* label;
  ValueKind kind;
  float min;
  float max;
  float def;  // stored form: a position in [0, 1] for Cont, the integer otherwise
  ValueCurve curve;
  ValueUnit unit;
  uint8_t choice_count;
  const char* const* choices;  // nullptr when choice_count is 0
};

extern const ValueSpec kValueSpecs[kValueCount];

// Value ids, in table order.
enum ValueId : int {
  kMode = 0, kLevel, kPan, kTune, kPoly, kGlide, kOsc1Type, kOsc1Shape, kOsc1Width,
  kOsc1Bank, kOsc1Detune, kOsc1Spread, kOsc1Unison, kOsc1FmRatio, kOsc1FmIndex,
  kOsc1Level, kSubLevel, kSubOct, kSubShape, kNoiseLevel, kNoiseTone, kNoiseDecay,
  kClickLevel, kClickHz, kNoiseMode, kFltType, kFltCutoff, kFltRes, kFltDrive, kFltKey,
  kFltEnv, kHpfHz, kDriveAmt, kDriveMode, kAmpAtk, kAmpDec, kAmpSus, kAmpRel, kVelAmt,
  kFenvAtk, kFenvDec, kFenvSus, kFenvRel, kPenvAmt, kPenvDec, kPenvCurve, kLfoRate,
  kLfoShape, kLfoPitch, kLfoCutoff, kLfoAmp, kVelCutoff, kAmpCurve, kDriveMix, kChokeMs,
  kGlideVel, kFlamMs, kPenvMid, kBodyDec,
};
static_assert(kBodyDec == kValueCount - 1);

// Report words of the small enumerations.
const char* value_kind_word(ValueKind kind);
const char* value_curve_word(ValueCurve curve);
const char* value_unit_word(ValueUnit unit);

}  // namespace er

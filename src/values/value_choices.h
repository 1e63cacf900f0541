// The choices of the oscillator and filter type values, beside the enumerations the engine
// switches on: each list is as long as its enumeration, and each enumerator names its
// choice, so a type the engine does not know cannot be stored.
#pragma once

#include <string_view>

namespace er {

enum OscType : int { kOscMorph = 0, kOscSupersaw, kOscWave, kOscFm, kOscNoise, kOscTypeCount };

inline constexpr const char* kOscTypeChoices[kOscTypeCount] = {"OSC", "SUPERSAW", "WAVE", "FM", "NOISE"};

enum FilterType : int {
  kFilterSvfLowpass = 0,
  kFilterSvfBandpass,
  kFilterSvfHighpass,
  kFilterSvfNotch,
  kFilterMs20Lowpass,
  kFilterMs20Highpass,
  kFilterLadder,
  kFilterDiode,
  kFilterOff,
  kFilterTypeCount
};

inline constexpr const char* kFilterTypeChoices[kFilterTypeCount] = {
    "SVF LP", "SVF BP", "SVF HP", "SVF NOTCH", "MS20 LP", "MS20 HP", "LADDER", "DIODE", "OFF"};

namespace value_choices {

constexpr bool names(const char* const* choices, int index, std::string_view word) {
  return choices[index] != nullptr && std::string_view(choices[index]) == word;
}

}  // namespace value_choices

static_assert(value_choices::names(kOscTypeChoices, kOscMorph, "OSC") &&
              value_choices::names(kOscTypeChoices, kOscSupersaw, "SUPERSAW") &&
              value_choices::names(kOscTypeChoices, kOscWave, "WAVE") &&
              value_choices::names(kOscTypeChoices, kOscFm, "FM") &&
              value_choices::names(kOscTypeChoices, kOscNoise, "NOISE"));
static_assert(value_choices::names(kFilterTypeChoices, kFilterSvfLowpass, "SVF LP") &&
              value_choices::names(kFilterTypeChoices, kFilterSvfBandpass, "SVF BP") &&
              value_choices::names(kFilterTypeChoices, kFilterSvfHighpass, "SVF HP") &&
              value_choices::names(kFilterTypeChoices, kFilterSvfNotch, "SVF NOTCH") &&
              value_choices::names(kFilterTypeChoices, kFilterMs20Lowpass, "MS20 LP") &&
              value_choices::names(kFilterTypeChoices, kFilterMs20Highpass, "MS20 HP") &&
              value_choices::names(kFilterTypeChoices, kFilterLadder, "LADDER") &&
              value_choices::names(kFilterTypeChoices, kFilterDiode, "DIODE") &&
              value_choices::names(kFilterTypeChoices, kFilterOff, "OFF"));

}  // namespace er

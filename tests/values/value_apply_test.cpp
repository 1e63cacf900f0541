/*
 * Checks how a JSON object of named values is written into a value array. Keys are first resolved
 * to ids by lookup_value_id, and apply_values then stores the number of each member whose key
 * resolves. Its bool picks the form of the numbers: false converts real units through
 * value_to_norm, true stores them as given. Tests start from the default array, apply an object,
 * then compare the array and, where one is passed, the mask of written ids.
 */
#include "values/value_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <memory>
#include <utility>

#include "parsed_json.h"

namespace er {
namespace {

// A values object, or any other JSON value, from its text.
std::unique_ptr<test::ParsedJson> json(std::string_view text) {
  std::unique_ptr<test::ParsedJson> parsed = test::parse_json(text);
  // A non-fatal check: text that fails to parse marks the test as failed, yet the tree is still
  // returned and the test runs on.
  EXPECT_TRUE(parsed->ok) << text;
  return parsed;
}

ValueArray defaults() {
  ValueArray values;
  load_default_values(values);
  return values;
}

TEST(LookupValueId, DecimalIdsAndExactKeys) {
  const struct {
    // A std::string rather than a char pointer, so that the five-byte key with a trailing zero
    // byte keeps its full length.
    std::string key;
    // Leading digits decide the id and the rest is ignored, so "7.9" gives 7. 4294967303 is 2^32 +
    // 7 and must not wrap round to 7.
    int want;  // -1: none
  } cases[] = {
      {"7", 7}, {"07", 7}, {"7x", 7}, {"7.9", 7}, {"0", 0}, {"58", 58}, {"000058", 58},
      {"glide", 5}, {"mode", 0}, {"body_dec", 58}, {"osc1_fm_ratio", 13},
      {"59", -1}, {"4294967303", -1}, {"99999999999999999999999", -1}, {"", -1},
      {"Glide", -1}, {" 7", -1}, {"+7", -1}, {"-1", -1}, {"Cutoff", -1}, {"FLT_CUTOFF", -1},
      {"glide ", -1}, {"glid", -1}, {std::string("mode\0", 5), -1},
      // A number above the last id falls back to key comparison, which no key passes.
      {"59mode", -1},
  };
  for (const auto& c : cases) {
    const std::optional<int> id = lookup_value_id(c.key);
    EXPECT_EQ(id.value_or(-1), c.want) << "key '" << c.key << "'";
  }
}

TEST(ApplyValues, RealUnitsGoThroughValueToNorm) {
  ValueArray values = defaults();
  const auto obj = json(R"({"flt_cutoff": 1000, "sub_oct": -12.6, "3": 12})");
  apply_values(obj->root(), false, values, nullptr);
  EXPECT_NEAR(values[kFltCutoff], 0.566f, 1e-3f);
  EXPECT_EQ(values[kFltCutoff], value_to_norm(kFltCutoff, 1000.0f));
  EXPECT_EQ(values[kSubOct], -13.0f);
  EXPECT_EQ(values[kTune], 0.625f);
  // Copying just the three written entries into fresh defaults makes the whole-array comparison
  // prove that no other entry changed.
  ValueArray untouched = defaults();
  untouched[kFltCutoff] = values[kFltCutoff];
  untouched[kSubOct] = values[kSubOct];
  untouched[kTune] = values[kTune];
  EXPECT_EQ(values, untouched);
}

TEST(ApplyValues, RawNumbersAreStoredUnchanged) {
  ValueArray values = defaults();
  const auto obj = json(R"({"flt_cutoff": 1000, "poly": 2.7, "pan": 1e300, "tune": -1e300})");
  apply_values(obj->root(), true, values, nullptr);
  EXPECT_EQ(values[kFltCutoff], 1000.0f);
  // The raw 1000 lies far outside the stored range 0 to 1; the clamp happens on reading, which
  // gives the top of the range.
  EXPECT_EQ(value_to_real(kFltCutoff, values[kFltCutoff]), 20000.0f);
  EXPECT_EQ(values[kPoly], 2.7f);
  // 1e300 is finite as a double but too large for a float, so the stored entry becomes infinite.
  EXPECT_EQ(values[kPan], std::numeric_limits<float>::infinity());
  EXPECT_EQ(values[kTune], -std::numeric_limits<float>::infinity());
}

TEST(ApplyValues, NaNNumbers) {
  ValueArray values = defaults();
  // No text reads as NaN, so the tree is given one.
  const auto obj = json(R"({"flt_cutoff": 0})");
  test::set_number(*obj, json_find(obj->root(), "flt_cutoff"), std::nan(""));
  apply_values(obj->root(), false, values, nullptr);
  EXPECT_EQ(values[kFltCutoff], 0.85f);
  // The raw pass stores the NaN itself, where the real-unit pass above ended at the default 0.85.
  apply_values(obj->root(), true, values, nullptr);
  EXPECT_TRUE(std::isnan(values[kFltCutoff]));
}

// Members are visited in key byte order and later ones overwrite earlier ones.
TEST(ApplyValues, LatestKeyInByteOrderWins) {
  // The order in the text does not matter. "0" sorts before "mode", so "mode" wins; "07" sorts
  // before "7"; and "7" is a prefix of "7x", so "7x" is applied last.
  const struct {
    const char* obj;
    int id;
    float want;
  } cases[] = {
      {R"({"mode": 1, "0": 0})", kMode, 1.0f},
      {R"({"mode": 0, "0": 1})", kMode, 0.0f},
      {R"({"07": 0, "7": 1})", kOsc1Shape, 1.0f},
      {R"({"7": 0, "07": 1})", kOsc1Shape, 0.0f},
      {R"({"7x": 0, "7": 1})", kOsc1Shape, 0.0f},
  };
  for (const auto& c : cases) {
    ValueArray values = defaults();
    // The temporary tree lives until the end of this statement, so the root stays valid throughout
    // the call.
    apply_values(json(c.obj)->root(), true, values, nullptr);
    EXPECT_EQ(values[c.id], c.want) << c.obj;
  }
}

TEST(ApplyValues, UnusableMembersAreSkippedAndLeaveNoMaskBit) {
  ValueArray values = defaults();
  ValueMask mask;
  // The first four keys are known but hold no number, and the string "1000" is not converted. The
  // last three hold numbers, but their keys match no id.
  const auto obj = json(R"({"flt_cutoff": "1000", "amp_sus": true, "fenv_sus": null, "lfo_rate": {},
                             "Cutoff": 1, "FLT_CUTOFF": 1, "59": 1})");
  apply_values(obj->root(), true, values, &mask);
  EXPECT_EQ(values, defaults());
  EXPECT_EQ(mask.words[0], 0u);
  EXPECT_EQ(mask.words[1], 0u);
}

TEST(ApplyValues, MaskMarksExactlyTheWrittenIds) {
  ValueArray values = defaults();
  ValueMask mask;
  // Id 58 is bit 26 of the second word. The object has no body_dec member, so this bit can survive
  // only if the mask is added to, not reset.
  mask.words[1] = 1u << (kBodyDec - 32);  // bits already set stay set
  const auto obj = json(R"({"mode": 1, "31": 0.5, "drive_amt": 0.25, "penv_mid": 0.1, "amp_sus": "x"})");
  apply_values(obj->root(), true, values, &mask);
  // Id 31 is the top bit of the first word; ids from 32 on continue in the second.
  EXPECT_EQ(mask.words[0], (1u << kMode) | (1u << kHpfHz));
  EXPECT_EQ(mask.words[1], (1u << (kDriveAmt - 32)) | (1u << (kPenvMid - 32)) | (1u << (kBodyDec - 32)));
  EXPECT_TRUE(mask_test(mask.words, kDriveAmt));
  EXPECT_FALSE(mask_test(mask.words, kAmpSus));
}

TEST(ApplyValues, NothingHappensWithoutAnObject) {
  ValueArray values = defaults();
  ValueMask mask;
  apply_values(JsonValue{}, false, values, &mask);
  for (const char* text : {"3", "\"mode\"", "[1]", "null"}) apply_values(json(text)->root(), false, values, &mask);
  EXPECT_EQ(values, defaults());
  EXPECT_EQ(mask.words[0] | mask.words[1], 0u);
}

}  // namespace
}  // namespace er

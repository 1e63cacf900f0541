/*
 * Checks how a JSON object of numbers is written into the array of stored values. A key is first
 * resolved to an id, then its number is either converted from real units or stored as it is, and
 * the id's bit is set in an optional mask. The tests start from the default values and compare the
 * whole array or single entries afterwards, so they also show what must stay untouched. Small
 * builders make the JSON values by hand, which keeps the JSON parser out of these tests.
 */
#include "values/value_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

namespace er {
namespace {

JsonValue number(double x) {
  JsonValue v;
  v.type = JsonType::Number;
  v.number = x;
  return v;
}

JsonValue text(const std::string& s) {
  JsonValue v;
  v.type = JsonType::String;
  v.text = s;
  return v;
}

JsonValue flag(bool b) {
  JsonValue v;
  v.type = JsonType::Bool;
  v.boolean = b;
  return v;
}

// The order of the list is lost: apply_values() visits members by key, so a test cannot choose the
// order by how it lists them.
JsonValue object(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonValue v;
  v.type = JsonType::Object;
  for (const auto& [key, member] : members) v.members[key] = member;
  return v;
}

ValueArray defaults() {
  ValueArray values;
  load_default_values(values);
  return values;
}

TEST(LookupValueId, DecimalIdsAndExactKeys) {
  // Leading digits are read as the id and the rest is ignored, so "7.9" gives 7. 4294967303 is
  // 2^32 + 7 and would turn into 7 if the number wrapped at 32 bits. The key with a NUL as its
  // fifth byte shows that the whole length is compared, not just the text before the NUL.
  const struct {
    std::string key;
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
  const JsonValue obj = object({{"flt_cutoff", number(1000)}, {"sub_oct", number(-12.6)}, {"3", number(12)}});
  apply_values(&obj, false, values, nullptr);
  EXPECT_NEAR(values[kFltCutoff], 0.566f, 1e-3f);
  // The line above pins the number, about ln 50 / ln 1000; this one demands the very float that
  // value_to_norm() returns.
  EXPECT_EQ(values[kFltCutoff], value_to_norm(kFltCutoff, 1000.0f));
  EXPECT_EQ(values[kSubOct], -13.0f);
  EXPECT_EQ(values[kTune], 0.625f);
  // Defaults with just the three results copied in. Equality with the full array then proves that
  // no other entry was written.
  ValueArray untouched = defaults();
  untouched[kFltCutoff] = values[kFltCutoff];
  untouched[kSubOct] = values[kSubOct];
  untouched[kTune] = values[kTune];
  EXPECT_EQ(values, untouched);
}

TEST(ApplyValues, RawNumbersAreStoredUnchanged) {
  ValueArray values = defaults();
  const JsonValue obj =
      object({{"flt_cutoff", number(1000)}, {"poly", number(2.7)}, {"pan", number(1e300)}, {"tune", number(-1e300)}});
  apply_values(&obj, true, values, nullptr);
  EXPECT_EQ(values[kFltCutoff], 1000.0f);
  // Raw input is not clamped when stored, only when read back: the position 1000 counts as 1,
  // which is the top of the range, 20000.
  EXPECT_EQ(value_to_real(kFltCutoff, values[kFltCutoff]), 20000.0f);
  EXPECT_EQ(values[kPoly], 2.7f);
  // 1e300 does not fit a float and becomes an infinity when narrowed, which raw mode stores as
  // well.
  EXPECT_EQ(values[kPan], std::numeric_limits<float>::infinity());
  EXPECT_EQ(values[kTune], -std::numeric_limits<float>::infinity());
}

TEST(ApplyValues, NaNNumbers) {
  ValueArray values = defaults();
  const JsonValue obj = object({{"flt_cutoff", number(std::nan(""))}});
  apply_values(&obj, false, values, nullptr);
  // In real units NaN is turned into the row's default position, while raw mode below stores the
  // NaN itself.
  EXPECT_EQ(values[kFltCutoff], 0.85f);
  apply_values(&obj, true, values, nullptr);
  EXPECT_TRUE(std::isnan(values[kFltCutoff]));
}

// Members are visited in key byte order and later ones overwrite earlier ones.
TEST(ApplyValues, LatestKeyInByteOrderWins) {
  // "0" sorts before "mode", so "mode" wins whichever is listed first. "07" sorts before "7", and
  // "7" before the longer "7x", so the last row ends with the 0 of "7x".
  const struct {
    JsonValue obj;
    int id;
    float want;
  } cases[] = {
      {object({{"mode", number(1)}, {"0", number(0)}}), kMode, 1.0f},
      {object({{"mode", number(0)}, {"0", number(1)}}), kMode, 0.0f},
      {object({{"07", number(0)}, {"7", number(1)}}), kOsc1Shape, 1.0f},
      {object({{"7", number(0)}, {"07", number(1)}}), kOsc1Shape, 0.0f},
      {object({{"7x", number(0)}, {"7", number(1)}}), kOsc1Shape, 0.0f},
  };
  for (const auto& c : cases) {
    ValueArray values = defaults();
    apply_values(&c.obj, true, values, nullptr);
    EXPECT_EQ(values[c.id], c.want);
  }
}

TEST(ApplyValues, UnusableMembersAreSkippedAndLeaveNoMaskBit) {
  ValueArray values = defaults();
  ValueMask mask;
  // The first four members have known keys but no number, and the last three have numbers but no
  // known key. Either failing is enough to skip a member.
  const JsonValue obj = object({{"flt_cutoff", text("1000")},
                                {"amp_sus", flag(true)},
                                {"fenv_sus", JsonValue{}},
                                {"lfo_rate", object({})},
                                {"Cutoff", number(1)},
                                {"FLT_CUTOFF", number(1)},
                                {"59", number(1)}});
  apply_values(&obj, true, values, &mask);
  EXPECT_EQ(values, defaults());
  EXPECT_EQ(mask.words[0], 0u);
  EXPECT_EQ(mask.words[1], 0u);
}

TEST(ApplyValues, MaskMarksExactlyTheWrittenIds) {
  ValueArray values = defaults();
  ValueMask mask;
  mask.words[1] = 1u << (kBodyDec - 32);  // bits already set stay set
  const JsonValue obj = object({{"mode", number(1)},
                                {"31", number(0.5)},
                                {"drive_amt", number(0.25)},
                                {"penv_mid", number(0.1)},
                                {"amp_sus", text("x")}});
  apply_values(&obj, true, values, &mask);
  // Ids 0 to 31 live in the first word and the rest in the second, at id - 32. Id 31 is the last
  // bit of the first word, and body_dec, id 58, is bit 26 of the second.
  EXPECT_EQ(mask.words[0], (1u << kMode) | (1u << kHpfHz));
  EXPECT_EQ(mask.words[1], (1u << (kDriveAmt - 32)) | (1u << (kPenvMid - 32)) | (1u << (kBodyDec - 32)));
  EXPECT_TRUE(mask_test(mask.words, kDriveAmt));
  EXPECT_FALSE(mask_test(mask.words, kAmpSus));
}

TEST(ApplyValues, NothingHappensWithoutAnObject) {
  ValueArray values = defaults();
  ValueMask mask;
  JsonValue array;
  array.type = JsonType::Array;
  array.items.push_back(number(1));
  // The array holds a number, so the test would notice if its items were applied as values.
  const JsonValue numbers[] = {number(3), text("mode"), array, JsonValue{}};
  apply_values(nullptr, false, values, &mask);
  for (const JsonValue& v : numbers) apply_values(&v, false, values, &mask);
  EXPECT_EQ(values, defaults());
  EXPECT_EQ(mask.words[0] | mask.words[1], 0u);
}

}  // namespace
}  // namespace er

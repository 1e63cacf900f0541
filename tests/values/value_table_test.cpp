/*
 * Checks the static table of values, row by row, for the rules that other code takes for granted,
 * and then pins a few rows and all the report words by hand. The loops cover each row, so a new
 * row is tested without any change here. The pinned rows guard entries that look like slips and
 * could be "corrected" by mistake.
 */
#include "values/value_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace er {
namespace {

bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// NaN fails this, since it does not equal itself, but an infinity would pass.
bool is_whole(float x) { return std::floor(x) == x; }

TEST(ValueTable, RowsAreIndexedByIdWithUniqueWellFormedKeys) {
  std::set<std::string> keys;
  for (int i = 0; i < kValueCount; ++i) {
    const ValueSpec& row = kValueSpecs[i];
    SCOPED_TRACE(row.key);
    // The id has to equal the index because rows are fetched directly, as in kValueSpecs[kPoly].
    EXPECT_EQ(row.id, i);
    EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key";
    const size_t length = std::strlen(row.key);
    EXPECT_GT(length, 0u);
    // The longest key allowed has the length of "osc1_fm_ratio", 13 characters.
    EXPECT_LE(length, 13u);
    for (size_t k = 0; k < length; ++k) EXPECT_TRUE(is_key_char(row.key[k]));
    EXPECT_LE(std::strlen(row.name), 9u);
    EXPECT_LE(std::strlen(row.label), 8u);
  }
}

// The scaling and the engine rely on these without checking them.
TEST(ValueTable, RowsKeepTheInvariantsOfTheirKind) {
  for (const ValueSpec& row : kValueSpecs) {
    SCOPED_TRACE(row.key);
    // Strictly below, since a range of zero width would leave nothing to divide by when a real
    // value is turned into a position.
    EXPECT_LT(row.min, row.max);
    EXPECT_EQ(row.choice_count == 0, row.choices == nullptr);
    if (row.kind == ValueKind::Cont) {
      // A Cont row stores its default as a position from 0 to 1. The other kinds store the real
      // number itself, such as -12 for kSubOct, and so are held to min and max below.
      EXPECT_GE(row.def, 0.0f);
      EXPECT_LE(row.def, 1.0f);
      EXPECT_EQ(row.choice_count, 0);
    } else {
      EXPECT_EQ(row.curve, ValueCurve::Lin);
      EXPECT_TRUE(is_whole(row.def) && is_whole(row.min) && is_whole(row.max));
      EXPECT_GE(row.def, row.min);
      EXPECT_LE(row.def, row.max);
    }
    if (row.kind == ValueKind::Choice) {
      EXPECT_EQ(row.min, 0.0f);
      // A choice is stored as an index into its words, so nine words mean a max of 8.
      EXPECT_EQ(row.max, static_cast<float>(row.choice_count - 1));
      EXPECT_EQ(row.unit, ValueUnit::None);
      for (int c = 0; c < row.choice_count; ++c) EXPECT_NE(row.choices[c], nullptr);
    } else {
      EXPECT_EQ(row.choice_count, 0);
    }
    if (row.curve == ValueCurve::Exp) {
      // The exponential curve works with ratios to min and their logarithm, which a min of zero or
      // less would break.
      EXPECT_GT(row.min, 0.0f);
    }
    if (row.curve == ValueCurve::Bi) {
      // A mirrored range puts zero at position 0.5, as for kPan with -100 to 100.
      EXPECT_EQ(row.min, -row.max);
    }
    // Toggle and Db have report words, tested below, but no row uses them. A row that starts to do
    // so fails here first.
    EXPECT_NE(row.kind, ValueKind::Toggle);
    EXPECT_NE(row.unit, ValueUnit::Db);
  }
}

TEST(ValueTable, RowsThatStandOut) {
  // Stored defaults are the nearest floats of short decimals, not round numbers.
  EXPECT_EQ(kValueSpecs[kOsc1FmRatio].def, 0.3333f);
  EXPECT_EQ(kValueSpecs[kOsc1Shape].def, 0.6667f);
  EXPECT_EQ(kValueSpecs[kChokeMs].def, 0.411f);
  EXPECT_EQ(kValueSpecs[kLfoRate].min, 0.05f);
  // Level's range says 0..1 although its gain curve reaches 1.5625.
  EXPECT_EQ(kValueSpecs[kLevel].curve, ValueCurve::Gain);
  EXPECT_EQ(kValueSpecs[kLevel].max, 1.0f);
  EXPECT_EQ(kValueSpecs[kPoly].min, 1.0f);
  EXPECT_EQ(kValueSpecs[kOsc1Unison].min, 1.0f);
  for (const ValueSpec& row : kValueSpecs) {
    // The one row with a negative default. Code that takes defaults to be zero or more has to
    // except it.
    if (row.id == kSubOct) {
      EXPECT_EQ(row.def, -12.0f);
    } else {
      EXPECT_GE(row.def, 0.0f) << row.key;
    }
  }
  EXPECT_STREQ(kValueSpecs[kLfoShape].choices[4], "S&H");
  EXPECT_STREQ(kValueSpecs[kFltType].choices[8], "OFF");
  EXPECT_STREQ(kValueSpecs[kBodyDec].key, "body_dec");
}

TEST(ValueTable, EveryEnumeratorHasItsReportWord) {
  const struct {
    const char* got;
    const char* want;
  } cases[] = {
      {value_kind_word(ValueKind::Cont), "cont"},     {value_kind_word(ValueKind::Int), "int"},
      {value_kind_word(ValueKind::Choice), "choice"}, {value_kind_word(ValueKind::Toggle), "toggle"},
      {value_curve_word(ValueCurve::Lin), "lin"},     {value_curve_word(ValueCurve::Exp), "exp"},
      {value_curve_word(ValueCurve::Bi), "bi"},       {value_curve_word(ValueCurve::Gain), "gain"},
      {value_unit_word(ValueUnit::None), "none"},     {value_unit_word(ValueUnit::Hz), "hz"},
      {value_unit_word(ValueUnit::Ms), "ms"},         {value_unit_word(ValueUnit::Db), "db"},
      {value_unit_word(ValueUnit::Pct), "pct"},       {value_unit_word(ValueUnit::Semi), "semi"},
  };
  // Compares the text, as the pointers of equal literals need not be equal.
  for (const auto& c : cases) EXPECT_STREQ(c.got, c.want);
}

}  // namespace
}  // namespace er

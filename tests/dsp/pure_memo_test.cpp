#include "dsp/pure_memo.h"
#include "maths/maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace er {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Arguments as a note would make them, with the awkward values mixed in.
std::vector<double> arguments(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> wide(-20.0, 20.0);
  const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan(""), 5e-324, 1e300, -3.0};
  std::vector<double> x(count);
  for (int i = 0; i < count; ++i) x[i] = i % 97 < 8 ? specials[i % 97] : wide(rng);
  return x;
}

// A note's calls in order, checked against the functions bit for bit.
void expect_function_bits(MemoCursor c, const std::vector<double>& x, const char* where) {
  MemoCursor p = c;
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_TRUE(same_bits(memo_sin(c, x[i]), maths::sin(x[i]))) << where << " sin " << i << " " << x[i];
    ASSERT_TRUE(same_bits(memo_pow2(p, x[i]), maths::pow(2.0, x[i]))) << where << " pow " << i << " " << x[i];
  }
}

// First notes fill the slots, replays read them back, other arguments at the same slots,
// more notes than regions and calls past a region's end all give the functions' bits.
TEST(PureMemo, EveryCallGivesTheFunctionsBits) {
  const int key_a = 1, key_b = 2;
  const std::vector<double> a = arguments(1, 40000);
  const std::vector<double> b = arguments(2, 3000);
  expect_function_bits(memo_cursor(&key_a, sizeof key_a, 0), a, "first note");
  expect_function_bits(memo_cursor(&key_a, sizeof key_a, 0), a, "replay");
  expect_function_bits(memo_cursor(&key_a, sizeof key_a, 0), b, "other arguments, same slots");
  for (int key = 10; key < 30; ++key) expect_function_bits(memo_cursor(&key, sizeof key, 7), b, "many notes");
  expect_function_bits(memo_cursor(&key_b, sizeof key_b, 0), a, "after the regions turned over");
  expect_function_bits(MemoCursor{}, b, "no region");
}

// A short job's budget shrinks what a region offers (2 bytes per frame for sines, 1 for
// powers of two, over 8 regions of 16-byte slots); calls past it go to the functions.
TEST(PureMemo, AShortJobsBudgetLimitsTheSlots) {
  const int key = 3;
  const std::vector<double> a = arguments(3, 500);
  set_memo_budget(48000);
  const MemoCursor c = memo_cursor(&key, sizeof key, 0);
  set_memo_budget(-1);
  EXPECT_EQ(c.sine_slots, 750u);
  EXPECT_EQ(c.pow2_slots, 375u);
  expect_function_bits(c, a, "within the budget");
  expect_function_bits(c, a, "replay within the budget");
  EXPECT_EQ(memo_cursor(&key, sizeof key, 0).sine_slots, kMemoSineSlots) << "without a budget";
}

}  // namespace
}  // namespace er

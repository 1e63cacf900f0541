// A job's "seed" reaches everything random in a render and nothing else: the seed 0 (or
// none) is the engine's own sequence, the same seed gives the same bytes, and a job that
// draws no random number renders alike whatever its seed.
#include <gtest/gtest.h>

#include <string>

#include "render/render_in_memory.h"

namespace er {
namespace {

// Two overlapping notes, so voices besides the first one start too. Choices by index.
std::string job_with(const std::string& values, const std::string& seed) {
  return R"({"out": "s.wav", "beats": 1, )" + seed + R"("values": {)" + values +
         R"(}, "notes": [{"start": 0, "duration": 0.75, "pitch": 48}, {"start": 0.25, "pitch": 55}]})";
}

bool same_audio(const test::Rendered& a, const test::Rendered& b) { return a.left == b.left && a.right == b.right; }

TEST(JobSeed, ChangesOnlyWhatIsDrawnAtRandom) {
  struct Case {
    const char* what;
    const char* values;
    bool random;
  };
  const Case cases[] = {
      {"a single saw", R"("osc1_shape": 0.5)", false},
      {"FM with a ladder", R"("osc1_type": 3, "flt_type": 6)", true},  // random start phases
      {"saw unison", R"("osc1_unison": 4, "osc1_detune": 20)", true},
      {"supersaw", R"("osc1_type": 1)", true},
      {"wavetable with drift", R"("osc1_type": 2, "osc1_detune": 30)", true},
      {"noise oscillator", R"("osc1_type": 4)", true},
      {"noise layer", R"("noise_level": 50)", true},
      {"click layer", R"("click_level": 80)", true},
      {"random LFO on the cutoff", R"("lfo_shape": 4, "lfo_cutoff": 50, "lfo_rate": 8)", true},
      {"sine LFO on the cutoff", R"("lfo_shape": 0, "lfo_cutoff": 50, "lfo_rate": 8)", false},
  };
  for (const Case& c : cases) {
    const test::Rendered none = test::render_text(job_with(c.values, ""));
    EXPECT_TRUE(same_audio(none, test::render_text(job_with(c.values, R"("seed": 0, )")))) << c.what;
    const test::Rendered seven = test::render_text(job_with(c.values, R"("seed": 7, )"));
    EXPECT_TRUE(same_audio(seven, test::render_text(job_with(c.values, R"("seed": 7, )")))) << c.what;
    EXPECT_EQ(same_audio(none, seven), !c.random) << c.what;
    if (c.random) {
      EXPECT_FALSE(same_audio(seven, test::render_text(job_with(c.values, R"("seed": 8, )")))) << c.what;
    }
  }
}

TEST(JobSeed, IsReadAsAWholeNumber) {
  struct Case {
    const char* seed;
    int64_t read;
  };
  const Case cases[] = {
      {"7", 7},   {"6.5", 7},  {"-6.5", -7}, {"\"7\"", 0}, {"true", 0},
      {"1e300", INT64_MAX}, {"-1e300", INT64_MIN}, {"9007199254740993", 9007199254740992},
  };
  for (const Case& c : cases) {
    const test::Rendered r = test::render_text(std::string(R"({"out": "s.wav", "beats": 0, "seed": )") + c.seed + "}");
    EXPECT_EQ(r.job.seed, c.read) << c.seed;
  }
}

}  // namespace
}  // namespace er

// Whichever vector instruction set the kernels run on, a job renders to the same bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dsp/lane_isa.h"
#include "dsp/lane_isa_test_base.h"
#include "json/json_parser.h"
#include "render/job.h"
#include "render/render_driver.h"

namespace er {
namespace {

std::vector<float> render_both_channels(const std::string& text) {
  JsonValue root;
  JsonParser parser{text};
  EXPECT_TRUE(parse_json_value(parser, root));
  Job job;
  EXPECT_TRUE(read_job(root, 48000.0, 120.0, false, job));
  build_events(root, job);
  sort_events(job.events);
  std::vector<float> out(2 * static_cast<size_t>(job.frame_count), 0.0f);
  EXPECT_TRUE(render_job_audio(job, out.data(), out.data() + job.frame_count));
  return out;
}

// Chords on every oscillator that uses the residual banks, through every filter kind that
// runs in lanes (ladder, diode, the state-variable modes), mono and stereo.
const char* const kJobs[] = {
    R"({"out": "x.wav", "beats": 1, "values": {"osc1_shape": 2.6, "osc1_unison": 3, "osc1_spread": 80,
        "flt_type": 6, "flt_res": 70, "flt_drive": 3},
        "notes": [{"pitch": 40}, {"pitch": 47}, {"pitch": 52}, {"pitch": 59}, {"pitch": 64, "locks": {"flt_type": 7}}]})",
    R"({"out": "x.wav", "beats": 1, "values": {"osc1_type": 1, "osc1_detune": 60, "osc1_spread": 100,
        "flt_type": 1, "flt_res": 40, "sub_level": 30, "sub_shape": 3},
        "notes": [{"pitch": 48}, {"pitch": 55, "locks": {"flt_type": 2}}, {"pitch": 60, "locks": {"flt_type": 3}},
                  {"pitch": 67, "locks": {"flt_type": 0}}, {"pitch": 72}]})",
    R"({"out": "x.wav", "beats": 1, "values": {"osc1_shape": 2, "flt_type": 0, "flt_cutoff": 900},
        "notes": [{"pitch": 36}, {"pitch": 43}, {"pitch": 48}, {"pitch": 52}, {"pitch": 55}, {"pitch": 60},
                  {"pitch": 64}, {"pitch": 67}]})",
};

class EveryLaneIsaRender : public test::EveryLaneIsa {};

TEST_P(EveryLaneIsaRender, GivesTheBitsOfThePlainInstructionSet) {
  for (const char* job : kJobs) {
    const LaneIsa chosen = lane_isa();
    select_lane_isa(LaneIsa::Sse2);
    const std::vector<float> plain = render_both_channels(job);
    select_lane_isa(chosen);
    const std::vector<float> wide = render_both_channels(job);
    ASSERT_EQ(plain.size(), wide.size());
    EXPECT_EQ(std::memcmp(plain.data(), wide.data(), plain.size() * sizeof(float)), 0) << job;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, EveryLaneIsaRender, test::kEveryLaneIsa);

}  // namespace
}  // namespace er

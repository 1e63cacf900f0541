// Whichever vector instruction set the kernels run on, a job renders to the same bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lanes/isa.h"
#include "lanes/every_set.h"
#include "render/render_in_memory.h"

namespace er {
namespace {

// Chords on every oscillator that uses the residual banks, through every filter kind that
// runs in lanes (ladder, diode, the state-variable modes), mono and stereo; and the voices
// whose sines run in lanes (FM, sines and sine-triangles over silent banks).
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
    // Eight voices whose pitch moves (envelope, LFO) beside voices whose pitch holds, some ending early.
    R"({"out": "x.wav", "beats": 1, "values": {"osc1_shape": 2, "flt_type": 0, "penv_amt": 12, "penv_dec": 30,
        "amp_dec": 80, "amp_sus": 0, "sub_level": 30},
        "notes": [{"pitch": 36}, {"pitch": 43, "locks": {"penv_amt": 0}}, {"pitch": 48, "locks": {"amp_dec": 5}},
                  {"pitch": 52, "locks": {"penv_amt": 0, "lfo_pitch": 2, "lfo_rate": 30}}, {"pitch": 55},
                  {"pitch": 60, "locks": {"penv_amt": 0}}, {"pitch": 64, "start": 0.01}, {"pitch": 67, "start": 0.02}]})",
    R"({"out": "x.wav", "beats": 1, "values": {"osc1_type": 3, "osc1_fm_ratio": 3.7, "osc1_fm_index": 18,
        "osc1_width": 90, "flt_type": 8, "penv_amt": 7, "penv_dec": 40},
        "notes": [{"pitch": 30}, {"pitch": 43, "locks": {"osc1_fm_ratio": 0.5}},
                  {"pitch": 55, "locks": {"osc1_width": 0}},
                  {"pitch": 61}, {"pitch": 70, "locks": {"osc1_fm_index": 0}}, {"pitch": 84, "start": 0.3},
                  {"pitch": 100, "duration": 0.2}, {"pitch": 120, "locks": {"osc1_fm_ratio": 16}}]})",
    R"({"out": "x.wav", "beats": 1, "values": {"osc1_shape": 0, "flt_type": 8, "penv_amt": 24, "penv_dec": 20},
        "notes": [{"pitch": 33}, {"pitch": 47, "locks": {"osc1_shape": 0.4}},
                  {"pitch": 58, "locks": {"osc1_shape": 0.7, "osc1_unison": 4, "osc1_detune": 40, "osc1_spread": 70}},
                  {"pitch": 71, "locks": {"osc1_unison": 7, "osc1_width": 80}}, {"pitch": 96, "start": 0.5}]})",
    // Eight voices with layers: subs of every shape, noise layers of every mode, mono and stereo,
    // clicks that start together (their band-passes in lanes) and one that starts later, a
    // NOISE oscillator among them, a voice whose noise decays within the note.
    R"({"out": "x.wav", "beats": 1, "values": {"osc1_shape": 2, "flt_type": 0, "sub_level": 40, "sub_shape": 2,
        "noise_level": 30, "noise_mode": 1, "noise_decay": 60, "click_level": 50},
        "notes": [{"pitch": 36}, {"pitch": 43, "locks": {"sub_shape": 3}}, {"pitch": 48, "locks": {"sub_shape": 0}},
                  {"pitch": 52, "locks": {"sub_shape": 1, "noise_mode": 0}},
                  {"pitch": 55, "locks": {"noise_mode": 2, "osc1_spread": 0}},
                  {"pitch": 60, "locks": {"noise_decay": 2}}, {"pitch": 64, "start": 0.1},
                  {"pitch": 67, "locks": {"osc1_type": 4, "click_level": 0}}]})",
};

class EveryLaneIsaRender : public test::EveryLaneIsa {};

TEST_P(EveryLaneIsaRender, GivesTheBitsOfThePlainInstructionSet) {
  for (const char* job : kJobs) {
    const LaneIsa chosen = lane_isa();
    select_lane_isa(LaneIsa::Sse2);
    const test::Rendered plain = test::render_text(job);
    select_lane_isa(chosen);
    const test::Rendered wide = test::render_text(job);
    ASSERT_EQ(plain.left.size(), wide.left.size());
    EXPECT_EQ(std::memcmp(plain.left.data(), wide.left.data(), plain.left.size() * sizeof(float)), 0) << job;
    EXPECT_EQ(std::memcmp(plain.right.data(), wide.right.data(), plain.right.size() * sizeof(float)), 0) << job;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, EveryLaneIsaRender, test::kEveryLaneIsa, test::lane_isa_test_name);

}  // namespace
}  // namespace er

// ENGINE_RENDER_ISA chooses the instruction set at start: every set the processor has
// renders the same bytes, and a set it lacks or a word that names none is refused with one
// line and status 1 before anything is read or written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/run_binary.h"
#include "lanes/isa.h"
#include "lanes/table.h"
#include "sha256.h"

namespace er {
namespace {

// Holds the renderer to one output whatever instruction set is chosen, and pins the refusal
// messages. The first two tests go through test::run with the variable set beforehand and judge
// status, streams and files. The last calls the chooser directly, which changes the selection
// shared by this whole process, so it has to put that back.
const std::string kJob = std::string(ENGINE_RENDER_SOURCE_DIR) + "/tests/golden/supersaw-bp.json";

// The environment variable set for one scope.
class IsaVariable {
 public:
  explicit IsaVariable(const char* word) { ::setenv("ENGINE_RENDER_ISA", word, 1); }
  // Leaves the variable unset instead of bringing back an earlier value, so two of these must not
  // overlap.
  ~IsaVariable() { ::unsetenv("ENGINE_RENDER_ISA"); }
};

// Hashes whatever the run left in dir, even after a failure, so callers must also check status and
// pass a fresh directory.
std::string rendered_hash(test::ScratchDir& dir, int& status, std::string& err) {
  const test::RunResult r = test::run({"render", kJob}, dir.path().string());
  status = r.status;
  err = r.err;
  return test::sha256_hex(test::read_file(dir.file("supersaw-bp.wav")));
}

TEST(IsaChoice, EverySetTheProcessorHasRendersTheSameBytes) {
  test::ScratchDir plain_dir;
  int status = 0;
  std::string err;
  const std::string want = rendered_hash(plain_dir, status, err);
  // Stops here on failure, since a hash from a failed run is no reference for the loop.
  ASSERT_EQ(status, 0) << err;
  for (LaneIsa isa : {LaneIsa::Baseline, LaneIsa::Sse2, LaneIsa::Avx2, LaneIsa::Avx512, LaneIsa::Neon}) {
    if (!lane_isa_supported(isa)) continue;
    SCOPED_TRACE(lane_isa_name(isa));
    const IsaVariable chosen(lane_isa_name(isa));
    test::ScratchDir dir;
    EXPECT_EQ(rendered_hash(dir, status, err), want);
    EXPECT_EQ(status, 0) << err;
  }
}

TEST(IsaChoice, RefusesASetThisProcessorLacksOrAnUnknownWord) {
  struct Case {
    const char* word;
    const char* message;
  };
  // "AVX2" shows that case matters; neon or avx512 is a known word that the other architecture
  // lacks, hence the different message.
  const Case cases[] = {
      {"avx1024", "unknown instruction set in ENGINE_RENDER_ISA: avx1024 (expected avx512, avx2, sse2, neon or baseline)\n"},
      {"AVX2", "unknown instruction set in ENGINE_RENDER_ISA: AVX2 (expected avx512, avx2, sse2, neon or baseline)\n"},
#if defined(__x86_64__)
      {"neon", "instruction set not available: neon\n"},
#elif defined(__aarch64__)
      {"avx512", "instruction set not available: avx512\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const IsaVariable chosen(c.word);
    test::ScratchDir dir;
    const test::RunResult r = test::run({"render", kJob}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is written";
  }
}

TEST(IsaChoice, TheStartUpChoiceSelectsTheTableOrSaysWhyNot) {
  const LaneIsa saved = lane_isa();
  std::string error;
  {
    const IsaVariable chosen("baseline");
    EXPECT_TRUE(choose_lane_isa_from_environment(error));
    EXPECT_EQ(lane_isa(), LaneIsa::Baseline);
    EXPECT_EQ(lane_table().svf, nullptr);
  }
  {
    const IsaVariable chosen("");
    EXPECT_TRUE(choose_lane_isa_from_environment(error));
    EXPECT_EQ(lane_isa(), saved) << "empty: the widest set";
  }
  {
    const IsaVariable chosen("fast");
    EXPECT_FALSE(choose_lane_isa_from_environment(error));
    // No newline here, unlike the text the binary prints.
    EXPECT_EQ(error, "unknown instruction set in ENGINE_RENDER_ISA: fast (expected avx512, avx2, sse2, neon or baseline)");
    EXPECT_EQ(lane_isa(), saved) << "a refused word changes nothing";
  }
  // Reached even after a failed check, as EXPECT carries on, so later tests in this process keep
  // the original set.
  select_lane_isa(saved);
}

}  // namespace
}  // namespace er

// Pins every byte the renderer writes: each job of tests/golden is rendered by the real binary,
// and in this process under every instruction set the processor has, and the SHA-256 of
// every WAV it writes is compared with tests/golden/hashes.sha256.
// Regenerate the hashes (tools/update-golden) only on purpose, saying why in the commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cli/cli.h"
#include "cli/run_binary.h"
#include "lanes/every_set.h"
#include "sha256.h"

namespace er {
namespace {

const std::filesystem::path kGoldenDir = std::filesystem::path(ENGINE_RENDER_SOURCE_DIR) / "tests" / "golden";

std::map<std::string, std::string> expected_hashes() {
  std::map<std::string, std::string> hashes;
  std::ifstream file(kGoldenDir / "hashes.sha256");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string hash, name;
    if (fields >> hash >> name) hashes[name] = hash;
  }
  return hashes;
}

// The rendered files of `dir` against the hashes.
void expect_golden_files(const test::ScratchDir& dir) {
  const std::map<std::string, std::string> expected = expected_hashes();
  ASSERT_FALSE(expected.empty()) << "no hashes in " << (kGoldenDir / "hashes.sha256");
  size_t rendered = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".wav") ++rendered;
  }
  EXPECT_EQ(rendered, expected.size()) << "every rendered file needs a hash, and every hash a file";
  for (const auto& [name, hash] : expected) {
    const std::string bytes = test::read_file(dir.file(name));
    ASSERT_FALSE(bytes.empty()) << name << " was not rendered";
    EXPECT_EQ(test::sha256_hex(bytes), hash) << name;
  }
}

TEST(Golden, EveryRenderedFileKeepsItsBytes) {
  test::ScratchDir dir;
  for (const auto& entry : std::filesystem::directory_iterator(kGoldenDir)) {
    if (entry.path().extension() != ".json") continue;
    const test::RunResult r = test::run({"render", entry.path().string()}, dir.path().string());
    EXPECT_EQ(r.status, 0) << entry.path() << ": " << r.err;
  }
  expect_golden_files(dir);
}

// The same jobs rendered by the render command in this process, once per instruction set.
using GoldenInProcess = test::EveryLaneIsa;

TEST_P(GoldenInProcess, EveryRenderedFileKeepsItsBytes) {
  test::ScratchDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const auto& entry : std::filesystem::directory_iterator(kGoldenDir)) {
    if (entry.path().extension() != ".json") continue;
    const std::string job = entry.path().string();
    const char* const argv[] = {"engine-render", "render", job.c_str()};
    EXPECT_EQ(run_cli(3, argv), 0) << job;
  }
  std::filesystem::current_path(before);
  expect_golden_files(dir);
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, GoldenInProcess, test::kEveryLaneIsa, test::lane_isa_test_name);

TEST(Golden, Sha256MatchesKnownDigests) {
  EXPECT_EQ(test::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(test::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(test::sha256_hex(std::string(1000, 'a')),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

}  // namespace
}  // namespace er

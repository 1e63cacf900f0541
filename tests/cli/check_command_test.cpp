// The check command and render --strict through the real binary: what they print, their
// status, and that a strict render of a mistaken file writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_binary.h"

namespace er {
namespace {

using test::RunResult;
using test::ScratchDir;
using test::run;
using test::write_file;

// Runs the binary on three small job files, one clean, one with two mistakes and one that does not
// parse, and compares output, errors and status as whole strings. Each test builds its own Files,
// and later runs in a test see what earlier ones left. wav_files lists that directory to show
// whether anything was rendered, so the checks for an empty list must come before the runs that do
// render.
constexpr const char* kClean = R"({"out": "clean.wav", "beats": 0.5, "notes": [{"pitch": 48}]})";
// Lines and columns count from 1: 2:9 is the value "90" and 3:2 is the key "lenght", so moving
// even a space here changes kMistakenLines.
constexpr const char* kMistaken = "{\"out\": \"mistaken.wav\", \"beats\": 0.5,\n \"bpm\": \"90\",\n \"lenght\": 4}";
const std::string kMistakenLines =
    "mistaken.json:2:9: bpm: a String, not a Number; 120 is used\n"
    "mistaken.json:3:2: lenght: unknown job key\n";

std::vector<std::string> wav_files(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".wav") names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets callers compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

struct Files {
  ScratchDir dir;
  Files() {
    write_file(dir.file("clean.json"), kClean);
    write_file(dir.file("mistaken.json"), kMistaken);
    write_file(dir.file("broken.json"), "{\"out\": \"x.wav\",\n  \"beats\" 1}");
  }
  RunResult in_dir(const std::vector<std::string>& args) const { return run(args, dir.path().string()); }
};

TEST(CheckCommand, PrintsEachFindingThenASummary) {
  const Files files;
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Findings go to standard output, unread files to standard error. An unread file still counts in
  // the total and forces status 1 without any finding: clean.json plus missing.json gives 2 files,
  // 1 not read. /dev/zero never ends, so reading has to stop at a size limit.
  const Row rows[] = {
      {{"check", "clean.json"}, 0, "no findings in 1 file\n", ""},
      {{"check", "mistaken.json"}, 1, kMistakenLines + "2 findings in 1 file\n", ""},
      {{"check", "broken.json"}, 1, "broken.json:2:11: invalid JSON: expected ':'\n1 finding in 1 file\n", ""},
      {{"check", "clean.json", "mistaken.json", "broken.json"}, 1,
       kMistakenLines + "broken.json:2:11: invalid JSON: expected ':'\n3 findings in 3 files\n", ""},
      {{"check", "clean.json", "missing.json"}, 1, "no findings in 2 files; 1 file not read\n",
       "cannot read missing.json\n"},
      {{"check", "/dev/zero"}, 1, "no findings in 1 file; 1 file not read\n", "job file too large: /dev/zero\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    const RunResult r = files.in_dir(row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
  // A check writes no file.
  EXPECT_TRUE(wav_files(files.dir).empty());
}

TEST(CheckCommand, StrictRenderWritesNothingWhenTheCheckFindsAnything) {
  const Files files;
  const RunResult mistaken = files.in_dir({"render", "--strict", "mistaken.json"});
  EXPECT_EQ(mistaken.status, 1);
  EXPECT_EQ(mistaken.out, "");
  // Under --strict the finding lines move to standard error, leaving standard output empty.
  EXPECT_EQ(mistaken.err, kMistakenLines + "2 findings in mistaken.json; nothing rendered (--strict)\n");
  EXPECT_TRUE(wav_files(files.dir).empty());

  // Every file is checked before anything renders, the clean one too.
  const RunResult both = files.in_dir({"render", "--strict", "clean.json", "mistaken.json"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, kMistakenLines + "2 findings in mistaken.json; nothing rendered (--strict)\n");
  EXPECT_TRUE(wav_files(files.dir).empty());

  // A file that does not parse gets a message without the position that check prints.
  const RunResult broken = files.in_dir({"render", "--strict", "broken.json"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "invalid JSON in broken.json\n");

  // Without the flag the same file renders, as it always has; with it a clean file does.
  EXPECT_EQ(files.in_dir({"render", "mistaken.json"}).status, 0);
  const RunResult clean = files.in_dir({"render", "--strict", "clean.json"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "{\"ok\": true, \"rendered\": 1}\n");
  EXPECT_EQ(clean.err, "");
  // mistaken.wav comes from the plain render above, clean.wav from the strict one.
  EXPECT_EQ(wav_files(files.dir), (std::vector<std::string>{"clean.wav", "mistaken.wav"}));
}

}  // namespace
}  // namespace er

// `render --jobs N` against the one-at-a-time run: the same status, report, message, and
// the same files with the same bytes, whether every job succeeds or one in the middle fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/run_binary.h"

namespace er {
namespace {

using test::RunOptions;
using test::RunResult;
using test::ScratchDir;
using test::file_names;
using test::read_file;
using test::run;
using test::write_file;

// Jobs of different lengths and kinds, so that they finish out of order when several
// render at once.
std::string patch(int i, const std::string& out) {
  const std::string n = std::to_string(i);
  return R"({"out": ")" + out + R"(", "rate": 16000, "beats": )" + std::to_string(1 + (i * 7) % 5) +
         R"(, "values": {"osc1_type": )" + std::to_string(i % 5) + R"(, "flt_type": )" + std::to_string(i % 9) +
         R"(, "flt_res": 40, "mode": )" + std::to_string(i % 4 == 3 ? 1 : 0) + R"(}, "notes": [{"pitch": )" +
         std::to_string(40 + i) + R"(}, {"start": 0.25, "pitch": )" + std::to_string(47 + i) +
         R"(, "slide": )" + std::to_string(i % 2) + R"(}], "locks": [{"beat": 0.5, "values": {"flt_cutoff": )" +
         std::to_string(400 + 150 * i) + "}}]}";
}

// Built piece by piece: GCC 12 warns falsely of an overlapping copy in "j" + ... + ".wav".
std::string wav_name(int i) {
  std::string name = "j";
  name += std::to_string(i);
  name += ".wav";
  return name;
}

std::string patch(int i) { return patch(i, wav_name(i)); }

std::string job_file(const std::vector<std::string>& jobs) {
  std::string text = R"({"jobs": [)";
  for (size_t i = 0; i < jobs.size(); ++i) text += (i > 0 ? ",\n" : "") + jobs[i];
  return text + "]}";
}

// What a run leaves: its result and every file of its directory with its bytes.
struct Outcome {
  RunResult result;
  std::map<std::string, std::string> files;
};

Outcome render_in_fresh_dir(const std::string& text, const std::vector<std::string>& options) {
  ScratchDir dir;
  EXPECT_TRUE(write_file(dir.file("job.json"), text));
  // A link to nothing: writing it would create its target.
  std::filesystem::create_symlink("target.wav", dir.file("link.wav"));
  std::vector<std::string> args = {"render"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("job.json");
  Outcome outcome{run(args, dir.path().string()), {}};
  for (const std::string& name : file_names(dir)) outcome.files[name] = read_file(dir.file(name));
  return outcome;
}

void expect_same_outcome(const Outcome& got, const Outcome& expected) {
  EXPECT_EQ(got.result.status, expected.result.status);
  EXPECT_EQ(got.result.err, expected.result.err);
  EXPECT_TRUE(got.result.out == expected.result.out) << "standard output differs";
  ASSERT_EQ(got.files.size(), expected.files.size());
  for (const auto& [name, bytes] : expected.files) {
    const auto found = got.files.find(name);
    ASSERT_NE(found, got.files.end()) << name << " missing";
    EXPECT_TRUE(found->second == bytes) << name << " differs";
  }
}

const std::vector<std::vector<std::string>> kParallelOptions = {
    {"-j", "2"}, {"--jobs", "4"}, {"--jobs=0"}, {"-j1024"}};

void expect_parallel_runs_match(const std::string& text, int status) {
  const Outcome sequential = render_in_fresh_dir(text, {});
  EXPECT_EQ(sequential.result.status, status) << sequential.result.err;
  for (const std::vector<std::string>& options : kParallelOptions) {
    SCOPED_TRACE(options.front() + (options.size() > 1 ? " " + options.back() : ""));
    expect_same_outcome(render_in_fresh_dir(text, options), sequential);
  }
}

TEST(ParallelRender, EveryJobSucceedsWithTheSameFilesAndReport) {
  std::vector<std::string> jobs;
  for (int i = 0; i < 12; ++i) jobs.push_back(patch(i));
  // A name written twice ends with the later job's file.
  jobs.push_back(patch(12, "j3.wav"));
  const Outcome sequential = render_in_fresh_dir(job_file(jobs), {});
  EXPECT_EQ(sequential.result.out, "{\"ok\": true, \"rendered\": 13}\n");
  EXPECT_EQ(sequential.files.size(), 12u + 2u);  // the job file and the link besides
  expect_parallel_runs_match(job_file(jobs), 0);
}

TEST(ParallelRender, AFailingJobInTheMiddleEndsTheRunAsItWouldOneAtATime) {
  const struct {
    const char* what;
    std::vector<std::string> middle;  // jobs between six good ones before and six after
  } cases[] = {
      {"no out", {R"({"beats": 1})"}},
      {"a missing directory", {patch(20, "nowhere/x.wav")}},
      {"too long", {R"({"out": "long.wav", "beats": 1e300})"}},
      // The device is written in place, so it waits its turn while the later failure is
      // found first; the message is still the earlier job's.
      {"two failures, the earlier one found last", {patch(21, "/dev/full"), patch(22), R"({"beats": 1})"}},
      // Written in place, so never started once an earlier job failed.
      {"standard output after the failure", {R"({"beats": 1})", patch(23, "-")}},
      {"a link to nothing after the failure", {R"({"beats": 1})", patch(24, "link.wav")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> jobs;
    for (int i = 0; i < 6; ++i) jobs.push_back(patch(i));
    jobs.insert(jobs.end(), c.middle.begin(), c.middle.end());
    for (int i = 6; i < 12; ++i) jobs.push_back(patch(i));
    expect_parallel_runs_match(job_file(jobs), 1);
  }
}

TEST(ParallelRender, StandardOutputKeepsItsPlaceAmongTheJobs) {
  std::vector<std::string> jobs;
  for (int i = 0; i < 8; ++i) jobs.push_back(patch(i, i == 5 ? "-" : wav_name(i)));
  const Outcome sequential = render_in_fresh_dir(job_file(jobs), {});
  ASSERT_EQ(sequential.result.status, 0);
  EXPECT_GT(sequential.result.out.size(), 44u);
  EXPECT_EQ(sequential.result.err, "{\"ok\": true, \"rendered\": 8}\n");
  expect_parallel_runs_match(job_file(jobs), 0);
}

// A writable file in a directory that takes no new file is written in place, which cannot
// be taken back: behind a failing job it keeps its bytes, whatever the number of jobs at a
// time. As root the run is nobody's, whom permissions bind.
TEST(ParallelRender, AFileWrittenInPlaceForWantOfANewFileWaitsItsTurn) {
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::getuid();
  const gid_t group = root ? 65534 : ::getgid();
  const std::string old_bytes = "earlier bytes";
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{{}, {"--jobs", "4"}}) {
    SCOPED_TRACE(options.empty() ? "one at a time" : "--jobs 4");
    ScratchDir dir;
    const std::string fixed = dir.file("fixed");
    ASSERT_EQ(::mkdir(fixed.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(fixed + "/kept.wav", old_bytes));
    ASSERT_TRUE(write_file(dir.file("job.json"), job_file({R"({"beats": 1})", patch(1, "fixed/kept.wav")})));
    if (root) {
      ASSERT_EQ(::chown(dir.path().c_str(), user, group), 0);
      ASSERT_EQ(::chown(fixed.c_str(), user, group), 0);
      ASSERT_EQ(::chown((fixed + "/kept.wav").c_str(), user, group), 0);
    }
    ASSERT_EQ(::chmod(fixed.c_str(), 0555), 0);
    RunOptions as_writer;
    as_writer.working_dir = dir.path().string();
    as_writer.as_user = root;
    as_writer.user = user;
    as_writer.group = group;
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("job.json");
    const RunResult result = run(args, as_writer);
    ::chmod(fixed.c_str(), 0755);  // lets the scratch directory be removed
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "job missing 'out'\n");
    EXPECT_EQ(read_file(fixed + "/kept.wav"), old_bytes);
  }
}

}  // namespace
}  // namespace er

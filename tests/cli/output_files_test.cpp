// The files the commands write, through the real binary: the integer formats' messages
// and warnings, and the value catalogue written complete or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli/run_binary.h"
#include "render/output_test_support.h"

namespace er {
namespace {

using test::read_file;
using test::run;
using test::RunResult;
using test::ScratchDir;
using test::write_file;

std::string loud_job(const std::string& out, const std::string& format_member) {
  return R"({"out": ")" + out + R"(", )" + format_member + R"("beats": 2,
             "values": {"level": 1.5625, "osc1_type": 1, "osc1_detune": 40},
             "notes": [{"pitch": 48, "vel": 127}, {"pitch": 55, "vel": 127}, {"pitch": 60, "vel": 127}]})";
}

// Float samples of a float WAV file beyond full scale.
size_t beyond_full_scale(const std::string& wav) {
  size_t count = 0;
  for (size_t at = 44; at + 4 <= wav.size(); at += 4) {
    float x;
    std::memcpy(&x, wav.data() + at, sizeof x);
    count += std::fabs(x) > 1.0f;
  }
  return count;
}

// A job in an integer format warns once, after the job, with the number of samples it
// clipped: those the float file holds beyond full scale. The report stays as it was, and
// a float job of the same signal says nothing.
TEST(FormatJobs, ClippedSamplesWarnAfterTheJob) {
  ScratchDir dir;
  const std::string jobs = "{\"jobs\": [" + loud_job("loud.wav", "") + ", " +
                           loud_job("loud-s16.wav", R"("format": "s16", )") + ", " +
                           loud_job("loud.flac", R"("format": "flac", )") + "]}";
  ASSERT_TRUE(write_file(dir.file("job.json"), jobs));
  const RunResult r = run({"render", "job.json"}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"ok\": true, \"rendered\": 3}\n");
  const size_t clipped = beyond_full_scale(read_file(dir.file("loud.wav")));
  ASSERT_GT(clipped, 0u);
  const std::string n = std::to_string(clipped);
  EXPECT_EQ(r.err, "clipped " + n + " samples: loud-s16.wav\nclipped " + n + " samples: loud.flac\n");
}

// A word that names no format refuses its job with one line, and the jobs before it keep
// their files.
TEST(FormatJobs, UnknownFormatEndsTheRun) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("job.json"), R"({"jobs": [{"out": "first.wav", "beats": 0, "format": "s24"},
                                                           {"out": "second.wav", "beats": 0, "format": "mp3"}]})"));
  const RunResult r = run({"render", "job.json"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown format: mp3\n");
  EXPECT_EQ(read_file(dir.file("first.wav")).size(), 44u + 6u);
  EXPECT_EQ(read_file(dir.file("second.wav")), "");
}

// Runs the binary with files limited to `limit` bytes (a full disk, for the file it
// writes) and returns its status and what it wrote to standard error.
RunResult run_with_file_limit(const std::vector<std::string>& args, rlim_t limit, const std::string& err_path) {
  RunResult result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(126);
    if (!test::limit_file_size(limit)) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(ENGINE_RENDER_BIN)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(ENGINE_RENDER_BIN, argv.data());
    ::_exit(127);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.err = read_file(err_path);
  return result;
}

// The catalogue is written as the WAV files are: a write that fails part way (here a file
// size limit, as a full disk would) reports the failure and leaves the earlier file whole.
TEST(ValuesFile, FailedWriteKeepsTheEarlierFile) {
  ScratchDir dir, logs;
  const std::string out = dir.file("values.json");
  const std::string earlier(3000, 'e');
  ASSERT_TRUE(write_file(out, earlier));
  const RunResult r = run_with_file_limit({"--values-json", out}, 4096, logs.file("err"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot write " + out + "\n");
  EXPECT_EQ(read_file(out), earlier);
  EXPECT_EQ(test::dir_names(dir.path().string()), std::vector<std::string>{"values.json"});

  // Without the limit the same command replaces it whole.
  const RunResult ok = run({"--values-json", out});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(read_file(out).substr(0, 2), "{\n");
  EXPECT_GT(read_file(out).size(), 4096u);
}

}  // namespace
}  // namespace er

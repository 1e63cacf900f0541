// The files the commands write, through the real binary: the value catalogue written
// complete or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

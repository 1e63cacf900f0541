// The progress line: its text, and through the real binary on a pseudo-terminal that it
// shows while jobs render and leaves a clean screen, and that it stays away unasked from
// anything that is not a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "cli/job_runner.h"
#include "cli/progress_line.h"
#include "cli/run_binary.h"

namespace er {
namespace {

using test::RunResult;
using test::ScratchDir;
using test::write_file;

TEST(ProgressLine, SaysWhichJobsOfHowManyAndHowFar) {
  const struct {
    RunView view;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0}, ""},
      {{24, 0, 0, 0, 0}, "job 1 of 24"},                 // nothing started yet
      {{24, 0, 1, 0, 0}, "job 1 of 24"},                 // its length not known yet
      {{24, 2, 3, 120000, 480000}, "job 3 of 24: 120000 of 480000 frames (25%)"},
      {{24, 2, 10, 2400000, 3840000}, "jobs 3-10 of 24: 2400000 of 3840000 frames (62%)"},
      {{24, 23, 24, 480000, 480000}, "job 24 of 24: 480000 of 480000 frames (100%)"},
      {{24, 24, 24, 0, 0}, ""},                          // every job finished
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.view), c.text);
}

// The lines a terminal shows after `bytes`, for the controls the line uses: carriage
// return, erase to the end of the line, newline.
std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string& line = lines.back();
    if (bytes[i] == '\r') {
      column = 0;
    } else if (bytes[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(std::min(column, line.size()));
      i += 2;
    } else {
      if (column < line.size()) line[column] = bytes[i];
      else line.push_back(bytes[i]);
      ++column;
    }
  }
  return lines;
}

struct TerminalRun {
  int status = -1;
  std::string terminal;  // everything standard error showed
  std::string out;       // standard output, a pipe
};

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR) continue;
    else return text;  // end of file, or EIO once the terminal's last user is gone
  }
}

// Runs the binary with standard error on a pseudo-terminal and standard output on a pipe.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::string& working_dir) {
  TerminalRun result;
  int master = -1;
  int slave = -1;
  int out_pipe[2] = {-1, -1};
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::pipe(out_pipe) != 0) return result;
  std::vector<std::string> all = {ENGINE_RENDER_BIN};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(slave, 2) < 0) ::_exit(126);
    ::close(master);
    if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out_pipe[1]);
  // The report is one short line, so the pipe cannot fill while the terminal is read.
  result.terminal = read_to_end(master);
  result.out = read_to_end(out_pipe[0]);
  ::close(master);
  ::close(out_pipe[0]);
  int wait_status = 0;
  if (pid > 0 && ::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  }
  return result;
}

// A job long enough (40 s of eight voices) to be drawn as it renders, however loaded the
// machine: one done before the line's first draw is never shown.
const std::string kLongJob = R"({"out": "long.wav", "beats": 80, "values": {"osc1_type": 1, "flt_type": 6},
   "notes": [{"pitch": 48, "duration": 80}, {"pitch": 52, "duration": 80}, {"pitch": 55, "duration": 80},
             {"pitch": 59, "duration": 80}, {"pitch": 62, "duration": 80}, {"pitch": 64, "duration": 80},
             {"pitch": 67, "duration": 80}, {"pitch": 71, "duration": 80}]})";

const std::string kJobs = R"({"jobs": [)" + kLongJob + R"(, {"out": "short.wav", "beats": 1}]})";

const char* const kReport = "{\"ok\": true, \"rendered\": 2}\n";

TEST(ProgressOnATerminal, ShowsWhileJobsRenderAndErasesItself) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("jobs.json"), kJobs));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"render", "jobs.json"}, {"render", "--progress", "jobs.json"}, {"render", "-j", "2", "jobs.json"}}) {
    SCOPED_TRACE(args[1]);
    const TerminalRun r = run_on_terminal(args, dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kReport);
    EXPECT_NE(r.terminal.find("of 2"), std::string::npos) << r.terminal;
    EXPECT_NE(r.terminal.find(" frames ("), std::string::npos) << r.terminal;
    EXPECT_EQ(screen(r.terminal), std::vector<std::string>{""}) << r.terminal;
  }
}

TEST(ProgressOnATerminal, MakesWayForTheMessageOfAFailure) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("jobs.json"), R"({"jobs": [)" + kLongJob + R"(, {"beats": 1}]})"));
  const TerminalRun r = run_on_terminal({"render", "jobs.json"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.terminal.find("job 1 of 2"), std::string::npos) << r.terminal;
  EXPECT_EQ(screen(r.terminal), (std::vector<std::string>{"job missing 'out'", ""})) << r.terminal;
}

TEST(ProgressOnATerminal, QuietShowsNothing) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("jobs.json"), kJobs));
  const TerminalRun r = run_on_terminal({"render", "--progress", "--quiet", "jobs.json"}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kReport);
  EXPECT_EQ(r.terminal, "");
}

TEST(ProgressElsewhere, AbsentUnlessForced) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("jobs.json"), kJobs));
  const RunResult plain = test::run({"render", "jobs.json"}, dir.path().string());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, kReport);
  EXPECT_EQ(plain.err, "");

  const RunResult forced = test::run({"render", "--progress", "jobs.json"}, dir.path().string());
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.out, kReport);
  EXPECT_NE(forced.err.find("job 1 of 2"), std::string::npos);
  EXPECT_EQ(screen(forced.err), std::vector<std::string>{""}) << forced.err;
}

}  // namespace
}  // namespace er

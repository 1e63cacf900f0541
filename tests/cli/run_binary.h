// Runs a program as a child process and captures what it prints, for tests that check the
// real binary's output and exit status. Also a scratch directory for the files they use.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace er::test {

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when killed; -1 when it could not start
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// How a child runs: its directory, what its standard input holds, how much of its standard
// output is read before the pipe is closed (as `head -c` would).
struct RunOptions {
  std::string working_dir;  // empty: this process's
  std::string input;        // bytes fed through a pipe, when input_path is empty
  bool feed_input = false;  // false: standard input from input_path, else /dev/null
  std::string input_path;
  size_t output_limit = std::string::npos;
  // When set, the child becomes this user (with this group and no others) before it starts
  // the program, as only root may.
  bool as_user = false;
  uid_t user = 0;
  gid_t group = 0;
};

namespace detail {

inline void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Feeds `input` and reads both output pipes until both reach end of file (or standard
// output its limit), so no side can block on a full pipe.
inline void exchange(int in_fd, int out_fd, int err_fd, const RunOptions& options, RunResult& result) {
  size_t fed = 0;
  if (options.input.empty()) close_fd(in_fd);
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t put = ::write(fds[2].fd, options.input.data() + fed, options.input.size() - fed);
      if (put > 0) fed += static_cast<size_t>(put);
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || fed == options.input.size()) {
        close_fd(in_fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      size_t want = sizeof buffer;
      if (i == 0 && options.output_limit - result.out.size() < want) want = options.output_limit - result.out.size();
      const ssize_t got = want > 0 ? ::read(fds[i].fd, buffer, want) : 0;
      if (got > 0) sinks[i]->append(buffer, static_cast<size_t>(got));
      const bool at_limit = i == 0 && result.out.size() >= options.output_limit;
      if (got == 0 || at_limit || (got < 0 && errno != EINTR)) {
        ::close(fds[i].fd);  // the caller's copy is closed here, once
        fds[i].fd = -1;
      }
    }
  }
  close_fd(in_fd);
}

}  // namespace detail

// Runs `program` with `args` (argv[1] onwards) as `options` say.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options) {
  RunResult result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int in_fd = -1;
  if (options.feed_input) {
    if (::pipe2(in_pipe, O_CLOEXEC) == 0) in_fd = in_pipe[0];
  } else {
    in_fd = ::open(options.input_path.empty() ? "/dev/null" : options.input_path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  const auto close_all = [&] {
    for (int* pair : {in_pipe, out_pipe, err_pipe}) {
      detail::close_fd(pair[0]);
      detail::close_fd(pair[1]);
    }
    if (!options.feed_input) detail::close_fd(in_fd);
  };
  if (in_fd < 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    close_all();
    return result;
  }
  // A limit of nothing: no reader from the start, so the child's first write fails.
  if (options.output_limit == 0) detail::close_fd(out_pipe[0]);
  // A child that ends before taking all its input must not kill this process.
  if (options.feed_input) ::signal(SIGPIPE, SIG_IGN);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The child starts with the default
    // action for SIGPIPE whatever this process does with it, as from a shell.
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) ::_exit(126);
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
    if (options.as_user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(options.group) != 0 || ::setuid(options.user) != 0)) {
      ::_exit(126);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (options.feed_input) detail::close_fd(in_pipe[0]);
  else detail::close_fd(in_fd);
  detail::close_fd(out_pipe[1]);
  detail::close_fd(err_pipe[1]);
  if (pid > 0) {
    // The pipes' read ends and the input's write end pass to the exchange, which closes them.
    detail::exchange(in_pipe[1], out_pipe[0], err_pipe[0], options, result);
    in_pipe[1] = out_pipe[0] = err_pipe[0] = -1;
  }
  close_all();
  if (pid < 0) return result;

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
  return result;
}

// Runs `program` with `args`, standard input from /dev/null, in `working_dir` when it is
// not empty.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_dir = {}) {
  RunOptions options;
  options.working_dir = working_dir;
  return run_program(program, args, options);
}

#ifdef ENGINE_RENDER_BIN
// Runs the engine-render binary of this build.
inline RunResult run(const std::vector<std::string>& args, const std::string& working_dir = {}) {
  return run_program(ENGINE_RENDER_BIN, args, working_dir);
}

inline RunResult run(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(ENGINE_RENDER_BIN, args, options);
}
#endif

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "engine-render-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The names of the files in `dir`, sorted.
inline std::vector<std::string> file_names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return !file.fail();
}

// The whole file, or an empty string when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace er::test

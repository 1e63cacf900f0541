// Helpers for the tests of output files: what a directory holds, work done in a child
// process (which may be stopped, limited or run as another user), and a render of the real
// binary that can be stopped part way.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace er::test {

// The names in `dir`, sorted, without "." and "..".
inline std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Exit status of a finished child, or 128 + the signal that ended it.
inline int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Waits for `pid` up to `seconds`; a child still running then is killed. Returns the
// wait status, or -1 when the child had to be killed.
inline int wait_at_most(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int wait_status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) return wait_status;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Polls `ready` every 2 ms for up to `seconds`; true once it holds.
template <typename Ready>
bool wait_until(Ready ready, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Starts `work` in a child process, which exits 0 when it returns true and 1 otherwise.
template <typename Work>
pid_t start_child(Work work) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  return pid;
}

// Runs `work` in a child process and returns its exit status (128 + signal when killed).
template <typename Work>
int in_child(Work work, double seconds = 60.0) {
  const pid_t pid = start_child(work);
  if (pid < 0) return -1;
  const int wait_status = wait_at_most(pid, seconds);
  return wait_status < 0 ? -1 : status_of(wait_status);
}

// Limits the files this process writes to `bytes`, as a full disk would: a write past it
// fails (the signal it would raise is ignored, in the programs this process starts too).
inline bool limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Becomes the user `uid` with group `gid` and the supplementary `groups`; false when the
// process may not (it is not root).
inline bool become_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Starts `program` with `args` in `working_dir`, its output thrown away.
inline pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& working_dir) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The program meets the stop signals as a shell would hand them on, even when this
    // process runs with them ignored.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) ::_exit(126);
    if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// True when process `pid` holds a descriptor of a file in `dir` that has bytes in it: the
// file it is writing, named or not.
inline bool writing_into(pid_t pid, const std::string& dir) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : dir_names(fd_dir)) {
    const std::string link = fd_dir + "/" + fd;
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    struct stat info {};
    if (std::string(target).rfind(dir + "/", 0) == 0 && ::stat(link.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size > 0) {
      return true;
    }
  }
  return false;
}

}  // namespace er::test

#include "render/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "render/stop_cleanup.h"

namespace er {
namespace {

// Room for "." and ".tmpXXXXXX" around the base name within one path component.
constexpr size_t kMaxTempBaseBytes = 255 - 11;
constexpr int kTempSuffixChars = 6;
// Names already taken are passed over; this many in a row means something else is wrong.
constexpr int kTempNameTries = 100;

std::atomic<bool> g_unnamed_allowed{true};
std::atomic<uint64_t> g_temp_counter{0};

struct TargetPath {
  std::string dir;   // with its trailing slash, or empty for the current directory
  std::string base;
};

TargetPath split_target(const std::string& target) {
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {std::string(), target};
  return {target.substr(0, slash + 1), target.substr(slash + 1)};
}

uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// ".BASE.tmpXXXXXX" beside the target; the suffix differs between calls, threads and
// processes, and a name that exists already is passed over by the caller.
std::string temp_name(const TargetPath& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t bits = mix64(g_temp_counter.fetch_add(1, std::memory_order_relaxed) ^
                        (uint64_t(::getpid()) << 40) ^ uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30));
  std::string name = path.dir + "." + path.base.substr(0, kMaxTempBaseBytes) + ".tmp";
  for (int i = 0; i < kTempSuffixChars; ++i) {
    name.push_back(kLetters[bits % 62]);
    bits /= 62;
  }
  return name;
}

// Devices and FIFOs cannot be replaced by a rename; they are written in place.
bool open_in_place(OutputFile& file, const char* path) {
  file.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file.fd < 0) return false;
  file.place = OutputPlace::InPlace;
  return true;
}

// The existing file must be writable, as it would have to be for an in-place rewrite:
// the rename must not bypass a file the user made read-only.
bool can_overwrite(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// In a sticky directory only the owner of a file (or of the directory) may rename over it.
bool rename_refused(const TargetPath& path, const struct stat& existing) {
  struct stat dir {};
  if (::stat(path.dir.empty() ? "." : path.dir.c_str(), &dir) != 0) return false;
  const uid_t me = ::geteuid();
  return (dir.st_mode & S_ISVTX) != 0 && me != 0 && existing.st_uid != me && dir.st_uid != me;
}

// An unnamed file needs a way to be linked in later: through /proc, or by a privilege
// that this process may or may not have.
bool unnamed_files_usable() {
  return g_unnamed_allowed.load(std::memory_order_relaxed) && ::access("/proc/self/fd", X_OK) == 0;
}

bool open_unnamed(OutputFile& file, const TargetPath& path) {
  file.fd = ::open(path.dir.empty() ? "." : path.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (file.fd < 0) return false;
  file.place = OutputPlace::Unnamed;
  return true;
}

// Lets go of the named temporary, removing the file first when `remove` says so.
void release_named(OutputFile& file, bool remove) {
  if (file.temp.empty()) return;
  if (remove) ::unlink(file.temp.c_str());
  stop_cleanup_release(file.cleanup_slot);
  file.cleanup_slot = -1;
  file.temp.clear();
}

// The name is held for the stop signals before the file exists, so there is no moment
// at which a stopped run would leave it behind.
bool open_named(OutputFile& file, const TargetPath& path) {
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    file.temp = temp_name(path);
    file.cleanup_slot = stop_cleanup_hold(file.temp.c_str());
    // mode 0666 lets the umask (and a default ACL) decide, as for any new file.
    file.fd = ::open(file.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd >= 0) {
      file.place = OutputPlace::Named;
      return true;
    }
    const int error = errno;
    release_named(file, false);  // the name is someone else's, or nothing was created
    errno = error;
    if (error != EEXIST) return false;
  }
  return false;
}

bool unnamed_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A regular file that no replacing file could take the name of: another user's file in a
// sticky directory, or one in a directory where this user may not create a file. It is
// written in place instead, unprotected, as a plain rewrite would be.
bool replaced_in_place(const TargetPath& path, const struct stat& existing) {
  if (rename_refused(path, existing)) return true;
  const char* dir = path.dir.empty() ? "." : path.dir.c_str();
  return ::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
}

enum class Way { Refused, Replacing, InPlace };

// How `path` is written, decided before anything is opened (and so also for a run that
// must know beforehand which of its files cannot be taken back): replacing for a regular
// file (or a new one, or the regular file a link points to) where a replacing file can
// take its name, in place for anything else.
struct OutputPlan {
  Way way = Way::Refused;
  std::string target;  // what is opened: the path, or the file a link points to
  bool exists = false;
  struct stat existing {};
};

OutputPlan plan_output(const std::string& path) {
  OutputPlan plan;
  // A name with an embedded NUL byte names no file.
  if (path.empty() || path.find('\0') != std::string::npos) return plan;
  plan.target = path;
  if (::lstat(path.c_str(), &plan.existing) != 0) {
    if (errno == ENOENT) plan.way = Way::Replacing;
    return plan;
  }
  if (S_ISLNK(plan.existing.st_mode)) {
    // Replace the file the link points to, keeping the link itself. A dangling link
    // is written through, which creates its target as an in-place open would.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      plan.way = Way::InPlace;
      return plan;
    }
    plan.target = resolved;
    std::free(resolved);
    if (::stat(plan.target.c_str(), &plan.existing) != 0) return plan;
  }
  if (!S_ISREG(plan.existing.st_mode)) {
    plan.way = Way::InPlace;
    return plan;
  }
  plan.exists = true;
  const TargetPath target = split_target(plan.target);
  if (target.base.empty() || !can_overwrite(plan.target.c_str())) return plan;
  plan.way = replaced_in_place(target, plan.existing) ? Way::InPlace : Way::Replacing;
  return plan;
}

// Opens a replacing file for `target`. A directory that refuses the new file where its
// permissions did not say so beforehand (a security module, say) has an existing target
// written in place after all.
bool open_replacing(OutputFile& file, const std::string& target, const struct stat* existing) {
  const TargetPath path = split_target(target);
  if (path.base.empty()) return false;
  file.target = target;
  const bool try_unnamed = unnamed_files_usable();
  bool opened = try_unnamed && open_unnamed(file, path);
  if (!opened && (!try_unnamed || unnamed_unsupported(errno))) opened = open_named(file, path);
  if (opened) return true;
  if (existing != nullptr && (errno == EACCES || errno == EPERM)) {
    file.fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (file.fd >= 0) {
      file.place = OutputPlace::InPlace;
      return true;
    }
  }
  file.target.clear();
  return false;
}

bool open_output(OutputFile& file, const std::string& path) {
  const OutputPlan plan = plan_output(path);
  switch (plan.way) {
    case Way::Refused: return false;
    case Way::InPlace: return open_in_place(file, plan.target.c_str());
    case Way::Replacing: return open_replacing(file, plan.target, plan.exists ? &plan.existing : nullptr);
  }
  return false;
}

// The new file takes the mode of the one it replaces, and its owner and group as far as
// this user may give them: all of them as root, the group (if a member) as the owner.
// A file system without owners or modes keeps its own.
void keep_replaced_attributes(int fd, const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  // The owner goes first: changing it clears the set-id bits that the mode then restores.
  // An owner of -1 is kept as it is, and a change the system refuses is left undone.
  const uid_t me = ::geteuid();
  if (me == 0 || old.st_uid == me) {
    const uid_t owner = me == 0 ? old.st_uid : static_cast<uid_t>(-1);
    [[maybe_unused]] const int owner_kept = ::fchown(fd, owner, old.st_gid);
  }
  [[maybe_unused]] const int mode_kept = ::fchmod(fd, old.st_mode & 07777);
}

bool target_exists(const std::string& target) {
  struct stat info {};
  return ::lstat(target.c_str(), &info) == 0 || errno != ENOENT;
}

// Gives the unnamed file `fd` the name `path`: by the descriptor itself where this process
// may, else through /proc.
bool link_unnamed(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A new target is linked in directly; an existing one is replaced through a name held for
// the stop signals for the two calls that link and rename it.
bool name_unnamed(OutputFile& file) {
  if (!target_exists(file.target)) {
    if (link_unnamed(file.fd, file.target)) return true;
    if (errno != EEXIST) return false;
  }
  const TargetPath path = split_target(file.target);
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    file.temp = temp_name(path);
    file.cleanup_slot = stop_cleanup_hold(file.temp.c_str());
    if (link_unnamed(file.fd, file.temp)) {
      const bool renamed = ::rename(file.temp.c_str(), file.target.c_str()) == 0;
      release_named(file, !renamed);
      return renamed;
    }
    const int error = errno;
    release_named(file, false);  // nothing was linked under the name
    if (error != EEXIST) return false;
  }
  return false;
}


void reset(OutputFile& file) {
  file.fd = -1;
  file.place = OutputPlace::None;
  file.target.clear();
}

}  // namespace

OutputFile::~OutputFile() { output_abandon(*this); }

bool output_written_in_place(const std::string& path) { return plan_output(path).way == Way::InPlace; }

bool output_open(OutputFile& file, const std::string& path) {
  output_abandon(file);
  if (open_output(file, path)) return true;
  reset(file);
  return false;
}

bool output_open_stdout(OutputFile& file) {
  output_abandon(file);
  file.fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (file.fd < 0) return false;
  file.place = OutputPlace::InPlace;
  return true;
}

bool output_write(OutputFile& file, const void* data, size_t size) {
  return file.fd >= 0 && write_all(file.fd, data, size);
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool output_commit(OutputFile& file) {
  if (file.fd < 0) return false;
  bool complete = true;
  if (file.place == OutputPlace::Unnamed || file.place == OutputPlace::Named) {
    keep_replaced_attributes(file.fd, file.target);
  }
  if (file.place == OutputPlace::Unnamed) complete = name_unnamed(file);
  // Closing is part of writing: a file system may report a lost write only here.
  complete = ::close(file.fd) == 0 && complete;
  if (file.place == OutputPlace::Named) {
    complete = complete && ::rename(file.temp.c_str(), file.target.c_str()) == 0;
    release_named(file, !complete);
  }
  reset(file);
  return complete;
}

void output_abandon(OutputFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  release_named(file, true);
  reset(file);
}

bool write_file_whole(const std::string& path, std::string_view bytes) {
  OutputFile file;
  return output_open(file, path) && output_write(file, bytes.data(), bytes.size()) && output_commit(file);
}

void output_allow_unnamed(bool allowed) { g_unnamed_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace er

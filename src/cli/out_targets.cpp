/*
 * Compares files by device and inode instead of by name, so that an out reaching a job file
 * through a link or another path is still recognised. The identities of the job files are
 * collected first; admit_out then takes the outs one at a time and remembers in RunOuts whether
 * standard output is claimed.
 */
#include "cli/out_targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include "render/job_file.h"
#include "render/output_file.h"
#include "render/wav_writer.h"

namespace er {
namespace {

// A name holding a NUL byte names no file (the writer refuses it).
bool names_a_file(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// Follows links; the standard streams' names stand for their descriptors.
bool identity_of(const std::string& path, int stream_fd, FileIdentity& identity) {
  // With a NUL inside, c_str() would end early and stat would look at a different, shorter name.
  if (stream_fd < 0 && !names_a_file(path)) return false;
  struct stat info;
  const int result = stream_fd >= 0 ? ::fstat(stream_fd, &info) : ::stat(path.c_str(), &info);
  if (result != 0) return false;
  identity = {info.st_dev, info.st_ino};
  return true;
}

}  // namespace

bool job_file_identity(const std::string& path, FileIdentity& identity) {
  return identity_of(path, path == kStandardInputPath ? STDIN_FILENO : -1, identity);
}

bool out_is_job_file(const std::string& out, std::span<const FileIdentity> job_files) {
  FileIdentity target;
  if (!identity_of(out, out == kStandardOutputPath ? STDOUT_FILENO : -1, target)) return false;
  for (const FileIdentity& job_file : job_files) {
    if (job_file.device == target.device && job_file.inode == target.inode) return true;
  }
  return false;
}

bool out_written_in_place(const std::string& out) {
  return out == kStandardOutputPath || output_written_in_place(out);
}

bool admit_out(RunOuts& outs, const std::string& out, std::string& error) {
  if (out.empty()) return true;
  // Tested before the claim on standard output: a "-" redirected onto a job file gets this message
  // and leaves the flag unset.
  if (out_is_job_file(out, outs.job_files)) {
    error = "out is the job file: " + out;
    return false;
  }
  if (out == kStandardOutputPath) {
    if (outs.standard_output_taken) {
      error = "only one job can write to standard output";
      return false;
    }
    outs.standard_output_taken = true;
  }
  return true;
}

}  // namespace er

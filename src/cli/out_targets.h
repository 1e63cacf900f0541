// What a job's "out" names on disk, looked at before anything renders: whether writing it
// could be taken back, and whether it is one of the run's own job files.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>

namespace er {

// A file as the system knows it, whatever the name or link it is reached by.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// The identity of a job file already read ("-": standard input). False when it has none.
bool job_file_identity(const std::string& path, FileIdentity& identity);

// True when `out` names one of `job_files`, through a link or another name included ("-":
// standard output). A file that does not exist yet is none of them.
bool out_is_job_file(const std::string& out, std::span<const FileIdentity> job_files);

// The outs of a run's jobs, looked at one by one before anything renders.
struct RunOuts {
  std::span<const FileIdentity> job_files;
  bool standard_output_taken = false;
};

// Refuses an out that would destroy one of the run's job files ("out is the job file: OUT")
// or put a second file on standard output; false with the message in `error`.
bool admit_out(RunOuts& outs, const std::string& out, std::string& error);

// True when writing `out` cannot be undone: standard output, and whatever the output file
// writes in place (a device, a FIFO, a link to nothing, a writable file in a directory that
// takes no new file). A regular file, a link to one and a new file are otherwise written
// beside their name and take it only when finished.
bool out_written_in_place(const std::string& out);

}  // namespace er

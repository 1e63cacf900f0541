/*
 * Checks job files and reports their findings in two settings. The check command reads the paths
 * in order, prints findings on standard output and read errors on standard error, and counts both
 * for the summary line and the exit status. The strict check takes a job file already loaded and
 * sends its finding lines to standard error, which leaves standard output free for a job whose
 * "out" is "-".
 */
#include "cli/check_command.h"

#include <cstdio>
#include <new>
#include <string_view>

#include "render/job_check.h"

namespace er {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
}

std::string counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string findings_phrase(size_t count) {
  return count == 0 ? std::string("no findings") : counted(count, "finding", "findings");
}

// The lines of one file's findings, and a line for those past the shown ones.
void print_findings(std::FILE* stream, std::string_view text, const std::string& path, const Findings& findings) {
  for (const std::string& line : finding_lines(text, path, findings)) write_line(stream, line);
  // The count covers the findings past the kept ones too: 12 found with 10 kept ends in "2 more
  // findings".
  if (findings.count > findings.kept.size()) {
    write_line(stream, path + ": " + counted(findings.count - findings.kept.size(), "more finding", "more findings"));
  }
}

// The number of findings of one file, printed; false when the file could not be read.
bool check_one_file(const std::string& path, size_t& count) {
  std::string text;
  std::string error;
  if (!read_job_file_text(path, text, error)) {
    std::fflush(stdout);  // the message follows the lines printed before it
    write_line(stderr, error);
    return false;
  }
  Findings findings;
  check_job_text(text, findings);
  print_findings(stdout, text, path, findings);
  // Set last, so a file that runs out of memory partway adds nothing to the total and counts only
  // as not read.
  count = findings.count;
  return true;
}

}  // namespace

int run_check_command(const std::vector<std::string>& paths) {
  size_t findings = 0;
  size_t unread = 0;
  for (const std::string& path : paths) {
    size_t count = 0;
    bool read = false;
    // Caught for each file, so the files after it are still checked.
    try {
      read = check_one_file(path, count);
    } catch (const std::bad_alloc&) {
      std::fflush(stdout);
      write_line(stderr, "out of memory: " + path);
    }
    findings += count;
    unread += read ? 0 : 1;
  }
  // Unread files are among the files counted here: "2 findings in 3 files; 1 file not read".
  std::string summary = findings_phrase(findings) + " in " + counted(paths.size(), "file", "files");
  if (unread > 0) summary += "; " + counted(unread, "file", "files") + " not read";
  write_line(stdout, summary);
  // Buffered lines may fail to be written only here, and that too must give status 1.
  const bool flushed = std::fflush(stdout) == 0;
  return findings == 0 && unread == 0 && flushed ? 0 : 1;
}

bool passes_strict_check(const JobFile& file, const std::string& path) {
  Findings findings;
  check_job_root(file.root, findings);
  if (findings.count == 0) return true;
  print_findings(stderr, file.text, path, findings);
  write_line(stderr, findings_phrase(findings.count) + " in " + path + "; nothing rendered (--strict)");
  std::fflush(stderr);
  return false;
}

}  // namespace er

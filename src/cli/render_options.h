// The words after `render`: job files, the number of jobs rendered at a time, and whether
// progress is shown.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace er {

// The most jobs that may render at a time.
inline constexpr int kMaxRenderJobs = 1024;

enum class ProgressMode { Terminal, Always, Never };  // Terminal: when standard error is one

struct RenderOptions {
  std::vector<std::string> job_paths;  // in order; "-" is standard input
  int jobs = 1;                        // 0: one per core
  ProgressMode progress = ProgressMode::Terminal;
  bool help = false;                   // --help or -h came before any bad word: print the help
  bool strict = false;                 // --strict: a file the check finds anything in renders nothing
};

// Reads the words after `render`. Options may stand anywhere before "--"; "-" alone is a
// job file. False with the one-line message (no newline) in `error` for an unknown option
// or a bad count.
bool parse_render_options(std::span<const char* const> words, RenderOptions& options, std::string& error);

// The lines of the help that describe the options, each ended by a newline.
extern const char* const kRenderOptionsHelp;

}  // namespace er

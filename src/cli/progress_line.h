// A line on standard error that shows how far a render is, redrawn in place a few times a
// second and erased at the end, so that what follows it starts on a clean line.
#pragma once

#include <chrono>
#include <string>

#include "cli/job_runner.h"

namespace er {

struct ProgressLine {
  int fd = 2;
  bool shown = false;
  std::chrono::steady_clock::time_point drawn{};
};

// "job 3 of 24: 120000 of 480000 frames (25%)", or "jobs 3-10 of 24: ..." while several
// render at once; empty once no job is left.
std::string progress_text(const RunView& view);

// Redraws the line, at once the first time and then at most every 100 ms.
void progress_show(ProgressLine& line, const RunView& view);

// Erases the line when it is shown.
void progress_erase(ProgressLine& line);

}  // namespace er

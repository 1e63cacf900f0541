// The check command, and the check that `render --strict` runs first.
#pragma once

#include <string>
#include <vector>

#include "render/job_file.h"

namespace er {

// `check JOB.json ...`: every finding of every file on standard output, one line each
// ("JOB:LINE:COL: PATH: MESSAGE"), then a summary line. Status 0 when every file was read
// and is clean, else 1.
int run_check_command(const std::vector<std::string>& paths);

// True when a loaded job file is clean; otherwise its findings and a last line go to
// standard error and nothing may be rendered.
bool passes_strict_check(const JobFile& file, const std::string& path);

}  // namespace er

// Runs the jobs of a render, one after another or several at a time, with the outcome of
// the one-after-another run: files finished in job order, the first failing job ending the
// run with its message, no file of a job after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "json/json_value.h"
#include "render/job.h"

namespace er {

// One job of the run and the defaults of its file.
struct RunJob {
  JsonValue value;
  const JobDefaults* defaults = nullptr;
  // Its file is written in place, which cannot be taken back: it starts only once every
  // earlier job is finished.
  bool waits_its_turn = false;
};

// How far a run is: the jobs [first, last) are under way (started, file not finished yet).
struct RunView {
  size_t total = 0;
  size_t first = 0;
  size_t last = 0;
  int64_t frames_done = 0;   // of the jobs under way
  int64_t frames_total = 0;  // of those under way whose length is known
};

struct RunOutcome {
  size_t rendered = 0;  // jobs whose files were finished
  bool ok = true;
  std::string error;    // the first failing job's message (no newline)
  std::vector<std::string> warnings;  // of the finished jobs, in job order
};

// Called on the calling thread a few times a second, and as jobs finish.
using RunWatcher = std::function<void(const RunView&)>;

// Renders `jobs` with up to `threads` at a time (at least 1); a job `threads` ahead of the
// first unfinished one waits. With one at a time and no watcher every job renders on the
// calling thread.
RunOutcome run_jobs(std::span<const RunJob> jobs, int threads, const RunWatcher& watcher);

}  // namespace er

#include "cli/render_command.h"

#include <sched.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/check_command.h"
#include "cli/console.h"
#include "cli/job_runner.h"
#include "cli/out_targets.h"
#include "cli/progress_line.h"
#include "render/job_file.h"
#include "render/wav_writer.h"

namespace er {
namespace {

// The job files of a run, read and parsed before any job renders, and their jobs in order.
struct RenderRun {
  std::vector<std::unique_ptr<JobFile>> files;  // the trees the jobs refer to stay put
  std::vector<JobDefaults> defaults;            // one per file
  std::vector<FileIdentity> identities;         // of the files that have one
  std::vector<RunJob> jobs;
  bool audio_on_standard_output = false;
};

bool load_files(const std::vector<std::string>& paths, RenderRun& run, std::string& error) {
  for (const std::string& path : paths) {
    // Memory that runs out while a file is held or parsed fails the run with a message.
    try {
      auto file = std::make_unique<JobFile>();
      if (!load_job_file(path, *file, error)) return false;
      run.files.push_back(std::move(file));
    } catch (const std::bad_alloc&) {
      error = "out of memory: " + path;
      return false;
    }
    FileIdentity identity;
    if (job_file_identity(path, identity)) run.identities.push_back(identity);
  }
  return true;
}

// The job's "out" as the job reader takes it; empty when it names nothing.
std::string out_of(JsonValue job) {
  const JsonValue out = json_find(job, "out");
  return json_type(out) == JsonType::String ? std::string(json_text(out)) : std::string();
}

// Lists the jobs and refuses, before anything renders, a run that would destroy one of its
// own job files or put two files on standard output.
bool list_jobs(RenderRun& run, std::string& error) {
  run.defaults.reserve(run.files.size());
  for (const auto& file : run.files) run.defaults.push_back(job_defaults_of(file->root));
  RunOuts outs{run.identities};
  for (size_t f = 0; f < run.files.size(); ++f) {
    for (const JsonValue job : jobs_of(run.files[f]->root)) {
      const std::string out = out_of(job);
      if (!admit_out(outs, out, error)) return false;
      run.jobs.push_back({job, &run.defaults[f], !out.empty() && out_written_in_place(out)});
    }
  }
  run.audio_on_standard_output = outs.standard_output_taken;
  return true;
}

// The cores this process may run on.
int available_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

bool shows_progress(ProgressMode mode) {
  switch (mode) {
    case ProgressMode::Always: return true;
    case ProgressMode::Never: return false;
    case ProgressMode::Terminal: break;
  }
  return ::isatty(STDERR_FILENO) == 1;
}

std::string render_report(size_t rendered) {
  return "{\"ok\": true, \"rendered\": " + std::to_string(rendered) + "}\n";
}

int render(const RenderOptions& options) {
  RenderRun run;
  std::string error;
  if (!load_files(options.job_paths, run, error) || !list_jobs(run, error)) {
    print_message(error);
    return 1;
  }
  if (options.strict) {
    // Every file is checked, so that one run shows every finding.
    bool clean = true;
    for (size_t f = 0; f < run.files.size(); ++f) clean = passes_strict_check(*run.files[f], options.job_paths[f]) && clean;
    if (!clean) return 1;
  }
  ProgressLine line;
  RunWatcher watcher;
  if (shows_progress(options.progress)) watcher = [&line](const RunView& view) { progress_show(line, view); };
  const int threads = options.jobs == 0 ? available_cores() : options.jobs;
  const RunOutcome outcome = run_jobs(run.jobs, threads, watcher);
  progress_erase(line);
  for (const std::string& warning : outcome.warnings) print_message(warning);
  if (!outcome.ok) {
    print_message(outcome.error);
    return 1;
  }
  // Standard output that carries audio holds nothing else.
  return finish_with_report(render_report(outcome.rendered), run.audio_on_standard_output ? stderr : stdout);
}

}  // namespace

int run_render_command(const RenderOptions& options) {
  // Without a job file the word is not a command, as it always was.
  if (options.job_paths.empty()) {
    print_message("unknown command: ", "render");
    return 1;
  }
  // Running out of memory ends the command with a message, never an uncaught exception.
  try {
    return render(options);
  } catch (const std::bad_alloc&) {
    print_message("out of memory: ", options.job_paths.front());
    return 1;
  }
}

}  // namespace er

#include "cli/job_runner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "render/render_driver.h"
#include "render/wav_writer.h"

namespace er {
namespace {

// How often a watcher hears of a run while a job renders.
constexpr std::chrono::milliseconds kWatchInterval{100};

// A job's render, from its start until its file is finished or abandoned.
struct Slot {
  WavStream out;
  RenderWatch watch;
  std::atomic<int64_t> frame_count{0};  // 0 until the job is read
  std::string out_name;
  // Guarded by the run's mutex:
  bool done = false;
  bool ok = false;
  std::string error;
};

struct Run {
  std::span<const RunJob> jobs;
  size_t window = 1;               // jobs under way at most
  std::unique_ptr<Slot[]> slots;   // one per job under way: job i renders in slot i % window
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;      // the next job to start
  size_t finished = 0;  // jobs whose files are finished
  std::atomic<bool> stop{false};
};

Slot& slot_of(Run& run, size_t index) { return run.slots[index % run.window]; }

// Readies the slot of job `index`, which the job `window` before it has left; under the lock.
void start_slot(Run& run, size_t index) {
  Slot& slot = slot_of(run, index);
  slot.watch.frames_done.store(0, std::memory_order_relaxed);
  slot.watch.stop = &run.stop;
  slot.frame_count.store(0, std::memory_order_relaxed);
  slot.out_name.clear();
  slot.done = false;
  slot.ok = false;
  slot.error.clear();
  run.next = index + 1;
}

// Reads and renders one job into its slot's stream, left open for the finish in job order.
// Only allocation throws here (bad_alloc, length_error): it fails the job as memory.
void render_slot(Run& run, size_t index) {
  Slot& slot = slot_of(run, index);
  Job job;
  std::string error;
  bool ok = false;
  try {
    if (prepare_job(run.jobs[index].value, *run.jobs[index].defaults, job, error)) {
      slot.out_name = job.out;
      slot.frame_count.store(job.frame_count, std::memory_order_relaxed);
      if (wav_open(slot.out, job.out, job.rate, job.frame_count, job.format)) {
        ok = render_job_into(job, slot.out, &slot.watch, error);
      } else {
        error = "cannot write " + job.out;
      }
    }
  } catch (const std::exception&) {
    error = "out of memory: " + job_name(job);
    ok = false;
  }
  if (!ok) wav_abandon(slot.out);
  const std::lock_guard lock(run.mutex);
  slot.ok = ok;
  slot.error = std::move(error);
  slot.done = true;
}

// The next job to start once the window has room and, for a job written in place, once
// every earlier one is finished. False when none is left or the run stops.
bool take_job(Run& run, size_t& index) {
  std::unique_lock lock(run.mutex);
  run.changed.wait(lock, [&] {
    return run.stop || run.next >= run.jobs.size() || run.next < run.finished + run.window;
  });
  if (run.stop || run.next >= run.jobs.size()) return false;
  index = run.next;
  start_slot(run, index);
  if (run.jobs[index].waits_its_turn) {
    run.changed.wait(lock, [&] { return run.stop || run.finished == index; });
  }
  return !run.stop;
}

void work(Run& run) {
  for (size_t index; take_job(run, index);) {
    render_slot(run, index);
    run.changed.notify_all();
  }
}

RunView view_of(Run& run) {
  RunView view;
  view.total = run.jobs.size();
  view.first = run.finished;
  view.last = run.next;
  for (size_t i = view.first; i < view.last; ++i) {
    view.frames_done += slot_of(run, i).watch.frames_done.load(std::memory_order_relaxed);
    view.frames_total += slot_of(run, i).frame_count.load(std::memory_order_relaxed);
  }
  return view;
}

// Waits for job `index` to be rendered, telling the watcher how far the run is meanwhile.
void wait_for_job(Run& run, size_t index, const RunWatcher& watcher) {
  std::unique_lock lock(run.mutex);
  // The slot holds this job once the job has started; before, it may hold the job before it.
  const Slot& slot = slot_of(run, index);
  const auto rendered = [&] { return run.next > index && slot.done; };
  while (!rendered()) {
    if (watcher) {
      const RunView view = view_of(run);
      lock.unlock();
      watcher(view);
      lock.lock();
    }
    run.changed.wait_for(lock, kWatchInterval, rendered);
  }
}

// Gives job `index` its file; false with the message in `outcome` when the job failed.
bool finish_job(Run& run, size_t index, RunOutcome& outcome) {
  Slot& slot = slot_of(run, index);
  bool ok;
  {
    const std::lock_guard lock(run.mutex);
    ok = slot.ok;
    if (!ok) outcome.error = slot.error;
  }
  if (ok && !wav_finish(slot.out)) {
    ok = false;
    outcome.error = "cannot write " + slot.out_name;
  }
  {
    const std::lock_guard lock(run.mutex);
    if (ok) run.finished = index + 1;
    else run.stop = true;
  }
  run.changed.notify_all();
  if (ok) {
    ++outcome.rendered;
    std::string warning = clip_warning(slot.out, slot.out_name);
    if (!warning.empty()) outcome.warnings.push_back(std::move(warning));
  }
  outcome.ok = ok;
  return ok;
}

void finish_in_order(Run& run, const RunWatcher& watcher, RunOutcome& outcome) {
  for (size_t i = 0; i < run.jobs.size(); ++i) {
    wait_for_job(run, i, watcher);
    if (!finish_job(run, i, outcome)) return;
  }
}

// Every job on the calling thread, one after another.
void run_here(Run& run, const RunWatcher& watcher, RunOutcome& outcome) {
  for (size_t i = 0; i < run.jobs.size(); ++i) {
    {
      const std::lock_guard lock(run.mutex);
      start_slot(run, i);
    }
    if (watcher) watcher(view_of(run));
    render_slot(run, i);
    if (!finish_job(run, i, outcome)) return;
  }
}

}  // namespace

RunOutcome run_jobs(std::span<const RunJob> jobs, int threads, const RunWatcher& watcher) {
  Run run;
  run.jobs = jobs;
  run.window = threads < 1 ? 1 : static_cast<size_t>(threads);
  if (run.window > jobs.size()) run.window = jobs.size() > 0 ? jobs.size() : 1;
  run.slots = std::make_unique<Slot[]>(run.window);
  RunOutcome outcome;

  std::vector<std::thread> workers;
  if (run.window > 1 || watcher) {
    // As many workers as the system gives, up to the window; without any the jobs run here.
    try {
      workers.reserve(run.window);
      while (workers.size() < run.window) workers.emplace_back(work, std::ref(run));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  if (workers.empty()) {
    run_here(run, watcher, outcome);
  } else {
    finish_in_order(run, watcher, outcome);
    {
      const std::lock_guard lock(run.mutex);
      run.stop = true;
    }
    run.changed.notify_all();
    for (std::thread& worker : workers) worker.join();
  }
  return outcome;
}

}  // namespace er

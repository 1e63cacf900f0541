#include "job_batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "json/json_value.h"
#include "render/job_file.h"

namespace er::binding {
namespace {

constexpr std::string_view kOutOfMemory = "out of memory: ";
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);

// What the threads of one for_each_job call share: the next index to take, and how many
// threads are still working.
struct JobQueue {
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable finished;
  int working = 0;
};

void take_jobs(JobQueue& queue, const std::function<void(size_t)>& work) {
  for (;;) {
    if (queue.stopped.load(std::memory_order_relaxed)) break;
    const size_t i = queue.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= queue.count) break;
    work(i);
  }
}

}  // namespace

JobFailure failure_of_message(const std::string& message) {
  return message.starts_with(kOutOfMemory) ? JobFailure::OutOfMemory : JobFailure::Refused;
}

JobFailure read_job_text(std::string_view text, const JobDefaults& defaults, Job& job, std::string& error) {
  try {
    // The same bound as a job file's, for the same reason: the tree is several times the text.
    if (text.size() > kMaxJobFileBytes) {
      error = "job text too large";
      return JobFailure::Refused;
    }
    JsonTree tree;
    if (!parse_job_text(text, tree)) {
      error = "invalid JSON";
      return JobFailure::Refused;
    }
    const JsonValue root = json_root(tree);
    // A whole job file would otherwise render as one job of silence: its root is not a job.
    if (json_type(json_find(root, "jobs")) == JsonType::Array) {
      error = "job holds \"jobs\": a job file is not one job";
      return JobFailure::Refused;
    }
    if (!prepare_job(root, defaults, job, error, OutRule::NotNeeded)) return failure_of_message(error);
    return JobFailure::None;
  } catch (const std::bad_alloc&) {
    error = std::string(kOutOfMemory) + "job";
    return JobFailure::OutOfMemory;
  }
}

// A render runs wholly on the thread that took its index and shares no mutable state with
// renders on other threads: each has its own Engine, and what the engine keeps from block to
// block and from call to call beyond it (the lane holds, the memos and their budget, the
// voices' frame records) is thread_local, so every thread has its own. The rest is read-only
// tables, the instruction set chosen before any render, and an atomic token counter. So a job
// gives the same bytes on any thread, alone or beside others.
bool for_each_job(size_t count, int threads, const std::function<void(size_t)>& work,
                  const std::function<bool()>& interrupted) {
  JobQueue queue;
  queue.count = count;
  const size_t wanted = std::min<size_t>(count, threads < 1 ? 1 : static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  pool.reserve(wanted);
  for (size_t t = 0; t < wanted; ++t) {
    try {
      {
        std::lock_guard<std::mutex> lock(queue.mutex);
        ++queue.working;
      }
      pool.emplace_back([&queue, &work] {
        take_jobs(queue, work);
        std::lock_guard<std::mutex> lock(queue.mutex);
        --queue.working;
        queue.finished.notify_all();
      });
    } catch (const std::system_error&) {
      // The system gives no more threads: those started do the work.
      std::lock_guard<std::mutex> lock(queue.mutex);
      --queue.working;
      break;
    }
  }
  if (pool.empty()) {
    take_jobs(queue, work);
    return true;
  }
  bool was_interrupted = false;
  std::unique_lock<std::mutex> lock(queue.mutex);
  while (queue.working > 0) {
    if (queue.finished.wait_for(lock, kInterruptPoll, [&] { return queue.working == 0; })) break;
    if (!was_interrupted) {
      lock.unlock();
      was_interrupted = interrupted();
      if (was_interrupted) queue.stopped.store(true, std::memory_order_relaxed);
      lock.lock();
    }
  }
  lock.unlock();
  for (std::thread& thread : pool) thread.join();
  return !was_interrupted;
}

}  // namespace er::binding

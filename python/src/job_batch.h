// Jobs as the Python module takes them, in the engine's own terms: a job read from its JSON
// text, and work over many jobs on several threads. Nothing here knows Python; module.cpp
// wraps it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "render/job.h"

namespace er::binding {

// Why a job was not read or rendered.
enum class JobFailure { None, Refused, OutOfMemory };

// The failure a job's one-line message stands for: the driver's "out of memory: " lines, or
// a refusal.
JobFailure failure_of_message(const std::string& message);

// Reads the text of one job object as the render command reads a job of a job file whose
// top-level settings are `defaults`; the job needs no "out". On failure the one-line message
// is in `error`: "invalid JSON" (not JSON, or its root not an Object), "job text too large",
// a job file with "jobs" given in place of one job, or the job's own message.
JobFailure read_job_text(std::string_view text, const JobDefaults& defaults, Job& job, std::string& error);

// Calls work(i) once for each i below `count`, on up to `threads` threads of its own, and
// waits for them, asking interrupted() every few milliseconds on the calling thread; once it
// answers true, no further i is started. False when interrupted. work must not throw.
bool for_each_job(size_t count, int threads, const std::function<void(size_t)>& work,
                  const std::function<bool()>& interrupted);

}  // namespace er::binding

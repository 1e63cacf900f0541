// A job object of the job file: its settings and its time-ordered events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/json_value.h"
#include "render/output_format.h"
#include "values/value_scaling.h"

namespace er {

enum class NoteEventKind : int32_t { NoteOff = 0, NoteOn = 1, Lock = 2 };

struct NoteEvent {
  int32_t time = 0;  // frame, >= 0
  NoteEventKind kind = NoteEventKind::NoteOff;
  int32_t pitch = 0;
  int32_t velocity = 0;
  int32_t slide = 0;
  uint32_t lock_mask[4] = {0, 0, 0, 0};  // words 0 and 1 hold a value mask; 2 and 3 stay zero
  float values[kValueCount] = {};        // the job's values with this event's locks applied
};

// The largest file whose data fits the WAV's 32-bit size fields.
inline constexpr int32_t kMaxFrameCount = 536870907;

struct Job {
  std::string out;
  OutputFormat format = OutputFormat::F32;
  double rate = 48000.0;
  double bpm = 120.0;
  double beats = 8.0;
  bool raw_values = false;
  ValueArray values{};
  double seconds_per_beat = 0.5;
  int32_t frame_count = 1;
  std::vector<NoteEvent> events;
};

// The top-level settings every job of a file inherits, unless it gives its own.
struct JobDefaults {
  double rate = 48000.0;
  double bpm = 120.0;
  bool raw_values = false;
};

// The top-level "rate", "bpm" and "raw_values" of a job file's root.
JobDefaults job_defaults_of(const JsonValue& root);

// Whether a job must name its file: a render into memory writes none.
enum class OutRule { Required, NotNeeded };

// Reads the settings of `job_value` over the defaults. Returns false with the one-line
// message (no newline) in `error` when "out" is unusable, "format" names no format, or the
// file could not be written (too long, or a rate its header cannot hold).
bool read_job(const JsonValue& job_value, const JobDefaults& defaults, Job& job, std::string& error,
              OutRule out_rule = OutRule::Required);

// read_job, then the sorted events. False with the message in `error` when the job is
// refused or its events do not fit in memory.
bool prepare_job(const JsonValue& job_value, const JobDefaults& defaults, Job& job, std::string& error,
                 OutRule out_rule = OutRule::Required);

// The name a message gives the job: its "out", or "job" when it names no file.
const std::string& job_name(const Job& job);

// Beats -> frame, rounded half away from zero and clamped into [0, 2147483647]
// (NaN gives 0).
int32_t beat_to_frame(const Job& job, double beats);

// Appends the events of "notes", then of "locks".
void build_events(const JsonValue& job_value, Job& job);

// Stable sort by (time, kind).
void sort_events(std::vector<NoteEvent>& events);

}  // namespace er

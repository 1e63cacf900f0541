// A job object of the job file: its settings and its time-ordered events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/json_value.h"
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
  double rate = 48000.0;
  double bpm = 120.0;
  double beats = 8.0;
  bool raw_values = false;
  ValueArray values{};
  double seconds_per_beat = 0.5;
  int32_t frame_count = 1;
  std::vector<NoteEvent> events;
};

// Reads the settings of `job_value` over the top-level defaults. Prints its one-line
// message and returns false when "out" is unusable or the file could not be written
// (too long, or a rate the WAV header cannot hold).
bool read_job(const JsonValue& job_value, double rate, double bpm, bool raw_values, Job& job);

// Beats -> frame, rounded half away from zero and clamped into [0, 2147483647]
// (NaN gives 0).
int32_t beat_to_frame(const Job& job, double beats);

// Appends the events of "notes", then of "locks".
void build_events(const JsonValue& job_value, Job& job);

// Stable sort by (time, kind).
void sort_events(std::vector<NoteEvent>& events);

}  // namespace er

// A job object of the job file: its settings (job.cpp), its notes and locks, and their
// time-ordered events (job_events.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_findings.h"
#include "json/json_value.h"
#include "render/output_format.h"
#include "values/value_apply.h"
#include "values/value_scaling.h"

namespace er {

enum class NoteEventKind : int32_t { NoteOff = 0, NoteOn = 1, Lock = 2 };

// A run of Job::locked: the values one note or lock sets.
struct LockRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

// One locked value: an id and its stored form.
struct LockedValue {
  float value = 0.0f;
  uint8_t id = 0;
};

// What a note's NoteOn starts and its NoteOff ends.
struct JobNote {
  int32_t pitch = 0;
  int32_t slide = 0;
  uint32_t locks_first = 0;  // the run of Job::locked that the note's "locks" set
  uint8_t locks_count = 0;
  uint8_t velocity = 0;  // 1..127
};
static_assert(sizeof(JobNote) == 16);

inline LockRun note_locks(const JobNote& note) { return {note.locks_first, note.locks_count}; }

// One event of the play: its frame, and in one word its kind (top two bits) and the index
// of the note or lock it comes from. The word orders events of a frame by kind and then
// by the order of "notes" and "locks", so ordering by (time, slot) is the stable order by
// (time, kind).
struct NoteEvent {
  int32_t time = 0;  // frame, >= 0
  uint32_t slot = 0;
};

inline constexpr int kEventSourceBits = 30;

inline NoteEvent make_event(int32_t time, NoteEventKind kind, uint32_t source) {
  return {time, (static_cast<uint32_t>(kind) << kEventSourceBits) | source};
}
inline NoteEventKind event_kind(const NoteEvent& ev) { return NoteEventKind(ev.slot >> kEventSourceBits); }
// The index into Job::notes (NoteOn, NoteOff) or Job::locks (Lock).
inline uint32_t event_source(const NoteEvent& ev) { return ev.slot & ((1u << kEventSourceBits) - 1); }

// The largest file whose data fits the WAV's 32-bit size fields.
inline constexpr int32_t kMaxFrameCount = 536870907;

// The most events a job may make (a note makes two, a lock one); at 16 bytes an event at
// most, their records stay within 1 GiB. A job beyond is refused before they are allocated.
inline constexpr size_t kMaxJobEvents = size_t{1} << 26;
static_assert(kMaxJobEvents < (size_t{1} << kEventSourceBits));

struct Job {
  std::string out;
  OutputFormat format = OutputFormat::F32;
  double rate = 48000.0;
  double bpm = 120.0;
  double beats = 8.0;
  bool raw_values = false;
  int64_t seed = 0;  // "seed", a whole number; 0 renders as a job without one
  ValueArray values{};
  double seconds_per_beat = 0.5;
  int32_t frame_count = 1;
  std::vector<JobNote> notes;        // in the order of "notes"
  std::vector<LockRun> locks;        // what each element of "locks" sets, in its order
  std::vector<LockedValue> locked;   // every run of locked values, ids ascending within a run
  std::vector<NoteEvent> events;     // sorted by sort_events
};

// The top-level settings every job of a file inherits, unless it gives its own.
struct JobDefaults {
  double rate = 48000.0;
  double bpm = 120.0;
  bool raw_values = false;
};

// The top-level "rate", "bpm" and "raw_values" of a job file's root; with a sink at
// `site`, members of the wrong type are reported.
JobDefaults job_defaults_of(JsonValue root, const ReadSite& site = {});

// Whether a job must name its file: a render into memory writes none.
enum class OutRule { Required, NotNeeded };

// Reads the settings of `job_value` over the defaults. Returns false with the one-line
// message (no newline) in `error` when "out" is unusable, "format" names no format, or the
// file could not be written (too long, or a rate its header cannot hold). With a sink at
// `site` it reports what it ignores or replaces, and reads on past a refusal to report the
// rest.
bool read_job(JsonValue job_value, const JobDefaults& defaults, Job& job, std::string& error,
              OutRule out_rule = OutRule::Required, const ReadSite& site = {});

// read_job, then the sorted events. False with the message in `error` when the job is
// refused, makes more than kMaxJobEvents events ("job too large: OUT"), or its events do
// not fit in memory.
bool prepare_job(JsonValue job_value, const JobDefaults& defaults, Job& job, std::string& error,
                 OutRule out_rule = OutRule::Required, const ReadSite& site = {});

// The name a message gives the job: its "out", or "job" when it names no file.
const std::string& job_name(const Job& job);

// Beats -> frame, rounded half away from zero and clamped into [0, 2147483647]
// (NaN gives 0).
int32_t beat_to_frame(const Job& job, double beats);

// The number of events build_events makes of the job: counted before any is allocated.
size_t count_job_events(JsonValue job_value);

// Appends the notes, locks and events of "notes", then of "locks". Builds nothing and
// returns false when the job makes more than kMaxJobEvents events. With a sink at `site`
// it reports what it ignores or replaces.
bool build_events(JsonValue job_value, Job& job, const ReadSite& site = {});

// Sorts by (time, slot): the stable order by (time, kind).
void sort_events(std::vector<NoteEvent>& events);

// An event with what it carries looked up, as the driver applies it.
struct EventView {
  int32_t time = 0;
  NoteEventKind kind = NoteEventKind::NoteOff;
  int32_t pitch = 0;     // NoteOn, NoteOff
  int32_t velocity = 0;  // NoteOn
  int32_t slide = 0;     // NoteOn
  LockRun locks;         // NoteOn, Lock
};

EventView view_event(const Job& job, const NoteEvent& ev);

// `values` becomes the job's values with the run's locked values written over them; the
// result marks the locked ids.
ValueMask locked_values(const Job& job, LockRun run, ValueArray& values);

}  // namespace er

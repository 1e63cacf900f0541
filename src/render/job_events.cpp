// The notes and locks of a job and the time-ordered events they make.
#include "render/job.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "render/job_members.h"
#include "values/value_apply.h"

namespace er {
namespace {

constexpr double kDefaultDuration = 0.5;
constexpr double kDefaultPitch = 60.0;
constexpr double kDefaultVelocity = 100.0;
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;

constexpr std::string_view kNoteKeys[] = {"start", "duration", "pitch", "vel", "slide", "locks"};
constexpr std::string_view kLockKeys[] = {"beat", "values"};

// round() half away from zero, clamped into int32 before conversion; NaN gives `nan_value`.
int32_t rounded_int32(double x, int32_t nan_value) {
  if (std::isnan(x)) return nan_value;
  return static_cast<int32_t>(std::clamp(std::round(x), kInt32Min, kInt32Max));
}

// The velocity before it is held within 1..127.
double unclamped_velocity(double v) {
  if (std::isnan(v)) v = kDefaultVelocity;
  // A velocity above 0 and up to 1 is a fraction of 127: 0.5 gives 63.5, rounded to 64, and 1
  // gives 127 rather than 1. Above 1 it is taken as it stands, so 1.5 gives 2.
  return (v > 0.0 && v <= 1.0) ? std::round(v * 127.0) : std::round(v);
}

// A fraction can round to 0 (0.003 * 127 is 0.381), so the lower clamp is needed for it as well as
// for zero and negative input. The result fits JobNote's 8-bit field.
int32_t note_velocity(double v) { return static_cast<int32_t>(std::clamp(unclamped_velocity(v), 1.0, 127.0)); }

// The values that `locks` sets, as the next run of job.locked, ids ascending.
LockRun add_lock_run(JsonValue locks, Job& job, const ReadSite& site) {
  // The run starts at the present end of job.locked, so nothing else may be appended there until
  // the loop below is done: its values must be contiguous.
  LockRun run{static_cast<uint32_t>(job.locked.size()), 0};
  if (json_type(locks) != JsonType::Object && !reporting(site)) return run;
  ValueArray values{};
  ValueMask mask;
  apply_values(locks, job.raw_values, values, &mask, site);
  for (uint32_t w = 0; w < 2; ++w) {
    // Clearing the lowest set bit on each turn visits the ids in ascending order: word 1 with bits
    // 0 and 3 set gives ids 32 and 35. Two words limit a run to 64 values.
    for (uint32_t bits = mask.words[w]; bits != 0; bits &= bits - 1) {
      const int id = static_cast<int>(w * 32 + static_cast<uint32_t>(std::countr_zero(bits)));
      job.locked.push_back({values[id], static_cast<uint8_t>(id)});
      ++run.count;
    }
  }
  return run;
}

// Where a time given in beats lands, as a finding says it: before the file, past its end.
void report_time(JsonValue object, std::string_view key, double beats, int32_t frame, const Job& job,
                 const ReadSite& site, const char* what, const char* never) {
  const JsonValue member = json_find(object, key);
  const uint32_t offset = json_exists(member) ? json_offset(member) : json_offset(object);
  const ReadSite at = json_exists(member) ? member_site(site, key) : site;
  if (frame >= job.frame_count) {
    add_finding(at, offset,
                finding_number(beats) + " is at or after the end of the file (" + finding_number(job.beats) +
                    " beats); " + never);
  } else if (!(std::round(beats * job.seconds_per_beat * job.rate) >= 0.0)) {
    // The negated comparison lets NaN in here too. A time that rounds to -0.0 stays out, since
    // -0.0 >= 0.0 holds, so a start less than half a frame early is not reported.
    add_finding(at, offset, finding_number(beats) + " is before the start of the file; " + what + " at beat 0");
  }
}

void report_note(JsonValue note, double start, double duration, double vel, const JobNote& record, int32_t on,
                 const Job& job, const ReadSite& site) {
  report_time(note, "start", start, on, job, site, "the note starts", "the note is never heard");
  const double velocity = unclamped_velocity(vel);
  if (velocity < 1.0 || velocity > 127.0) {
    const JsonValue member = json_find(note, "vel");
    add_finding(member_site(site, "vel"), json_offset(member),
                finding_number(vel) + (velocity < 1.0 ? " is below 1; 1 is used" : " is above 127; 127 is used"));
  } else if (vel > 1.0) {
    report_fraction(note, "vel", vel, record.velocity, site);
  }
  report_fraction(note, "pitch", json_number(json_find(note, "pitch")), record.pitch, site);
  report_fraction(note, "slide", json_number(json_find(note, "slide")), record.slide, site);
  // A note past the end has been reported as never heard, so it is left out. The end is computed
  // as in append_note, but before its one-frame minimum: a duration of 0 lands on `on` itself.
  if (on < job.frame_count && beat_to_frame(job, start + duration) <= on) {
    const JsonValue member = json_find(note, "duration");
    const bool given = json_type(member) == JsonType::Number;
    add_finding(given ? member_site(site, "duration") : site, given ? json_offset(member) : json_offset(note),
                "the note ends where it starts; it lasts one frame");
  }
}

void append_note(JsonValue note, Job& job, const ReadSite& site) {
  report_object_keys(note, kNoteKeys, site, "unknown note key", suggest_from<kNoteKeys>);
  const double start = number_member(note, "start", 0.0, site);
  const double duration = number_member(note, "duration", kDefaultDuration, site);
  const double vel = number_member(note, "vel", kDefaultVelocity, site);

  JobNote record;
  record.pitch = rounded_int32(number_member(note, "pitch", kDefaultPitch, site), int32_t(kDefaultPitch));
  record.slide = rounded_int32(number_member(note, "slide", 0.0, site), 0);
  record.velocity = static_cast<uint8_t>(note_velocity(vel));
  const LockRun locks = add_lock_run(json_find(note, "locks"), job, member_site(site, "locks"));
  record.locks_first = locks.first;
  record.locks_count = static_cast<uint8_t>(locks.count);

  // Taken before the push_back below, so it is the position this note's record will have. Both
  // events carry it, and it must stay under 2^30 to fit beside the kind, which build_events
  // ensures by its limit of 2^26 events.
  const auto index = static_cast<uint32_t>(job.notes.size());
  const NoteEvent on = make_event(beat_to_frame(job, start), NoteEventKind::NoteOn, index);
  // A note lasts at least one frame; the sum stays in 64 bits so the last frame cannot overflow.
  const int64_t earliest_end = std::min<int64_t>(int64_t(on.time) + 1, INT32_MAX);
  // At 120 bpm and 48000 frames a second, start 1 and duration 0.5 give frames 24000 and 36000;
  // duration 0 gives an end of 24001. An end later than the start matters because NoteOff sorts
  // before NoteOn within a frame.
  const auto end = static_cast<int32_t>(std::max<int64_t>(earliest_end, beat_to_frame(job, start + duration)));
  const NoteEvent off = make_event(end, NoteEventKind::NoteOff, index);
  if (reporting(site)) report_note(note, start, duration, vel, record, on.time, job, site);

  job.notes.push_back(record);
  job.events.push_back(on);
  job.events.push_back(off);
}

void append_lock(JsonValue lock, Job& job, const ReadSite& site) {
  report_object_keys(lock, kLockKeys, site, "unknown lock key", suggest_from<kLockKeys>);
  const double beat = number_member(lock, "beat", 0.0, site);
  const NoteEvent event =
      make_event(beat_to_frame(job, beat), NoteEventKind::Lock, static_cast<uint32_t>(job.locks.size()));
  if (reporting(site)) report_time(lock, "beat", beat, event.time, job, site, "it applies", "it is never applied");
  // A lock that sets nothing still stores its run, with count 0, since the event made above refers
  // to it by index.
  job.locks.push_back(add_lock_run(json_find(lock, "values"), job, member_site(site, "values")));
  job.events.push_back(event);
}

// Visits the Object elements of `list` with their sites; others are reported as skipped.
template <typename Visit>
void for_each_object(JsonValue list, const ReadSite& site, const char* skipped, Visit visit) {
  size_t index = 0;
  for (const JsonValue item : json_items(list)) {
    // The index counts skipped elements too, so a finding names the position in the file's list,
    // which can differ from the index in job.notes or job.locks.
    const ReadSite at = element_site(site, index++);
    if (json_type(item) == JsonType::Object) {
      visit(item, at);
    } else if (reporting(site)) {
      add_finding(at, json_offset(item), std::string(json_type_phrase(json_type(item))) + ", not an Object; " + skipped);
    }
  }
}

size_t count_objects(JsonValue list) {
  size_t count = 0;
  for (const JsonValue item : json_items(list)) count += json_type(item) == JsonType::Object ? 1 : 0;
  return count;
}

}  // namespace

size_t count_job_events(JsonValue job_value) {
  if (json_type(job_value) != JsonType::Object) return 0;
  // Two events a note and one a lock, as append_note and append_lock push them. The empty sites
  // keep the count from reporting anything.
  return 2 * count_objects(list_member(job_value, "notes", {})) + count_objects(list_member(job_value, "locks", {}));
}

int32_t beat_to_frame(const Job& job, double beats) {
  const double frame = std::round(beats * job.seconds_per_beat * job.rate);
  // Times before the start, and NaN, fall on frame 0; times past int32 saturate.
  if (!(frame > 0.0)) return 0;
  // Casting a double beyond int32 is undefined, so the limit is tested first, which also catches
  // infinity.
  if (frame >= kInt32Max) return INT32_MAX;
  return static_cast<int32_t>(frame);
}

bool build_events(JsonValue job_value, Job& job, const ReadSite& site) {
  // No Object means no lists and zero events, which is not too many, so this counts as success.
  if (json_type(job_value) != JsonType::Object) return true;
  // Counted before anything is reported or allocated.
  const size_t note_count = count_objects(list_member(job_value, "notes", {}));
  const size_t lock_count = count_objects(list_member(job_value, "locks", {}));
  // 33554432 notes alone reach the limit exactly and pass; one lock more is refused, with `job`
  // still untouched.
  if (2 * note_count + lock_count > kMaxJobEvents) return false;
  const JsonValue notes = list_member(job_value, "notes", site);
  const JsonValue locks = list_member(job_value, "locks", site);
  // Reserved at once: growing by doubling would hold up to twice the records, and copy
  // them all on every step, for lists whose lengths are known beforehand.
  job.notes.reserve(job.notes.size() + note_count);
  job.locks.reserve(job.locks.size() + lock_count);
  job.events.reserve(job.events.size() + 2 * note_count + lock_count);
  const ReadSite notes_site = member_site(site, "notes");
  const ReadSite locks_site = member_site(site, "locks");
  for_each_object(notes, notes_site, "the note is skipped",
                  [&](JsonValue note, const ReadSite& at) { append_note(note, job, at); });
  for_each_object(locks, locks_site, "the lock is skipped",
                  [&](JsonValue lock, const ReadSite& at) { append_lock(lock, job, at); });
  return true;
}

void sort_events(std::vector<NoteEvent>& events) {
  // Every (time, slot) is unique, so any sort gives the one stable order, in place.
  std::sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
    // With equal times the slot puts NoteOff first, then NoteOn, then Lock: the end of note 3 has
    // slot 3, the start of note 0 has 2^30 and lock 0 has 2^31. Where one note ends as another
    // starts, the end is thus applied first.
    return a.time != b.time ? a.time < b.time : a.slot < b.slot;
  });
}

EventView view_event(const Job& job, const NoteEvent& ev) {
  EventView view;
  view.time = ev.time;
  view.kind = event_kind(ev);
  // The kind decides whether this indexes notes or locks, so `ev` must come from this same job.
  // Fields the kind does not use keep their defaults.
  const uint32_t source = event_source(ev);
  switch (view.kind) {
    case NoteEventKind::NoteOn: {
      const JobNote& note = job.notes[source];
      view.pitch = note.pitch;
      view.velocity = note.velocity;
      view.slide = note.slide;
      view.locks = note_locks(note);
      break;
    }
    case NoteEventKind::NoteOff: view.pitch = job.notes[source].pitch; break;
    case NoteEventKind::Lock: view.locks = job.locks[source]; break;
  }
  return view;
}

ValueMask locked_values(const Job& job, LockRun run, ValueArray& values) {
  // The whole array is overwritten, so nothing the caller left in `values` survives; an empty run
  // gives just the job's own values.
  values = job.values;
  ValueMask mask;
  for (uint32_t i = run.first; i < run.first + run.count; ++i) {
    const LockedValue& locked = job.locked[i];
    values[locked.id] = locked.value;
    mask_set(mask, locked.id);
  }
  return mask;
}

}  // namespace er

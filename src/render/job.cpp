#include "render/job.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "values/value_apply.h"

namespace er {
namespace {

constexpr double kDefaultBeats = 8.0;
constexpr double kDefaultDuration = 0.5;
constexpr double kDefaultPitch = 60.0;
constexpr double kDefaultVelocity = 100.0;
constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;
// The WAV header's byte rate is an unsigned 32-bit field.
constexpr double kMaxByteRate = 4294967295.0;

// The keys each level reads: a new key is one line here. "seed" is known ahead of its reader.
constexpr std::string_view kJobKeys[] = {"out", "rate", "bpm", "beats", "raw_values", "values", "notes", "locks",
                                         "seed", "format"};
// A root without a "jobs" Array is the job itself, and may hold a "jobs" of another type.
constexpr std::string_view kRootJobKeys[] = {"out", "rate", "bpm", "beats", "raw_values", "values", "notes", "locks",
                                             "seed", "format", "jobs"};
constexpr std::string_view kNoteKeys[] = {"start", "duration", "pitch", "vel", "slide", "locks"};
constexpr std::string_view kLockKeys[] = {"beat", "values"};

// ---- Members read with a report of what is not used ----

void report_wrong_type(JsonValue member, const ReadSite& at, const char* wanted, const std::string& used) {
  add_finding(at, json_offset(member),
              std::string(json_type_phrase(json_type(member))) + ", not " + wanted + "; " + used + " is used");
}

// The Number member `key`, else `fallback`; as json_number_or reads it.
double number_member(JsonValue object, std::string_view key, double fallback, const ReadSite& site) {
  const JsonValue member = json_find(object, key);
  if (json_type(member) == JsonType::Number) return json_number(member);
  if (reporting(site) && json_exists(member)) {
    report_wrong_type(member, member_site(site, key), "a Number", finding_number(fallback));
  }
  return fallback;
}

// A Bool member, or a Number (true when not 0), else `fallback`; as json_flag_or reads it.
bool flag_member(JsonValue object, std::string_view key, bool fallback, const ReadSite& site) {
  const JsonValue member = json_find(object, key);
  const JsonType type = json_type(member);
  if (reporting(site) && json_exists(member) && type != JsonType::Bool && type != JsonType::Number) {
    report_wrong_type(member, member_site(site, key), "a Bool or a Number", fallback ? "true" : "false");
  }
  return json_flag_or(object, key, fallback);
}

// The Array member `key`; anything else, reported when present, counts as no list.
JsonValue list_member(JsonValue object, std::string_view key, const ReadSite& site) {
  const JsonValue member = json_find(object, key);
  if (json_type(member) == JsonType::Array) return member;
  if (reporting(site) && json_exists(member)) {
    add_finding(member_site(site, key), json_offset(member),
                std::string(json_type_phrase(json_type(member))) + ", not an Array; nothing of it is read");
  }
  return {};
}

void report_slow_tempo(JsonValue object, const ReadSite& site) {
  const JsonValue bpm = json_find(object, "bpm");
  if (!reporting(site) || json_type(bpm) != JsonType::Number || json_number(bpm) > 1.0) return;
  add_finding(member_site(site, "bpm"), json_offset(bpm),
              finding_number(json_number(bpm)) + " is 1 or less; one beat a minute is played");
}

// ---- Notes and locks ----

// round() half away from zero, clamped into int32 before conversion; NaN gives `nan_value`.
int32_t rounded_int32(double x, int32_t nan_value) {
  if (std::isnan(x)) return nan_value;
  return static_cast<int32_t>(std::clamp(std::round(x), kInt32Min, kInt32Max));
}

// The velocity before it is held within 1..127.
double unclamped_velocity(double v) {
  if (std::isnan(v)) v = kDefaultVelocity;
  return (v > 0.0 && v <= 1.0) ? std::round(v * 127.0) : std::round(v);
}

int32_t note_velocity(double v) { return static_cast<int32_t>(std::clamp(unclamped_velocity(v), 1.0, 127.0)); }

bool rate_fits_header(double rate) {
  return std::isfinite(rate) && rate >= 0.0 && std::round(rate) * 8.0 <= kMaxByteRate;
}

// A "format" that is not a string is absent, as any member of another type; a word that
// names no format refuses the job, since a file in another format than asked is no default.
bool read_format(JsonValue job_value, Job& job, std::string& refusal, const ReadSite& site) {
  const JsonValue format = json_find(job_value, "format");
  if (json_type(format) != JsonType::String) {
    if (reporting(site) && json_exists(format)) {
      report_wrong_type(format, member_site(site, "format"), "a String", output_format_word(job.format));
    }
    return true;
  }
  if (output_format_from_word(json_text(format), job.format)) return true;
  refusal = "unknown format: " + std::string(json_text(format));
  if (reporting(site)) add_finding(member_site(site, "format"), json_offset(format), "the job fails (" + refusal + ")");
  return false;
}

// The values that `locks` sets, as the next run of job.locked, ids ascending.
LockRun add_lock_run(JsonValue locks, Job& job, const ReadSite& site) {
  LockRun run{static_cast<uint32_t>(job.locked.size()), 0};
  if (json_type(locks) != JsonType::Object && !reporting(site)) return run;
  ValueArray values{};
  ValueMask mask;
  apply_values(locks, job.raw_values, values, &mask, site);
  for (uint32_t w = 0; w < 2; ++w) {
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
    add_finding(at, offset, finding_number(beats) + " is before the start of the file; " + what + " at beat 0");
  }
}

// A member given with a fraction where a whole number is used.
void report_fraction(JsonValue note, std::string_view key, double x, double used, const ReadSite& site) {
  if (!std::isfinite(x) || x == std::trunc(x)) return;
  add_finding(member_site(site, key), json_offset(json_find(note, key)),
              finding_number(x) + " is not a whole number; " + finding_number(used) + " is used");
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

  const auto index = static_cast<uint32_t>(job.notes.size());
  const NoteEvent on = make_event(beat_to_frame(job, start), NoteEventKind::NoteOn, index);
  // A note lasts at least one frame; the sum stays in 64 bits so the last frame cannot overflow.
  const int64_t earliest_end = std::min<int64_t>(int64_t(on.time) + 1, INT32_MAX);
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
  job.locks.push_back(add_lock_run(json_find(lock, "values"), job, member_site(site, "values")));
  job.events.push_back(event);
}

// Visits the Object elements of `list` with their sites; others are reported as skipped.
template <typename Visit>
void for_each_object(JsonValue list, const ReadSite& site, const char* skipped, Visit visit) {
  size_t index = 0;
  for (const JsonValue item : json_items(list)) {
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

void report_short_job(JsonValue job_value, const ReadSite& site) {
  if (!reporting(site) || json_type(job_value) != JsonType::Object) return;
  const JsonValue beats = json_find(job_value, "beats");
  const bool given = json_type(beats) == JsonType::Number;
  add_finding(given ? member_site(site, "beats") : site, given ? json_offset(beats) : json_offset(job_value),
              "the job is shorter than one frame; the file has one frame");
}

void report_missing_out(JsonValue job_value, JsonValue out, const ReadSite& site) {
  if (!reporting(site)) return;
  const char* const fails = "; the job fails (job missing 'out')";
  if (json_type(job_value) != JsonType::Object) {
    add_finding(site, json_offset(job_value),
                std::string(json_type_phrase(json_type(job_value))) + ", not an Object" + fails);
  } else if (!json_exists(out)) {
    add_finding(site, json_offset(job_value), std::string("no \"out\"") + fails);
  } else if (json_type(out) != JsonType::String) {
    add_finding(member_site(site, "out"), json_offset(out),
                std::string(json_type_phrase(json_type(out))) + ", not a String" + fails);
  } else {
    add_finding(member_site(site, "out"), json_offset(out), std::string("empty") + fails);
  }
}

// "seed": rounded half away from zero to a whole number and held within 64 bits (NaN: 0).
int64_t read_seed(JsonValue job_value, const ReadSite& site) {
  const double x = number_member(job_value, "seed", 0.0, site);
  if (std::isnan(x)) return 0;
  constexpr double kLimit = 9223372036854775807.0;  // rounds to 2^63
  const double whole = std::round(x);
  const int64_t seed = whole >= kLimit ? INT64_MAX : (whole <= -kLimit ? INT64_MIN : static_cast<int64_t>(whole));
  if (reporting(site)) report_fraction(job_value, "seed", x, static_cast<double>(seed), site);
  return seed;
}

}  // namespace

JobDefaults job_defaults_of(JsonValue root, const ReadSite& site) {
  const JobDefaults fallback;
  report_slow_tempo(root, site);
  return {number_member(root, "rate", fallback.rate, site), number_member(root, "bpm", fallback.bpm, site),
          flag_member(root, "raw_values", fallback.raw_values, site)};
}

const std::string& job_name(const Job& job) {
  static const std::string unnamed = "job";
  return job.out.empty() ? unnamed : job.out;
}

bool read_job(JsonValue job_value, const JobDefaults& defaults, Job& job, std::string& error, OutRule out_rule,
              const ReadSite& site) {
  job = Job{};
  job.rate = number_member(job_value, "rate", defaults.rate, site);
  job.bpm = number_member(job_value, "bpm", defaults.bpm, site);
  job.beats = number_member(job_value, "beats", kDefaultBeats, site);
  job.raw_values = flag_member(job_value, "raw_values", defaults.raw_values, site);
  job.seed = read_seed(job_value, site);
  if (reporting(site)) {
    // At the root site the job is the file's root, which may hold a "jobs" of another type.
    const bool root = site.parent == nullptr;
    report_object_keys(job_value, root ? std::span<const std::string_view>(kRootJobKeys) : kJobKeys, site,
                       "unknown job key",
                       root ? suggest_from<kRootJobKeys> : suggest_from<kJobKeys>);
    report_slow_tempo(job_value, site);
  }

  const JsonValue out = json_find(job_value, "out");
  const bool has_out = json_type(out) == JsonType::String && !json_text(out).empty();
  bool refused = false;
  if (has_out) {
    job.out = json_text(out);
  } else if (out_rule == OutRule::Required) {
    error = "job missing 'out'";
    report_missing_out(job_value, out, site);
    // A check reads on, to report the rest of the job too.
    if (!reporting(site)) return false;
    refused = true;
  }

  std::string refusal;
  if (!read_format(job_value, job, refusal, site)) {
    if (!refused) error = refusal;
    if (!reporting(site)) return false;
    refused = true;
  }

  job.seconds_per_beat = job.bpm > 1.0 ? 60.0 / job.bpm : 60.0;
  // Checked before anything is allocated: the count must fit the WAV's size fields.
  const double frames = std::ceil(job.beats * job.seconds_per_beat * job.rate);
  const bool too_long = !std::isfinite(frames) || frames > double(kMaxFrameCount);
  const bool unwritable = too_long || !rate_fits_header(job.rate) || !output_format_holds_rate(job.format, job.rate);
  if (unwritable) {
    refusal = (too_long ? "job too long: " : "invalid rate: ") + job_name(job);
    if (!refused) error = refusal;
    if (!reporting(site)) return false;
    add_finding(site, json_offset(job_value), "the job fails (" + refusal + ")");
    refused = true;
  }
  job.frame_count = too_long ? kMaxFrameCount : (frames < 1.0 ? 1 : static_cast<int32_t>(frames));
  if (frames < 1.0 && !unwritable) report_short_job(job_value, site);

  load_default_values(job.values);
  apply_values(json_find(job_value, "values"), job.raw_values, job.values, nullptr, member_site(site, "values"));
  return !refused;
}

size_t count_job_events(JsonValue job_value) {
  if (json_type(job_value) != JsonType::Object) return 0;
  return 2 * count_objects(list_member(job_value, "notes", {})) + count_objects(list_member(job_value, "locks", {}));
}

bool prepare_job(JsonValue job_value, const JobDefaults& defaults, Job& job, std::string& error, OutRule out_rule,
                 const ReadSite& site) {
  const bool read = read_job(job_value, defaults, job, error, out_rule, site);
  // A check goes on to the events of a refused job, to report them too.
  if (!read && !reporting(site)) return false;
  if (count_job_events(job_value) > kMaxJobEvents) {
    error = "job too large: " + job_name(job);
    if (reporting(site)) add_finding(site, json_offset(job_value), "the job fails (" + error + ")");
    return false;
  }
  try {
    build_events(job_value, job, site);
  } catch (const std::bad_alloc&) {
    error = "out of memory: " + job_name(job);
    if (reporting(site)) add_finding(site, json_offset(job_value), "the job fails (" + error + ")");
    return false;
  }
  sort_events(job.events);
  return read;
}

int32_t beat_to_frame(const Job& job, double beats) {
  const double frame = std::round(beats * job.seconds_per_beat * job.rate);
  // Times before the start, and NaN, fall on frame 0; times past int32 saturate.
  if (!(frame > 0.0)) return 0;
  if (frame >= kInt32Max) return INT32_MAX;
  return static_cast<int32_t>(frame);
}

bool build_events(JsonValue job_value, Job& job, const ReadSite& site) {
  if (json_type(job_value) != JsonType::Object) return true;
  const JsonValue notes = list_member(job_value, "notes", site);
  const JsonValue locks = list_member(job_value, "locks", site);
  const size_t note_count = count_objects(notes);
  const size_t lock_count = count_objects(locks);
  if (2 * note_count + lock_count > kMaxJobEvents) return false;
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
    return a.time != b.time ? a.time < b.time : a.slot < b.slot;
  });
}

EventView view_event(const Job& job, const NoteEvent& ev) {
  EventView view;
  view.time = ev.time;
  view.kind = event_kind(ev);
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

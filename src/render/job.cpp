#include "render/job.h"

#include <algorithm>
#include <cmath>
#include <memory>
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

// round() half away from zero, clamped into int32 before conversion; NaN gives `nan_value`.
int32_t rounded_int32(double x, int32_t nan_value) {
  if (std::isnan(x)) return nan_value;
  return static_cast<int32_t>(std::clamp(std::round(x), kInt32Min, kInt32Max));
}

int32_t note_velocity(double v) {
  if (std::isnan(v)) v = kDefaultVelocity;
  const double scaled = (v > 0.0 && v <= 1.0) ? std::round(v * 127.0) : std::round(v);
  return static_cast<int32_t>(std::clamp(scaled, 1.0, 127.0));
}

bool rate_fits_header(double rate) {
  return std::isfinite(rate) && rate >= 0.0 && std::round(rate) * 8.0 <= kMaxByteRate;
}

// A "format" that is not a string is absent, as any member of another type; a word that
// names no format refuses the job, since a file in another format than asked is no default.
bool read_format(const JsonValue& job_value, Job& job, std::string& error) {
  const JsonValue* format = json_find(job_value, "format");
  if (format == nullptr || format->type != JsonType::String) return true;
  if (output_format_from_word(format->text, job.format)) return true;
  error = "unknown format: " + format->text;
  return false;
}

// The job's value array with the locks of `locks` applied, recorded into `event`.
void apply_event_locks(const JsonValue* locks, const Job& job, NoteEvent& event) {
  ValueArray values = job.values;
  ValueMask mask;
  apply_values(locks, job.raw_values, values, &mask);
  std::copy(values.begin(), values.end(), event.values);
  event.lock_mask[0] = mask.words[0];
  event.lock_mask[1] = mask.words[1];
}

void append_note(const JsonValue& note, Job& job) {
  const double start = json_number_or(note, "start", 0.0);
  const double duration = json_number_or(note, "duration", kDefaultDuration);
  const int32_t pitch = rounded_int32(json_number_or(note, "pitch", kDefaultPitch), int32_t(kDefaultPitch));

  NoteEvent on;
  on.time = beat_to_frame(job, start);
  on.kind = NoteEventKind::NoteOn;
  on.pitch = pitch;
  on.velocity = note_velocity(json_number_or(note, "vel", kDefaultVelocity));
  on.slide = rounded_int32(json_number_or(note, "slide", 0.0), 0);
  apply_event_locks(json_find(note, "locks"), job, on);
  job.events.push_back(on);

  // A note lasts at least one frame; the sum stays in 64 bits so the last frame cannot overflow.
  NoteEvent off;
  const int64_t earliest_end = std::min<int64_t>(int64_t(on.time) + 1, INT32_MAX);
  off.time = static_cast<int32_t>(std::max<int64_t>(earliest_end, beat_to_frame(job, start + duration)));
  off.kind = NoteEventKind::NoteOff;
  off.pitch = pitch;
  job.events.push_back(off);
}

void append_lock(const JsonValue& lock, Job& job) {
  NoteEvent event;
  event.time = beat_to_frame(job, json_number_or(lock, "beat", 0.0));
  event.kind = NoteEventKind::Lock;
  apply_event_locks(json_find(lock, "values"), job, event);
  job.events.push_back(event);
}

// The Object elements of the Array member `key`, or nothing.
template <typename Visit>
void for_each_object(const JsonValue& parent, const char* key, Visit visit) {
  const JsonValue* list = json_find(parent, key);
  if (list == nullptr || list->type != JsonType::Array) return;
  for (const JsonValue& item : list->items) {
    if (item.type == JsonType::Object) visit(item);
  }
}

// The number of Object elements of the Array member `key`.
size_t count_objects(const JsonValue& parent, const char* key) {
  size_t count = 0;
  for_each_object(parent, key, [&](const JsonValue&) { ++count; });
  return count;
}

// What the event sort orders by; the append position makes every key unique, so an
// ordinary sort of the keys gives the stable order.
struct EventKey {
  int32_t time;
  int32_t kind;
  uint32_t index;
};
constexpr size_t kMaxKeyedEvents = UINT32_MAX;

// Moves every record once to its sorted place: position p receives the record that was
// at keys[p].index, following each cycle of the permutation with one record in hand.
// A settled position has its key's index set to itself.
void place_in_key_order(std::vector<NoteEvent>& events, EventKey* keys) {
  for (size_t start = 0; start < events.size(); ++start) {
    if (keys[start].index == start) continue;
    const NoteEvent held = events[start];
    size_t to = start;
    for (;;) {
      const size_t from = keys[to].index;
      keys[to].index = static_cast<uint32_t>(to);
      if (from == start) {
        events[to] = held;
        break;
      }
      events[to] = events[from];
      to = from;
    }
  }
}

}  // namespace

JobDefaults job_defaults_of(const JsonValue& root) {
  const JobDefaults fallback;
  return {json_number_or(root, "rate", fallback.rate), json_number_or(root, "bpm", fallback.bpm),
          json_flag_or(root, "raw_values", fallback.raw_values)};
}

const std::string& job_name(const Job& job) {
  static const std::string unnamed = "job";
  return job.out.empty() ? unnamed : job.out;
}

bool read_job(const JsonValue& job_value, const JobDefaults& defaults, Job& job, std::string& error,
              OutRule out_rule) {
  job = Job{};
  job.rate = json_number_or(job_value, "rate", defaults.rate);
  job.bpm = json_number_or(job_value, "bpm", defaults.bpm);
  job.beats = json_number_or(job_value, "beats", kDefaultBeats);
  job.raw_values = json_flag_or(job_value, "raw_values", defaults.raw_values);

  const JsonValue* out = json_find(job_value, "out");
  const bool has_out = out != nullptr && out->type == JsonType::String && !out->text.empty();
  if (has_out) {
    job.out = out->text;
  } else if (out_rule == OutRule::Required) {
    error = "job missing 'out'";
    return false;
  }

  if (!read_format(job_value, job, error)) return false;

  job.seconds_per_beat = job.bpm > 1.0 ? 60.0 / job.bpm : 60.0;
  // Checked before anything is allocated: the count must fit the WAV's size fields.
  const double frames = std::ceil(job.beats * job.seconds_per_beat * job.rate);
  if (!std::isfinite(frames) || frames > double(kMaxFrameCount)) {
    error = "job too long: " + job_name(job);
    return false;
  }
  if (!rate_fits_header(job.rate) || !output_format_holds_rate(job.format, job.rate)) {
    error = "invalid rate: " + job_name(job);
    return false;
  }
  job.frame_count = frames < 1.0 ? 1 : static_cast<int32_t>(frames);

  load_default_values(job.values);
  apply_values(json_find(job_value, "values"), job.raw_values, job.values, nullptr);
  return true;
}

bool prepare_job(const JsonValue& job_value, const JobDefaults& defaults, Job& job, std::string& error,
                 OutRule out_rule) {
  if (!read_job(job_value, defaults, job, error, out_rule)) return false;
  try {
    build_events(job_value, job);
  } catch (const std::bad_alloc&) {
    error = "out of memory: " + job_name(job);
    return false;
  }
  sort_events(job.events);
  return true;
}

int32_t beat_to_frame(const Job& job, double beats) {
  const double frame = std::round(beats * job.seconds_per_beat * job.rate);
  // Times before the start, and NaN, fall on frame 0; times past int32 saturate.
  if (!(frame > 0.0)) return 0;
  if (frame >= kInt32Max) return INT32_MAX;
  return static_cast<int32_t>(frame);
}

void build_events(const JsonValue& job_value, Job& job) {
  if (job_value.type != JsonType::Object) return;
  // Reserved at once: growing by doubling would hold up to twice the records, and copy
  // them all on every step, for a list whose length is known beforehand.
  job.events.reserve(job.events.size() + 2 * count_objects(job_value, "notes") + count_objects(job_value, "locks"));
  for_each_object(job_value, "notes", [&](const JsonValue& note) { append_note(note, job); });
  for_each_object(job_value, "locks", [&](const JsonValue& lock) { append_lock(lock, job); });
}

void sort_events(std::vector<NoteEvent>& events) {
  const size_t n = events.size();
  if (n < 2) return;
  // Without room for the keys (or past what they can index) the records themselves are
  // merge-sorted, which falls back to merging in place when memory is short.
  std::unique_ptr<EventKey[]> keys(n <= kMaxKeyedEvents ? new (std::nothrow) EventKey[n] : nullptr);
  if (!keys) {
    std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
      if (a.time != b.time) return a.time < b.time;
      return static_cast<int32_t>(a.kind) < static_cast<int32_t>(b.kind);
    });
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    keys[i] = {events[i].time, static_cast<int32_t>(events[i].kind), static_cast<uint32_t>(i)};
  }
  std::sort(keys.get(), keys.get() + n, [](const EventKey& a, const EventKey& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.index < b.index;
  });
  place_in_key_order(events, keys.get());
}

}  // namespace er

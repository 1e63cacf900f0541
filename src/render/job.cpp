#include "render/job.h"

#include <cmath>
#include <new>

#include "render/job_members.h"
#include "values/value_apply.h"

namespace er {
namespace {

constexpr double kDefaultBeats = 8.0;
// The WAV header's byte rate is an unsigned 32-bit field.
constexpr double kMaxByteRate = 4294967295.0;

// The keys each level reads: a new key is one line here. "seed" is known ahead of its reader.
constexpr std::string_view kJobKeys[] = {"out", "rate", "bpm", "beats", "raw_values", "values", "notes", "locks",
                                         "seed", "format"};
// A root without a "jobs" Array is the job itself, and may hold a "jobs" of another type.
constexpr std::string_view kRootJobKeys[] = {"out", "rate", "bpm", "beats", "raw_values", "values", "notes", "locks",
                                             "seed", "format", "jobs"};

void report_slow_tempo(JsonValue object, const ReadSite& site) {
  const JsonValue bpm = json_find(object, "bpm");
  if (!reporting(site) || json_type(bpm) != JsonType::Number || json_number(bpm) > 1.0) return;
  add_finding(member_site(site, "bpm"), json_offset(bpm),
              finding_number(json_number(bpm)) + " is 1 or less; one beat a minute is played");
}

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

bool prepare_job(JsonValue job_value, const JobDefaults& defaults, Job& job, std::string& error, OutRule out_rule,
                 const ReadSite& site) {
  const bool read = read_job(job_value, defaults, job, error, out_rule, site);
  // A check goes on to the events of a refused job, to report them too.
  if (!read && !reporting(site)) return false;
  bool built = false;
  try {
    built = build_events(job_value, job, site);
    if (!built) error = "job too large: " + job_name(job);
  } catch (const std::bad_alloc&) {
    error = "out of memory: " + job_name(job);
  }
  if (!built) {
    if (reporting(site)) add_finding(site, json_offset(job_value), "the job fails (" + error + ")");
    return false;
  }
  sort_events(job.events);
  return read;
}

}  // namespace er

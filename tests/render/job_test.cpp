/*
 * Pins how a parsed job becomes settings and a sorted list of events. read_job takes the output
 * name, tempo, length and values from the JSON tree; build_events goes through the same tree again
 * for notes and locks and appends events to the job; sort_events then puts them in playing order.
 * The helpers run these steps in that order and resolve each event into its fields, values and
 * mask, so that the tests compare plain numbers. Numbers that JSON text cannot express, such as
 * NaN, are written straight into the tree.
 */
#include "render/job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "json/json_parser.h"
#include "parsed_json.h"
#include "values/value_apply.h"
#include "values/value_table.h"

namespace er {
namespace {

// JSON has no way to write NaN, so tests put it into the tree with set_number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest int32_t, where frame times, pitches and slides saturate.
constexpr int32_t kMaxFrame = 2147483647;

using Parsed = std::unique_ptr<test::ParsedJson>;

// The result owns the tree that JsonValue handles refer to, so it must outlive them. A text that
// does not parse is reported but does not stop the test.
Parsed parse(std::string_view text) {
  Parsed parsed = test::parse_json(text);
  EXPECT_TRUE(parsed->ok) << text;
  return parsed;
}

// What read_job returned together with both of its outputs, so that a test can look at a job and
// its message side by side.
struct ReadResult {
  bool ok;
  std::string message;
  Job job;
};

// The defaults stand for the settings of the top level: 48000 Hz, 120 bpm and values in real
// units. Tests of inherited settings pass others.
ReadResult read(JsonValue value, double rate = 48000.0, double bpm = 120.0, bool raw = false) {
  ReadResult r;
  r.ok = read_job(value, JobDefaults{rate, bpm, raw}, r.job, r.message);
  if (!r.ok) r.message.push_back('\n');  // the line as the command prints it
  return r;
}

// The temporary tree lives until this call has returned and no longer. A test that goes on to
// build_events needs the tree again and keeps its own Parsed.
ReadResult read(std::string_view text) { return read(parse(text)->root()); }

// The whole literal, embedded NUL bytes included.
template <size_t N>
std::string with_nul(const char (&text)[N]) {
  // N counts the terminating NUL, hence N - 1. Building the string from a bare pointer would stop
  // at the first NUL inside the text.
  return std::string(text, N - 1);
}

// An event as the driver applies it: its fields, and the job's values with its locks
// written over them, with the mask of the locked ids.
struct Event {
  EventView view;
  // The full set of values, not just the locked ones: ids without a lock hold the job's value.
  ValueArray values{};
  // Tells locked ids from the rest, which the values alone cannot do when a lock repeats the job's
  // own value.
  ValueMask mask;
};

// Resolves the events in the order in which the job holds them, so the same helper serves before
// and after sorting.
std::vector<Event> views_of(const Job& job) {
  std::vector<Event> events;
  for (const NoteEvent& ev : job.events) {
    Event e;
    e.view = view_event(job, ev);
    // Returns the mask and fills e.values through its last argument.
    e.mask = locked_values(job, e.view.locks, e.values);
    events.push_back(e);
  }
  return events;
}

// The events of a job read with the default settings (48000 Hz, 120 bpm: 24000 frames a
// beat), in the order they were built.
std::vector<Event> events_of(JsonValue value) {
  // read_job handles the settings only; the events need the second pass over the same value. They
  // are not sorted here, so a note's start is followed directly by its end, and the locks of the
  // job come after all notes.
  ReadResult r = read(value);
  EXPECT_TRUE(r.ok) << r.message;
  build_events(value, r.job);
  return views_of(r.job);
}

std::vector<Event> events_of(std::string_view text) { return events_of(parse(text)->root()); }

// A job with one note whose only member `key` is the number x (NaN included, which no text
// gives, so the tree is given it).
Parsed job_with_note_member(const std::string& key, double x) {
  // The 0 is a placeholder: the member has to exist in the tree before its number can be replaced.
  Parsed job = parse(R"({"out": "x.wav", "notes": [{")" + key + R"(": 0}]})");
  test::set_number(*job, json_find(json_item(test::member_at(*job, "notes"), 0), key), x);
  return job;
}

// A member of another type counts as absent, so the String "44100" leaves the rate at 48000.
// raw_values is the exception that takes two types: a Bool, or a Number that means true unless it
// is 0.
TEST(ReadJob, SettingsOverrideTheTopLevelOnlyWithTheRightType) {
  struct Case {
    const char* json;
    double rate, bpm, beats;
    bool raw;
  };
  const Case cases[] = {
      {R"({"out": "a"})", 48000, 120, 8, false},
      {R"({"out": "a", "rate": 44100, "bpm": 90, "beats": 2.5, "raw_values": true})", 44100, 90, 2.5, true},
      {R"({"out": "a", "rate": "44100", "bpm": null, "beats": [1], "raw_values": "yes"})", 48000, 120, 8, false},
      {R"({"out": "a", "raw_values": 2})", 48000, 120, 8, true},
      {R"({"out": "a", "raw_values": 0})", 48000, 120, 8, false},
  };
  for (const Case& c : cases) {
    const ReadResult r = read(c.json);
    ASSERT_TRUE(r.ok) << c.json;
    EXPECT_EQ(r.job.out, "a");
    EXPECT_EQ(r.job.rate, c.rate) << c.json;
    EXPECT_EQ(r.job.bpm, c.bpm) << c.json;
    EXPECT_EQ(r.job.beats, c.beats) << c.json;
    EXPECT_EQ(r.job.raw_values, c.raw) << c.json;
    EXPECT_TRUE(r.message.empty());
  }
  // The top-level value mode is the default.
  const ReadResult r = read(parse(R"({"out": "a", "raw_values": "no"})")->root(), 22050.0, 60.0, true);
  EXPECT_TRUE(r.job.raw_values);
  EXPECT_EQ(r.job.rate, 22050.0);
  EXPECT_EQ(r.job.seconds_per_beat, 1.0);
}

TEST(ReadJob, TempoAndLength) {
  struct Case {
    const char* json;
    double seconds_per_beat;
    int32_t frames;
  };
  const Case cases[] = {
      {R"({"out": "a"})", 0.5, 192000},
      {R"({"out": "a", "bpm": 0, "beats": 1})", 60.0, 2880000},
      {R"({"out": "a", "bpm": 1, "beats": 1})", 60.0, 2880000},
      {R"({"out": "a", "bpm": -120, "beats": 1})", 60.0, 2880000},
      {R"({"out": "a", "bpm": 1.5, "beats": 1})", 40.0, 1920000},
      {R"({"out": "a", "beats": 0})", 0.5, 1},
      {R"({"out": "a", "beats": -3})", 0.5, 1},
      {R"({"out": "a", "beats": -1e300})", 0.5, 1},
      {R"({"out": "a", "beats": 0.00001})", 0.5, 1},   // 0.24 frames round up
      {R"({"out": "a", "rate": 44100, "beats": 1})", 0.5, 22050},
      {R"({"out": "a", "rate": 3, "bpm": 60, "beats": 0.5})", 1.0, 2},  // ceil(1.5)
      {R"({"out": "a", "rate": 0})", 0.5, 1},
      {R"({"out": "a", "rate": 1, "bpm": 60, "beats": 536870907})", 1.0, kMaxFrameCount},
  };
  for (const Case& c : cases) {
    const ReadResult r = read(c.json);
    ASSERT_TRUE(r.ok) << c.json << r.message;
    EXPECT_EQ(r.job.seconds_per_beat, c.seconds_per_beat) << c.json;
    EXPECT_EQ(r.job.frame_count, c.frames) << c.json;
  }
}

// The order is output name, length, rate, and only the first failure is told. The limit on length
// lies between 536870907 beats, accepted above at one frame a beat, and 536870907.5, which rounds
// up past it. 1e999 overflows to infinity: an infinite length is refused even when negative, while
// the finite -1e300 above becomes one frame, and infinity times 0 gives NaN, which is refused as
// well. Rows about the rate keep the length small so that the length check does not answer first.
TEST(ReadJob, RejectedJobsPrintOneLineInCheckOrder) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {R"({})", "job missing 'out'\n"},
      {R"({"out": ""})", "job missing 'out'\n"},
      {R"({"out": 5})", "job missing 'out'\n"},
      {R"({"out": ["a.wav"]})", "job missing 'out'\n"},
      {R"(["out", "a.wav"])", "job missing 'out'\n"},
      {R"("a.wav")", "job missing 'out'\n"},
      {R"({"beats": 1e300})", "job missing 'out'\n"},  // "out" is checked first
      {R"({"out": "long.wav", "rate": 1, "bpm": 60, "beats": 536870907.5})", "job too long: long.wav\n"},
      {R"({"out": "long.wav", "beats": 1e300})", "job too long: long.wav\n"},
      {R"({"out": "long.wav", "beats": 1e999})", "job too long: long.wav\n"},
      {R"({"out": "long.wav", "beats": -1e999})", "job too long: long.wav\n"},
      {R"({"out": "long.wav", "beats": 1e999, "rate": 0})", "job too long: long.wav\n"},  // NaN frames
      {R"({"out": "long.wav", "rate": 1e999})", "job too long: long.wav\n"},
      {R"({"out": "long.wav", "rate": 1e999, "beats": 0})", "job too long: long.wav\n"},
      {R"({"out": "r.wav", "rate": -1, "beats": 0})", "invalid rate: r.wav\n"},
      {R"({"out": "r.wav", "rate": -1e-300})", "invalid rate: r.wav\n"},
      {R"({"out": "r.wav", "rate": 536870911.5, "beats": 0})", "invalid rate: r.wav\n"},
      {R"({"out": "r.wav", "rate": 2e9, "beats": 1e300})", "job too long: r.wav\n"},  // length first
      {with_nul("{\"out\": \"a\0b.wav\", \"beats\": 1e300}"), with_nul("job too long: a\0b.wav\n")},
  };
  for (const Case& c : cases) {
    // The std::string carries its length into the parser, so the row with a NUL inside the name is
    // read whole and its message must contain the NUL too.
    const ReadResult r = read(c.json);
    EXPECT_FALSE(r.ok) << c.json;
    EXPECT_EQ(r.message, c.message) << c.json;
  }
}

// A render into memory needs no file name; its messages name the job instead.
TEST(ReadJob, JobWithoutOutIsReadWhenNoFileIsWritten) {
  struct Case {
    std::string json;
    bool ok;
    std::string message;
  };
  const Case cases[] = {
      {R"({})", true, ""},
      {R"({"out": 5, "beats": 2})", true, ""},
      {R"({"beats": 1e300})", false, "job too long: job"},
      {R"({"rate": -1, "beats": 0})", false, "invalid rate: job"},
      {R"({"out": "named.wav", "rate": -1})", false, "invalid rate: named.wav"},
  };
  for (const Case& c : cases) {
    Job job;
    std::string error;
    // Calls read_job directly, since the helper uses the default rule for "out" and adds a newline
    // to messages. The length and rate checks still apply under this rule.
    EXPECT_EQ(read_job(parse(c.json)->root(), JobDefaults{}, job, error, OutRule::NotNeeded), c.ok) << c.json;
    EXPECT_EQ(error, c.message) << c.json;
  }
}

// The other side of the limit above: 536870911.4 is accepted and 536870911.5 is refused. "beats"
// is 0 because at this rate the default 8 beats would already be too long.
TEST(ReadJob, LargestHeaderRateIsAccepted) {
  const ReadResult r = read(R"({"out": "a", "rate": 536870911.4, "beats": 0})");
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.job.frame_count, 1);
}

TEST(ReadJob, ValuesApplyOverTheDefaultsInTheJobsMode) {
  ValueArray defaults;
  load_default_values(defaults);

  // In the default mode a number is in real units and is stored converted. The String given for
  // level is ignored and leaves the default in place.
  const ReadResult plain = read(R"({"out": "a", "values": {"flt_cutoff": 1000, "level": "0.1"}})");
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.job.values[kFltCutoff], value_to_norm(kFltCutoff, 1000.0f));
  EXPECT_EQ(plain.job.values[kLevel], defaults[kLevel]);

  // In raw mode the number is stored untouched. 1000 is far outside the stored range of the
  // cutoff, so this also shows that reading does not clamp.
  const ReadResult raw = read(R"({"out": "a", "raw_values": true, "values": {"flt_cutoff": 1000}})");
  EXPECT_EQ(raw.job.values[kFltCutoff], 1000.0f);

  // A "values" member that is not an Object changes nothing and does not fail the job; the whole
  // array is compared to show it.
  const ReadResult ignored = read(R"({"out": "a", "values": [1, 2]})");
  EXPECT_EQ(ignored.job.values, defaults);
}

TEST(BeatToFrame, RoundsHalfAwayFromZeroAndClampsIntoInt32) {
  Job job;
  // Two frames a beat, so that a quarter of a beat lands exactly on half a frame: 1.25 beats are
  // 2.5 frames and round to 3.
  job.rate = 2.0;
  job.seconds_per_beat = 1.0;
  const struct {
    double beats;
    int32_t frame;
  } cases[] = {
      {1.25, 3},  // 2.5
      {1.2, 2},
      {-1.25, 0},
      {-0.2, 0},
      {1073741823.25, kMaxFrame},  // 2147483646.5
      {1073741823.0, 2147483646},
      {1e300, kMaxFrame},
      {std::numeric_limits<double>::infinity(), kMaxFrame},
      {-std::numeric_limits<double>::infinity(), 0},
      {kNaN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(beat_to_frame(job, c.beats), c.frame) << c.beats;
}

// A velocity above 0 and up to 1 is a fraction of 127, anything else is taken as a velocity
// itself; then it is rounded and kept within 1 to 127. So 0.5 gives 63.5 and thus 64, 1 means full
// velocity and not the softest, and 1.5 gives 2. 0.003 gives 0.381, which rounds to 0 and is
// raised to 1. NaN counts as no velocity and gives the default 100.
TEST(BuildEvents, VelocityRule) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double vel;
    int32_t velocity;
  } cases[] = {
      {1, 127},   {0.5, 64},   {0, 1},     {1.5, 2},    {300, 127},   {-4, 1},     {0.003, 1},
      {127.4, 127}, {1e300, 127}, {-1e300, 1}, {inf, 127}, {-inf, 1}, {kNaN, 100}, {0.004, 1},
  };
  for (const auto& c : cases) {
    const std::vector<Event> events = events_of(job_with_note_member("vel", c.vel)->root());
    // A note makes a start and an end. ASSERT, because the next line indexes the list.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].view.velocity, c.velocity) << c.vel;
  }
  EXPECT_EQ(events_of(R"({"out": "x", "notes": [{"vel": true}]})")[0].view.velocity, 100);
  EXPECT_EQ(events_of(R"({"out": "x", "notes": [{}]})")[0].view.velocity, 100);
}

// Both are rounded with halves away from zero and limited only by int32_t, not by a range of
// playable notes. NaN gives the default, which is 60 for pitch and 0 for slide.
TEST(BuildEvents, PitchAndSlideRoundAndSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    int32_t pitch, slide;
  } cases[] = {
      {60.5, 61, 61},       {-0.5, -1, -1},           {2.4, 2, 2},
      {1e300, kMaxFrame, kMaxFrame},    {-1e300, INT32_MIN, INT32_MIN},
      {inf, kMaxFrame, kMaxFrame},      {-inf, INT32_MIN, INT32_MIN},
      {2147483647.4, kMaxFrame, kMaxFrame}, {-2147483648.4, INT32_MIN, INT32_MIN},
      {kNaN, 60, 0},
  };
  for (const auto& c : cases) {
    const std::vector<Event> by_pitch = events_of(job_with_note_member("pitch", c.x)->root());
    EXPECT_EQ(by_pitch[0].view.pitch, c.pitch) << c.x;
    // The end must carry the same rounded pitch as the start, since the pitch is all that ties it
    // to its note.
    EXPECT_EQ(by_pitch[1].view.pitch, c.pitch) << c.x;
    EXPECT_EQ(events_of(job_with_note_member("slide", c.x)->root())[0].view.slide, c.slide) << c.x;
  }
  const std::vector<Event> defaults = events_of(R"({"out": "x", "notes": [{"pitch": "64", "slide": null}]})");
  EXPECT_EQ(defaults[0].view.pitch, 60);
  EXPECT_EQ(defaults[0].view.slide, 0);
}

// The end is start + duration, added in beats before either is turned into a frame, and it lies at
// least one frame after the start. Thus -0.25 with 0.5 ends at beat 0.25, frame 6000, though its
// start moves to 0. A NaN end becomes frame 0 and is then lifted to one past the start. At the
// last frame there is no room for that extra frame, so start and end coincide instead of
// overflowing.
TEST(BuildEvents, NoteTimes) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double start, duration;
    int32_t on, off;
  } cases[] = {
      {0, 0.5, 0, 12000},
      {1, 0, 24000, 24001},
      {1, -2, 24000, 24001},
      {-1, 0.5, 0, 1},           // ends before it starts: one frame
      {-0.25, 0.5, 0, 6000},     // start + duration lies after frame 0
      {1e300, 1, kMaxFrame, kMaxFrame},  // no overflow past the last frame
      {inf, 1, kMaxFrame, kMaxFrame},
      {-inf, 1, 0, 1},
      {kNaN, 1, 0, 1},
      {1e300, -1e300, kMaxFrame, kMaxFrame},
      {0, 1e300, 0, kMaxFrame},
      {0, inf, 0, kMaxFrame},
      {2, -inf, 48000, 48001},
      {2, kNaN, 48000, 48001},
      {inf, -inf, kMaxFrame, kMaxFrame},  // NaN end
  };
  for (const auto& c : cases) {
    Parsed job = parse(R"({"out": "x.wav", "notes": [{"start": 0, "duration": 0}]})");
    const JsonValue note = json_item(test::member_at(*job, "notes"), 0);
    test::set_number(*job, json_find(note, "start"), c.start);
    test::set_number(*job, json_find(note, "duration"), c.duration);
    const std::vector<Event> events = events_of(job->root());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].view.time, c.on) << c.start << " " << c.duration;
    EXPECT_EQ(events[1].view.time, c.off) << c.start << " " << c.duration;
  }
}

// A lock makes a single event and uses the same conversion as notes: 1.5 beats are 36000 frames,
// times before the file go to 0, and NaN does too.
TEST(BuildEvents, LockBeats) {
  const struct {
    double beat;
    int32_t time;
  } cases[] = {{1.5, 36000}, {-1, 0}, {1e300, kMaxFrame}, {std::numeric_limits<double>::infinity(), kMaxFrame},
               {-1e300, 0},  {kNaN, 0}};
  for (const auto& c : cases) {
    Parsed job = parse(R"({"out": "x", "locks": [{"beat": 0}]})");
    test::set_number(*job, json_find(json_item(test::member_at(*job, "locks"), 0), "beat"), c.beat);
    const std::vector<Event> events = events_of(job->root());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].view.time, c.time) << c.beat;
  }
}

// Follows one note and one lock through every field. The unknown key "bogus" and the String for
// pan must leave no trace in count or mask.
TEST(BuildEvents, RecordsCarryValuesAndMasksOfTheirLocks) {
  const std::vector<Event> events = events_of(R"({"out": "x", "values": {"level": 0.25},
      "notes": [{"start": 1, "pitch": 64, "vel": 90, "slide": 3, "locks": {"glide": 1000, "drive_mix": 50, "bogus": 1}}],
      "locks": [{"beat": 2, "values": {"0": 1, "pan": "left"}}]})");
  ASSERT_EQ(events.size(), 3u);
  ValueArray job_values;
  load_default_values(job_values);
  job_values[kLevel] = value_to_norm(kLevel, 0.25f);

  const Event& on = events[0];
  EXPECT_EQ(on.view.kind, NoteEventKind::NoteOn);
  EXPECT_EQ(on.view.time, 24000);
  EXPECT_EQ(on.view.pitch, 64);
  EXPECT_EQ(on.view.velocity, 90);
  EXPECT_EQ(on.view.slide, 3);
  EXPECT_EQ(on.view.locks.count, 2u);
  // A mask word covers 32 ids, so an id from 32 on sits in the second word at bit id - 32.
  EXPECT_EQ(on.mask.words[0], 1u << kGlide);
  EXPECT_EQ(on.mask.words[1], 1u << (kDriveMix - 32));
  // Ids without a lock must show the job's own values, the changed level included, and not the
  // table defaults.
  for (int id = 0; id < kValueCount; ++id) {
    if (id == kGlide || id == kDriveMix) continue;
    EXPECT_EQ(on.values[id], job_values[id]) << id;
  }
  EXPECT_EQ(on.values[kGlide], value_to_norm(kGlide, 1000.0f));
  EXPECT_EQ(on.values[kDriveMix], value_to_norm(kDriveMix, 50.0f));

  // A note's end carries its pitch and nothing else.
  const Event& off = events[1];
  EXPECT_EQ(off.view.kind, NoteEventKind::NoteOff);
  // The note gives no duration, so this also pins the default of half a beat: 24000 + 12000.
  EXPECT_EQ(off.view.time, 36000);
  EXPECT_EQ(off.view.pitch, 64);
  EXPECT_EQ(off.view.velocity, 0);
  EXPECT_EQ(off.view.slide, 0);
  EXPECT_EQ(off.view.locks.count, 0u);

  const Event& lock = events[2];
  EXPECT_EQ(lock.view.kind, NoteEventKind::Lock);
  EXPECT_EQ(lock.view.time, 48000);
  EXPECT_EQ(lock.view.pitch, 0);
  EXPECT_EQ(lock.view.velocity, 0);
  // The key "0" is the id of kMode, so a number in quotes works like the name.
  EXPECT_EQ(lock.mask.words[0], 1u << kMode);
  EXPECT_EQ(lock.mask.words[1], 0u);
  EXPECT_EQ(lock.values[kMode], value_to_norm(kMode, 1.0f));
  EXPECT_EQ(lock.values[kLevel], job_values[kLevel]);
}

// Only what an event changes is stored: a note's locked values once, in id order, and
// nothing for a note or lock that sets no value.
TEST(BuildEvents, StoresOnlyTheLockedValues) {
  const auto job = parse(R"({"out": "x", "notes": [{}, {"locks": {"pan": 10, "0": 1, "mode": 0, "x": 1}},
      {"locks": {}}], "locks": [{"values": {"flt_res": 5}}, {}]})");
  ReadResult r = read(job->root());
  ASSERT_TRUE(r.ok);
  build_events(job->root(), r.job);
  ASSERT_EQ(r.job.notes.size(), 3u);
  ASSERT_EQ(r.job.locks.size(), 2u);
  EXPECT_EQ(r.job.notes[0].locks_count, 0u);
  EXPECT_EQ(r.job.notes[2].locks_count, 0u);
  EXPECT_EQ(r.job.locks[1].count, 0u);
  // "mode" wins over "0" for the same value, so the note locks two values.
  ASSERT_EQ(r.job.locked.size(), 3u);
  EXPECT_EQ(r.job.notes[1].locks_count, 2u);
  EXPECT_EQ(r.job.locked[r.job.notes[1].locks_first].id, kMode);
  // 0 is the number given under "mode"; the key "0" gave 1.
  EXPECT_EQ(r.job.locked[r.job.notes[1].locks_first].value, 0.0f);
  EXPECT_EQ(r.job.locked[r.job.notes[1].locks_first + 1].id, kPan);
  EXPECT_EQ(r.job.locked[r.job.locks[0].first].id, kFltRes);
}

TEST(BuildEvents, RawModeReachesEventLocks) {
  const std::vector<Event> events =
      events_of(R"({"out": "x", "raw_values": 1, "notes": [{"locks": {"flt_cutoff": 1000}}]})");
  EXPECT_EQ(events[0].values[kFltCutoff], 1000.0f);
}

// Unusable elements are passed over without ending the list: out of five notes only the one with
// pitch 50 is left, with two events, and the one usable lock adds the third.
TEST(BuildEvents, SkipsWhatIsNotAnObjectListOrElement) {
  EXPECT_TRUE(events_of(R"({"out": "x", "notes": {"start": 0}, "locks": 3})").empty());
  const std::vector<Event> events =
      events_of(R"({"out": "x", "notes": [1, "a", null, {"pitch": 50}, []], "locks": [true, {"beat": 1}]})");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].view.pitch, 50);
  EXPECT_EQ(events[2].view.kind, NoteEventKind::Lock);

  // An array as the root is harmless even without read_job before it; the job simply gets no
  // events.
  Job job;
  build_events(parse(R"([{"pitch": 50}])")->root(), job);
  EXPECT_TRUE(job.events.empty());
}

// On one frame ends come first, then starts, then locks. If the start of B at frame 24000 came
// before the end of A, that end, which carries only pitch 60, could not be told from one meant for
// B. Ties beyond time and kind keep the order of the file, so pitch 72 stays before 48 and the
// level lock before the pan lock.
TEST(SortEvents, OrdersByTimeThenKindAndKeepsAppendOrder) {
  // Note A ends on the frame where note B (same pitch) begins; notes C and D start together
  // with a lock on their first frame; a lock sits before everything.
  const auto text = parse(R"({"out": "x",
      "notes": [{"start": 0, "duration": 1, "pitch": 60},
                {"start": 1, "duration": 1, "pitch": 60},
                {"start": 1, "duration": 0.5, "pitch": 72},
                {"start": 1, "duration": 0.5, "pitch": 48}],
      "locks": [{"beat": 1, "values": {"level": 0.5}}, {"beat": 1, "values": {"pan": 10}}, {"beat": -1}]})");
  ReadResult r = read(text->root());
  build_events(text->root(), r.job);
  sort_events(r.job.events);
  const std::vector<Event> events = views_of(r.job);

  struct Expected {
    int32_t time;
    NoteEventKind kind;
    int32_t pitch;
    uint32_t mask0;
  };
  const Expected expected[] = {
      {0, NoteEventKind::NoteOn, 60, 0},
      {0, NoteEventKind::Lock, 0, 0},
      {24000, NoteEventKind::NoteOff, 60, 0},
      {24000, NoteEventKind::NoteOn, 60, 0},
      {24000, NoteEventKind::NoteOn, 72, 0},
      {24000, NoteEventKind::NoteOn, 48, 0},
      {24000, NoteEventKind::Lock, 0, 1u << kLevel},
      {24000, NoteEventKind::Lock, 0, 1u << kPan},
      {36000, NoteEventKind::NoteOff, 72, 0},
      {36000, NoteEventKind::NoteOff, 48, 0},
      {48000, NoteEventKind::NoteOff, 60, 0},
  };
  // ASSERT, because the loop indexes `expected` with the size of `events`.
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].view.time, expected[i].time) << i;
    EXPECT_EQ(events[i].view.kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].view.pitch, expected[i].pitch) << i;
    EXPECT_EQ(events[i].mask.words[0], expected[i].mask0) << i;
  }
}

TEST(SortEvents, StaysStableForLongListsWithFewKeys) {
  // Long enough that an unstable sort would reorder equal keys.
  std::vector<NoteEvent> events(500);
  // Time and kind both depend only on i % 3, which leaves three keys: (0, 0), (1, 2) and (2, 1).
  // About 167 events tie on each of them.
  for (uint32_t i = 0; i < 500; ++i) {
    // The source index stands for the append order.
    events[i] = make_event(static_cast<int32_t>((i * 7) % 3), NoteEventKind((i * 5) % 3), i);
  }
  sort_events(events);
  for (size_t i = 1; i < events.size(); ++i) {
    const NoteEvent& a = events[i - 1];
    const NoteEvent& b = events[i];
    // Within equal time and kind the source index must strictly rise, which holds only if the sort
    // left the ties in append order.
    const bool ordered = a.time < b.time || (a.time == b.time && (event_kind(a) < event_kind(b) ||
                                                                  (event_kind(a) == event_kind(b) &&
                                                                   event_source(a) < event_source(b))));
    ASSERT_TRUE(ordered) << i;
  }
}

}  // namespace
}  // namespace er

// The check of job files: each mistake the reader forgives is one line, with its place.
#include "render/job_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_binary.h"
#include "values/value_table.h"

namespace er {
namespace {

// Puts a newline after each line, the last one included, so a text without findings gives "" and
// the rows below can spell the full output as one string.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Runs the check under the fixed file name song.json, the prefix of every expected line. The total
// count is not asked for here; only the last test passes a place for it.
std::string check_lines(const std::string& text) { return joined(check_job_text_lines(text, "song.json")); }

// One text and the full output expected for it. An empty `lines` means the check must stay silent.
struct Row {
  const char* what;
  std::string text;
  std::string lines;  // what the check prints for it, in text order
};

// Compares whole outputs, so a missing, extra, reordered or misplaced finding fails the row.
// EXPECT rather than ASSERT lets the remaining rows run after a failure, and `what` tells which
// one broke.
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(check_lines(row.text), row.lines) << row.what << "\n" << row.text;
}

// Places are line:column, counted from 1, and for an unknown key they point at its opening quote:
// in {"out": "a.wav", "length": 4} that quote is character 18. A key that is a plain number is
// judged as an id, so "59" gets the id range, while " 7" with its space is an unknown key and is
// quoted in brackets in the path. Suggestions ignore case, as BPM and FLT_RES show, and are left
// out when nothing is near.
TEST(CheckJob, UnknownKeysAtEveryLevel) {
  expect_rows({
      {"job key", R"({"out": "a.wav", "length": 4})", "song.json:1:18: length: unknown job key\n"},
      {"job key near a known one", R"({"out": "a.wav", "beat": 4, "BPM": 90})",
       "song.json:1:18: beat: unknown job key; did you mean beats?\n"
       "song.json:1:29: BPM: unknown job key; did you mean bpm?\n"},
      {"top-level keys of a list",
       "{\"bmp\": 90,\n \"notes\": [],\n \"jobs\": [{\"out\": \"a.wav\", \"colour\": 1}]}",
       "song.json:1:2: bmp: unknown top-level key; did you mean bpm?\n"
       "song.json:2:2: notes: unknown top-level key; it belongs in each job of \"jobs\"\n"
       "song.json:3:28: jobs[0].colour: unknown job key\n"},
      {"note and lock keys", R"({"out": "a.wav", "notes": [{"pich": 60, "chord": 1}], "locks": [{"beats": 1}]})",
       "song.json:1:29: notes[0].pich: unknown note key; did you mean pitch?\n"
       "song.json:1:41: notes[0].chord: unknown note key\n"
       "song.json:1:66: locks[0].beats: unknown lock key; did you mean beat?\n"},
      {"value keys and ids", R"({"out": "a.wav", "values": {"flt_cutof": 300, "Cutoff": 1, "FLT_RES": 2, "59": 1, " 7": 2}})",
       "song.json:1:29: values.flt_cutof: unknown value key; did you mean flt_cutoff?\n"
       "song.json:1:47: values.Cutoff: unknown value key; did you mean flt_cutoff?\n"
       "song.json:1:60: values.FLT_RES: unknown value key; did you mean flt_res?\n"
       "song.json:1:74: values.59: unknown value id; ids run from 0 to 58\n"
       "song.json:1:83: values[\" 7\"]: unknown value key\n"},
      // Keys that other parts of a job read are known here too.
      {"keys read by the output", R"({"out": "a.wav", "seed": 3, "format": "s16"})", ""},
  });
}

// Here the place is that of the value, not of its key: "rate" opens at column 18 but the finding
// is at 26. The text after the semicolon tells what the render does instead: a default for a
// setting, nothing for a value, a skipped element for a list. The format differs by case: a Number
// falls back to f32, but a String that names no format fails the job. A choice given by name is
// still ignored, though the line gives the index to write.
TEST(CheckJob, MembersOfTheWrongType) {
  expect_rows({
      {"settings", R"({"out": "a.wav", "rate": "44100", "bpm": "90", "beats": [2], "raw_values": "yes"})",
       "song.json:1:26: rate: a String, not a Number; 48000 is used\n"
       "song.json:1:42: bpm: a String, not a Number; 120 is used\n"
       "song.json:1:57: beats: an Array, not a Number; 8 is used\n"
       "song.json:1:76: raw_values: a String, not a Bool or a Number; false is used\n"},
      {"top-level settings", R"({"rate": null, "jobs": [{"out": "a.wav", "bpm": true}]})",
       "song.json:1:10: rate: null, not a Number; 48000 is used\n"
       "song.json:1:49: jobs[0].bpm: a Bool, not a Number; 120 is used\n"},
      {"lists and elements",
       R"({"out": "a.wav", "notes": {"pitch": 60}, "locks": [7, {"values": [1]}], "values": 3})",
       "song.json:1:27: notes: an Object, not an Array; nothing of it is read\n"
       "song.json:1:52: locks[0]: a Number, not an Object; the lock is skipped\n"
       "song.json:1:66: locks[1].values: an Array, not an Object; ignored\n"
       "song.json:1:83: values: a Number, not an Object; ignored\n"},
      {"note members", R"({"out": "a.wav", "notes": [null, {"start": "0", "vel": true, "locks": 1}]})",
       "song.json:1:28: notes[0]: null, not an Object; the note is skipped\n"
       "song.json:1:44: notes[1].start: a String, not a Number; 0 is used\n"
       "song.json:1:56: notes[1].vel: a Bool, not a Number; 100 is used\n"
       "song.json:1:71: notes[1].locks: a Number, not an Object; ignored\n"},
      {"values", R"({"out": "a.wav", "values": {"level": "0.5", "mode": true, "flt_type": "ladder", "drive_mode": "TUB"}})",
       "song.json:1:38: values.level: a String, not a Number; ignored\n"
       "song.json:1:53: values.mode: a Bool, not a Number; ignored\n"
       "song.json:1:71: values.flt_type: a String, not a Number; ignored (a choice is given by its index: LADDER is 6)\n"
       "song.json:1:95: values.drive_mode: a String, not a Number; ignored (\"TUB\" is no choice of drive_mode either; "
       "its choices are 0 TANH, 1 SOFT, 2 HARD, 3 FOLD, 4 TUBE, 5 TAPE)\n"},
      {"format", R"({"jobs": [{"out": "a.wav", "format": 16}, {"out": "b.wav", "format": "wav"}]})",
       "song.json:1:38: jobs[0].format: a Number, not a String; f32 is used\n"
       "song.json:1:70: jobs[1].format: the job fails (unknown format: wav)\n"},
      {"jobs not a list", R"({"out": "a.wav", "jobs": {"out": "b.wav"}})",
       "song.json:1:26: jobs: an Object, not an Array; the file is read as one job\n"},
  });
}

// Whole-number values are rounded before the range is judged, which decides the wording. With a
// top of 8, poly 8.4 rounds to 8 and is only "not a whole number", while flt_type 8.6 rounds to 9
// and is "above the range". Velocity 0.5 has no finding because it is read as a fraction of full
// velocity, and 127.4 rounds to 127, which is in range. Halves round away from zero: 60.5 gives 61
// and -0.5 gives -1.
TEST(CheckJob, NumbersThatAreClampedOrReplaced) {
  expect_rows({
      {"real values out of range",
       R"({"out": "a.wav", "values": {"flt_cutoff": 30000, "glide": 0, "level": 2, "flt_type": 8.6, "poly": 8.4, "sub_oct": -24.6}})",
       "song.json:1:43: values.flt_cutoff: 30000 is above the range 20 to 20000; 20000 is used\n"
       "song.json:1:59: values.glide: 0 is below the range 0.5 to 1000; 0.5 is used\n"
       "song.json:1:71: values.level: 2 is above the range 0 to 1.5625; 1.5625 is used\n"
       "song.json:1:86: values.flt_type: 8.6 is above the range 0 to 8; 8 is used\n"
       "song.json:1:99: values.poly: 8.4 is not a whole number; 8 is used\n"
       "song.json:1:115: values.sub_oct: -24.6 is below the range -24 to 24; -24 is used\n"},
      {"raw values out of range", R"({"out": "a.wav", "raw_values": true, "values": {"pan": 1.5, "poly": 0, "tune": 1e30}})",
       "song.json:1:56: values.pan: 1.5 is above the stored range 0 to 1; 1 is used\n"
       "song.json:1:69: values.poly: 0 is below the stored range 1 to 8; 1 is used\n"
       "song.json:1:80: values.tune: 1e+30 is no usable stored value; the default is used\n"},
      {"several keys for one value", R"({"out": "a.wav", "notes": [{"locks": {"07": 1, "7": 2, "osc1_shape": 3}}]})",
       "song.json:1:39: notes[0].locks.07: replaced by 7, which sets the same value; ignored\n"
       "song.json:1:48: notes[0].locks.7: replaced by osc1_shape, which sets the same value; ignored\n"},
      {"keys given twice", "{\"out\": \"a.wav\",\n \"beats\": 1,\n \"beats\": 2,\n \"values\": {\"pan\": 1, \"pan\": 2}}",
       "song.json:2:2: beats: given again later; this one is ignored\n"
       "song.json:4:13: values.pan: given again later; this one is ignored\n"},
      {"velocities", R"({"out": "a.wav", "notes": [{"vel": 300}, {"vel": 0}, {"vel": -4}, {"vel": 0.5}, {"vel": 127.4}]})",
       "song.json:1:36: notes[0].vel: 300 is above 127; 127 is used\n"
       "song.json:1:50: notes[1].vel: 0 is below 1; 1 is used\n"
       "song.json:1:62: notes[2].vel: -4 is below 1; 1 is used\n"
       "song.json:1:89: notes[4].vel: 127.4 is not a whole number; 127 is used\n"},
      {"whole numbers", R"({"out": "a.wav", "notes": [{"pitch": 60.5, "slide": 0.4}, {"pitch": -0.5}]})",
       "song.json:1:38: notes[0].pitch: 60.5 is not a whole number; 61 is used\n"
       "song.json:1:53: notes[0].slide: 0.4 is not a whole number; 0 is used\n"
       "song.json:1:69: notes[1].pitch: -0.5 is not a whole number; -1 is used\n"},
      {"tempo and length", R"({"out": "a.wav", "bpm": 0, "beats": 0})",
       "song.json:1:25: bpm: 0 is 1 or less; one beat a minute is played\n"
       "song.json:1:37: beats: the job is shorter than one frame; the file has one frame\n"},
  });
}

// A note's length is judged from its start before that is moved to beat 0, so the first row
// reports both the move and the one-frame length. That length finding points at the duration when
// there is one and at the note's opening brace when there is none, as in notes[0] at column 40. A
// start or lock beat equal to the file's length is already outside. A note that begins inside and
// runs past the end is no mistake: start 1.5 with duration 9 in a file of 2 beats is silent.
TEST(CheckJob, TimesOutsideTheFile) {
  expect_rows({
      {"notes", R"({"out": "a.wav", "beats": 2, "notes": [{"start": -1}, {"start": 2}, {"start": 1e300}, {"duration": 0}, {"start": 1, "duration": -3}]})",
       // Moved to the start, the first note also ends before it begins.
       "song.json:1:40: notes[0]: the note ends where it starts; it lasts one frame\n"
       "song.json:1:50: notes[0].start: -1 is before the start of the file; the note starts at beat 0\n"
       "song.json:1:65: notes[1].start: 2 is at or after the end of the file (2 beats); the note is never heard\n"
       "song.json:1:79: notes[2].start: 1e+300 is at or after the end of the file (2 beats); the note is never heard\n"
       "song.json:1:100: notes[3].duration: the note ends where it starts; it lasts one frame\n"
       "song.json:1:129: notes[4].duration: the note ends where it starts; it lasts one frame\n"},
      {"locks", R"({"out": "a.wav", "beats": 2, "locks": [{"beat": -0.5}, {"beat": 3}, {}]})",
       "song.json:1:49: locks[0].beat: -0.5 is before the start of the file; it applies at beat 0\n"
       "song.json:1:65: locks[1].beat: 3 is at or after the end of the file (2 beats); it is never applied\n"},
      // A start a fraction of a frame early rounds to the first frame: nothing is moved.
      {"within the file", R"({"out": "a.wav", "beats": 2, "notes": [{"start": -0.00001}, {"start": 1.5, "duration": 9}]})", ""},
  });
}

// The index is part of the path only for jobs in a list; a root job has no prefix. A missing "out"
// is placed at the job's opening brace, an unusable one at its value. One job can fail for several
// reasons and each gets its line: the first refused job lacks "out" and is also too long, where
// "job" stands in for the missing name. A bad rate is placed at the job, not at the number.
TEST(CheckJob, JobsThatFailNameTheirIndex) {
  expect_rows({
      {"no out", "{\"jobs\": [{\"out\": \"a.wav\"},\n  {\"beats\": 1}]}",
       "song.json:2:3: jobs[1]: no \"out\"; the job fails (job missing 'out')\n"},
      {"unusable out", R"({"jobs": [{"out": ""}, {"out": 5}, "b.wav"]})",
       "song.json:1:19: jobs[0].out: empty; the job fails (job missing 'out')\n"
       "song.json:1:32: jobs[1].out: a Number, not a String; the job fails (job missing 'out')\n"
       "song.json:1:36: jobs[2]: a String, not an Object; the job fails (job missing 'out')\n"},
      {"a root job without out", R"({"beats": 1})", "song.json:1:1: no \"out\"; the job fails (job missing 'out')\n"},
      // The rest of a failing job is still read and reported.
      {"refused jobs read on", R"({"jobs": [{"beats": 1e300, "notes": [{"vel": 0}]}, {"out": "r.wav", "rate": -1, "bpm": 0}]})",
       "song.json:1:11: jobs[0]: no \"out\"; the job fails (job missing 'out')\n"
       "song.json:1:11: jobs[0]: the job fails (job too long: job)\n"
       "song.json:1:46: jobs[0].notes[0].vel: 0 is below 1; 1 is used\n"
       "song.json:1:52: jobs[1]: the job fails (invalid rate: r.wav)\n"
       "song.json:1:88: jobs[1].bpm: 0 is 1 or less; one beat a minute is played\n"},
  });
}

// A text that does not parse gives one line and no findings about its keys. An unfinished string
// is placed at its opening quote, since the end of the text would say little about where the
// mistake is. Nesting is limited to 512 levels: of 600 opening brackets the 513th is the one
// refused.
TEST(CheckJob, TextsThatAreNoJobFileSayWhereTheReaderStopped) {
  expect_rows({
      {"trailing comma", "{\"out\": \"a.wav\",\n \"beats\": 1,\n}", "song.json:3:1: invalid JSON: expected a key in double quotes\n"},
      {"missing colon", R"({"out" "a.wav"})", "song.json:1:8: invalid JSON: expected ':'\n"},
      {"missing separator", R"({"notes": [{} {}]})", "song.json:1:15: invalid JSON: expected ',' or ']'\n"},
      {"unfinished string", "{\"out\": \"a.wav}\n", "song.json:1:9: invalid JSON: a string that starts here does not end\n"},
      {"empty", "", "song.json:1:1: invalid JSON: the text ends where a value should be\n"},
      {"bad literal", R"({"raw_values": tru})", "song.json:1:16: invalid JSON: expected a value\n"},
      {"root array", R"([{"out": "a.wav"}])", "song.json:1:1: invalid JSON: the root is not an Object\n"},
      {"too deep", std::string(600, '['), "song.json:1:513: invalid JSON: nested too deeply\n"},
  });
}

// Guards against false alarms: the limits themselves are legal, so a comparison that refuses an
// end of a range fails here. The rows come from the value table, so a value added there is covered
// without touching this test.
TEST(CheckJob, CleanFilesHaveNoFindings) {
  // Every value at each end of its range, in both modes.
  std::string real_low, real_high, raw_low, raw_high;
  for (const ValueSpec& row : kValueSpecs) {
    // Appends one member, with a comma only between members because a trailing one is invalid
    // JSON. std::to_string writes six decimals, so a limit with more digits than that would be
    // rounded, possibly to just outside its range.
    const auto add = [&](std::string& text, double x) {
      text += (text.empty() ? "" : ", ") + std::string("\"") + row.key + "\": " + std::to_string(x);
    };
    add(real_low, row.min);
    // A Gain curve takes real values up to 1.5625 instead of row.max, the same top that the
    // finding for level reports above.
    add(real_high, row.curve == ValueCurve::Gain ? 1.5625 : row.max);
    // Raw mode takes values as they are stored: a Cont row runs from 0 to 1 whatever its real
    // range, while the other kinds keep row.min and row.max, as the stored range 1 to 8 of poly
    // shows.
    add(raw_low, row.kind == ValueKind::Cont ? 0.0 : row.min);
    add(raw_high, row.kind == ValueKind::Cont ? 1.0 : row.max);
  }
  // Four jobs, one for each end in each mode. Raw mode is asked for once with true and once with
  // 1, so both accepted types of raw_values pass without a finding.
  const std::string text = R"({"jobs": [{"out": "a.wav", "values": {)" + real_low + R"(}}, {"out": "b.wav", "values": {)" +
                           real_high + R"(}}, {"out": "c.wav", "raw_values": true, "values": {)" + raw_low +
                           R"(}}, {"out": "d.wav", "raw_values": 1, "values": {)" + raw_high + "}}]}";
  EXPECT_EQ(check_lines(text), "");

  // Counts the example jobs so that the loop cannot pass by finding none. A missing directory
  // fails too, because this form of directory_iterator throws.
  size_t examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ENGINE_RENDER_SOURCE_DIR) + "/examples")) {
    if (entry.path().extension() != ".json") continue;
    ++examples;
    EXPECT_EQ(check_lines(test::read_file(entry.path().string())), "") << entry.path();
  }
  EXPECT_GT(examples, 0u);
}

TEST(CheckJob, ManyFindingsShowTheEarliestAndCountTheRest) {
  // Values objects report in key order, yet the lines come in text order; past the shown
  // ones the findings are only counted.
  std::string notes;
  // Each note below gives two findings, so the total is far past the limit. With 1500 notes, for
  // example, there are 3000 findings.
  const size_t count = kMaxShownFindings + 500;
  // "zz" is written before "aa" so that text order is the reverse of key order; in equal orders
  // the test could not tell which one the lines follow.
  for (size_t i = 0; i < count; ++i) notes += std::string(i ? ", " : "") + R"({"locks": {"zz": 1, "aa": 2}})";
  const std::string text = R"({"out": "a.wav", "notes": [)" + notes + "]}";
  size_t total = 0;
  const std::vector<std::string> lines = check_job_text_lines(text, "song.json", &total);
  // The total covers the findings that are not shown as well, two for each note.
  EXPECT_EQ(total, 2 * count);
  ASSERT_EQ(lines.size(), kMaxShownFindings);
  // Column 39 is the quote of "zz" in the first note and 48 that of "aa": the order of the text,
  // not of the keys.
  EXPECT_EQ(lines[0], "song.json:1:39: notes[0].locks.zz: unknown value key");
  EXPECT_EQ(lines[1], "song.json:1:48: notes[0].locks.aa: unknown value key");
  // Cuts off the place, which ends at the first space, and leaves the path and message. With two
  // findings a note, the second one of notes[499] is number 1000, so this line holds only while
  // kMaxShownFindings is 1000 and must change with it.
  EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1), "notes[499].locks.aa: unknown value key");
}

}  // namespace
}  // namespace er

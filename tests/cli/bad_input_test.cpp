// Bad input through the real binary: every row ends in its documented status and message,
// writes only the files it should, and never costs an earlier job its file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/run_binary.h"
#include "values/value_table.h"

namespace er {
namespace {

using test::RunResult;
using test::ScratchDir;
using test::read_file;
using test::run;
using test::write_file;

constexpr const char* kJobName = "job.json";

// Bytes of a file of `frames` stereo float frames.
constexpr size_t wav_bytes(size_t frames) { return 44 + 8 * frames; }

std::string rendered(int count) { return "{\"ok\": true, \"rendered\": " + std::to_string(count) + "}\n"; }

// Every file the directory holds besides the job file, by name.
std::vector<std::string> written_files(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != kJobName) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True when every sample after the 44-byte header is a finite float.
bool samples_finite(const std::string& wav) {
  for (size_t at = 44; at + 4 <= wav.size(); at += 4) {
    float x;
    std::memcpy(&x, wav.data() + at, sizeof x);
    if (!std::isfinite(x)) return false;
  }
  return true;
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::string with_nul(const char* before, const char* after) { return std::string(before) + '\0' + after; }

// ---------------------------------------------------------------------------------------
// Whole files that fail before any job runs.

struct FileRow {
  const char* what;
  std::string text;
};

TEST(BadInput, FilesThatDoNotParseAsAnObjectRenderNothing) {
  const FileRow rows[] = {
      {"empty file", ""},
      {"blanks only", " \t\r\n\v\f"},
      {"byte-order mark", "\xEF\xBB\xBF{\"out\": \"x.wav\", \"beats\": 0}"},
      {"binary garbage", std::string("\x00\x01\xFF\xFE\x80{\"out\"\x00", 12)},
      {"root array", R"([{"out": "x.wav", "beats": 0}])"},
      {"root string", R"("x.wav")"},
      {"root number", "48000"},
      {"root null", "null"},
      {"unclosed object", R"({"out": "x.wav", "beats": 0)"},
      // The file is parsed whole before any job runs, so the valid first job is not rendered.
      {"second job cut off", R"({"jobs": [{"out": "first.wav", "beats": 0}, {"out": "x.wav")"},
      {"trailing comma", R"({"out": "x.wav", "beats": 0,})"},
      {"deep nesting", std::string(100000, '[')},
      {"deep nesting inside a job",
       R"({"out": "x.wav", "beats": 0, "deep": )" + std::string(600, '[') + std::string(600, ']') + "}"},
      {"deep objects", repeated(R"({"a": )", 20000) + "1" + std::string(20000, '}')},
  };
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file(kJobName), row.text));
    const RunResult r = run({"render", kJobName}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("invalid JSON in ") + kJobName + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(written_files(dir).empty());
  }
}

TEST(BadInput, JobPathsThatCannotBeReadRenderNothing) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("plain.json"), "{}"));
  std::filesystem::create_directory(dir.file("folder"));
  const char* const paths[] = {"missing.json", "folder", "plain.json/inner.json", ""};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const RunResult r = run({"render", path}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("cannot read ") + path + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(BadInput, EndlessOrHugeJobFilesAreRefusedBeforeTheyFillMemory) {
  const RunResult r = run({"render", "/dev/zero"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "job file too large: /dev/zero\n");
  EXPECT_EQ(r.out, "");
}

TEST(BadInput, JobFileWithoutReadPermissionCannotBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file(kJobName), R"({"out": "x.wav", "beats": 0})"));
  std::filesystem::permissions(dir.file(kJobName), std::filesystem::perms::none);
  const RunResult r = run({"render", kJobName}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("cannot read ") + kJobName + "\n");
  EXPECT_TRUE(written_files(dir).empty());
}

// ---------------------------------------------------------------------------------------
// One bad job after a good one. The good first job writes first.wav (0.5 beats at the
// file's rate of 8000 Hz and 120 bpm: 2000 frames) before the second job runs.

constexpr size_t kFirstBytes = wav_bytes(2000);

std::string after_good_job(const std::string& job) {
  return R"({"rate": 8000, "jobs": [{"out": "first.wav", "beats": 0.5}, )" + job + "]}";
}

struct JobRow {
  const char* what;
  std::string job;  // the second job's object
  int status;
  std::string err;
  std::string out_name;  // the second job's file: empty when none may exist
  size_t out_bytes;
};

// Only first.wav, and out_name (of exactly out_bytes) when the job succeeds.
void expect_job_row(const JobRow& row) {
  SCOPED_TRACE(row.what);
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file(kJobName), after_good_job(row.job)));
  const RunResult r = run({"render", kJobName}, dir.path().string());
  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(r.out, row.status == 0 ? rendered(2) : "");

  EXPECT_EQ(read_file(dir.file("first.wav")).size(), kFirstBytes);
  std::vector<std::string> expected_files = {"first.wav"};
  if (!row.out_name.empty()) {
    expected_files.push_back(row.out_name);
    const std::string wav = read_file(dir.file(row.out_name));
    EXPECT_EQ(wav.size(), row.out_bytes);
    EXPECT_TRUE(samples_finite(wav));
  }
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(written_files(dir), expected_files);
}

const std::string kMissingOut = "job missing 'out'\n";

TEST(BadInput, UnusableOutEndsTheRunAndKeepsTheEarlierFile) {
  const JobRow rows[] = {
      {"out missing", R"({"beats": 0})", 1, kMissingOut, "", 0},
      {"out empty", R"({"out": "", "beats": 0})", 1, kMissingOut, "", 0},
      {"out a number", R"({"out": 5, "beats": 0})", 1, kMissingOut, "", 0},
      {"out an array", R"({"out": ["x.wav"], "beats": 0})", 1, kMissingOut, "", 0},
      {"out null", R"({"out": null, "beats": 0})", 1, kMissingOut, "", 0},
      {"job not an object", R"("x.wav")", 1, kMissingOut, "", 0},
      {"out in a missing directory", R"({"out": "nowhere/x.wav", "beats": 0})", 1,
       "cannot write nowhere/x.wav\n", "", 0},
      {"out a directory", R"({"out": ".", "beats": 0})", 1, "cannot write .\n", "", 0},
      // A raw NUL byte names no file: nothing is written under the name cut at the NUL.
      {"out holding a NUL byte", with_nul(R"({"out": "x)", R"(.wav", "beats": 0})"), 1,
       with_nul("cannot write x", ".wav\n"), "", 0},
      // The reader keeps \u0000 as the five bytes u0000, an ordinary name.
      {"out holding an escaped NUL", R"({"out": "x\u0000.wav", "beats": 0})", 0, "", "xu0000.wav",
       wav_bytes(1)},
  };
  for (const JobRow& row : rows) expect_job_row(row);
}

TEST(BadInput, LengthsAndRatesEndInRefusalOrAFileOfTheRuleLength) {
  const JobRow rows[] = {
      {"beats huge", R"({"out": "x.wav", "beats": 1e300})", 1, "job too long: x.wav\n", "", 0},
      {"beats infinite", R"({"out": "x.wav", "beats": 1e999})", 1, "job too long: x.wav\n", "", 0},
      {"beats minus infinite", R"({"out": "x.wav", "beats": -1e999})", 1, "job too long: x.wav\n", "", 0},
      {"one frame past the limit", R"({"out": "x.wav", "rate": 1, "bpm": 60, "beats": 536870908})", 1,
       "job too long: x.wav\n", "", 0},
      {"beats negative", R"({"out": "x.wav", "beats": -4})", 0, "", "x.wav", wav_bytes(1)},
      {"beats tiny", R"({"out": "x.wav", "beats": 1e-300})", 0, "", "x.wav", wav_bytes(1)},
      // NaN frame counts: infinity times zero.
      {"infinite beats at rate 0", R"({"out": "x.wav", "rate": 0, "beats": 1e999})", 1,
       "job too long: x.wav\n", "", 0},
      {"infinite rate, no beats", R"({"out": "x.wav", "rate": 1e999, "beats": 0})", 1,
       "job too long: x.wav\n", "", 0},
      {"infinite bpm and beats", R"({"out": "x.wav", "bpm": 1e999, "beats": 1e999})", 1,
       "job too long: x.wav\n", "", 0},
      {"rate 0", R"({"out": "x.wav", "rate": 0})", 0, "", "x.wav", wav_bytes(1)},
      {"rate negative", R"({"out": "x.wav", "rate": -8000, "beats": 0})", 1, "invalid rate: x.wav\n", "", 0},
      {"rate tiny negative", R"({"out": "x.wav", "rate": -1e-300})", 1, "invalid rate: x.wav\n", "", 0},
      {"rate tiny", R"({"out": "x.wav", "rate": 1e-300})", 0, "", "x.wav", wav_bytes(1)},
      {"rate huge", R"({"out": "x.wav", "rate": 1e300})", 1, "job too long: x.wav\n", "", 0},
      {"rate too big for the header", R"({"out": "x.wav", "rate": 1e300, "beats": 0})", 1,
       "invalid rate: x.wav\n", "", 0},
      {"rate infinite", R"({"out": "x.wav", "rate": 1e999})", 1, "job too long: x.wav\n", "", 0},
      // 0.25 s at 8000.5 Hz is 2000.125 frames, rounded up.
      {"rate fractional", R"({"out": "x.wav", "rate": 8000.5, "beats": 0.5})", 0, "", "x.wav", wav_bytes(2001)},
      // A tempo of 1 or less plays one beat per minute: 0.01 beats is 0.6 s, 4800 frames.
      {"bpm 0", R"({"out": "x.wav", "bpm": 0, "beats": 0.01})", 0, "", "x.wav", wav_bytes(4800)},
      {"bpm negative", R"({"out": "x.wav", "bpm": -120, "beats": 0.01})", 0, "", "x.wav", wav_bytes(4800)},
      {"bpm infinite", R"({"out": "x.wav", "bpm": 1e999})", 0, "", "x.wav", wav_bytes(1)},
  };
  for (const JobRow& row : rows) expect_job_row(row);
}

// 0.5 beats at 8000 Hz and 120 bpm.
constexpr size_t kShortBytes = wav_bytes(2000);

std::string short_job_with_notes(const std::string& notes) {
  return R"({"out": "x.wav", "beats": 0.5, "notes": [)" + notes + "]}";
}

TEST(BadInput, NotesFarOutOfRangeStillRender) {
  const JobRow rows[] = {
      {"start and duration huge", short_job_with_notes(R"({"start": 1e300, "duration": 1e300})"), 0, "", "x.wav",
       kShortBytes},
      {"start far before the file", short_job_with_notes(R"({"start": -1e300, "duration": 1e300})"), 0, "",
       "x.wav", kShortBytes},
      // Infinite start plus minus infinite duration is a NaN end.
      {"NaN end", short_job_with_notes(R"({"start": 1e999, "duration": -1e999})"), 0, "", "x.wav", kShortBytes},
      {"NaN end at the start", short_job_with_notes(R"({"start": -1e999, "duration": 1e999})"), 0, "", "x.wav",
       kShortBytes},
      {"velocities", short_job_with_notes(R"({"vel": 1e300}, {"vel": -1e300}, {"vel": 1e999}, {"vel": -1e999})"),
       0, "", "x.wav", kShortBytes},
      {"pitches", short_job_with_notes(R"({"pitch": 1e300}, {"pitch": -1e300}, {"pitch": 1e999}, {"pitch": -1e999})"),
       0, "", "x.wav", kShortBytes},
      {"slides",
       short_job_with_notes(R"({"pitch": 40, "slide": 1e300}, {"slide": -1e300}, {"slide": 1e999}, {"slide": -1e999})"),
       0, "", "x.wav", kShortBytes},
      {"everything at once",
       short_job_with_notes(R"({"start": -1e999, "duration": 1e999, "pitch": 1e999, "vel": -1e999, "slide": 1e999})"),
       0, "", "x.wav", kShortBytes},
  };
  for (const JobRow& row : rows) expect_job_row(row);
}


// A short job with every value set to `number` in the given mode, and notes that use them.
// A short job with every value set to number(row) in the given mode, and notes that use them.
template <typename Number>
std::string job_with_all_values(Number number, bool raw) {
  std::string values;
  for (const ValueSpec& row : kValueSpecs) {
    if (!values.empty()) values += ", ";
    values += std::string("\"") + row.key + "\": " + number(row);
  }
  return std::string(R"({"out": "x.wav", "beats": 0.5, "raw_values": )") + (raw ? "true" : "false") +
         ", \"values\": {" + values + R"(}, "notes": [{"pitch": 48}, {"start": 0.1, "pitch": 55, "slide": 1}],)" +
         R"( "locks": [{"beat": 0.2, "values": {)" + values + "}}]}";
}

std::string decimal(float x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(x));
  return text;
}

// The ends of each value's range in real units, and in stored form (0 and 1 for a
// continuous value, the real ends for the others).
std::string real_min(const ValueSpec& row) { return decimal(row.min); }
std::string real_max(const ValueSpec& row) { return decimal(row.max); }
std::string stored_min(const ValueSpec& row) { return row.kind == ValueKind::Cont ? "0" : decimal(row.min); }
std::string stored_max(const ValueSpec& row) { return row.kind == ValueKind::Cont ? "1" : decimal(row.max); }

TEST(BadInput, EveryValueAtAndBeyondItsRangeRenders) {
  expect_job_row({"real, all at their minimum", job_with_all_values(real_min, false), 0, "", "x.wav", kShortBytes});
  expect_job_row({"real, all at their maximum", job_with_all_values(real_max, false), 0, "", "x.wav", kShortBytes});
  expect_job_row({"raw, all at their minimum", job_with_all_values(stored_min, true), 0, "", "x.wav", kShortBytes});
  expect_job_row({"raw, all at their maximum", job_with_all_values(stored_max, true), 0, "", "x.wav", kShortBytes});

  struct Setting {
    const char* number;
    bool raw;
  } const beyond[] = {
      {"1e300", false}, {"-1e300", false}, {"1e999", false}, {"-1e999", false}, {"-1e-300", false},
      {"1e300", true},  {"-1e300", true},  {"1e999", true},  {"-1e999", true},  {"-1e-300", true},
      {"3e38", true},
      // Usable to the engine (below 1e20) yet far beyond every range.
      {"9.9e19", true}, {"-9.9e19", true}, {"3e18", true},
  };
  for (const Setting& s : beyond) {
    const std::string what = std::string(s.raw ? "raw " : "real ") + s.number;
    const auto same = [&](const ValueSpec&) { return std::string(s.number); };
    expect_job_row({what.c_str(), job_with_all_values(same, s.raw), 0, "", "x.wav", kShortBytes});
  }
}

TEST(BadInput, UnknownKeysAndWrongTypesFallBackToDefaults) {
  const JobRow rows[] = {
      {"unknown keys", R"({"out": "x.wav", "beats": 0.5, "colour": "red", "notes": [{"pitch": 60, "chord": true}],)"
                       R"( "values": {"Cutoff": 1, "FLT_CUTOFF": 2, "59": 3, " 7": 4, "+7": 5, "": 6}})",
       0, "", "x.wav", kShortBytes},
      // "beats" as a String counts as absent: the default 8 beats, 32000 frames at 8000 Hz.
      {"settings of the wrong type",
       R"({"out": "x.wav", "rate": "44100", "bpm": [60], "beats": "0.5", "raw_values": "yes"})", 0, "", "x.wav",
       wav_bytes(32000)},
      {"lists of the wrong type",
       R"({"out": "x.wav", "beats": 0.5, "values": [1, 2], "notes": {"pitch": 60}, "locks": "all"})", 0, "",
       "x.wav", kShortBytes},
      {"elements of the wrong type",
       R"({"out": "x.wav", "beats": 0.5, "notes": [1, "a", null, [], true], "locks": [7, {"beat": "0", "values": 3}]})",
       0, "", "x.wav", kShortBytes},
      {"note keys of the wrong type",
       short_job_with_notes(R"({"start": "0", "duration": true, "pitch": {}, "vel": [], "slide": "1", "locks": [1]})"),
       0, "", "x.wav", kShortBytes},
      // Deep, but within the reader's nesting limit.
      {"deeply nested unknown key",
       R"({"out": "x.wav", "beats": 0.5, "deep": )" + std::string(500, '[') + std::string(500, ']') + "}", 0, "",
       "x.wav", kShortBytes},
      {"values of the wrong type",
       R"({"out": "x.wav", "beats": 0.5, "values": {"flt_cutoff": "1000", "mode": true, "poly": null, "7": [3]}})", 0,
       "", "x.wav", kShortBytes},
  };
  for (const JobRow& row : rows) expect_job_row(row);
}

// ---------------------------------------------------------------------------------------
// A note's end releases its voice whatever the pitch: 4 beats at 8000 Hz with a note of
// half a beat leave the last quarter of the file silent.

std::vector<float> left_channel(const std::string& wav) {
  std::vector<float> left;
  for (size_t at = 44; at + 8 <= wav.size(); at += 8) {
    float x;
    std::memcpy(&x, wav.data() + at, sizeof x);
    left.push_back(x);
  }
  return left;
}

TEST(BadInput, NotesOfAnyPitchEndAndRelease) {
  const char* const pitches[] = {"40000", "1e9", "-1e9", "32767", "32768", "-32769", "2147483648", "1e999"};
  for (const char* pitch : pitches) {
    SCOPED_TRACE(pitch);
    ScratchDir dir;
    const std::string job = std::string(R"({"out": "x.wav", "rate": 8000, "beats": 4, "notes": [)") +
                            R"({"start": 0, "duration": 0.5, "pitch": )" + pitch + "}]}";
    ASSERT_TRUE(write_file(dir.file(kJobName), job));
    const RunResult r = run({"render", kJobName}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> left = left_channel(read_file(dir.file("x.wav")));
    ASSERT_EQ(left.size(), 16000u);

    bool sounded = false;
    for (size_t k = 0; k < 2000; ++k) sounded = sounded || left[k] != 0.0f;
    EXPECT_TRUE(sounded);
    size_t last_sound = 0;
    for (size_t k = 0; k < left.size(); ++k) {
      if (left[k] != 0.0f) last_sound = k;
    }
    EXPECT_LT(last_sound, 12000u);
  }
}

// ---------------------------------------------------------------------------------------
// Readers that go away: a failed write like any other ("cannot write OUT", status 1),
// never death by SIGPIPE (status 141).

// A reader of the FIFO at `path` that takes `count` bytes and closes it, as `head -c` does.
class FifoReader {
 public:
  FifoReader(std::string path, size_t count)
      : path_(std::move(path)), thread_([this, count] {
          const int fd = ::open(path_.c_str(), O_RDONLY);
          if (fd < 0) return;
          std::vector<char> buffer(count);
          size_t got = 0;
          while (got < count) {
            const ssize_t n = ::read(fd, buffer.data() + got, count - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
          }
          ::close(fd);
        }) {}
  // A writer that never came would leave the reader waiting in open: one that does not
  // wait for anything lets it go.
  ~FifoReader() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    thread_.join();
  }

 private:
  std::string path_;
  std::thread thread_;
};

TEST(BadInput, ReadersThatStopEarlyFailTheWriteWithAMessage) {
  // 192000 frames: far more than a pipe holds.
  const std::string long_job = R"({"out": "OUT", "beats": 8, "notes": [{"pitch": 60}]})";
  const auto job_for = [&](const std::string& out) {
    std::string text = long_job;
    return text.replace(text.find("OUT"), 3, out);
  };
  {
    SCOPED_TRACE("a FIFO read for 1000 bytes");
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
    ASSERT_TRUE(write_file(dir.file(kJobName), job_for("fifo.wav")));
    RunResult r;
    {
      FifoReader reader(dir.file("fifo.wav"), 1000);
      r = run({"render", kJobName}, dir.path().string());
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write fifo.wav\n");
    EXPECT_EQ(r.out, "");
  }

  struct PipeRow {
    const char* what;
    std::vector<std::string> args;
    size_t read;  // bytes of standard output read before it is closed
  } const rows[] = {
      {"audio read for 1000 bytes", {"render", "stdout.json"}, 1000},
      {"audio to a closed pipe", {"render", "stdout.json"}, 0},
      {"the render report", {"render", "file.json"}, 0},
      {"the identity record", {"--version"}, 0},
      {"the values report", {"--values-json"}, 0},
      {"the help", {"--help"}, 0},
  };
  for (const PipeRow& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("stdout.json"), job_for("-")));
    ASSERT_TRUE(write_file(dir.file("file.json"), job_for("x.wav")));
    test::RunOptions options;
    options.working_dir = dir.path().string();
    options.output_limit = row.read;
    const RunResult r = run(row.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot write -\n");
    EXPECT_EQ(r.out.size(), row.read);
  }
}

// ---------------------------------------------------------------------------------------
// A job whose "out" is one of the run's job files would replace it with audio: the run is
// refused before anything renders, and the job file keeps its bytes.

TEST(BadInput, AnOutThatIsAJobFileIsRefusedBeforeAnythingRenders) {
  struct SelfRow {
    const char* what;
    std::string out;             // of the second job; "DIR" stands for the directory
    std::vector<std::string> args;  // after "render"
    bool job_on_standard_input;
  } const rows[] = {
      {"the same name", "job.json", {kJobName}, false},
      {"another spelling", "./sub/../job.json", {kJobName}, false},
      {"an absolute path", "DIR/job.json", {kJobName}, false},
      {"a link to it", "link.json", {kJobName}, false},
      {"a hard link to it", "hard.json", {kJobName}, false},
      {"another job file of the run", "other.json", {kJobName, "other.json"}, false},
      {"the file on standard input", "job.json", {"-"}, true},
  };
  for (const SelfRow& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    std::string out = row.out;
    if (out.starts_with("DIR")) out.replace(0, 3, dir.path().string());
    const std::string text = R"({"jobs": [{"out": "first.wav", "beats": 0}, {"out": ")" + out + R"(", "beats": 0}]})";
    ASSERT_TRUE(write_file(dir.file(kJobName), text));
    ASSERT_TRUE(write_file(dir.file("other.json"), R"({"out": "other.wav", "beats": 0})"));
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink(kJobName, dir.file("link.json"));
    std::filesystem::create_hard_link(dir.file(kJobName), dir.file("hard.json"));
    const std::vector<std::string> before = test::file_names(dir);

    test::RunOptions options;
    options.working_dir = dir.path().string();
    if (row.job_on_standard_input) options.input_path = dir.file(kJobName);
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RunResult r = run(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out is the job file: " + out + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir.file(kJobName)), text);
    EXPECT_EQ(test::file_names(dir), before);
  }

  // Names that only look like it are written as usual.
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file(kJobName), R"({"jobs": [{"out": "job.json.wav", "beats": 0},
      {"out": "copy.json", "beats": 0}, {"out": "dangling.json", "beats": 0}]})"));
  ASSERT_TRUE(write_file(dir.file("copy.json"), read_file(dir.file(kJobName))));
  std::filesystem::create_symlink("nothing.json", dir.file("dangling.json"));
  const RunResult r = run({"render", kJobName}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("copy.json")).size(), wav_bytes(1));
  EXPECT_EQ(read_file(dir.file("nothing.json")).size(), wav_bytes(1));
}

}  // namespace
}  // namespace er

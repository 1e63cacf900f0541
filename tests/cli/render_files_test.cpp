// The render command's words through the real binary: several job files, options, help,
// and job files and WAV files through standard input and output.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/run_binary.h"

namespace er {
namespace {

using test::RunOptions;
using test::RunResult;
using test::ScratchDir;
using test::file_names;
using test::read_file;
using test::run;
using test::write_file;

// The report line for that many jobs, with its newline, because the cases compare whole streams
// for equality. It is expected on standard output, or on standard error when a job sends its WAV
// to standard output.
std::string rendered(int count) { return "{\"ok\": true, \"rendered\": " + std::to_string(count) + "}\n"; }

// Short jobs that sound, so that files of different jobs differ.
std::string job(const std::string& out, int pitch = 60) {
  // The name is pasted into the JSON unescaped, so it must hold no quote or backslash. Only the
  // name and the pitch vary between these jobs.
  return R"({"out": ")" + out + R"(", "rate": 8000, "beats": 1, "notes": [{"pitch": )" + std::to_string(pitch) +
         "}]}";
}

// Each element goes in as raw text, so a list can carry a job that is meant to fail, such as one
// without "out". An empty list gives {"jobs": []}.
std::string jobs(const std::vector<std::string>& list) {
  std::string text = R"({"jobs": [)";
  for (size_t i = 0; i < list.size(); ++i) text += (i > 0 ? ", " : "") + list[i];
  return text + "]}";
}

using Files = std::vector<std::pair<std::string, std::string>>;

// Two files of three jobs, a broken one, and one with a failing job between good ones.
const Files kFiles = {
    {"a.json", jobs({job("a1.wav", 60), job("a2.wav", 62)})},
    {"b.json", job("b.wav", 64)},
    {"bad.json", R"({"jobs": [)"},
    {"c.json", jobs({job("c1.wav", 65), R"({"beats": 1})", job("c3.wav", 67)})},
    {"-j.json", job("dash-j.wav", 69)},
    {"-", job("dash.wav", 71)},
};

// Returns void because ASSERT_TRUE needs it. A failed write ends only this helper: the caller
// carries on, with the test already marked as failed.
void write_files(const ScratchDir& dir) {
  for (const auto& [name, text] : kFiles) ASSERT_TRUE(write_file(dir.file(name), text));
}

// The full listing expected after a run: the job files plus the WAVs named. Vectors compare in
// order, so the sort lets a case name its files in any order. {"b.wav"} becomes "-", "-j.json",
// "a.json", "b.json", "b.wav", "bad.json", "c.json". Duplicates are kept, so a file written twice
// is named once.
std::vector<std::string> with_job_files(std::vector<std::string> written) {
  for (const auto& [name, text] : kFiles) written.push_back(name);
  std::sort(written.begin(), written.end());
  return written;
}

// One command line and all it must leave behind. The rows are filled by position, so a change in
// the order of the fields must be made in every row too.
struct FilesCase {
  const char* what;
  std::vector<std::string> args;  // after "render"
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> written;  // besides the job files
};

// Runs `render` with the case's words among the files of kFiles.
void expect_files_case(const FilesCase& c) {
  SCOPED_TRACE(c.what);
  // A new directory for each case, so that a WAV left by an earlier case cannot pass for this
  // one's.
  ScratchDir dir;
  write_files(dir);
  std::vector<std::string> args = {"render"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = run(args, dir.path().string());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // The whole listing is compared, so a file too many fails as surely as a missing one: a job that
  // ran after a failure would show here.
  EXPECT_EQ(file_names(dir), with_job_files(c.written));
}

// The jobs of all the files form one sequence with one report. A file named twice counts twice: 1
// + 2 + 1 jobs make 4, though only three WAVs remain. A failure ends the whole sequence: the
// second job of c.json fails, so a1, a2 and c1 stay, while c3.wav and the job of b.json are never
// written.
TEST(RenderFiles, EveryFileRendersInOrderAndAllAreReadFirst) {
  const FilesCase cases[] = {
      {"two files", {"a.json", "b.json"}, 0, rendered(3), "", {"a1.wav", "a2.wav", "b.wav"}},
      {"options between files", {"a.json", "-j", "2", "b.json"}, 0, rendered(3), "", {"a1.wav", "a2.wav", "b.wav"}},
      {"a file twice renders twice", {"b.json", "a.json", "b.json"}, 0, rendered(4), "",
       {"a1.wav", "a2.wav", "b.wav"}},
      // Every file is read and parsed before the first job renders.
      {"a later file broken", {"a.json", "bad.json"}, 1, "", "invalid JSON in bad.json\n", {}},
      {"a later file missing", {"a.json", "missing.json"}, 1, "", "cannot read missing.json\n", {}},
      {"a failing job in a later file", {"a.json", "c.json", "b.json"}, 1, "", "job missing 'out'\n",
       {"a1.wav", "a2.wav", "c1.wav"}},
      {"a name like an option after --", {"--", "-j.json"}, 0, rendered(1), "", {"dash-j.wav"}},
      {"a file called - as ./-", {"./-", "b.json"}, 0, rendered(2), "", {"b.wav", "dash.wav"}},
  };
  for (const FilesCase& c : cases) expect_files_case(c);
}

// A count is plain digits from 0 to 1024, and the message quotes the refused text as given, even
// when it is empty. The refused rows expect no WAV, so the words are checked before any job
// renders.
TEST(RenderFiles, BadOptionsAreOneLineUsageErrors) {
  const FilesCase cases[] = {
      {"count not a number", {"-j", "x", "a.json"}, 1, "", "invalid job count: x\n", {}},
      {"count negative", {"--jobs", "-1", "a.json"}, 1, "", "invalid job count: -1\n", {}},
      {"count a fraction", {"--jobs=1.5", "a.json"}, 1, "", "invalid job count: 1.5\n", {}},
      {"count empty", {"--jobs=", "a.json"}, 1, "", "invalid job count: \n", {}},
      {"count with a sign", {"-j+2", "a.json"}, 1, "", "invalid job count: +2\n", {}},
      {"count past the most", {"-j1025", "a.json"}, 1, "", "invalid job count: 1025\n", {}},
      {"count huge", {"--jobs", "99999999999", "a.json"}, 1, "", "invalid job count: 99999999999\n", {}},
      {"count missing", {"a.json", "--jobs"}, 1, "", "missing job count after --jobs\n", {}},
      {"short count missing", {"a.json", "-j"}, 1, "", "missing job count after -j\n", {}},
      {"unknown option", {"--fast", "a.json"}, 1, "", "unknown option: --fast\n", {}},
      {"options are case-sensitive", {"-J", "2", "a.json"}, 1, "", "unknown option: -J\n", {}},
      {"options without a file", {"--jobs", "2", "--quiet"}, 1, "", "unknown command: render\n", {}},
      {"every spelling of a count", {"-j0", "a.json", "--jobs=3", "-j", "1024", "--jobs", "1", "b.json"}, 0,
       rendered(3), "", {"a1.wav", "a2.wav", "b.wav"}},
      // The later of --progress and --quiet holds; progress never reaches a pipe unasked.
      {"progress flags", {"--progress", "--quiet", "b.json"}, 0, rendered(1), "", {"b.wav"}},
  };
  for (const FilesCase& c : cases) expect_files_case(c);
}

TEST(RenderFiles, HelpListsTheCommandsAndOptionsOnStandardOutput) {
  const RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // The usage line that a bare call prints on standard error comes first.
  const RunResult bare = run({});
  // An empty usage line would match the start of any text, so the comparison below needs this
  // first.
  ASSERT_FALSE(bare.err.empty());
  EXPECT_EQ(help.out.substr(0, bare.err.size()), bare.err);
  for (const char* word : {"--help", "-h", "--version", "--values-json [OUT]", "render", "--jobs N", "--progress",
                           "--quiet", "Exit status"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  ScratchDir dir;
  write_files(dir);
  // Help wins wherever it stands: in the last row neither the job file before it nor the invalid
  // count after it has any effect.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help", "ignored"}, {"render", "--help"}, {"render", "a.json", "-h", "-j", "x"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args, dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help.out);
    EXPECT_EQ(r.err, "");
  }
  // The listing holds the job files alone, so a.json was not rendered on the way to the help.
  EXPECT_EQ(file_names(dir), with_job_files({}));
}

// ---------------------------------------------------------------------------------------
// Standard input and output.

RunOptions fed(const ScratchDir& dir, const std::string& input) {
  RunOptions options;
  options.working_dir = dir.path().string();
  // Set apart from the text, so that an empty input is still a request to feed standard input.
  options.feed_input = true;
  options.input = input;
  return options;
}

// A job long enough that its WAV fills a pipe several times over (192044 bytes).
std::string long_job(const std::string& out) {
  return R"({"out": ")" + out + R"(", "beats": 1, "values": {"osc1_type": 1}, "notes": [{"pitch": 48}]})";
}

TEST(RenderPipes, AJobFileFromStandardInputRendersAsFromItsFile) {
  ScratchDir from_file;
  ASSERT_TRUE(write_file(from_file.file("job.json"), long_job("x.wav")));
  ASSERT_EQ(run({"render", "job.json"}, from_file.path().string()).status, 0);
  const std::string expected = read_file(from_file.file("x.wav"));
  // 44 bytes of header and 192000 of samples. Fixing the size keeps an empty or short reference
  // from matching an equally bad piped run.
  ASSERT_EQ(expected.size(), 192044u);

  // A separate directory, so the x.wav read below can only come from the piped run.
  ScratchDir piped;
  const RunResult r = run({"render", "-"}, fed(piped, long_job("x.wav")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, rendered(1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(piped.file("x.wav")), expected);

  // Standard input that is a file.
  ScratchDir redirected;
  // Here input_path names the file and feed_input keeps its default, unlike the options from
  // fed().
  RunOptions options;
  options.working_dir = redirected.path().string();
  options.input_path = from_file.file("job.json");
  EXPECT_EQ(run({"render", "-"}, options).out, rendered(1));
  EXPECT_EQ(read_file(redirected.file("x.wav")), expected);
}

TEST(RenderPipes, AWavOnStandardOutputIsTheFileAndTheReportMovesToStandardError) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("file.json"), long_job("x.wav")));
  ASSERT_TRUE(write_file(dir.file("pipe.json"), long_job("-")));
  // The job for standard output sits between two that write files, so the stream must hold its WAV
  // alone while the report still counts all 3.
  ASSERT_TRUE(write_file(dir.file("mixed.json"), jobs({job("a.wav"), long_job("-"), job("b.wav")})));
  ASSERT_EQ(run({"render", "file.json"}, dir.path().string()).status, 0);
  const std::string expected = read_file(dir.file("x.wav"));

  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int rendered;
  } cases[] = {
      {"a job file", {"render", "pipe.json"}, "", 1},
      {"standard input to standard output", {"render", "-"}, long_job("-"), 1},
      {"among jobs that write files", {"render", "mixed.json"}, "", 3},
      {"several at a time", {"render", "-j", "3", "mixed.json"}, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = run(c.args, fed(dir, c.input));
    EXPECT_EQ(r.status, 0);
    // Compared inside EXPECT_TRUE so that a failure prints a size instead of 192044 bytes of
    // binary.
    EXPECT_TRUE(r.out == expected) << "standard output holds " << r.out.size() << " bytes";
    EXPECT_EQ(r.err, rendered(c.rendered));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("a.wav")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("b.wav")));
}

// These runs are refused before any job renders: a.wav comes first in one list, yet it must not
// appear. The limit of one job on standard output spans all the files of the command, as the case
// with "-" and pipe.json shows.
TEST(RenderPipes, StandardInputAndOutputThatCannotServe) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string err;
  } cases[] = {
      {"empty input", {"render", "-"}, "", "invalid JSON in -\n"},
      {"input named twice", {"render", "-", "-"}, job("a.wav"), "standard input can be read only once\n"},
      {"input named twice among files", {"render", "-", "pipe.json", "-"}, job("a.wav"),
       "standard input can be read only once\n"},
      {"two jobs on standard output", {"render", "-"}, jobs({job("a.wav"), job("-"), job("-")}),
       "only one job can write to standard output\n"},
      {"two files on standard output", {"render", "-", "pipe.json"}, job("-"),
       "only one job can write to standard output\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("pipe.json"), job("-")));
    const RunResult r = run(c.args, fed(dir, c.input));
    EXPECT_EQ(r.status, 1);
    // Nothing at all, so no part of a WAV went out before the refusal.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file_names(dir), std::vector<std::string>{"pipe.json"});
  }

  // This input has no end, so the run can finish only if reading stops at a size limit. The
  // message is about size, not about invalid JSON.
  RunOptions endless;
  endless.input_path = "/dev/zero";
  const RunResult r = run({"render", "-"}, endless);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "job file too large: -\n");
}

}  // namespace
}  // namespace er

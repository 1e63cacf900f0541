// Runs the real binary and checks its exact output, messages and exit status.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_binary.h"

namespace er {
namespace {

using test::RunResult;
using test::ScratchDir;
using test::read_file;
using test::run;
using test::write_file;

// The whole values report, line for line as the catalogue defines it.
const char* const kValuesReport = R"({
  "uid": "korvante.engine",
  "name": "KORVANTE",
  "version": 1,
  "state_bytes": 33696,
  "values": [
    {"id": 0, "key": "mode", "name": "Mode", "label": "MODE", "kind": "choice", "min": 0, "max": 1, "def": 0, "def_real": 0, "curve": "lin", "unit": "none", "choices": ["SYNTH", "DRUM"]},
    {"id": 1, "key": "level", "name": "Level", "label": "LEVEL", "kind": "cont", "min": 0, "max": 1, "def": 0.8, "def_real": 1, "curve": "gain", "unit": "none"},
    {"id": 2, "key": "pan", "name": "Pan", "label": "PAN", "kind": "cont", "min": -100, "max": 100, "def": 0.5, "def_real": 0, "curve": "bi", "unit": "pct"},
    {"id": 3, "key": "tune", "name": "Tune", "label": "TUNE", "kind": "cont", "min": -48, "max": 48, "def": 0.5, "def_real": 0, "curve": "bi", "unit": "semi"},
    {"id": 4, "key": "poly", "name": "Polyphony", "label": "POLY", "kind": "int", "min": 1, "max": 8, "def": 8, "def_real": 8, "curve": "lin", "unit": "none"},
    {"id": 5, "key": "glide", "name": "Glide", "label": "GLIDE", "kind": "cont", "min": 0.5, "max": 1000, "def": 0, "def_real": 0.5, "curve": "exp", "unit": "ms"},
    {"id": 6, "key": "osc1_type", "name": "Osc Type", "label": "OSC TYPE", "kind": "choice", "min": 0, "max": 4, "def": 0, "def_real": 0, "curve": "lin", "unit": "none", "choices": ["OSC", "SUPERSAW", "WAVE", "FM", "NOISE"]},
    {"id": 7, "key": "osc1_shape", "name": "Shape", "label": "SHAPE", "kind": "cont", "min": 0, "max": 3, "def": 0.6667, "def_real": 2.0001, "curve": "lin", "unit": "none"},
    {"id": 8, "key": "osc1_width", "name": "Width", "label": "WIDTH", "kind": "cont", "min": 5, "max": 95, "def": 0.5, "def_real": 50, "curve": "lin", "unit": "pct"},
    {"id": 9, "key": "osc1_bank", "name": "Wave Bank", "label": "BANK", "kind": "int", "min": 0, "max": 7, "def": 0, "def_real": 0, "curve": "lin", "unit": "none"},
    {"id": 10, "key": "osc1_detune", "name": "Detune", "label": "DETUNE", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 11, "key": "osc1_spread", "name": "Spread", "label": "SPREAD", "kind": "cont", "min": 0, "max": 100, "def": 0.5, "def_real": 50, "curve": "lin", "unit": "pct"},
    {"id": 12, "key": "osc1_unison", "name": "Unison", "label": "UNISON", "kind": "int", "min": 1, "max": 7, "def": 1, "def_real": 1, "curve": "lin", "unit": "none"},
    {"id": 13, "key": "osc1_fm_ratio", "name": "FM Ratio", "label": "FM RATIO", "kind": "cont", "min": 0.25, "max": 16, "def": 0.3333, "def_real": 0.999861, "curve": "exp", "unit": "none"},
    {"id": 14, "key": "osc1_fm_index", "name": "FM Index", "label": "FM INDEX", "kind": "cont", "min": 0, "max": 12, "def": 0, "def_real": 0, "curve": "lin", "unit": "none"},
    {"id": 15, "key": "osc1_level", "name": "Osc Level", "label": "OSC LVL", "kind": "cont", "min": 0, "max": 100, "def": 1, "def_real": 100, "curve": "lin", "unit": "pct"},
    {"id": 16, "key": "sub_level", "name": "Sub Level", "label": "SUB LVL", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 17, "key": "sub_oct", "name": "Sub Semi", "label": "SUB SEMI", "kind": "int", "min": -24, "max": 24, "def": -12, "def_real": -12, "curve": "lin", "unit": "semi"},
    {"id": 18, "key": "sub_shape", "name": "Sub Shape", "label": "SUB SHP", "kind": "choice", "min": 0, "max": 3, "def": 0, "def_real": 0, "curve": "lin", "unit": "none", "choices": ["SINE", "TRI", "SAW", "PULSE"]},
    {"id": 19, "key": "noise_level", "name": "Noise Lvl", "label": "NOISE", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 20, "key": "noise_tone", "name": "Noise Hz", "label": "NOISE HZ", "kind": "cont", "min": 80, "max": 18000, "def": 0.75, "def_real": 4647.58, "curve": "exp", "unit": "hz"},
    {"id": 21, "key": "noise_decay", "name": "Noise Dec", "label": "N DECAY", "kind": "cont", "min": 2, "max": 2000, "def": 0, "def_real": 2, "curve": "exp", "unit": "ms"},
    {"id": 22, "key": "click_level", "name": "Click Lvl", "label": "CLICK", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 23, "key": "click_hz", "name": "Click Hz", "label": "CLICK HZ", "kind": "cont", "min": 300, "max": 12000, "def": 0.6, "def_real": 2743.83, "curve": "exp", "unit": "hz"},
    {"id": 24, "key": "noise_mode", "name": "Noise Flt", "label": "N FLT", "kind": "choice", "min": 0, "max": 2, "def": 0, "def_real": 0, "curve": "lin", "unit": "none", "choices": ["LP", "BP", "HP"]},
    {"id": 25, "key": "flt_type", "name": "Filter", "label": "FILTER", "kind": "choice", "min": 0, "max": 8, "def": 0, "def_real": 0, "curve": "lin", "unit": "none", "choices": ["SVF LP", "SVF BP", "SVF HP", "SVF NOTCH", "MS20 LP", "MS20 HP", "LADDER", "DIODE", "OFF"]},
    {"id": 26, "key": "flt_cutoff", "name": "Cutoff", "label": "CUTOFF", "kind": "cont", "min": 20, "max": 20000, "def": 0.85, "def_real": 7096.27, "curve": "exp", "unit": "hz"},
    {"id": 27, "key": "flt_res", "name": "Resonance", "label": "RESO", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 28, "key": "flt_drive", "name": "Flt Drive", "label": "FLT DRV", "kind": "cont", "min": 0, "max": 8, "def": 0, "def_real": 0, "curve": "lin", "unit": "none"},
    {"id": 29, "key": "flt_key", "name": "Key Track", "label": "KEY TRK", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 30, "key": "flt_env", "name": "Flt Env", "label": "FLT ENV", "kind": "cont", "min": -96, "max": 96, "def": 0.5, "def_real": 0, "curve": "bi", "unit": "semi"},
    {"id": 31, "key": "hpf_hz", "name": "HPF Hz", "label": "HPF", "kind": "cont", "min": 15, "max": 4000, "def": 0, "def_real": 15, "curve": "exp", "unit": "hz"},
    {"id": 32, "key": "drive_amt", "name": "Drive", "label": "DRIVE", "kind": "cont", "min": 0, "max": 12, "def": 0, "def_real": 0, "curve": "lin", "unit": "none"},
    {"id": 33, "key": "drive_mode", "name": "Drive Mod", "label": "DRV MODE", "kind": "choice", "min": 0, "max": 5, "def": 0, "def_real": 0, "curve": "lin", "unit": "none", "choices": ["TANH", "SOFT", "HARD", "FOLD", "TUBE", "TAPE"]},
    {"id": 34, "key": "amp_atk", "name": "Attack", "label": "ATK", "kind": "cont", "min": 0.5, "max": 5000, "def": 0.08, "def_real": 1.04465, "curve": "exp", "unit": "ms"},
    {"id": 35, "key": "amp_dec", "name": "Decay", "label": "DEC", "kind": "cont", "min": 2, "max": 10000, "def": 0.45, "def_real": 92.3776, "curve": "exp", "unit": "ms"},
    {"id": 36, "key": "amp_sus", "name": "Sustain", "label": "SUS", "kind": "cont", "min": 0, "max": 100, "def": 0.8, "def_real": 80, "curve": "lin", "unit": "pct"},
    {"id": 37, "key": "amp_rel", "name": "Release", "label": "REL", "kind": "cont", "min": 2, "max": 10000, "def": 0.35, "def_real": 39.4157, "curve": "exp", "unit": "ms"},
    {"id": 38, "key": "vel_amt", "name": "Velocity", "label": "VEL", "kind": "cont", "min": 0, "max": 100, "def": 0.4, "def_real": 40, "curve": "lin", "unit": "pct"},
    {"id": 39, "key": "fenv_atk", "name": "Flt Atk", "label": "F ATK", "kind": "cont", "min": 0.5, "max": 5000, "def": 0.08, "def_real": 1.04465, "curve": "exp", "unit": "ms"},
    {"id": 40, "key": "fenv_dec", "name": "Flt Dec", "label": "F DEC", "kind": "cont", "min": 2, "max": 10000, "def": 0.45, "def_real": 92.3776, "curve": "exp", "unit": "ms"},
    {"id": 41, "key": "fenv_sus", "name": "Flt Sus", "label": "F SUS", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 42, "key": "fenv_rel", "name": "Flt Rel", "label": "F REL", "kind": "cont", "min": 2, "max": 10000, "def": 0.35, "def_real": 39.4157, "curve": "exp", "unit": "ms"},
    {"id": 43, "key": "penv_amt", "name": "Pitch Env", "label": "P ENV", "kind": "cont", "min": -48, "max": 48, "def": 0.5, "def_real": 0, "curve": "bi", "unit": "semi"},
    {"id": 44, "key": "penv_dec", "name": "Pitch Dec", "label": "P DEC", "kind": "cont", "min": 2, "max": 2000, "def": 0.25, "def_real": 11.2468, "curve": "exp", "unit": "ms"},
    {"id": 45, "key": "penv_curve", "name": "Pitch Crv", "label": "P CURVE", "kind": "cont", "min": 0, "max": 1, "def": 0.5, "def_real": 0.5, "curve": "lin", "unit": "none"},
    {"id": 46, "key": "lfo_rate", "name": "LFO Rate", "label": "LFO HZ", "kind": "cont", "min": 0.05, "max": 40, "def": 0.4, "def_real": 0.72478, "curve": "exp", "unit": "hz"},
    {"id": 47, "key": "lfo_shape", "name": "LFO Shape", "label": "LFO SHP", "kind": "choice", "min": 0, "max": 4, "def": 0, "def_real": 0, "curve": "lin", "unit": "none", "choices": ["SINE", "TRI", "SAW", "SQUARE", "S&H"]},
    {"id": 48, "key": "lfo_pitch", "name": "LFO Pitch", "label": "LFO PIT", "kind": "cont", "min": 0, "max": 12, "def": 0, "def_real": 0, "curve": "lin", "unit": "semi"},
    {"id": 49, "key": "lfo_cutoff", "name": "LFO Cut", "label": "LFO CUT", "kind": "cont", "min": 0, "max": 60, "def": 0, "def_real": 0, "curve": "lin", "unit": "semi"},
    {"id": 50, "key": "lfo_amp", "name": "LFO Amp", "label": "LFO AMP", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 51, "key": "vel_cutoff", "name": "Vel Cut", "label": "VEL CUT", "kind": "cont", "min": 0, "max": 48, "def": 0, "def_real": 0, "curve": "lin", "unit": "semi"},
    {"id": 52, "key": "amp_curve", "name": "Env Curve", "label": "E CURVE", "kind": "cont", "min": -8, "max": 8, "def": 0.5, "def_real": 0, "curve": "bi", "unit": "none"},
    {"id": 53, "key": "drive_mix", "name": "Drive Mix", "label": "DRV MIX", "kind": "cont", "min": 0, "max": 100, "def": 1, "def_real": 100, "curve": "lin", "unit": "pct"},
    {"id": 54, "key": "choke_ms", "name": "Choke Ms", "label": "CHOKE", "kind": "cont", "min": 1, "max": 50, "def": 0.411, "def_real": 4.99202, "curve": "exp", "unit": "ms"},
    {"id": 55, "key": "glide_vel", "name": "Glide Vel", "label": "GLD VEL", "kind": "cont", "min": 0, "max": 100, "def": 0, "def_real": 0, "curve": "lin", "unit": "pct"},
    {"id": 56, "key": "flam_ms", "name": "Flam Ms", "label": "FLAM", "kind": "cont", "min": 0, "max": 40, "def": 0, "def_real": 0, "curve": "lin", "unit": "ms"},
    {"id": 57, "key": "penv_mid", "name": "Pitch Mid", "label": "P MID", "kind": "cont", "min": 0, "max": 24, "def": 0, "def_real": 0, "curve": "lin", "unit": "semi"},
    {"id": 58, "key": "body_dec", "name": "Body Dec", "label": "BODY DEC", "kind": "cont", "min": 5, "max": 4000, "def": 0, "def_real": 5, "curve": "exp", "unit": "ms"}
  ]
}
)";

// Expected on standard error, with the final newline, when the binary is run without arguments.
const char* const kUsage =
    "usage: engine-render [--help | --version | --values-json [OUT] | render [OPTION]... JOB.json... | check JOB.json...]\n";
// The counts here repeat facts of kValuesReport: ids 0 to 58 make 59 values, and state_bytes is
// the same 33696. A change to the catalogue or the state size has to be made in both constants.
const char* const kIdentity = "{\"uid\": \"korvante.engine\", \"version\": 1, \"values\": 59, \"state_bytes\": 33696}\n";

// Compares all three results exactly, so an unexpected message on either stream fails the test
// even when the status is right. The EXPECT forms let one call report every mismatch. Failures are
// reported at these lines and not at the caller's, so a loop over cases needs a trace or a telling
// message to show which case broke.
void expect_result(const RunResult& got, int status, const std::string& out, const std::string& err) {
  EXPECT_EQ(got.status, status);
  EXPECT_EQ(got.out, out);
  EXPECT_EQ(got.err, err);
}

// Returns the lines without their newlines and keeps blank ones. Only text ended by a newline
// counts: "a\n\nb\n" gives "a", "" and "b", while "a\nb" gives just "a". A report that lost its
// last newline would therefore come out one line short.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The condition assigns end before the body or the step reads it, so it needs no initial value.
  // Each step moves start just past the newline found, and find accepts a start equal to the
  // text's length, which ends the loop after a final newline.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Reads the sample rate from bytes 24 to 27 of a WAV file, where it sits when the format chunk
// directly follows the 12-byte RIFF header. Neither the RIFF tag nor the chunk name is checked.
// Fewer than 28 bytes gives 0, which equals none of the rates the tests expect, so a truncated
// file fails the comparison instead of being read out of bounds.
uint32_t wav_sample_rate(const std::string& bytes) {
  if (bytes.size() < 28) return 0;
  uint32_t rate = 0;
  // The field is little-endian, so the loop goes from the highest byte down. 44100 is 0xAC44,
  // stored as 44 AC 00 00: the two zero bytes leave 0, then 0xAC, then 0xAC44. The cast matters
  // where char is signed, because 0xAC would otherwise become negative and set all the upper bits.
  for (int i = 3; i >= 0; --i) rate = rate << 8 | static_cast<unsigned char>(bytes[24 + i]);
  return rate;
}

TEST(Cli, NoArgumentPrintsTheUsageLine) { expect_result(run({}), 1, "", kUsage); }

// The second run names a job file that the test never creates. Getting the same record and status
// 0 shows that the words after --version are not acted on.
TEST(Cli, VersionPrintsTheIdentityRecordAndIgnoresTheRest) {
  expect_result(run({"--version"}), 0, kIdentity, "");
  expect_result(run({"--version", "render", "x.json"}), 0, kIdentity, "");
}

// The list covers near misses as well as nonsense: matching is case-sensitive, "--version=1" is
// not split at the equals sign, and "x y" arrives as a single argument whose space must survive
// into the message.
TEST(Cli, UnrecognisedWordsAreNamedVerbatim) {
  // render or check without a job file counts as an unknown word as well.
  for (const char* word : {"render", "check", "Render", "--VERSION", "--version=1", "-v", "values-json", "", "x y"}) {
    // The std::string in the middle is needed: word is a plain pointer, and two pointers cannot be
    // joined with +.
    expect_result(run({word}), 1, "", std::string("unknown command: ") + word + "\n");
  }
  // So does render with the flag but no job.
  expect_result(run({"render", "--strict"}), 1, "", "unknown command: render\n");
}

TEST(ValuesReport, PrintsTheWholeCatalogue) {
  const RunResult got = run({"--values-json"});
  expect_result(got, 0, kValuesReport, "");

  // Spot checks that name what broke when the whole-text comparison fails.
  const std::vector<std::string> lines = split_lines(got.out);
  // Five lines of header follow the opening brace's position at index 0, so values start at index
  // 6; 59 of them end at index 64, and two closing lines make 67. This has to be an ASSERT, since
  // the checks below index into the vector and a shorter report would be read out of bounds.
  ASSERT_EQ(lines.size(), 67u);
  // A choice value is the kind that carries a "choices" list, placed after "unit".
  EXPECT_EQ(lines[6],
            "    {\"id\": 0, \"key\": \"mode\", \"name\": \"Mode\", \"label\": \"MODE\", \"kind\": \"choice\", "
            "\"min\": 0, \"max\": 1, \"def\": 0, \"def_real\": 0, \"curve\": \"lin\", \"unit\": \"none\", "
            "\"choices\": [\"SYNTH\", \"DRUM\"]},");
  // A continuous value stores its default as a position from 0 to 1 and the resulting quantity in
  // def_real. On the gain curve, position 0.8 comes out as 1.
  EXPECT_EQ(lines[7],
            "    {\"id\": 1, \"key\": \"level\", \"name\": \"Level\", \"label\": \"LEVEL\", \"kind\": \"cont\", "
            "\"min\": 0, \"max\": 1, \"def\": 0.8, \"def_real\": 1, \"curve\": \"gain\", \"unit\": \"none\"},");
  // The last value must have no comma after its brace, or the report would not be valid JSON.
  EXPECT_EQ(lines[64],
            "    {\"id\": 58, \"key\": \"body_dec\", \"name\": \"Body Dec\", \"label\": \"BODY DEC\", "
            "\"kind\": \"cont\", \"min\": 5, \"max\": 4000, \"def\": 0, \"def_real\": 5, \"curve\": \"exp\", "
            "\"unit\": \"ms\"}");
  // Picks defaults from different curves and kinds. On "exp" the result is min * (max / min) ^
  // def: for id 20 that is 80 * 225 ^ 0.75 = 4647.58. On "lin" it is a straight line: for id 7,
  // 0.6667 * 3 = 2.0001. On "bi", 0.5 is the middle, so id 2 gives 0 between -100 and 100. Integer
  // values such as ids 4 and 17 store the real number as their default. Fractions are printed to
  // at most six significant digits.
  const struct {
    int id;
    const char* def_real;
  } reals[] = {{20, "4647.58"}, {34, "1.04465"}, {13, "0.999861"}, {7, "2.0001"}, {17, "-12"},
               {54, "4.99202"}, {46, "0.72478"}, {4, "8"},       {2, "0"}};
  for (const auto& r : reals) {
    // Ids run from 0 without gaps and in order, so the line for an id is at 6 plus the id. The
    // comma in the searched text closes the number: without it, an expected "8" would also be
    // found in "80".
    EXPECT_NE(lines[6 + r.id].find(std::string("\"def_real\": ") + r.def_real + ","), std::string::npos)
        << lines[6 + r.id];
  }
}

TEST(ValuesReport, WritesTheSameBytesToOutReplacingEarlierContent) {
  ScratchDir dir;
  const std::string out = dir.file("values.json");
  // The old content is longer than the report, so writing over it without truncating would leave a
  // tail of x characters and fail the comparison. The ASSERT stops the test if this setup fails,
  // because replacement would then not be tested at all.
  ASSERT_TRUE(write_file(out, std::string(40000, 'x')));
  expect_result(run({"--values-json", out}), 0, "", "");
  EXPECT_EQ(read_file(out), kValuesReport);

  // This time the target does not exist beforehand, and the words after OUT must neither change
  // the result nor cause an error.
  const std::string other = dir.file("other.json");
  expect_result(run({"--values-json", other, "ignored", "words"}), 0, "", "");
  EXPECT_EQ(read_file(other), kValuesReport);

  // "-" is standard output, not a file of that name.
  expect_result(run({"--values-json", "-"}, dir.path().string()), 0, kValuesReport, "");
  // The run above used the scratch directory as its working directory, so a file literally named
  // "-" would have appeared here.
  EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
}

TEST(ValuesReport, OutThatCannotBeWritten) {
  ScratchDir dir;
  // The first two cases fail when the file is opened. /dev/full opens normally and refuses the
  // data with a "no space" error, which buffered output may not notice until it is flushed or
  // closed. The binary has to check the result that late to report this case.
  const std::string cases[] = {
      dir.file("missing/values.json"),  // directory does not exist
      dir.path().string(),              // a directory
      "/dev/full",                      // opens, but the bytes cannot be stored
  };
  for (const std::string& out : cases) expect_result(run({"--values-json", out}), 1, "", "cannot write " + out + "\n");
}

TEST(RenderCommand, JobFilesThatCannotBeRead) {
  ScratchDir dir;
  const std::string missing = dir.file("missing.json");
  expect_result(run({"render", missing}), 1, "", "cannot read " + missing + "\n");
  // On Linux a directory can often be opened for reading and fails only at the read itself. It
  // must still be reported as unreadable, not taken for an empty file and called invalid JSON.
  expect_result(run({"render", dir.path().string()}), 1, "", "cannot read " + dir.path().string() + "\n");
  // The operand is reported as given, relative to the working directory.
  expect_result(run({"render", "nope.json"}, dir.path().string()), 1, "", "cannot read nope.json\n");
}

TEST(RenderCommand, JobFilesThatAreNotAJsonObject) {
  // Broken syntax and a wrong kind of root share one message. The array and the number are valid
  // JSON and the array even holds a complete job, so only the root's kind gets them refused. The
  // byte order mark stands before an otherwise good object and is not skipped. Vertical tab and
  // form feed are not JSON whitespace.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.json", ""},
      {"blanks.json", " \t\r\n\v\f"},
      {"bom.json", "\xEF\xBB\xBF{\"jobs\": []}"},
      {"array.json", "[{\"out\": \"a.wav\", \"beats\": 0}]"},
      {"number.json", "12"},
      {"cut.json", "{\"jobs\": ["},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    // Stops at a failed setup, which would otherwise show up as a confusing "cannot read"
    // mismatch.
    ASSERT_TRUE(write_file(path, c.bytes));
    expect_result(run({"render", path}), 1, "", "invalid JSON in " + path + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.wav")));
}

// The cases below render one-frame jobs ("beats": 0) and check which files appear.
struct RenderCase {
  const char* job;
  int status;
  const char* out;
  const char* err;
  // Files that must exist afterwards, named relative to the case's scratch directory. A failing
  // case can list some too, since jobs finished before the failure keep their output.
  std::vector<const char*> written;
  // Files that only a wrong reading of the job would create: c.wav if rendering went on after a
  // failed job, x.wav if a "jobs" object were rendered in place of the root.
  std::vector<const char*> absent;
};

// An empty "jobs" array still counts as an array, so the result is 0 rendered and not an attempt
// to render the root. With three jobs and the second lacking "out", a.wav stays, c.wav is never
// started and standard output is empty: the success line appears only when the whole run succeeds.
// An element that is no object, such as 7, is reported as a job without "out".
TEST(RenderCommand, RendersJobsInOrderAndStopsAtTheFirstFailure) {
  const RenderCase cases[] = {
      {R"({"jobs": []})", 0, "{\"ok\": true, \"rendered\": 0}\n", "", {}, {}},
      {R"({"jobs": []} trailing bytes are not read)", 0, "{\"ok\": true, \"rendered\": 0}\n", "", {}, {}},
      {R"({"jobs": [{"out": "a.wav", "beats": 0}, {"out": "b.wav", "beats": 0}]})", 0,
       "{\"ok\": true, \"rendered\": 2}\n", "", {"a.wav", "b.wav"}, {}},
      {R"({"jobs": [{"out": "a.wav", "beats": 0}, {"beats": 0}, {"out": "c.wav", "beats": 0}]})", 1, "",
       "job missing 'out'\n", {"a.wav"}, {"c.wav"}},
      {R"({"jobs": [7]})", 1, "", "job missing 'out'\n", {}, {}},
      // Without a "jobs" array the root is the one job.
      {R"({"out": "solo.wav", "beats": 0})", 0, "{\"ok\": true, \"rendered\": 1}\n", "", {"solo.wav"}, {}},
      {R"({"out": "solo.wav", "beats": 0, "jobs": {"out": "x.wav"}})", 0, "{\"ok\": true, \"rendered\": 1}\n", "",
       {"solo.wav"}, {"x.wav"}},
      {R"({"out": "solo.wav", "beats": 0, "jobs": 2})", 0, "{\"ok\": true, \"rendered\": 1}\n", "", {"solo.wav"}, {}},
      {R"({"beats": 0})", 1, "", "job missing 'out'\n", {}, {}},
  };
  for (const RenderCase& c : cases) {
    // expect_result reports its own lines, so the job text is what identifies the failing case.
    SCOPED_TRACE(c.job);
    // Each case needs a fresh directory because names such as a.wav and solo.wav recur; a file
    // left by an earlier case could satisfy the written check by mistake.
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir.file("job.json"), c.job));
    // Running inside the scratch directory makes the relative "out" names land where the two loops
    // below look for them.
    expect_result(run({"render", "job.json"}, dir.path().string()), c.status, c.out, c.err);
    for (const char* name : c.written) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    for (const char* name : c.absent) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
  }
}

// The rate is read back from the WAV headers, because the printed result only counts jobs. Even a
// one-frame render has a full header, so zero beats are enough here.
TEST(RenderCommand, TopLevelRateIsEveryJobsDefault) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir.file("job.json"), R"({"rate": 22050, "jobs": [
      {"out": "inherited.wav", "beats": 0}, {"out": "own.wav", "beats": 0, "rate": 44100}]})"));
  // A rate that is not a number is passed over without a message or a failing status, and the job
  // falls back to 48000.
  ASSERT_TRUE(write_file(dir.file("text_rate.json"), R"({"rate": "fast", "out": "default.wav", "beats": 0})"));
  expect_result(run({"render", "job.json"}, dir.path().string()), 0, "{\"ok\": true, \"rendered\": 2}\n", "");
  expect_result(run({"render", "text_rate.json"}, dir.path().string()), 0, "{\"ok\": true, \"rendered\": 1}\n", "");
  // The first job names no rate and takes 22050 from the root; the second job's own 44100 wins
  // over it.
  EXPECT_EQ(wav_sample_rate(read_file(dir.file("inherited.wav"))), 22050u);
  EXPECT_EQ(wav_sample_rate(read_file(dir.file("own.wav"))), 44100u);
  EXPECT_EQ(wav_sample_rate(read_file(dir.file("default.wav"))), 48000u);
}

}  // namespace
}  // namespace er

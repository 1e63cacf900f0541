// The integer formats of the job key "format": read back by libsndfile itself, dithered
// and clipped as documented, the same bytes whatever the pieces, and written to every kind
// of destination (a FIFO, standard output) under the failure rules of the float file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_binary.h"
#include "render/job.h"
#include "render/job_file.h"
#include "render/output_test_support.h"
#include "render/pcm_dither.h"
#include "render/wav_writer.h"

namespace er {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;

struct FormatRow {
  OutputFormat format;
  int library_format;  // what libsndfile reports reading the file back
  int bits;
};

const FormatRow kIntegerFormats[] = {
    {OutputFormat::S24, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
    {OutputFormat::S16, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
    {OutputFormat::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
};

// A signal within full scale that touches it: a sine of amplitude 1 on the left, a ramp
// from -1 to 1 on the right.
struct Signal {
  std::vector<float> left, right;
};

Signal test_signal(int32_t frames) {
  Signal s;
  for (int32_t k = 0; k < frames; ++k) {
    s.left.push_back(static_cast<float>(std::sin(k * 0.01)));
    s.right.push_back(-1.0f + 2.0f * static_cast<float>(k) / static_cast<float>(frames - 1));
  }
  return s;
}

struct ReadBack {
  SF_INFO info{};
  std::vector<int32_t> samples;  // interleaved, in steps of the format
  bool ok = false;
};

// Every frame the file holds, read until its end (a stream may not state its length).
ReadBack read_back(const std::string& path, int bits) {
  ReadBack r;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &r.info);
  if (file == nullptr) return r;
  int chunk[2 * 4096];
  sf_count_t got = 0, frames = 0;
  while ((got = sf_readf_int(file, chunk, 4096)) > 0) {
    for (sf_count_t i = 0; i < 2 * got; ++i) r.samples.push_back(chunk[i] / (1 << (32 - bits)));
    frames += got;
  }
  r.ok = sf_error(file) == SF_ERR_NO_ERROR && frames == r.info.frames;
  sf_close(file);
  return r;
}

// The largest distance of a read-back sample from the float it came from, in steps.
double largest_error(const ReadBack& r, const Signal& s, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  double worst = 0.0;
  for (size_t k = 0; k < s.left.size(); ++k) {
    worst = std::max(worst, std::fabs(r.samples[2 * k] - s.left[k] * scale));
    worst = std::max(worst, std::fabs(r.samples[2 * k + 1] - s.right[k] * scale));
  }
  return worst;
}

TEST(OutputFormats, LibsndfileReadsEachFormatBack) {
  const Signal s = test_signal(30011);
  for (const FormatRow& row : kIntegerFormats) {
    SCOPED_TRACE(output_format_word(row.format));
    ScratchDir dir;
    const std::string path = dir.file("out.wav");
    WavStream out;
    ASSERT_TRUE(wav_open(out, path, 44100.4, 30011, row.format));
    ASSERT_TRUE(wav_append(out, s.left.data(), s.right.data(), 30011));
    ASSERT_TRUE(wav_finish(out));
    EXPECT_EQ(wav_clipped(out), 0);

    const ReadBack r = read_back(path, row.bits);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.format, row.library_format);
    EXPECT_EQ(r.info.samplerate, 44100);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.frames, 30011);
    // Rounding (half a step) plus a triangular dither of less than a step either way.
    EXPECT_LT(largest_error(r, s, row.bits), 1.5);
    EXPECT_GT(largest_error(r, s, row.bits), 1.0) << "no dither?";
    EXPECT_EQ(test::dir_names(dir.path().string()), std::vector<std::string>{"out.wav"});
  }
}

// Both formats of 24 bits carry the same integers; only the container differs.
TEST(OutputFormats, FlacHoldsTheSamplesOfTheTwentyFourBitWav) {
  const Signal s = test_signal(5000);
  ScratchDir dir;
  ASSERT_TRUE(write_wav(dir.file("a.wav"), 48000.0, 5000, s.left.data(), s.right.data(), OutputFormat::S24));
  ASSERT_TRUE(write_wav(dir.file("a.flac"), 48000.0, 5000, s.left.data(), s.right.data(), OutputFormat::Flac));
  const ReadBack wav = read_back(dir.file("a.wav"), 24);
  const ReadBack flac = read_back(dir.file("a.flac"), 24);
  ASSERT_TRUE(wav.ok && flac.ok);
  EXPECT_EQ(wav.samples, flac.samples);
}

std::vector<int32_t> dithered(int bits, const std::vector<float>& left, const std::vector<float>& right,
                              int64_t* clipped = nullptr) {
  PcmDither dither;
  pcm_dither_start(dither, bits);
  std::vector<int32_t> out(2 * left.size());
  pcm_dither_frames(dither, left.data(), right.data(), static_cast<int32_t>(left.size()), out.data());
  for (int32_t& v : out) v /= 1 << (32 - bits);
  if (clipped != nullptr) *clipped = dither.clipped;
  return out;
}

// Silence becomes steps of -1, 0 and +1 with the triangle's weights (1/8, 3/4, 1/8), and a
// level between two steps keeps its mean: the dither spans one step and rounds without bias.
TEST(PcmDither, TriangularOfOneStepAndUnbiased) {
  const size_t n = 200000;
  for (const int bits : {16, 24}) {
    SCOPED_TRACE(bits);
    const std::vector<int32_t> silence = dithered(bits, std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f));
    size_t up = 0, down = 0, other = 0, same_in_both = 0;
    for (size_t k = 0; k < silence.size(); ++k) {
      up += silence[k] == 1;
      down += silence[k] == -1;
      other += silence[k] < -1 || silence[k] > 1;
    }
    for (size_t k = 0; k < n; ++k) same_in_both += silence[2 * k] == silence[2 * k + 1];
    EXPECT_EQ(other, 0u);
    EXPECT_NEAR(double(up) / double(2 * n), 0.125, 0.004);
    EXPECT_NEAR(double(down) / double(2 * n), 0.125, 0.004);
    EXPECT_LT(double(same_in_both) / double(n), 0.7) << "both channels share one dither";

    const float level = static_cast<float>(0.3 / std::ldexp(1.0, bits - 1));
    const std::vector<int32_t> steps = dithered(bits, std::vector<float>(n, level), std::vector<float>(n, -level));
    double left_sum = 0.0, right_sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
      left_sum += steps[2 * k];
      right_sum += steps[2 * k + 1];
    }
    EXPECT_NEAR(left_sum / double(n), 0.3, 0.01);
    EXPECT_NEAR(right_sum / double(n), -0.3, 0.01);
  }
}

// Beyond full scale a sample is held at the end of the range and counted; at full scale it
// is held (1.0 has no step of its own) but not counted.
TEST(PcmDither, ClipsAndCountsSamplesBeyondFullScale) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    int32_t lowest, highest;  // the 16-bit steps it may become
    bool counted;
  };
  const Case cases[] = {
      {2.0f, 32767, 32767, true},
      {-2.0f, -32768, -32768, true},
      {1.0000001f, 32767, 32767, true},
      {inf, 32767, 32767, true},
      {-inf, -32768, -32768, true},
      {1e30f, 32767, 32767, true},
      {1.0f, 32767, 32767, false},
      {-1.0f, -32768, -32767, false},
      {0.99999f, 32766, 32767, false},
      {std::numeric_limits<float>::quiet_NaN(), -1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    int64_t clipped = 0;
    const std::vector<int32_t> steps = dithered(16, std::vector<float>(100, c.x), std::vector<float>(100, c.x), &clipped);
    EXPECT_EQ(clipped, c.counted ? 200 : 0);
    for (const int32_t v : steps) {
      EXPECT_GE(v, c.lowest);
      EXPECT_LE(v, c.highest);
    }
  }
}

// The dither runs on from piece to piece: a file written in pieces (as the render hands
// them over) is the file written at once, and a second run gives the same bytes.
TEST(OutputFormats, SameBytesWhateverThePieces) {
  const int32_t n = 20011;
  const Signal s = test_signal(n);
  for (const FormatRow& row : kIntegerFormats) {
    SCOPED_TRACE(output_format_word(row.format));
    ScratchDir dir;
    ASSERT_TRUE(write_wav(dir.file("whole"), 44100.0, n, s.left.data(), s.right.data(), row.format));
    ASSERT_TRUE(write_wav(dir.file("again"), 44100.0, n, s.left.data(), s.right.data(), row.format));
    WavStream out;
    ASSERT_TRUE(wav_open(out, dir.file("pieces"), 44100.0, n, row.format));
    for (int32_t at = 0, piece = 1; at < n; at += piece, piece = piece * 3 + 1) {
      const int32_t count = std::min(piece, n - at);
      ASSERT_TRUE(wav_append(out, s.left.data() + at, s.right.data() + at, count));
    }
    ASSERT_TRUE(wav_finish(out));
    const std::string whole = read_file(dir.file("whole"));
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(read_file(dir.file("pieces")), whole);
    EXPECT_EQ(read_file(dir.file("again")), whole);
  }
}

// Reads everything from `fd` until end of file.
std::string drain(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// A FIFO only goes forward: a WAV stream must start with its final header, and a FLAC
// stream decodes to the same samples as the file (its checksum and frame sizes stay
// unknown, its length is stated).
TEST(OutputFormats, FifoStreamsMatchTheFile) {
  const int32_t n = 30000;
  const Signal s = test_signal(n);
  for (const FormatRow& row : kIntegerFormats) {
    SCOPED_TRACE(output_format_word(row.format));
    ScratchDir dir;
    ASSERT_TRUE(write_wav(dir.file("file"), 48000.0, n, s.left.data(), s.right.data(), row.format));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::string streamed;
    std::thread reader([&] {
      const int fd = ::open(dir.file("pipe").c_str(), O_RDONLY);
      if (fd < 0) return;
      streamed = drain(fd);
      ::close(fd);
    });
    const bool ok = write_wav(dir.file("pipe"), 48000.0, n, s.left.data(), s.right.data(), row.format);
    reader.join();
    ASSERT_TRUE(ok);
    if (row.format != OutputFormat::Flac) {
      EXPECT_EQ(streamed, read_file(dir.file("file")));
      continue;
    }
    ASSERT_TRUE(write_file(dir.file("streamed.flac"), streamed));
    const ReadBack from_stream = read_back(dir.file("streamed.flac"), 24);
    const ReadBack from_file = read_back(dir.file("file"), 24);
    ASSERT_TRUE(from_stream.ok && from_file.ok);
    EXPECT_EQ(from_stream.samples, from_file.samples);
  }
}

// "-" writes to standard output: a pipe gets the forward stream; a regular file gets the
// file from where its offset stood, and the offset ends after it, where later output goes.
TEST(OutputFormats, StandardOutputAsPipeOrFile) {
  const int32_t n = 3000;
  const Signal s = test_signal(n);
  const OutputFormat formats[] = {OutputFormat::F32, OutputFormat::S24, OutputFormat::S16, OutputFormat::Flac};
  for (const OutputFormat format : formats) {
    SCOPED_TRACE(output_format_word(format));
    ScratchDir dir;
    ASSERT_TRUE(write_wav(dir.file("file"), 48000.0, n, s.left.data(), s.right.data(), format));
    const std::string file = read_file(dir.file("file"));

    const int status = test::in_child([&] {
      const int fd = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::write(STDOUT_FILENO, "before", 6) != 6) return false;
      const bool ok = write_wav("-", 48000.0, n, s.left.data(), s.right.data(), format);
      return ok && ::write(STDOUT_FILENO, "after", 5) == 5;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir.file("stdout")), "before" + file + "after");

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = test::start_child([&] {
      ::close(pipe_fds[0]);
      if (::dup2(pipe_fds[1], STDOUT_FILENO) < 0) return false;
      ::close(pipe_fds[1]);
      return write_wav("-", 48000.0, n, s.left.data(), s.right.data(), format);
    });
    ::close(pipe_fds[1]);
    const std::string piped = drain(pipe_fds[0]);
    ::close(pipe_fds[0]);
    EXPECT_EQ(test::status_of(test::wait_at_most(pid, 60.0)), 0);
    if (format != OutputFormat::Flac) {
      EXPECT_EQ(piped, file);
    } else {
      ASSERT_TRUE(write_file(dir.file("piped.flac"), piped));
      EXPECT_EQ(read_back(dir.file("piped.flac"), 24).samples, read_back(dir.file("file"), 24).samples);
    }
  }
}

// The failure rules of the float file hold for every format: a write that fails part way,
// too few frames, or a reader that leaves its FIFO, fail the file; a replaced file keeps
// its bytes and nothing stays beside it.
TEST(OutputFormats, FailuresKeepTheEarlierFile) {
  const int32_t n = 100000;
  const Signal s = test_signal(n);
  for (const FormatRow& row : kIntegerFormats) {
    SCOPED_TRACE(output_format_word(row.format));
    ScratchDir dir;
    const std::string target = dir.file("keep.wav");
    ASSERT_TRUE(write_file(target, "earlier bytes"));

    const int limited = test::in_child([&] {
      return test::limit_file_size(65536) && write_wav(target, 48000.0, n, s.left.data(), s.right.data(), row.format);
    });
    EXPECT_EQ(limited, 1);

    WavStream short_stream;
    ASSERT_TRUE(wav_open(short_stream, target, 48000.0, n, row.format));
    ASSERT_TRUE(wav_append(short_stream, s.left.data(), s.right.data(), n - 1));
    EXPECT_FALSE(wav_finish(short_stream));

    EXPECT_FALSE(write_wav(dir.file("missing/x.wav"), 48000.0, n, s.left.data(), s.right.data(), row.format));
    EXPECT_EQ(read_file(target), "earlier bytes");
    EXPECT_EQ(test::dir_names(dir.path().string()), std::vector<std::string>{"keep.wav"});

    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const int left_early = test::in_child([&] {
      ::signal(SIGPIPE, SIG_IGN);  // as the program runs
      std::thread reader([&] {
        const int fd = ::open(dir.file("pipe").c_str(), O_RDONLY);
        char some[100];
        if (fd >= 0 && ::read(fd, some, sizeof some) > 0) ::close(fd);
      });
      const bool ok = write_wav(dir.file("pipe"), 48000.0, n, s.left.data(), s.right.data(), row.format);
      reader.join();
      return ok;
    });
    EXPECT_EQ(left_early, 1);
  }
}

// "format" picks the format by its exact word; another word refuses the job, and a value
// of another type counts as absent. Each format holds only the rates its header can state.
TEST(JobFormat, WordsRatesAndRefusals) {
  struct Case {
    const char* job;
    bool read;
    OutputFormat format;
    const char* error;
  };
  const Case cases[] = {
      {R"({"out": "x.wav"})", true, OutputFormat::F32, ""},
      {R"({"out": "x.wav", "format": "f32"})", true, OutputFormat::F32, ""},
      {R"({"out": "x.wav", "format": "s24"})", true, OutputFormat::S24, ""},
      {R"({"out": "x.wav", "format": "s16"})", true, OutputFormat::S16, ""},
      {R"({"out": "x.wav", "format": "flac"})", true, OutputFormat::Flac, ""},
      {R"({"out": "x.wav", "format": 16})", true, OutputFormat::F32, ""},
      {R"({"out": "x.wav", "format": null})", true, OutputFormat::F32, ""},
      {R"({"out": "x.wav", "format": "FLAC"})", false, OutputFormat::F32, "unknown format: FLAC"},
      {R"({"out": "x.wav", "format": "wav"})", false, OutputFormat::F32, "unknown format: wav"},
      {R"({"out": "x.wav", "format": " s16"})", false, OutputFormat::F32, "unknown format:  s16"},
      {R"({"out": "x.wav", "format": ""})", false, OutputFormat::F32, "unknown format: "},
      {R"({"format": "bogus"})", false, OutputFormat::F32, "job missing 'out'"},
      {R"({"out": "x.wav", "beats": 0, "rate": 0})", true, OutputFormat::F32, ""},
      {R"({"out": "x.wav", "beats": 0, "rate": 0.5, "format": "s16"})", true, OutputFormat::S16, ""},
      {R"({"out": "x.wav", "beats": 0, "rate": 0.4, "format": "s24"})", false, OutputFormat::S24,
       "invalid rate: x.wav"},
      {R"({"out": "x.wav", "beats": 0, "rate": 536870911, "format": "s16"})", true, OutputFormat::S16, ""},
      {R"({"out": "x.wav", "beats": 0, "rate": 65535, "format": "flac"})", true, OutputFormat::Flac, ""},
      {R"({"out": "x.wav", "beats": 0, "rate": 65536, "format": "flac"})", false, OutputFormat::Flac,
       "invalid rate: x.wav"},
      {R"({"out": "x.wav", "beats": 0, "rate": 655350, "format": "flac"})", true, OutputFormat::Flac, ""},
      {R"({"out": "x.wav", "beats": 0, "rate": 655351, "format": "flac"})", false, OutputFormat::Flac,
       "invalid rate: x.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    JsonTree tree;
    ASSERT_TRUE(parse_job_text(c.job, tree));
    Job job;
    std::string error;
    EXPECT_EQ(read_job(json_root(tree), JobDefaults{}, job, error), c.read);
    EXPECT_EQ(error, c.error);
    if (c.read) {
      EXPECT_EQ(job.format, c.format);
    }
  }
}

// Every rate a job may have in a format, at its limits, is one the library writes.
TEST(OutputFormats, RatesAtTheLimitsAreWritten) {
  const float frame[2] = {0.0f, 0.0f};
  const struct {
    OutputFormat format;
    double rate;
  } cases[] = {{OutputFormat::S16, 1.0},      {OutputFormat::S24, 536870911.0}, {OutputFormat::Flac, 1.0},
               {OutputFormat::Flac, 65535.0}, {OutputFormat::Flac, 65540.0},    {OutputFormat::Flac, 655350.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(output_format_word(c.format)) + " at " + std::to_string(c.rate));
    EXPECT_TRUE(output_format_holds_rate(c.format, c.rate));
    ScratchDir dir;
    EXPECT_TRUE(write_wav(dir.file("x"), c.rate, 1, frame, frame + 1, c.format));
  }
  // Past them the library refuses the file when it is opened, before anything renders.
  ScratchDir dir;
  WavStream out;
  EXPECT_FALSE(wav_open(out, dir.file("x"), 65536.0, 1, OutputFormat::Flac));
  EXPECT_FALSE(wav_open(out, dir.file("x"), 0.0, 1, OutputFormat::S16));
  EXPECT_TRUE(test::dir_names(dir.path().string()).empty());
}

}  // namespace
}  // namespace er

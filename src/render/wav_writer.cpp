#include "render/wav_writer.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

namespace er {
namespace {

constexpr size_t kFrameBytes = 8;
// Whole frames per system call; large enough that the call count stays negligible.
constexpr size_t kBufferBytes = 32768 * kFrameBytes;
static_assert(kWavHeaderBytes % sizeof(float) == 0, "the frames start on a float of the buffer");
// Frames the integer formats hand the library at a time.
constexpr int32_t kSampleFrames = 8192;

void put_u32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xffu);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xffu);
  p[2] = static_cast<unsigned char>((v >> 16) & 0xffu);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Only a big-endian host stores floats one by one.
[[maybe_unused]] void put_f32(unsigned char* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put_u32(p, bits);
}

// Frames as interleaved little-endian floats. On a little-endian host the bytes are the
// floats' own, so the frames are interleaved as floats (which the compiler does many at a time).
void interleave(float* __restrict out, const float* __restrict left, const float* __restrict right, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    out[2 * k] = left[k];
    out[2 * k + 1] = right[k];
  }
}

// The frames into the buffer from byte `at` on (a whole float): interleaved straight into it
// where the bytes are the floats' own.
void put_frames(float* buffer, size_t at, const float* left, const float* right, int32_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    interleave(buffer + at / sizeof(float), left, right, count);
  } else {
    unsigned char* p = reinterpret_cast<unsigned char*>(buffer) + at;
    for (int32_t k = 0; k < count; ++k) {
      put_f32(p + k * kFrameBytes, left[k]);
      put_f32(p + k * kFrameBytes + 4, right[k]);
    }
  }
}

// Writes out what the buffer holds; a failed write fails the whole file.
bool flush_buffer(WavStream& out) {
  if (out.failed) return false;
  if (!output_write(out.file, out.buffer.get(), out.used)) out.failed = true;
  out.used = 0;
  return !out.failed;
}

bool open_float(WavStream& out, double rate, int32_t frames) {
  out.buffer.reset(new (std::nothrow) float[kBufferBytes / sizeof(float)]);
  if (!out.buffer) return false;
  wav_header(reinterpret_cast<unsigned char*>(out.buffer.get()), rate, frames);
  out.used = kWavHeaderBytes;
  return true;
}

bool open_integer(WavStream& out, double rate, int32_t frames) {
  out.samples.reset(new (std::nothrow) int32_t[2 * kSampleFrames]);
  if (!out.samples) return false;
  pcm_dither_start(out.dither, output_format_bits(out.format));
  return sound_open(out.sound, out.file.fd, out.format, rate, frames);
}

void append_float(WavStream& out, const float* left, const float* right, int32_t count) {
  for (int32_t k = 0; k < count;) {
    if (out.used + kFrameBytes > kBufferBytes && !flush_buffer(out)) return;
    const int32_t room = static_cast<int32_t>((kBufferBytes - out.used) / kFrameBytes);
    const int32_t n = count - k < room ? count - k : room;
    put_frames(out.buffer.get(), out.used, left + k, right + k, n);
    k += n;
    out.used += static_cast<size_t>(n) * kFrameBytes;
  }
}

void append_integer(WavStream& out, const float* left, const float* right, int32_t count) {
  for (int32_t k = 0; k < count && !out.failed; k += kSampleFrames) {
    const int32_t n = count - k < kSampleFrames ? count - k : kSampleFrames;
    pcm_dither_frames(out.dither, left + k, right + k, n, out.samples.get());
    if (!sound_write(out.sound, out.samples.get(), n)) out.failed = true;
  }
}

// The last bytes reach the file: the float buffer, or the library's ending.
bool end_content(WavStream& out) {
  if (out.format == OutputFormat::F32) return flush_buffer(out);
  return sound_close(out.sound) && !out.failed;
}

}  // namespace

WavStream::~WavStream() { wav_abandon(*this); }

bool wav_open(WavStream& out, const std::string& path, double rate, int32_t frames, OutputFormat format) {
  wav_abandon(out);
  if (frames < 0) return false;
  out.format = format;
  out.failed = false;
  const bool opened = path == kStandardOutputPath ? output_open_stdout(out.file) : output_open(out.file, path);
  const bool started = opened && (format == OutputFormat::F32 ? open_float(out, rate, frames)
                                                                : open_integer(out, rate, frames));
  if (!started) {
    wav_abandon(out);
    return false;
  }
  out.frames_left = frames;
  return true;
}

bool wav_append(WavStream& out, const float* left, const float* right, int32_t count) {
  if (out.file.fd < 0 || out.failed || count < 0 || count > out.frames_left) {
    out.failed = true;
    return false;
  }
  if (out.format == OutputFormat::F32) {
    append_float(out, left, right, count);
  } else {
    append_integer(out, left, right, count);
  }
  out.frames_left -= count;
  return !out.failed;
}

bool wav_finish(WavStream& out) {
  if (out.file.fd < 0) return false;
  // A file shorter than its header says is not complete.
  if (out.frames_left != 0 || !end_content(out)) {
    wav_abandon(out);
    return false;
  }
  const bool complete = output_commit(out.file);
  out.buffer.reset();
  out.samples.reset();
  return complete;
}

void wav_abandon(WavStream& out) {
  if (out.sound.handle != nullptr) sound_close(out.sound);
  output_abandon(out.file);
  out.buffer.reset();
  out.samples.reset();
  out.used = 0;
  out.frames_left = 0;
}

int64_t wav_clipped(const WavStream& out) { return out.format == OutputFormat::F32 ? 0 : out.dither.clipped; }

std::string clip_warning(const WavStream& out, const std::string& name) {
  const int64_t clipped = wav_clipped(out);
  if (clipped == 0) return std::string();
  return "clipped " + std::to_string(clipped) + " samples: " + name;
}

bool write_wav(const std::string& path, double rate, int32_t frames, const float* left, const float* right,
               OutputFormat format) {
  if (frames < 0 || (frames > 0 && (left == nullptr || right == nullptr))) return false;
  WavStream out;
  return wav_open(out, path, rate, frames, format) && wav_append(out, left, right, frames) && wav_finish(out);
}

}  // namespace er

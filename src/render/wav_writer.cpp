#include "render/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace er {
namespace {

constexpr size_t kHeaderBytes = 44;
constexpr size_t kFrameBytes = 8;
// Whole frames per system call; large enough that the call count stays negligible.
constexpr size_t kBufferBytes = 8192 * kFrameBytes;
// Frames interleaved at a time on the stack before they go to the buffer.
constexpr int32_t kInterleaveFrames = 256;
// Room for "." and ".tmpXXXXXX" around the base name within one path component.
constexpr size_t kMaxTempBaseBytes = 255 - 11;

void put_u16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xffu);
  p[1] = static_cast<unsigned char>(v >> 8);
}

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

void put_frames(unsigned char* p, const float* left, const float* right, int32_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    float frames[kInterleaveFrames * 2];
    for (int32_t k = 0; k < count; k += kInterleaveFrames) {
      const int32_t n = count - k < kInterleaveFrames ? count - k : kInterleaveFrames;
      interleave(frames, left + k, right + k, n);
      std::memcpy(p + k * kFrameBytes, frames, static_cast<size_t>(n) * kFrameBytes);
    }
  } else {
    for (int32_t k = 0; k < count; ++k) {
      put_f32(p + k * kFrameBytes, left[k]);
      put_f32(p + k * kFrameBytes + 4, right[k]);
    }
  }
}

void put_tag(unsigned char* p, const char tag[4]) { std::memcpy(p, tag, 4); }

// Half away from zero, saturated into int32 (NaN gives 0) so no conversion is undefined.
int32_t rounded_sample_rate(double rate) {
  if (std::isnan(rate)) return 0;
  const double r = std::round(rate);
  if (r <= -2147483648.0) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Devices and FIFOs cannot be replaced by a rename; they are written in place.
bool open_in_place(WavStream& out, const char* path) {
  out.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return out.fd >= 0;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The existing file must be writable, as it would have to be for an in-place rewrite:
// the rename must not bypass a file the user made read-only.
bool can_overwrite(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Opens a temporary file beside `target`, renamed over `target` when complete, so a
// failure leaves neither a truncated file nor a damaged earlier one.
bool open_replacing(WavStream& out, const std::string& target, const struct stat* existing) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return false;
  if (existing != nullptr && !can_overwrite(target.c_str())) return false;

  std::string temp = dir + "." + base.substr(0, kMaxTempBaseBytes) + ".tmpXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp creates the file private; give it the mode an ordinary new file (or the
  // replaced one) would have. A file system without modes keeps what it has.
  const mode_t mode = existing != nullptr ? (existing->st_mode & 07777) : new_file_mode();
  (void)::fchmod(fd, mode);
  out.fd = fd;
  out.temp = std::move(temp);
  out.target = target;
  return true;
}

// "-" is standard output, written in place like a pipe; the stream closes its own copy of
// the descriptor, so standard output stays open for whatever follows.
bool open_standard_output(WavStream& out) {
  out.fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  return out.fd >= 0;
}

// Picks how `path` is written: through a temporary file for a regular file (or a new
// one, or the regular file a link points to), in place for anything else.
bool open_output(WavStream& out, const std::string& path) {
  if (path == kStandardOutputPath) return open_standard_output(out);
  struct stat link_info;
  if (::lstat(path.c_str(), &link_info) != 0) {
    if (errno != ENOENT) return false;
    return open_replacing(out, path, nullptr);
  }
  if (S_ISLNK(link_info.st_mode)) {
    // Replace the file the link points to, keeping the link itself. A dangling link
    // is written through, which creates its target as an in-place open would.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return open_in_place(out, path.c_str());
    const std::string target(resolved);
    std::free(resolved);
    struct stat info;
    if (::stat(target.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return open_in_place(out, target.c_str());
    return open_replacing(out, target, &info);
  }
  if (!S_ISREG(link_info.st_mode)) return open_in_place(out, path.c_str());
  return open_replacing(out, path, &link_info);
}

// Writes out what the buffer holds; a failed write fails the whole file.
bool flush_buffer(WavStream& out) {
  if (out.failed) return false;
  if (!write_all(out.fd, out.buffer.get(), out.used)) out.failed = true;
  out.used = 0;
  return !out.failed;
}

}  // namespace

void wav_header(unsigned char out[44], double rate, int32_t frames) {
  const uint32_t n = static_cast<uint32_t>(frames);
  const int32_t sample_rate = rounded_sample_rate(rate);
  const uint32_t byte_rate = static_cast<uint32_t>(static_cast<int64_t>(sample_rate) * 8);
  put_tag(out + 0, "RIFF");
  put_u32(out + 4, 36u + 8u * n);
  put_tag(out + 8, "WAVE");
  put_tag(out + 12, "fmt ");
  put_u32(out + 16, 16u);
  put_u16(out + 20, 3u);  // IEEE float
  put_u16(out + 22, 2u);  // channels
  put_u32(out + 24, static_cast<uint32_t>(sample_rate));
  put_u32(out + 28, byte_rate);
  put_u16(out + 32, 8u);   // block align
  put_u16(out + 34, 32u);  // bits per sample
  put_tag(out + 36, "data");
  put_u32(out + 40, 8u * n);
}

WavStream::~WavStream() { wav_abandon(*this); }

bool wav_open(WavStream& out, const std::string& path, double rate, int32_t frames) {
  wav_abandon(out);
  // A name with an embedded NUL byte names no file.
  if (path.empty() || path.find('\0') != std::string::npos || frames < 0) return false;
  out.buffer.reset(new (std::nothrow) unsigned char[kBufferBytes]);
  if (!out.buffer || !open_output(out, path)) {
    wav_abandon(out);
    return false;
  }
  wav_header(out.buffer.get(), rate, frames);
  out.used = kHeaderBytes;
  out.frames_left = frames;
  out.failed = false;
  return true;
}

bool wav_append(WavStream& out, const float* left, const float* right, int32_t count) {
  if (out.fd < 0 || out.failed || count < 0 || count > out.frames_left) {
    out.failed = true;
    return false;
  }
  for (int32_t k = 0; k < count;) {
    if (out.used + kFrameBytes > kBufferBytes && !flush_buffer(out)) return false;
    const int32_t room = static_cast<int32_t>((kBufferBytes - out.used) / kFrameBytes);
    const int32_t n = count - k < room ? count - k : room;
    put_frames(out.buffer.get() + out.used, left + k, right + k, n);
    k += n;
    out.used += static_cast<size_t>(n) * kFrameBytes;
  }
  out.frames_left -= count;
  return true;
}

bool wav_finish(WavStream& out) {
  if (out.fd < 0) return false;
  // A file shorter than its header says is not complete.
  const bool written = out.frames_left == 0 && flush_buffer(out);
  const bool closed = ::close(out.fd) == 0;
  out.fd = -1;
  const bool complete = written && closed && (out.temp.empty() || ::rename(out.temp.c_str(), out.target.c_str()) == 0);
  if (!complete && !out.temp.empty()) ::unlink(out.temp.c_str());
  out.temp.clear();
  out.target.clear();
  return complete;
}

void wav_abandon(WavStream& out) {
  if (out.fd >= 0) ::close(out.fd);
  out.fd = -1;
  if (!out.temp.empty()) ::unlink(out.temp.c_str());
  out.temp.clear();
  out.target.clear();
  out.used = 0;
  out.frames_left = 0;
}

bool write_wav(const std::string& path, double rate, int32_t frames, const float* left, const float* right) {
  if (frames < 0 || (frames > 0 && (left == nullptr || right == nullptr))) return false;
  WavStream out;
  return wav_open(out, path, rate, frames) && wav_append(out, left, right, frames) && wav_finish(out);
}

}  // namespace er

// RIFF/WAVE output: 44-byte header, IEEE float, 2 channels, 32 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace er {

// The path that names standard output; a file called "-" is "./-".
inline constexpr const char* kStandardOutputPath = "-";

// A WAV file written a piece at a time, its frame count fixed when it is opened. A regular
// file (or a new one) is written to a temporary file beside it and renamed over it only by
// a successful wav_finish, so a failed or abandoned write neither leaves a truncated file
// nor destroys an earlier one. Devices, FIFOs and standard output are written in place.
struct WavStream {
  int fd = -1;
  std::string temp;    // the temporary file, empty when written in place
  std::string target;  // the file it replaces
  std::unique_ptr<unsigned char[]> buffer;
  size_t used = 0;
  int32_t frames_left = 0;
  bool failed = false;

  WavStream() = default;
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;
  ~WavStream();  // abandons a file not finished
};

// Opens `path` for `frames` frames at `rate`; false when it cannot be written.
bool wav_open(WavStream& out, const std::string& path, double rate, int32_t frames);

// Adds `count` frames; false when a write failed or more frames come than were promised.
bool wav_append(WavStream& out, const float* left, const float* right, int32_t count);

// True when every promised frame reached the file and the file took its name.
bool wav_finish(WavStream& out);

// Closes the file and removes a temporary one.
void wav_abandon(WavStream& out);

// Writes `frames` stereo frames to `path`. A regular file (or a new one) is written
// to a temporary file beside it and renamed over it only when complete, so a failed
// write neither leaves a truncated file nor destroys an earlier one. Returns true
// when every byte was written.
bool write_wav(const std::string& path, double rate, int32_t frames, const float* left, const float* right);

// The 44 header bytes for `frames` frames at `rate` (rounded half away from zero).
void wav_header(unsigned char out[44], double rate, int32_t frames);

}  // namespace er

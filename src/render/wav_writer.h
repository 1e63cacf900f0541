// RIFF/WAVE output: 44-byte header (render/wav_header), IEEE float, 2 channels, 32 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render/output_file.h"
#include "render/wav_header.h"

namespace er {

// A WAV file written a piece at a time, its frame count fixed when it is opened. It takes
// its name only by a successful wav_finish, so a failed, abandoned or stopped write neither
// leaves a truncated file nor destroys an earlier one (see OutputFile for the places that
// are written in place). The path "-" is standard output.
struct WavStream {
  OutputFile file;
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

// Closes the file and drops it.
void wav_abandon(WavStream& out);

// Writes `frames` stereo frames to `path`. Returns true when every byte was written and
// the file took its name.
bool write_wav(const std::string& path, double rate, int32_t frames, const float* left, const float* right);

}  // namespace er

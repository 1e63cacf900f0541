// A job's output file: RIFF/WAVE of 32-bit floats (44-byte header, 2 channels), or the
// integer formats of the job key "format" (WAV of 24 or 16 bits, FLAC of 24 bits).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render/output_file.h"
#include "render/output_format.h"
#include "render/pcm_dither.h"
#include "render/sound_file.h"
#include "render/wav_header.h"

namespace er {

// The path that names standard output; a file called "-" is "./-".
inline constexpr const char* kStandardOutputPath = "-";

// A file written a piece at a time, its frame count fixed when it is opened. It takes its
// name only by a successful wav_finish, so a failed, abandoned or stopped write neither
// leaves a truncated file nor destroys an earlier one (see OutputFile for the places that
// are written in place). The path "-" is standard output.
struct WavStream {
  OutputFile file;
  OutputFormat format = OutputFormat::F32;
  std::unique_ptr<float[]> buffer;  // the float format's bytes (header first), held as floats
  size_t used = 0;
  SoundFile sound;                     // the integer formats' writer
  PcmDither dither;
  std::unique_ptr<int32_t[]> samples;  // the integer formats' interleaved samples
  int32_t frames_left = 0;
  bool failed = false;

  WavStream() = default;
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;
  ~WavStream();  // abandons a file not finished
};

// Opens `path` for `frames` frames at `rate` in `format`; false when it cannot be written.
bool wav_open(WavStream& out, const std::string& path, double rate, int32_t frames,
              OutputFormat format = OutputFormat::F32);

// Adds `count` frames; false when a write failed or more frames come than were promised.
bool wav_append(WavStream& out, const float* left, const float* right, int32_t count);

// True when every promised frame reached the file and the file took its name.
bool wav_finish(WavStream& out);

// Closes the file and drops it.
void wav_abandon(WavStream& out);

// Samples the integer formats clipped at full scale so far (0 for floats).
int64_t wav_clipped(const WavStream& out);

// The warning a job prints when samples were clipped, "clipped N samples: OUT", or an
// empty string.
std::string clip_warning(const WavStream& out, const std::string& name);

// Writes `frames` stereo frames to `path` in `format`. Returns true when every byte was
// written and the file took its name.
bool write_wav(const std::string& path, double rate, int32_t frames, const float* left, const float* right,
               OutputFormat format = OutputFormat::F32);

}  // namespace er

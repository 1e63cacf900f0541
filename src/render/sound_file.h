// Integer WAV and FLAC files written by libsndfile into an open descriptor, whatever it is:
// a file being replaced, a file written in place, a FIFO or standard output.
#pragma once

#include <cstdint>

#include "render/output_format.h"
#include "render/wav_header.h"

struct sf_private_tag;  // the library's SNDFILE

namespace er {

// The descriptor as the library sees it. A regular file is written where the library
// seeks. Anything else only goes forward: the bytes the library goes back to rewrite at
// the end were sent already. So the fields that the frame count fixes are sent final from
// the start (the "head": a WAV stream's whole header, a FLAC stream's length), and the
// library's last rewrite of them must agree; what only the end can tell (a FLAC stream's
// checksum and frame sizes) stays "unknown", as the format allows.
struct SoundSink {
  int fd = -1;
  bool seekable = false;
  int64_t base = 0;  // where the file starts in the descriptor (seekable)
  int64_t pos = 0;   // the library's position
  int64_t end = 0;   // the file's length so far
  unsigned char head[kWavHeaderBytes] = {};  // a forward stream's final bytes at head_at
  int64_t head_at = 0;
  size_t head_size = 0;
  bool head_confirmed = false;  // the library's last rewrite of the head matched it
  bool failed = false;
};

struct SoundFile {
  sf_private_tag* handle = nullptr;
  SoundSink sink;

  SoundFile() = default;
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  ~SoundFile();
};

// Starts an integer-format file (not F32) of `frames` frames at `rate` on `fd`; false when
// the library is missing or refuses the format or rate.
bool sound_open(SoundFile& file, int fd, OutputFormat format, double rate, int32_t frames);

// Writes `count` interleaved frames held in the top bits of 32-bit integers.
bool sound_write(SoundFile& file, const int32_t* frames, int32_t count);

// Ends the file; true when every byte reached the descriptor. `fd` stays open.
bool sound_close(SoundFile& file);

}  // namespace er

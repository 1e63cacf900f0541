// The sample formats a job's file can be written in: the job key "format".
#pragma once

#include <cstdint>
#include <string_view>

namespace er {

enum class OutputFormat : int32_t {
  F32 = 0,   // "f32": RIFF/WAVE of 32-bit floats, the samples as rendered (the default)
  S24 = 1,   // "s24": RIFF/WAVE of 24-bit integers, dithered and clipped
  S16 = 2,   // "s16": RIFF/WAVE of 16-bit integers, dithered and clipped
  Flac = 3,  // "flac": FLAC of 24-bit integers, dithered and clipped as "s24"
};

// The format a "format" word names; false for any other word (compared exactly).
bool output_format_from_word(std::string_view word, OutputFormat& format);

// The word of a format, as a job names it.
const char* output_format_word(OutputFormat format);

// Bits of an integer sample, or 0 for the float format.
int output_format_bits(OutputFormat format);

// Whether the format can state `rate` (rounded half away from zero), beyond the limits of
// the WAV header that every job keeps: the integer formats need at least 1 Hz, and FLAC
// at most 655350 Hz, above 65535 Hz a multiple of 10.
bool output_format_holds_rate(OutputFormat format, double rate);

}  // namespace er

#include "render/output_format.h"

#include <cmath>

namespace er {
namespace {

struct FormatName {
  OutputFormat format;
  const char* word;
  int bits;
};

constexpr FormatName kFormatNames[] = {
    {OutputFormat::F32, "f32", 0},
    {OutputFormat::S24, "s24", 24},
    {OutputFormat::S16, "s16", 16},
    {OutputFormat::Flac, "flac", 24},
};

const FormatName& name_of(OutputFormat format) {
  for (const FormatName& name : kFormatNames) {
    if (name.format == format) return name;
  }
  return kFormatNames[0];
}

// FLAC's own limits for a stream any decoder must play: its rate field tops out at
// 655350 Hz, and rates above 65535 Hz are coded in tens of hertz.
constexpr double kFlacMaxRate = 655350.0;
constexpr double kFlacExactRateLimit = 65535.0;

}  // namespace

bool output_format_from_word(std::string_view word, OutputFormat& format) {
  for (const FormatName& name : kFormatNames) {
    if (word == name.word) {
      format = name.format;
      return true;
    }
  }
  return false;
}

const char* output_format_word(OutputFormat format) { return name_of(format).word; }

int output_format_bits(OutputFormat format) { return name_of(format).bits; }

bool output_format_holds_rate(OutputFormat format, double rate) {
  if (format == OutputFormat::F32) return true;
  const double r = std::round(rate);
  if (!(r >= 1.0)) return false;
  if (format != OutputFormat::Flac) return true;
  return r <= kFlacExactRateLimit || (r <= kFlacMaxRate && std::fmod(r, 10.0) == 0.0);
}

}  // namespace er

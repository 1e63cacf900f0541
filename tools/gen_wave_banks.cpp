// Generates the wavetable bank data: every frame is built from its harmonic spectrum
// c_1..c_127 at eight band-limited levels and written out as a C++ source file that
// defines er::kWaveBanks.
//
//   y_m[n] = sum_{k=1..K_m} c_k * g_m(k) * sin(2pi k n / 256)
//   g_m(k) = sinc(pi k / (K_m + 1)) for levels 0..4, 1 for levels 5..7
//   s      = min((1/sqrt 3) / rms(y_0), 0.96 / peak(y_0))
//   scale_m = s, or 0.995 / peak(y_m) when s * peak(y_m) > 0.995
//   sample = nearest integer to 32767 * scale_m * y_m[n]
//
// Usage: gen_wave_banks OUTPUT.cpp

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "dsp/wave_banks.h"
#include "maths/maths.h"

namespace {

constexpr int kMaxHarmonic = 127;
constexpr int kHalfFrame = er::kWaveFrameSize / 2;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// c[k] is the amplitude of harmonic k; c[0] is unused and stays 0.
using Spectrum = std::array<double, kMaxHarmonic + 1>;
using LevelCurve = std::array<double, er::kWaveFrameSize>;

double power(int k, double exponent) { return er::maths::pow(static_cast<double>(k), exponent); }

double bump(int k, double height, double centre, double width) {
  const double d = k - centre;
  return height * er::maths::exp(-(d * d) / (2.0 * (width * width)));
}

Spectrum listed(std::initializer_list<std::pair<int, double>> partials) {
  Spectrum c{};
  for (const auto& [k, amplitude] : partials) c[k] = amplitude;
  return c;
}

Spectrum consecutive(std::initializer_list<double> amplitudes) {
  Spectrum c{};
  int k = 1;
  for (double a : amplitudes) c[k++] = a;
  return c;
}

// ---- Bank 0: basic shapes -------------------------------------------------------

// Pure sine.
Spectrum basic_sine() { return listed({{1, 1.0}}); }

// Triangle, slightly thickened by faint even harmonics.
Spectrum basic_triangle() {
  Spectrum c{};
  for (int k = 1; k <= kMaxHarmonic; ++k) {
    if (k % 2 == 1) {
      const double sign = ((k - 1) / 2) % 2 == 0 ? 1.0 : -1.0;
      c[k] = sign / (static_cast<double>(k) * k);
    } else {
      c[k] = 0.14 * power(k, -2.4);
    }
  }
  return c;
}

// Softened square, hollow with a little even content.
Spectrum basic_square() {
  Spectrum c{};
  for (int k = 1; k <= kMaxHarmonic; ++k) c[k] = k % 2 == 1 ? power(k, -1.05) : 0.12 * power(k, -1.4);
  return c;
}

// Plain saw: full, buzzy.
Spectrum basic_saw() {
  Spectrum c{};
  for (int k = 1; k <= kMaxHarmonic; ++k) c[k] = 1.0 / k;
  return c;
}

// Saw with a resonant lift around harmonics 6-7: a nasal, filter-swept colour.
Spectrum basic_resonant_saw() {
  Spectrum c{};
  for (int k = 1; k <= kMaxHarmonic; ++k) c[k] = power(k, -0.95) * (1.0 + bump(k, 1.8, 6.5, 2.2));
  return c;
}

// Brighter saw with a sharp, higher resonance around harmonics 10-11: a vocal squeal.
Spectrum basic_bright_resonant_saw() {
  Spectrum c{};
  for (int k = 1; k <= kMaxHarmonic; ++k) c[k] = power(k, -0.85) * (1.0 + bump(k, 5.778, 10.5, 3.0));
  return c;
}

// Pulse-like comb: the spectrum swings sign every 6.25 harmonics, a reedy narrow pulse.
Spectrum basic_comb_pulse() {
  Spectrum c{};
  for (int k = 1; k <= kMaxHarmonic; ++k) {
    // sin(0.16 pi k) with the argument reduced to whole turns, so multiples of 25 are exactly 0.
    const double s = er::maths::sin(kPi * ((4 * k) % 50) / 25.0);
    c[k] = s * power(k, -0.92);
  }
  return c;
}

// Saw with an extra smaller jump at mid-cycle: a hard, doubled buzz.
Spectrum basic_double_saw() {
  Spectrum c{};
  for (int k = 1; k <= kMaxHarmonic; ++k) {
    c[k] = k % 2 == 1 ? 1.0 / k + 0.35 * power(k, -0.8) : 2.4 / k;
  }
  return c;
}

// ---- Bank 1: vocal formants -----------------------------------------------------

struct Formant {
  double height, centre, width;
};

struct Vowel {
  double slope;
  Formant formants[3];
};

// Falling power law shaped by three formant bumps, one row per frame.
constexpr Vowel kVowels[er::kWaveFrameCount] = {
    {1.590, {{7.58, 2.29, 0.72}, {7.50, 4.89, 1.46}, {7.36, 14.45, 2.94}}},      // dark, closed "oo"
    {1.557, {{11.41, 3.05, 0.85}, {14.50, 6.23, 1.75}, {11.42, 15.92, 3.16}}},   // round "oh"
    {1.578, {{14.16, 4.07, 1.04}, {20.31, 7.61, 1.96}, {14.85, 16.97, 3.44}}},   // open "aw"
    {1.592, {{17.01, 5.05, 1.15}, {24.66, 9.21, 2.16}, {18.37, 18.43, 3.45}}},   // wide "ah"
    {1.583, {{12.35, 3.66, 0.96}, {32.19, 11.85, 2.34}, {21.18, 19.37, 3.48}}},  // flat "eh"
    {1.545, {{9.45, 2.69, 0.86}, {39.60, 14.09, 2.46}, {25.33, 20.32, 3.48}}},   // bright, forward "ae"
    {1.594, {{5.89, 2.06, 0.65}, {22.78, 9.76, 1.76}, {25.42, 17.30, 2.77}}},    // nasal, throaty "er"
    {1.595, {{15.58, 5.81, 1.35}, {41.70, 14.86, 2.75}, {37.32, 24.37, 3.97}}},  // bright, thin "ee"
};

Spectrum vowel(int frame) {
  const Vowel& v = kVowels[frame];
  Spectrum c{};
  for (int k = 1; k <= kMaxHarmonic; ++k) {
    double shape = 1.0;
    for (const Formant& f : v.formants) shape += bump(k, f.height, f.centre, f.width);
    c[k] = power(k, -v.slope) * shape;
  }
  return c;
}

// ---- Bank 2: additive partials ---------------------------------------------------

// Soft, warm low-partial tone like a mellow flute-organ.
Spectrum additive_warm() { return listed({{1, 1.0}, {2, 0.65}, {3, 0.35}, {4, 0.2}}); }

// Octave-rich organ drawbar mix, full and round.
Spectrum additive_organ() {
  return listed({{1, 1.0}, {2, 0.8}, {3, 0.6}, {4, 0.5}, {6, 0.35}, {8, 0.3}, {12, 0.18}});
}

// Thin body with sparse odd upper partials: a glassy, electric-piano tine.
Spectrum additive_tine() {
  return listed({{1, 1.0}, {2, 0.32}, {3, 0.18}, {5, 0.12}, {7, 0.22}, {11, 0.14}, {14, 0.16}});
}

// Odd-leaning partial series reaching harmonic 17: a hollow, clarinet-like reed.
Spectrum additive_reed() {
  return listed({{1, 1.0}, {2, 0.4}, {3, 0.55}, {5, 0.38}, {7, 0.3}, {9, 0.22}, {13, 0.2}, {17, 0.14}});
}

// Stretched, gapped partials up to harmonic 25: bright hollow bell-like partial series.
Spectrum additive_bell() {
  return listed(
      {{1, 0.85}, {2, 0.25}, {4, 0.65}, {7, 0.5}, {10, 0.38}, {13, 0.3}, {19, 0.22}, {25, 0.15}});
}

// Low partials plus the 3j+1 series with two broad resonances near harmonics 15 and 31
// over a faint noise-like floor: a breathy, metallic chime.
Spectrum additive_chime() {
  Spectrum c = listed({{1, 1.0}, {2, 0.5436}, {4, 0.2052}});
  const Spectrum peaks =
      listed({{13, 0.1244}, {16, 0.1404}, {19, 0.0825}, {28, 0.0604}, {31, 0.0869}, {34, 0.0639}});
  for (int k = 3; k <= kMaxHarmonic; ++k) {
    if (k == 4) continue;
    const double floor = 0.052 / k;
    const bool in_series = k >= 7 && (k - 1) % 3 == 0;
    if (!in_series) {
      c[k] = floor;
    } else if (peaks[k] != 0.0) {
      c[k] = peaks[k];
    } else {
      // Gaussian bumps fitted through the listed peak partials.
      c[k] = floor + bump(k, 0.1415, 15.08, 3.66) + bump(k, 0.0853, 31.14, 3.62);
    }
  }
  return c;
}

// Only 3-smooth harmonics (octaves and fifths): a pure, stacked-fifths organ pipe.
Spectrum additive_fifths() {
  Spectrum c{};
  for (int k : {1, 2, 3, 4, 6, 8, 9, 12, 16, 18, 24, 32}) c[k] = power(k, -0.58);
  return c;
}

// Dense partials with a rippling comb-like envelope to the top: a rich, phasey string pad.
Spectrum additive_dense() {
  Spectrum c = consecutive(
      {1.0, 0.7252, 0.4714, 0.2254, 0.2465, 0.2988, 0.2611, 0.1623, 0.1283, 0.1888, 0.1908, 0.1386});
  for (int k = 13; k <= kMaxHarmonic; ++k) {
    // k * c_k ripples between about 1 and 3 with a period of 4.5 harmonics, continuing the
    // dips near 9 and 13 and the crests near 6.5 and 10.5 of the listed partials.
    const double envelope = 2.0 + 0.95 * er::maths::cos(kTwoPi * (k - 15) / 4.5);
    c[k] = envelope / k;
  }
  return c;
}

// ---- Bank 3: modulated sines ---------------------------------------------------

// Phase-modulated sines of growing index: the strongest harmonic climbs with the frame.
Spectrum modulated(int frame) {
  switch (frame) {
    case 0:  // almost a sine, a hint of edge
      return consecutive({1, 0.0592, 0.0542, 0.0011});
    case 1:  // a sine with a soft third: gentle, flute-like
      return consecutive({1, 0.1593, 0.2902, 0.0130, 0.0193});
    case 2:  // third harmonic dominates: a hollow, woody knock
      return consecutive({1, 0.9699, 2.7981, 0.2547, 0.5749, 0.0212, 0.0473});
    case 3:  // fundamental against a negative third: a nasal, square-ish tone
      return consecutive({1, -0.2479, -1.1069, -0.2630, -0.7827, -0.0533, -0.1571, -0.0049, -0.0159});
    case 4:  // fifth harmonic dominates: a bright, brassy growl
      return consecutive({1, 0.8164, 1.8054, -1.5860, -5.4629, -0.9030, -3.1382, -0.1827, -0.7090, -0.0200,
                          -0.0905, -0.0014, -0.0076});
    case 5:  // energy split round the seventh: a metallic, electric-piano bark
      return consecutive({1, -0.2433, -0.8241, 0.0301, -0.0260, 0.3591, 1.2236, 0.1713, 0.7016, 0.0370, 0.1837,
                          0.0048, 0.0291, 0.0004, 0.0032});
    case 6:  // ninth and fifth harmonics pull apart: a clangy, bell-ish buzz
      return consecutive({1, -0.3097, -1.1621, 0.3576, 1.0410, -0.1246, 0.1133, -0.4163, -1.3921, -0.2089,
                          -0.9730, -0.0527, -0.3207, -0.0084, -0.0659, -0.0009, -0.0095});
    default:  // spread up to harmonic 21: the harshest, most sizzling frame
      return consecutive({1, -0.1307, -1.3175, 0.3429, 1.6223, -0.4972, -1.0903, 0.1279, -0.8072, 0.5786, 1.6179,
                          0.3486, 1.6834, 0.1088, 0.7508, 0.0220, 0.2069, 0.0032, 0.0400, 0.0003, 0.0058});
  }
}

Spectrum basic(int frame) {
  switch (frame) {
    case 0: return basic_sine();
    case 1: return basic_triangle();
    case 2: return basic_square();
    case 3: return basic_saw();
    case 4: return basic_resonant_saw();
    case 5: return basic_bright_resonant_saw();
    case 6: return basic_comb_pulse();
    default: return basic_double_saw();
  }
}

Spectrum additive(int frame) {
  switch (frame) {
    case 0: return additive_warm();
    case 1: return additive_organ();
    case 2: return additive_tine();
    case 3: return additive_reed();
    case 4: return additive_bell();
    case 5: return additive_chime();
    case 6: return additive_fifths();
    default: return additive_dense();
  }
}

Spectrum frame_spectrum(int bank, int frame) {
  switch (bank) {
    case 0: return basic(frame);
    case 1: return vowel(frame);
    case 2: return additive(frame);
    default: return modulated(frame);
  }
}

// ---- Building the levels --------------------------------------------------------

// sin(2pi j / 256), built from one quarter wave so that the half-wave and quarter-wave
// symmetries hold exactly.
std::array<double, er::kWaveFrameSize> make_sine_table() {
  std::array<double, er::kWaveFrameSize> t{};
  const int quarter = er::kWaveFrameSize / 4;
  for (int j = 0; j <= quarter; ++j) t[j] = er::maths::sin(kTwoPi * j / er::kWaveFrameSize);
  for (int j = quarter + 1; j <= kHalfFrame; ++j) t[j] = t[kHalfFrame - j];
  for (int j = kHalfFrame + 1; j < er::kWaveFrameSize; ++j) t[j] = -t[j - kHalfFrame];
  t[0] = 0.0;
  t[kHalfFrame] = 0.0;
  return t;
}

double taper(int level, int k) {
  if (level >= 5) return 1.0;
  const double x = kPi * k / (er::kWaveLevelHarmonics[level] + 1);
  return er::maths::sin(x) / x;
}

// One level of the frame in double precision. Only the first half-cycle is summed; the
// second is its mirror, so the stored cycle is odd-symmetric by construction.
LevelCurve level_curve(const Spectrum& c, int level, const std::array<double, er::kWaveFrameSize>& sine) {
  const int top = er::kWaveLevelHarmonics[level];
  std::array<double, kMaxHarmonic + 1> weight{};
  for (int k = 1; k <= top; ++k) weight[k] = c[k] * taper(level, k);
  LevelCurve y{};
  for (int n = 1; n < kHalfFrame; ++n) {
    double sum = 0.0;
    for (int k = 1; k <= top; ++k) sum += weight[k] * sine[(k * n) % er::kWaveFrameSize];
    y[n] = sum;
    y[er::kWaveFrameSize - n] = -sum;
  }
  return y;
}

double peak(const LevelCurve& y) {
  double p = 0.0;
  for (double v : y) p = std::max(p, std::fabs(v));
  return p;
}

double rms(const LevelCurve& y) {
  double sum = 0.0;
  for (double v : y) sum += v * v;
  return std::sqrt(sum / er::kWaveFrameSize);
}

void build_frame(const Spectrum& c, const std::array<double, er::kWaveFrameSize>& sine, int16_t* out) {
  std::array<LevelCurve, er::kWaveLevelCount> levels;
  for (int m = 0; m < er::kWaveLevelCount; ++m) levels[m] = level_curve(c, m, sine);

  const double frame_scale = std::min((1.0 / std::sqrt(3.0)) / rms(levels[0]), 0.96 / peak(levels[0]));
  for (int m = 0; m < er::kWaveLevelCount; ++m) {
    const double p = peak(levels[m]);
    const double scale = frame_scale * p > 0.995 ? 0.995 / p : frame_scale;
    int16_t* dst = out + m * er::kWaveFrameSize;
    for (int n = 0; n < er::kWaveFrameSize; ++n) {
      dst[n] = static_cast<int16_t>(std::lround(32767.0 * scale * levels[m][n]));
    }
  }
}

std::vector<int16_t> build_banks() {
  const auto sine = make_sine_table();
  std::vector<int16_t> data(er::kWaveBankSamples);
  for (int b = 0; b < er::kWaveBankCount; ++b) {
    for (int f = 0; f < er::kWaveFrameCount; ++f) {
      const size_t offset = static_cast<size_t>(b * er::kWaveFrameCount + f) * er::kWaveLevelCount * er::kWaveFrameSize;
      build_frame(frame_spectrum(b, f), sine, data.data() + offset);
    }
  }
  return data;
}

// ---- Self-check -----------------------------------------------------------------

const int16_t* level_data(const std::vector<int16_t>& data, int bank, int frame, int level) {
  return data.data() + ((bank * er::kWaveFrameCount + frame) * er::kWaveLevelCount + level) * er::kWaveFrameSize;
}

int level_peak(const std::vector<int16_t>& data, int bank, int frame, int level) {
  const int16_t* s = level_data(data, bank, frame, level);
  int p = 0;
  for (int n = 0; n < er::kWaveFrameSize; ++n) p = std::max(p, std::abs(static_cast<int>(s[n])));
  return p;
}

bool expect(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "gen_wave_banks: self-check failed: %s\n", what);
  return ok;
}

bool all_odd_symmetric(const std::vector<int16_t>& data) {
  for (size_t start = 0; start < data.size(); start += er::kWaveFrameSize) {
    const int16_t* s = data.data() + start;
    if (s[0] != 0 || s[kHalfFrame] != 0) return false;
    for (int n = 1; n < kHalfFrame; ++n) {
      if (s[er::kWaveFrameSize - n] != -s[n]) return false;
    }
  }
  return true;
}

bool self_check(const std::vector<int16_t>& data) {
  bool ok = true;
  ok &= expect(level_data(data, 0, 0, 0)[1] == 657, "sine level 0 sample 1 is 657");
  ok &= expect(level_data(data, 0, 0, 0)[64] == 26754, "sine level 0 sample 64 is 26754");
  for (int m = 5; m < er::kWaveLevelCount; ++m) {
    ok &= expect(level_peak(data, 0, 0, m) == 26757, "sine levels 5-7 peak 26757");
  }
  ok &= expect(level_peak(data, 0, 3, 0) == 31456, "saw level 0 peak 31456");
  ok &= expect(level_peak(data, 0, 3, 5) == 31876, "saw level 5 peak 31876");
  ok &= expect(level_peak(data, 2, 1, 5) == 32603, "organ level 5 peak 32603");
  ok &= expect(all_odd_symmetric(data), "odd symmetry of every frame and level");
  return ok;
}

// ---- Output ---------------------------------------------------------------------

bool write_source(const char* path, const std::vector<int16_t>& data) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  std::fprintf(out,
               "// Generated by gen_wave_banks from the frames' spectra; do not edit.\n"
               "#include \"dsp/wave_banks.h\"\n\n"
               "namespace er {\n\n"
               "const int16_t kWaveBanks[kWaveBankSamples] = {\n");
  constexpr int kPerLine = 16;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % (er::kWaveLevelCount * er::kWaveFrameSize) == 0) {
      const size_t frame = i / (er::kWaveLevelCount * er::kWaveFrameSize);
      std::fprintf(out, "// bank %zu frame %zu\n", frame / er::kWaveFrameCount, frame % er::kWaveFrameCount);
    }
    std::fprintf(out, "%d,%c", data[i], (i + 1) % kPerLine == 0 ? '\n' : ' ');
  }
  std::fprintf(out, "};\n\n}  // namespace er\n");
  const bool written = !std::ferror(out);
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_wave_banks OUTPUT.cpp\n");
    return 1;
  }
  const std::vector<int16_t> data = build_banks();
  if (!self_check(data)) return 1;
  if (!write_source(argv[1], data)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

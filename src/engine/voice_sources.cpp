// The sources of a block: the oscillator, then the sub, noise and click layers.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "dsp/filter_svf_pair.h"
#include "engine/layers.h"
#include "engine/modulation.h"
#include "engine/voice_parts.h"
#include "lanes/noise_layer.h"
#include "lanes/sub.h"
#include "lanes/svf.h"
#include "lanes/table.h"

namespace er::voice_parts {
namespace {

// One frame of the oscillators that run frame by frame (the OSC and SUPERSAW types run a
// block at a time, in render_sources).
inline Stereo run_oscillator(Voice& v, const VoiceBlock& b, double freq, double flam) {
  switch (b.osc_type) {
    case kOscWave:
      return wave_osc_process(v.wave, static_cast<float>(freq), b.wave_bank, b.wave_position, b.wave_warp,
                              static_cast<float>(b.detune), static_cast<float>(b.spread));
    case kOscFm: {
      const float y = fm_osc_process(v.fm, static_cast<float>(freq), b.fm_ratio, b.fm_index, b.fm_feedback);
      return {y, y};
    }
    case kOscNoise:
      return noise_osc(v.rng, b.stereo, static_cast<float>(b.spread), static_cast<float>(flam));
    case kOscMorph:
    case kOscSupersaw:
    case kOscTypeCount:
      break;
  }
  // The oscillators that run a block at a time never come here.
  return {};
}

inline float sub_layer_step(Voice& v, const VoiceBlock& b, const StepResidualTables& tables, double rate,
                            double pitch) {
  const double f = cached_frequency(v.sub_frequency, b.sub_oct + pitch, rate);
  return static_cast<float>(sub_osc_step(v, tables, f, rate, b.sub_shape) * b.sub_level);
}

// Whether every sounding frame's pitch is the first one's, bit for bit.
bool pitch_held(const VoiceFrames& out) {
  uint64_t moved = 0;
  const uint64_t first = std::bit_cast<uint64_t>(out.pitch[0]);
  for (int i = 1; i < out.frames; ++i) moved |= std::bit_cast<uint64_t>(out.pitch[i]) ^ first;
  return moved == 0;
}

// The sub layer's frequency on every sounding frame. A held pitch asks the cache once: it
// gives every frame the first one's frequency and stays as that ask left it.
void sub_frequencies(Voice& v, const VoiceBlock& b, double rate, VoiceFrames& out) {
  out.sub_freq_held = out.frames > 0 && pitch_held(out);
  if (out.sub_freq_held) {
    const double f = cached_frequency(v.sub_frequency, b.sub_oct + out.pitch[0], rate);
    for (int i = 0; i < out.frames; ++i) out.sub_freq[i] = f;
    return;
  }
  for (int i = 0; i < out.frames; ++i) {
    out.sub_freq[i] = cached_frequency(v.sub_frequency, b.sub_oct + out.pitch[i], rate);
  }
}

void add_sub(VoiceFrames& out) {
  for (int i = 0; i < out.frames; ++i) {
    out.left[i] += out.sub[i];
    out.right[i] += out.sub[i];
  }
}

// The sub layer of every sounding frame, added before the other layers. It draws nothing
// from the generator, so it runs in a loop of its own, which keeps its chain of phase and
// bank apart from the noise filters' chains.
void add_sub_layer(Voice& v, const VoiceBlock& b, const StepResidualTables& tables, double rate, VoiceFrames& out) {
  sub_frequencies(v, b, rate, out);
  sub_osc_block(v.sub_phase, v.sub_residual, tables, out.sub_freq, out.frames, rate, b.sub_shape, b.sub_level,
                out.sub, lane_table().sub_block);
  add_sub(out);
}

// Sub, noise and click layers of one frame, added to L and R in that order.
inline void add_layers(Voice& v, const VoiceBlock& b, const StepResidualTables& tables, double rate, double pitch,
                       double flam, float& L, float& R) {
  if (b.sub_on) {
    const float s = sub_layer_step(v, b, tables, rate, pitch);
    L += s;
    R += s;
  }

  if (b.noise_on && v.noise_env > 0.00001) {
    const float a = rng_noise(v.rng);
    const float c = b.stereo ? rng_noise(v.rng) : a;
    const double m = (static_cast<double>(a) + c) * 0.5;
    const double d = b.spread * (static_cast<double>(a) - c) * 0.5;
    const double out_l = noise_filter(v, 0, m + d, b.noise_mode, b.g_noise);
    const double out_r = b.stereo ? noise_filter(v, 1, m - d, b.noise_mode, b.g_noise) : out_l;
    double gain = flam * b.noise_level;
    if (b.noise_decay_on) {
      gain = gain * v.noise_env;
      v.noise_env = flush_denormal(v.noise_env * b.noise_factor);
    }
    L += static_cast<float>(out_l) * static_cast<float>(gain);
    R += static_cast<float>(out_r) * static_cast<float>(gain);
  }

  if (b.click_level > 0.00001 && v.click_env > 0.00001) {
    const float y = click_step(v, b.click_hz) * static_cast<float>(b.click_level);
    L += y;
    R += y;
    v.click_env = flush_denormal(v.click_env * b.click_factor);
  }
}

// The oscillator over the sounding frames: OSC, SUPERSAW and WAVE a block at a time, the
// others frame by frame.
void oscillate(Voice& v, const StepResidualTables& tables, double rate, VoiceFrames& out) {
  const VoiceBlock& b = out.block;
  const int n = out.frames;
  if (b.osc_type == kOscMorph) {
    morph_osc_block(v.morph, b.morph, tables, rate, out.freq, n, out.osc, b.right_unheard, lane_table().morph_block);
  } else if (b.osc_type == kOscSupersaw) {
    supersaw_block(v.supersaw, b.supersaw, tables, rate, out.freq, n, out.osc, lane_table().supersaw_block);
  } else if (b.osc_type == kOscWave) {
    wave_osc_block(v.wave, out.freq, n, b.wave_bank, b.wave_position, b.wave_warp, static_cast<float>(b.detune),
                   static_cast<float>(b.spread), out.osc, lane_table().wave_block);
  } else {
    // WAVE and FM take no flam gain; only the NOISE oscillator does, and it runs elsewhere.
    for (int i = 0; i < n; ++i) out.osc[i] = run_oscillator(v, b, out.freq[i], 1.0);
  }
}

// The NOISE oscillator of a stereo block without layers through a plain state-variable
// pair, frame by frame; false when the filter is not of that kind.
bool noise_through_svf_pair(Voice& v, VoiceFrames& out) {
  const VoiceBlock& b = out.block;
  if (!out.filter_with_sources || !b.stereo || filter_run(b) != FilterRun::SvfLanes) return false;
  SvfPairRun run;
  if (!svf_pair_open(run, v.svf[0], v.svf[1], b.cutoff, b.resonance, static_cast<float>(b.filter_type), 0.0f)) {
    return false;
  }
  NonzeroRng rng = rng_for_block(v.rng);
  const float spread = static_cast<float>(b.spread);
  svf_pair_filter(
      run,
      [&](int i) {
        const Stereo o = noise_osc(rng, true, spread, static_cast<float>(out.flam[i]));
        const float level = frame_level(out, i);
        return Stereo{o.left * level, o.right * level};
      },
      out.left, out.right, out.frames);
  svf_pair_close(run);
  v.rng = rng.state;
  out.filtered = true;
  return true;
}

// A click whose envelope is down to the threshold is silent for good: it decays only while
// it sounds, and so does the noise layer's.
bool click_sounds(const Voice& v, const VoiceBlock& b) { return b.click_level > 0.00001 && v.click_env > 0.00001; }

bool draws_layers(const Voice& v, const VoiceBlock& b) {
  return (b.noise_on && v.noise_env > 0.00001) || click_sounds(v, b);
}

NoiseLayerJob noise_layer_job(Voice& v, VoiceFrames& out) {
  const VoiceBlock& b = out.block;
  NoiseLayerJob j;
  j.noise = b.noise_on;
  j.click = click_sounds(v, b);
  j.stereo = b.stereo;
  j.decay_on = b.noise_decay_on;
  j.mode = b.noise_mode;
  j.spread = b.spread;
  j.g = b.g_noise;
  j.level = b.noise_level;
  j.factor = b.noise_factor;
  j.click_factor = b.click_factor;
  j.rng = &v.rng;
  j.lp = v.noise_lp;
  j.hp = v.noise_hp;
  j.env = &v.noise_env;
  j.click_env = &v.click_env;
  j.flam = out.flam;
  j.left = out.left;
  j.right = out.right;
  j.frames = out.frames;
  j.click_input = out.click_input;
  j.click_frames = 0;
  return j;
}

// The click's band-passed inputs, scaled by its level, added on the frames it sounded after
// the noise layer's. The filter's block gives what it gives frame by frame.
void add_click_filtered(const VoiceBlock& b, VoiceFrames& out, const float* filtered, int frames) {
  const float level = static_cast<float>(b.click_level);
  for (int i = 0; i < frames; ++i) {
    const float y = filtered[i] * level;
    out.left[i] += y;
    out.right[i] += y;
  }
}

void add_click(Voice& v, const VoiceBlock& b, VoiceFrames& out, int frames) {
  if (frames <= 0) return;
  svf_process_block(v.click_filter, out.click_input, out.click_input, frames, b.click_hz, kClickResonance,
                    kClickMode, 0.0f);
  add_click_filtered(b, out, out.click_input, frames);
}

}  // namespace

// With `together`, the noise layer and the click may be left pending, for
// noise_layers_together.
void finish_sources(Voice& v, const StepResidualTables& tables, double rate, int frames, VoiceFrames& out,
                    bool together) {
  const VoiceBlock& b = out.block;
  const int n = out.frames;
  const bool layers = has_layers(b);
  if (b.osc_on) make_levels(v, out);
  if (noise_oscillator(b) && b.osc_on && !layers && noise_through_svf_pair(v, out)) {
    // Filtered as made.
  } else if (noise_oscillator(b) && b.osc_on && !layers) {
    // The generator and the body level stay in registers for the block.
    NonzeroRng rng = rng_for_block(v.rng);
    for (int i = 0; i < n; ++i) {
      const Stereo o = noise_osc(rng, b.stereo, static_cast<float>(b.spread), static_cast<float>(out.flam[i]));
      const float level = frame_level(out, i);
      out.left[i] = o.left * level;
      out.right[i] = o.right * level;
    }
    v.rng = rng.state;
  } else if (noise_oscillator(b)) {
    for (int i = 0; i < n; ++i) {
      float L = 0.0f;
      float R = 0.0f;
      if (b.osc_on) {
        const Stereo o = run_oscillator(v, b, out.freq[i], out.flam[i]);
        const float level = frame_level(out, i);
        L = o.left * level;
        R = o.right * level;
      }
      add_layers(v, b, tables, rate, out.pitch[i], out.flam[i], L, R);
      out.left[i] = L;
      out.right[i] = R;
    }
  } else {
    if (b.osc_on) {
      if (!out.osc_ready) oscillate(v, tables, rate, out);
      for (int i = 0; i < n; ++i) {
        const float level = frame_level(out, i);
        out.left[i] = out.osc[i].left * level;
        out.right[i] = out.osc[i].right * level;
      }
    } else {
      for (int i = 0; i < n; ++i) out.left[i] = out.right[i] = 0.0f;
    }
    if (layers) {
      // A sub left pending comes before the other layers, which then wait for it.
      const bool sub_later = together && b.sub_on && lane_table().sub_min_jobs < kLanesNever;
      if (sub_later) {
        sub_frequencies(v, b, rate, out);
        out.sub_pending = true;
      } else if (b.sub_on) {
        add_sub_layer(v, b, tables, rate, out);
      }
      if (!draws_layers(v, b)) {
        // Nothing more sounds.
      } else if (together && (sub_later || lane_table().noise_layers_min_jobs < kLanesNever)) {
        out.noise_layer_pending = true;
      } else {
        NoiseLayerJob job = noise_layer_job(v, out);
        noise_layer_block(job);
        add_click(v, b, out, job.click_frames);
      }
    }
  }
  for (int i = n; i < frames; ++i) out.left[i] = out.right[i] = out.gain[i] = 0.0f;
}

// The pending sub layers: in lanes when several voices have one, else voice by voice.
void sub_layers_together(Voice* voices, VoiceFrames* frames, const bool* rendered, int count,
                         const StepResidualTables& tables, double rate) {
  int pending[kVoiceMaxCount];
  int waiting = 0;
  for (int k = 0; k < count; ++k) {
    if (rendered[k] && frames[k].sub_pending) pending[waiting++] = k;
  }
  if (waiting == 0) return;
  SubLaneJob jobs[kVoiceMaxCount];
  for (int j = 0; j < waiting; ++j) {
    Voice& v = voices[pending[j]];
    VoiceFrames& f = frames[pending[j]];
    jobs[j] = {&v.sub_phase, &v.sub_residual, f.sub_freq, f.frames, f.block.sub_shape, f.block.sub_level, f.sub,
               f.sub_freq_held};
  }
  if (waiting < lane_table().sub_min_jobs) {
    for (int j = 0; j < waiting; ++j) {
      const SubLaneJob& job = jobs[j];
      sub_osc_block(*job.phase, *job.bank, tables, job.freq, job.frames, rate, job.shape, job.level, job.out,
                    lane_table().sub_block);
    }
  } else {
    for (int first = 0; first < waiting; first += kSubLanes) {
      sub_osc_block_lanes(jobs + first, std::min(kSubLanes, waiting - first), tables, rate);
    }
  }
  for (int j = 0; j < waiting; ++j) add_sub(frames[pending[j]]);
}

// The pending noise layers and clicks: in lanes when several voices have them, else voice by
// voice; then the clicks' filters, in the state-variable lanes when enough of them run over
// the same frames.
void noise_layers_together(Voice* voices, VoiceFrames* frames, const bool* rendered, int count) {
  int pending[kVoiceMaxCount];
  int waiting = 0;
  for (int k = 0; k < count; ++k) {
    if (rendered[k] && frames[k].noise_layer_pending) pending[waiting++] = k;
  }
  if (waiting == 0) return;
  NoiseLayerJob jobs[kVoiceMaxCount];
  for (int j = 0; j < waiting; ++j) jobs[j] = noise_layer_job(voices[pending[j]], frames[pending[j]]);
  if (waiting < lane_table().noise_layers_min_jobs) {
    for (int j = 0; j < waiting; ++j) noise_layer_block(jobs[j]);
  } else {
    for (int first = 0; first < waiting; first += kNoiseLayerLanes) {
      noise_layers_in_lanes(jobs + first, std::min(kNoiseLayerLanes, waiting - first));
    }
  }
  // Clicks that sounded on the same frames filter together: the voices of pending[members[m]].
  bool done[kVoiceMaxCount] = {};
  for (int j = 0; j < waiting; ++j) {
    if (done[j] || jobs[j].click_frames <= 0) continue;
    const int run = jobs[j].click_frames;
    int members[kVoiceMaxCount];
    int together = 0;
    for (int m = j; m < waiting; ++m) {
      if (!done[m] && jobs[m].click_frames == run) {
        members[together++] = pending[m];
        done[m] = true;
      }
    }
    if (together < lane_table().svf_min_jobs) {
      for (int m = 0; m < together; ++m) add_click(voices[members[m]], frames[members[m]].block, frames[members[m]], run);
      continue;
    }
    SvfLaneJob svf[kVoiceMaxCount];
    for (int m = 0; m < together; ++m) {
      VoiceFrames& f = frames[members[m]];
      svf[m] = {&voices[members[m]].click_filter, f.click_input, f.click_input, f.block.click_hz, kClickResonance,
                kClickMode};
    }
    svf_process_lanes(svf, together, run);
    for (int m = 0; m < together; ++m) {
      VoiceFrames& f = frames[members[m]];
      add_click_filtered(f.block, f, f.click_input, run);
    }
  }
}

void render_sources(Voice& v, const StepResidualTables& tables, double rate, int frames, VoiceFrames& out) {
  modulate_sources(v, rate, frames, out);
  finish_sources(v, tables, rate, frames, out);
}

}  // namespace er::voice_parts

// The eight-voice stage pipeline of a block: set-up, modulation, oscillators (in lanes where
// enough voices share a type), the other sources, the main filters (in lanes by kind), and
// the mix. When each kind of lane kernel pays off is the lane table's to say.
#include <algorithm>

#include "engine/layers.h"
#include "engine/modulation.h"
#include "engine/voice_parts.h"
#include "lanes/fm.h"
#include "lanes/ladder.h"
#include "lanes/morph.h"
#include "lanes/supersaw.h"
#include "lanes/svf.h"
#include "lanes/wave.h"
#include "lanes/table.h"
#include "values/value_scaling.h"

namespace er {
namespace {

using namespace voice_parts;

// The oscillators of one type of several voices a block at a time, one voice per lane:
// `wants` picks the voices' blocks, `make_job` makes each one's lane job and `run` runs
// them when at least `min_jobs` are found; those blocks' oscillator output is then ready.
template <class Job, int Lanes, class Wants, class MakeJob, class Run>
void oscillators_together(Voice* voices, VoiceFrames* frames, const bool* rendered, int count, int osc_type,
                          int min_jobs, Wants wants, MakeJob make_job, Run run) {
  const auto candidate = [&](int k) {
    const VoiceFrames& f = frames[k];
    return rendered[k] && f.block.osc_type == osc_type && f.block.osc_on && f.frames != 0;
  };
  // Most blocks have too few voices of a type for lanes; they cost only this count.
  int candidates = 0;
  for (int k = 0; k < count; ++k) candidates += candidate(k) ? 1 : 0;
  if (candidates < min_jobs) return;
  Job jobs[Lanes];
  VoiceFrames* owners[Lanes];
  int job_count = 0;
  for (int k = 0; k < count && job_count < Lanes; ++k) {
    VoiceFrames& f = frames[k];
    if (!candidate(k) || !wants(voices[k], f.block)) continue;
    owners[job_count] = &f;
    jobs[job_count++] = make_job(voices[k], f);
  }
  if (job_count < min_jobs) return;
#if !defined(__clang__)
  // The first job_count jobs are set, and only those are read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  run(jobs, job_count);
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  for (int j = 0; j < job_count; ++j) owners[j]->osc_ready = true;
}

// The oscillators that run in lanes. The FM modulator feeds back on itself through a sine,
// so one voice alone waits on every sine in turn, while voices side by side keep the
// processor busy. The OSC and SUPERSAW banks' decay and in-order residual sums run for all
// voices as one. Each voice's oscillator sees exactly its own operations.
void oscillators_in_lanes(Voice* voices, VoiceFrames* frames, const bool* rendered, int count,
                          const StepResidualTables& tables, double rate) {
  const auto every = [](const Voice&, const VoiceBlock&) { return true; };
  oscillators_together<FmLaneJob, kFmLanes>(
      voices, frames, rendered, count, kOscFm, lane_table().fm_min_jobs, every,
      [](Voice& v, VoiceFrames& f) {
        const VoiceBlock& b = f.block;
        return FmLaneJob{&v.fm, f.freq, b.fm_ratio, b.fm_index, b.fm_feedback, f.frames, f.osc};
      },
      [](FmLaneJob* jobs, int n) { fm_osc_process_lanes(jobs, n); });
  // A block that runs without its banks is cheaper alone.
  oscillators_together<MorphLaneJob, kMorphLanes>(
      voices, frames, rendered, count, kOscMorph, lane_table().morph_min_jobs,
      [](const Voice& v, const VoiceBlock& b) { return !morph_osc_runs_without_banks(v.morph, b.morph); },
      [](Voice& v, VoiceFrames& f) {
        return MorphLaneJob{&v.morph, &f.block.morph, f.freq, f.frames, f.osc, f.block.right_unheard, f.freq_held};
      },
      [&](MorphLaneJob* jobs, int n) { morph_osc_block_lanes(jobs, n, tables, rate); });
  oscillators_together<SupersawLaneJob, kSupersawLanes>(
      voices, frames, rendered, count, kOscSupersaw, lane_table().supersaw_min_jobs, every,
      [](Voice& v, VoiceFrames& f) {
        return SupersawLaneJob{&v.supersaw, &f.block.supersaw, f.freq, f.frames, f.osc, f.freq_held};
      },
      [&](SupersawLaneJob* jobs, int n) { supersaw_block_lanes(jobs, n, tables, rate); });
  oscillators_together<WaveLaneJob, kWaveLanes>(
      voices, frames, rendered, count, kOscWave, lane_table().wave_min_jobs, every,
      [](Voice& v, VoiceFrames& f) {
        const VoiceBlock& b = f.block;
        return WaveLaneJob{&v.wave, f.freq, f.frames, b.wave_bank, b.wave_position, b.wave_warp,
                           static_cast<float>(b.detune), static_cast<float>(b.spread), f.osc};
      },
      [](WaveLaneJob* jobs, int n) { wave_osc_block_lanes(jobs, n); });
}

inline float main_filter(Voice& v, const VoiceBlock& b, int side, float x) {
  switch (b.filter_type) {
    case kFilterLadder:
    case kFilterDiode:
      return ladder_process(v.ladder[side], x, b.cutoff, b.resonance, b.ladder_drive,
                            b.filter_type == kFilterDiode ? 1.0f : 0.0f);
    default: {
      const int mode = b.filter_type <= kFilterSvfNotch ? b.filter_type : b.filter_type + 1;
      return svf_process(v.svf[side], x, b.cutoff, b.resonance, static_cast<float>(mode), b.filter_drive);
    }
  }
}

inline float high_pass(double& s, float input, double g) {
  const double x = input;
  const double vv = (x - s) * g;
  const double lp = s + vv;
  s = flush_denormal(lp + vv);
  return static_cast<float>(x - lp);
}

// The main filter over the sounded frames: the left record on the left signal; the right
// record on the right signal when the block is stereo, else the right takes the filtered left.
void filter_frames(Voice& v, VoiceFrames& f) {
  const VoiceBlock& b = f.block;
  if (b.filter_type == kFilterOff || f.filtered) return;
  if (!uses_ladder(b)) {
    const float mode = static_cast<float>(b.filter_type <= kFilterSvfNotch ? b.filter_type : b.filter_type + 1);
    if (b.stereo) {
      svf_process_block_pair(v.svf[0], v.svf[1], f.left, f.right, f.left, f.right, f.frames, b.cutoff, b.resonance,
                             mode, b.filter_drive);
    } else {
      svf_process_block(v.svf[0], f.left, f.left, f.frames, b.cutoff, b.resonance, mode, b.filter_drive);
      for (int i = 0; i < f.frames; ++i) f.right[i] = f.left[i];
    }
    return;
  }
  for (int i = 0; i < f.frames; ++i) {
    f.left[i] = main_filter(v, b, 0, f.left[i]);
    f.right[i] = b.stereo ? main_filter(v, b, 1, f.right[i]) : f.left[i];
  }
}

// Gain and accumulation without the high-pass: the frames do not depend on one another, so
// the compiler runs several at once (the block buffers and the frame arrays never overlap).
void add_frames_from(const VoiceFrames& f, int first, float* __restrict left, float* __restrict right) {
  const float* __restrict in_left = f.left;
  const float* __restrict in_right = f.right;
  const float* __restrict gain = f.gain;
  for (int i = first; i < f.frames; ++i) {
    left[i] += usable_sample_or_zero(in_left[i] * gain[i]);
    right[i] += usable_sample_or_zero(in_right[i] * gain[i]);
  }
}

void add_frames(const VoiceFrames& f, float* __restrict left, float* __restrict right) {
  if (lane_table().mix_frames != nullptr) {
    return lane_table().mix_frames(f.left, f.right, f.gain, f.frames, left, right);
  }
  add_frames_from(f, 0, left, right);
}

// High-pass, gain and accumulation into the block buffers; false when the voice ended.
bool mix_frames(Voice& v, VoiceFrames& f, float* left, float* right) {
  const VoiceBlock& b = f.block;
  if (!b.hpf_on) {
    add_frames(f, left, right);
    return !f.ended;
  }
  // The high-pass states stay in registers for the block.
  double hpf_left = v.hpf[0];
  double hpf_right = v.hpf[1];
  for (int i = 0; i < f.frames; ++i) {
    float L = f.left[i];
    float R = f.right[i];
    if (b.hpf_on) {
      L = high_pass(hpf_left, L, b.g_hp);
      R = b.stereo ? high_pass(hpf_right, R, b.g_hp) : L;
    }
    left[i] += usable_sample_or_zero(L * f.gain[i]);
    right[i] += usable_sample_or_zero(R * f.gain[i]);
  }
  v.hpf[0] = hpf_left;
  v.hpf[1] = hpf_right;
  return !f.ended;
}

// The lane jobs of one filter kind: each voice's left record, and its right record when the
// block is stereo, with the frames its voice sounded.
struct LaneJobs {
  LadderLaneJob ladder[2 * kVoiceMaxCount];
  int ladder_frames[2 * kVoiceMaxCount];
  int ladder_count = 0;
  SvfLaneJob svf[2 * kVoiceMaxCount];
  int svf_frames[2 * kVoiceMaxCount];
  int svf_count = 0;

  void add(Voice& v, VoiceFrames& f, FilterRun run) {
    const VoiceBlock& b = f.block;
    const int sides = b.stereo ? 2 : 1;
    float* signal[2] = {f.left, f.right};
    for (int side = 0; side < sides; ++side) {
      if (run == FilterRun::Ladder) {
        const float model = b.filter_type == kFilterDiode ? 1.0f : 0.0f;
        ladder_frames[ladder_count] = f.frames;
        ladder[ladder_count++] = {&v.ladder[side], signal[side], signal[side], b.cutoff, b.resonance,
                                  b.ladder_drive, model};
      } else {
        svf_frames[svf_count] = f.frames;
        svf[svf_count++] = {&v.svf[side], signal[side], signal[side], b.cutoff, b.resonance,
                            static_cast<float>(b.filter_type)};
      }
    }
  }


  static bool same_run(const SvfLaneJob& a, int frames_a, const SvfLaneJob& b, int frames_b) {
    return frames_a == frames_b && a.cutoff == b.cutoff && a.resonance == b.resonance && a.mode == b.mode;
  }

  // The two records of a stereo voice run side by side.
  void run_plain_svf() {
    for (int k = 0; k < svf_count; ++k) {
      const SvfLaneJob& j = svf[k];
      if (k + 1 < svf_count && same_run(j, svf_frames[k], svf[k + 1], svf_frames[k + 1])) {
        const SvfLaneJob& r = svf[k + 1];
        svf_process_block_pair(*j.state, *r.state, j.input, r.input, j.output, r.output, svf_frames[k], j.cutoff,
                               j.resonance, j.mode, 0.0f);
        ++k;
      } else {
        svf_process_block(*j.state, j.input, j.output, svf_frames[k], j.cutoff, j.resonance, j.mode, 0.0f);
      }
    }
  }

  void run(int frames) {
    if (ladder_count == 1 && frames < lane_table().ladder_alone_min_frames) {
      for (int k = 0; k < ladder_count; ++k) {
        const LadderLaneJob& j = ladder[k];
        for (int i = 0; i < ladder_frames[k]; ++i) {
          j.output[i] = ladder_process(*j.state, j.input[i], j.cutoff, j.resonance, j.drive, j.model);
        }
      }
    } else {
      for (int first = 0; first < ladder_count; first += kLadderLaneJobs) {
        ladder_process_lanes(ladder + first, std::min(kLadderLaneJobs, ladder_count - first), frames);
      }
    }
    if (svf_count < lane_table().svf_min_jobs) {
      run_plain_svf();
    } else {
      for (int first = 0; first < svf_count; first += kSvfLaneJobs) {
        svf_process_lanes(svf + first, std::min(kSvfLaneJobs, svf_count - first), frames);
      }
    }
  }
};

// The main filter of every rendered voice. Lanes run the whole block; a voice that ended
// early had silence after its end, and its filter records are reset at its next note start.
void filter_all(Voice* voices, VoiceFrames* frames, const bool* rendered, int count, int n) {
  LaneJobs jobs;
  for (int k = 0; k < count; ++k) {
    if (!rendered[k] || frames[k].frames == 0 || frames[k].filtered) continue;
    const FilterRun run = filter_run(frames[k].block);
    if (run == FilterRun::Off) continue;
    if (run == FilterRun::Plain) {
      filter_frames(voices[k], frames[k]);
      continue;
    }
    jobs.add(voices[k], frames[k], run);
  }
  jobs.run(n);
  for (int k = 0; k < count; ++k) {
    VoiceFrames& f = frames[k];
    if (!rendered[k] || f.block.stereo) continue;
    const FilterRun run = filter_run(f.block);
    if (run != FilterRun::Ladder && run != FilterRun::SvfLanes) continue;
    for (int i = 0; i < f.frames; ++i) f.right[i] = f.left[i];
  }
}

// A record in the state-variable lanes runs with up to seven others for the cost of one,
// so the sources run their filter only when too few records come together for lanes.
void allow_filters_with_sources(VoiceFrames* frames, const bool* rendered, int count) {
  int svf_records = 0;
  for (int k = 0; k < count; ++k) {
    if (rendered[k] && filter_run(frames[k].block) == FilterRun::SvfLanes) svf_records += frames[k].block.stereo ? 2 : 1;
  }
  const bool allowed = svf_records < lane_table().svf_min_jobs;
  for (int k = 0; k < count; ++k) frames[k].filter_with_sources = allowed;
}

}  // namespace

bool voice_render(Voice& v, const StepResidualTables& tables, double rate, float* left, float* right,
                  int frames) {
  if (!v.active) return false;
  if (frames > kVoiceMaxFrames) frames = kVoiceMaxFrames;
  VoiceFrames f;
  f.filter_with_sources = true;
  setup_block(v, rate, frames, f.block);
  if (frames <= 0) return true;
  render_sources(v, tables, rate, frames, f);
  filter_frames(v, f);
  return mix_frames(v, f, left, right);
}

int render_voices(Voice* voices, int count, const StepResidualTables& tables, double rate, float* left,
                  float* right, int frames) {
  if (count > kVoiceMaxCount) count = kVoiceMaxCount;
  if (frames > kVoiceMaxFrames) frames = kVoiceMaxFrames;
  // The frames live from block to block: constructing them would clear their arrays on
  // every block, and everything a block reads is written by it first.
  thread_local VoiceFrames f[kVoiceMaxCount];
  bool rendered[kVoiceMaxCount] = {};
  int sounding = 0;
  for (int k = 0; k < count; ++k) {
    Voice& v = voices[k];
    if (!v.active) continue;
    start_block(f[k]);
    setup_block_after(v, rate, frames, f[k].block, f[k].fixed);
    if (frames <= 0) {
      ++sounding;
      continue;
    }
    rendered[k] = true;
  }
  allow_filters_with_sources(f, rendered, count);
  modulate_all(voices, f, rendered, count, rate, frames);
  oscillators_in_lanes(voices, f, rendered, count, tables, rate);
  for (int k = 0; k < count; ++k) {
    if (rendered[k]) finish_sources(voices[k], tables, rate, frames, f[k], true);
  }
  sub_layers_together(voices, f, rendered, count, tables, rate);
  noise_layers_together(voices, f, rendered, count);
  filter_all(voices, f, rendered, count, frames);
  for (int k = 0; k < count; ++k) {
    if (rendered[k] && mix_frames(voices[k], f[k], left, right)) ++sounding;
  }
  return sounding;
}

}  // namespace er

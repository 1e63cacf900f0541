// The per-frame modulation of several voices in lanes, compiled for AVX-512 (taken at run
// time when the processor has it).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "engine/envelope.h"
#include "engine/modulation.h"
#include "engine/modulation_lanes.h"

#if defined(__clang__)
// clang has no GCC target pragma; its attribute region gives every function the same target.
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

// The lane vectors live only inside this file, between functions inlined into one another.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace er {
namespace {

using f64x8 = double __attribute__((vector_size(64)));
using i64x8 = int64_t __attribute__((vector_size(64)));
using f32x8 = float __attribute__((vector_size(32)));

constexpr int kMaxFrames = kModulationLaneMaxFrames;

inline bool any_lane(const i64x8& m) {
  const __m512i v = reinterpret_cast<const __m512i&>(m);
  return _mm512_test_epi64_mask(v, v) != 0;
}

inline f64x8 magnitude(const f64x8& x) {
  return __builtin_bit_cast(f64x8, __builtin_bit_cast(i64x8, x) & 0x7fffffffffffffff);
}

inline f64x8 flush(const f64x8& x) {
  const f64x8 zero = {};
  return magnitude(x) < 1e-20 ? zero : x;
}

// The jobs in lane form: lane j belongs to job j; lanes past the jobs stay silent.
struct Lanes {
  i64x8 stage;  // EnvelopeStage values
  f64x8 level, attack_step, decay_factor, release_factor, sustain;
  f64x8 age, inv_rate, pitch_env, mid_env, pitch_factor, mid_factor;
  f64x8 penv_amt, penv_gap, penv_mid, base_pitch, lfo_term, block_gain;
  i64x8 two_stage, cache_valid, alive;
  f64x8 cache_x, cache_y, cache_extra;
  bool any_flam;
};

// Every frame's values of every lane, as computed. Without a pitch change after the first
// frame, every frame's pitch and frequency are the first frame's.
struct LaneFrames {
  f64x8 pitch[kMaxFrames], freq[kMaxFrames], flam[kMaxFrames];
  f32x8 gain[kMaxFrames];
  bool pitch_held;
};

void gather(Lanes& s, const ModulationLaneJob* jobs, int count) {
  s = Lanes{};
  for (int j = 0; j < count; ++j) {
    const ModulationLaneJob& job = jobs[j];
    s.stage[j] = static_cast<int64_t>(job.amp_env->stage);
    s.level[j] = job.amp_env->level;
    s.attack_step[j] = job.amp.attack_step;
    s.decay_factor[j] = job.amp.decay_factor;
    s.release_factor[j] = job.amp.release_factor;
    s.sustain[j] = job.amp.sustain;
    s.age[j] = *job.age;
    s.inv_rate[j] = job.inv_rate;
    s.pitch_env[j] = *job.pitch_env;
    s.mid_env[j] = *job.mid_env;
    s.pitch_factor[j] = job.pitch_factor;
    s.mid_factor[j] = job.mid_factor;
    s.penv_amt[j] = job.penv_amt;
    // The same difference and product the frame loop computes on every frame.
    s.penv_gap[j] = job.penv_amt - job.penv_mid;
    s.penv_mid[j] = job.penv_mid;
    s.base_pitch[j] = job.base_pitch;
    s.lfo_term[j] = job.lfo * job.lfo_pitch;
    s.block_gain[j] = job.block_gain;
    s.two_stage[j] = job.two_stage_pitch ? -1 : 0;
    s.cache_valid[j] = job.osc_frequency->valid ? -1 : 0;
    s.cache_x[j] = job.osc_frequency->x;
    s.cache_y[j] = job.osc_frequency->y;
    s.cache_extra[j] = job.osc_frequency->extra;
    s.alive[j] = -1;
    s.any_flam = s.any_flam || job.flam > 0.001;
  }
}

void scatter(const Lanes& s, const LaneFrames& out, ModulationLaneJob* jobs, int count) {
  for (int j = 0; j < count; ++j) {
    ModulationLaneJob& job = jobs[j];
    job.amp_env->stage = static_cast<EnvelopeStage>(s.stage[j]);
    job.amp_env->level = s.level[j];
    *job.age = s.age[j];
    *job.pitch_env = s.pitch_env[j];
    *job.mid_env = s.mid_env[j];
    job.osc_frequency->valid = s.cache_valid[j] != 0;
    job.osc_frequency->x = s.cache_x[j];
    job.osc_frequency->y = s.cache_y[j];
    job.osc_frequency->extra = s.cache_extra[j];
    const int n = job.sounded;
    if (out.pitch_held) {
      const double pitch = out.pitch[0][j];
      const double freq = out.freq[0][j];
      if (job.pitch) {
        for (int i = 0; i < n; ++i) job.pitch[i] = pitch;
      }
      for (int i = 0; i < n; ++i) job.freq[i] = freq;
    } else {
      if (job.pitch) {
        for (int i = 0; i < n; ++i) job.pitch[i] = out.pitch[i][j];
      }
      for (int i = 0; i < n; ++i) job.freq[i] = out.freq[i][j];
    }
    for (int i = 0; i < n; ++i) job.gain[i] = out.gain[i][j];
    if (job.flam_gain) {
      for (int i = 0; i < n; ++i) job.flam_gain[i] = s.any_flam ? out.flam[i][j] : 1.0;
    }
  }
}

// Each stage's next level, its amplitude and whether the step leaves the stage, for a lane
// in that stage; the stage-changing steps themselves go through envelope_step.
struct StageStep {
  f64x8 next, amp;
  i64x8 leaves;
};

template <EnvelopeStage Stage>
inline StageStep stage_step(const Lanes& s) {
  const f64x8 zero = {};
  if constexpr (Stage == EnvelopeStage::Attack) {
    const f64x8 rising = s.level + s.attack_step;
    return {rising, rising, rising >= 1.0};
  } else if constexpr (Stage == EnvelopeStage::Decay) {
    const f64x8 closing = (s.level - s.sustain) * s.decay_factor + s.sustain;
    return {closing, magnitude(closing) < 1e-20 ? zero : closing, magnitude(closing - s.sustain) < 0.0001};
  } else if constexpr (Stage == EnvelopeStage::Sustain) {
    return {s.sustain, s.sustain, ~(s.sustain > 0.00001)};
  } else {
    const f64x8 falling = s.level * s.release_factor;
    return {falling, falling, (magnitude(falling) < 1e-20) | (falling < 0.00001)};
  }
}

// The stage every live lane is in, or -1 when they differ (or one is idle).
int shared_stage(const Lanes& s, int count) {
  int shared = -1;
  for (int j = 0; j < count; ++j) {
    if (!s.alive[j]) continue;
    const int stage = static_cast<int>(s.stage[j]);
    if (shared >= 0 && stage != shared) return -1;
    shared = stage;
  }
  const bool steps = shared >= static_cast<int>(EnvelopeStage::Attack) && shared <= static_cast<int>(EnvelopeStage::Release);
  return steps ? shared : -1;
}

// Every lane's step by its own stage.
inline StageStep mixed_step(const Lanes& s) {
  const i64x8 attack = s.stage == static_cast<int64_t>(EnvelopeStage::Attack);
  const i64x8 decay = s.stage == static_cast<int64_t>(EnvelopeStage::Decay);
  const i64x8 sustain = s.stage == static_cast<int64_t>(EnvelopeStage::Sustain);
  const i64x8 release = s.stage == static_cast<int64_t>(EnvelopeStage::Release);
  const StageStep a = stage_step<EnvelopeStage::Attack>(s);
  const StageStep d = stage_step<EnvelopeStage::Decay>(s);
  const StageStep u = stage_step<EnvelopeStage::Sustain>(s);
  const StageStep r = stage_step<EnvelopeStage::Release>(s);
  const i64x8 leaves = (attack & a.leaves) | (decay & d.leaves) | (sustain & u.leaves) | (release & r.leaves) |
                       ~(attack | decay | sustain | release);
  const f64x8 next = attack ? a.next : (decay ? d.next : (sustain ? u.next : r.next));
  const f64x8 amp = decay ? d.amp : next;
  return {next, amp, leaves};
}

inline StageStep envelope_lanes_step(const Lanes& s, int stage) {
  switch (stage) {
    case static_cast<int>(EnvelopeStage::Attack): return stage_step<EnvelopeStage::Attack>(s);
    case static_cast<int>(EnvelopeStage::Decay): return stage_step<EnvelopeStage::Decay>(s);
    case static_cast<int>(EnvelopeStage::Sustain): return stage_step<EnvelopeStage::Sustain>(s);
    case static_cast<int>(EnvelopeStage::Release): return stage_step<EnvelopeStage::Release>(s);
    default: return mixed_step(s);
  }
}

// The amplitude of frame i in every live lane. A lane whose envelope would change stage on
// this frame takes envelope_step itself; a lane whose envelope ends stops sounding here.
// `stage` is shared_stage of the lanes, kept up to date here.
f64x8 step_envelopes(Lanes& s, ModulationLaneJob* jobs, int count, int i, int& stage) {
  const StageStep step = envelope_lanes_step(s, stage);
  const i64x8 changes = s.alive & step.leaves;
  f64x8 amp = step.amp;
  s.level = s.alive & ~changes ? step.next : s.level;

  if (any_lane(changes)) {
    for (int j = 0; j < count; ++j) {
      if (!changes[j]) continue;
      Envelope env{static_cast<EnvelopeStage>(s.stage[j]), s.level[j]};
      amp[j] = envelope_step(env, jobs[j].amp);
      s.stage[j] = static_cast<int64_t>(env.stage);
      s.level[j] = env.level;
      if (env.stage == EnvelopeStage::Idle) {
        s.alive[j] = 0;
        jobs[j].sounded = i;
      }
    }
    stage = shared_stage(s, count);
  }
  return amp;
}

void run(Lanes& s, LaneFrames& out, ModulationLaneJob* jobs, int count, int frames, double rate) {
  int stage = shared_stage(s, count);
  out.pitch_held = true;
  for (int i = 0; i < frames; ++i) {
    const f64x8 amp = step_envelopes(s, jobs, count, i, stage);
    const i64x8 alive = s.alive;
    if (!any_lane(alive)) break;

    const f64x8 t = s.age;
    s.age = alive ? s.age + s.inv_rate : s.age;

    const f64x8 e = s.two_stage ? s.penv_gap * s.pitch_env + s.mid_env * s.penv_mid : s.penv_amt * s.pitch_env;
    const f64x8 pitch = (e + s.base_pitch) + s.lfo_term;
    const i64x8 misses = alive & ~(s.cache_valid & (s.cache_x == pitch) & (s.cache_extra == rate));
    if (any_lane(misses)) {
      for (int j = 0; j < count; ++j) {
        if (!misses[j]) continue;
        s.cache_valid[j] = -1;
        s.cache_x[j] = pitch[j];
        s.cache_extra[j] = rate;
        s.cache_y[j] = pitch_to_frequency(pitch[j], rate, jobs[j].pitch_memo);
      }
    }
    s.pitch_env = alive ? flush(s.pitch_env * s.pitch_factor) : s.pitch_env;
    s.mid_env = alive ? flush(s.mid_env * s.mid_factor) : s.mid_env;

    out.pitch[i] = pitch;
    out.freq[i] = s.cache_y;
    // Lanes no longer sounding are never written out, so only the live ones must match, bit for bit.
    if (i > 0 && out.pitch_held) {
      const i64x8 moved = (__builtin_bit_cast(i64x8, pitch) != __builtin_bit_cast(i64x8, out.pitch[0])) |
                          (__builtin_bit_cast(i64x8, s.cache_y) != __builtin_bit_cast(i64x8, out.freq[0]));
      out.pitch_held = !any_lane(alive & moved);
    }
    out.gain[i] = __builtin_convertvector(amp * s.block_gain, f32x8);
    if (s.any_flam) {
      for (int j = 0; j < count; ++j) out.flam[i][j] = flam_gain(t[j], jobs[j].flam);
    }
  }
}

}  // namespace

void modulate_lanes_avx512(ModulationLaneJob* jobs, int count, int frames, double rate) {
  Lanes s;
  LaneFrames out;
  gather(s, jobs, count);
  run(s, out, jobs, count, frames, rate);
  scatter(s, out, jobs, count);
}

}  // namespace er

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif

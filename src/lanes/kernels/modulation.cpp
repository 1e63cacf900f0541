// The per-frame modulation of several voices in lanes: one voice per lane, each lane with
// exactly the operations of a voice's own frame loop in the same order.
#include <cmath>
#include <cstdint>

#include "dsp/envelope.h"
#include "dsp/modulation_steps.h"
#include "lanes/kernels/set.h"
#include "lanes/modulation.h"
#include "lanes/kernels/transpose.h"
#include "lanes/kernels/vocabulary.h"

namespace er::lanes::LANES_SET {
namespace {

constexpr int kMaxFrames = kModulationLaneMaxFrames;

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

// Each vector is built from its eight lanes' values in registers: single-lane stores into a
// vector in memory would stall the wide load that reads it back. A lane past the jobs reads
// a job whose values are all zero, as a cleared lane holds; nothing is written back to it.
void gather(Lanes& s, const ModulationLaneJob* jobs, int count) {
  Envelope silent_envelope;
  double silent_value = 0.0;
  LastValueCache silent_cache;
  ModulationLaneJob silent{};
  silent.amp_env = &silent_envelope;
  silent.age = silent.pitch_env = silent.mid_env = &silent_value;
  silent.osc_frequency = &silent_cache;
  const ModulationLaneJob* job[kModulationLanes];
  for (int j = 0; j < kModulationLanes; ++j) job[j] = j < count ? &jobs[j] : &silent;
  const auto lanes = [&](auto value) {
    return f64x8{value(*job[0]), value(*job[1]), value(*job[2]), value(*job[3]),
                 value(*job[4]), value(*job[5]), value(*job[6]), value(*job[7])};
  };
  const auto masks = [&](auto on) {
    return i64x8{on(*job[0]), on(*job[1]), on(*job[2]), on(*job[3]), on(*job[4]), on(*job[5]), on(*job[6]), on(*job[7])};
  };
  s.stage = masks([](const ModulationLaneJob& j) { return static_cast<int64_t>(j.amp_env->stage); });
  s.level = lanes([](const ModulationLaneJob& j) { return j.amp_env->level; });
  s.attack_step = lanes([](const ModulationLaneJob& j) { return j.amp.attack_step; });
  s.decay_factor = lanes([](const ModulationLaneJob& j) { return j.amp.decay_factor; });
  s.release_factor = lanes([](const ModulationLaneJob& j) { return j.amp.release_factor; });
  s.sustain = lanes([](const ModulationLaneJob& j) { return j.amp.sustain; });
  s.age = lanes([](const ModulationLaneJob& j) { return *j.age; });
  s.inv_rate = lanes([](const ModulationLaneJob& j) { return j.inv_rate; });
  s.pitch_env = lanes([](const ModulationLaneJob& j) { return *j.pitch_env; });
  s.mid_env = lanes([](const ModulationLaneJob& j) { return *j.mid_env; });
  s.pitch_factor = lanes([](const ModulationLaneJob& j) { return j.pitch_factor; });
  s.mid_factor = lanes([](const ModulationLaneJob& j) { return j.mid_factor; });
  s.penv_amt = lanes([](const ModulationLaneJob& j) { return j.penv_amt; });
  // The same difference and product the frame loop computes on every frame.
  s.penv_gap = lanes([](const ModulationLaneJob& j) { return j.penv_amt - j.penv_mid; });
  s.penv_mid = lanes([](const ModulationLaneJob& j) { return j.penv_mid; });
  s.base_pitch = lanes([](const ModulationLaneJob& j) { return j.base_pitch; });
  s.lfo_term = lanes([](const ModulationLaneJob& j) { return j.lfo * j.lfo_pitch; });
  s.block_gain = lanes([](const ModulationLaneJob& j) { return j.block_gain; });
  s.two_stage = masks([](const ModulationLaneJob& j) { return j.two_stage_pitch ? int64_t{-1} : int64_t{0}; });
  s.cache_valid = masks([](const ModulationLaneJob& j) { return j.osc_frequency->valid ? int64_t{-1} : int64_t{0}; });
  s.cache_x = lanes([](const ModulationLaneJob& j) { return j.osc_frequency->x; });
  s.cache_y = lanes([](const ModulationLaneJob& j) { return j.osc_frequency->y; });
  s.cache_extra = lanes([](const ModulationLaneJob& j) { return j.osc_frequency->extra; });
  const f64x8 lane_index = {0, 1, 2, 3, 4, 5, 6, 7};
  s.alive = lane_index < static_cast<double>(count);
  s.any_flam = false;
  for (int j = 0; j < count; ++j) s.any_flam = s.any_flam || flam_heard(jobs[j].flam);
}

// Each job's gains, eight frames at a time by a transpose instead of one single-lane load
// and store per frame; nothing past a job's sounded frames is read or written.
// A full group, the usual case, runs with no loop over the lanes (Count 0: `count` lanes).
template <int Count>
inline void scatter_lane_gains(const LaneFrames& out, const ModulationLaneJob* jobs, int count) {
  if constexpr (Count > 0) count = Count;
  int frames = 0;
  for (int j = 0; j < count; ++j) frames = jobs[j].sounded > frames ? jobs[j].sounded : frames;
  for (int at = 0; at < frames; at += 8) {
    f32x8 m[kModulationLanes];
    for (int k = 0; k < 8; ++k) m[k] = at + k < frames ? out.gain[at + k] : f32x8{};
    transpose8<false>(m);
    for (int j = 0; j < count; ++j) {
      const int n = jobs[j].sounded - at;
      if (n >= 8) {
        store8(jobs[j].gain + at, m[j]);
        continue;
      }
      for (int i = 0; i < n; ++i) jobs[j].gain[at + i] = m[j][i];
    }
  }
}

void scatter_gains(const LaneFrames& out, const ModulationLaneJob* jobs, int count) {
  if (count == kModulationLanes) return scatter_lane_gains<kModulationLanes>(out, jobs, count);
  scatter_lane_gains<0>(out, jobs, count);
}

template <int Count>
inline void scatter_lanes(const Lanes& s, const LaneFrames& out, ModulationLaneJob* jobs, int count) {
  if constexpr (Count > 0) count = Count;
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
    job.freq_held = out.pitch_held;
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
    if (job.flam_gain) {
      for (int i = 0; i < n; ++i) job.flam_gain[i] = s.any_flam ? out.flam[i][j] : 1.0;
    }
  }
}

void scatter(const Lanes& s, const LaneFrames& out, ModulationLaneJob* jobs, int count) {
  if (count == kModulationLanes) return scatter_lanes<kModulationLanes>(s, out, jobs, count);
  scatter_lanes<0>(s, out, jobs, count);
}

// The values the frame loop carries from frame to frame. They live in registers: the loop
// reads and writes single lanes only through arrays, on the rare frames that need it, since
// one variable lane index would keep a vector in memory for the whole loop.
struct Running {
  i64x8 stage, alive, cache_valid;
  f64x8 level, age, pitch_env, mid_env, cache_x, cache_y, cache_extra;
};

Running running_of(const Lanes& s) {
  return {s.stage, s.alive, s.cache_valid, s.level, s.age, s.pitch_env, s.mid_env, s.cache_x, s.cache_y,
          s.cache_extra};
}

void keep_running(Lanes& s, const Running& r) {
  s.stage = r.stage;
  s.alive = r.alive;
  s.cache_valid = r.cache_valid;
  s.level = r.level;
  s.age = r.age;
  s.pitch_env = r.pitch_env;
  s.mid_env = r.mid_env;
  s.cache_x = r.cache_x;
  s.cache_y = r.cache_y;
  s.cache_extra = r.cache_extra;
}

template <class V>
inline void to_array(const V& v, void* a) {
  __builtin_memcpy(a, &v, sizeof v);
}

template <class V>
inline V from_array(const void* a) {
  V v;
  __builtin_memcpy(&v, a, sizeof v);
  return v;
}

// Each stage's next level, its amplitude and whether the step leaves the stage, for a lane
// in that stage; the stage-changing steps themselves go through envelope_step.
struct StageStep {
  f64x8 next, amp;
  i64x8 leaves;
};

template <EnvelopeStage Stage>
inline StageStep stage_step(const Lanes& s, const f64x8& level) {
  const f64x8 zero = {};
  if constexpr (Stage == EnvelopeStage::Attack) {
    const f64x8 rising = level + s.attack_step;
    return {rising, rising, rising >= 1.0};
  } else if constexpr (Stage == EnvelopeStage::Decay) {
    const f64x8 closing = (level - s.sustain) * s.decay_factor + s.sustain;
    return {closing, magnitude(closing) < 1e-20 ? zero : closing, magnitude(closing - s.sustain) < 0.0001};
  } else if constexpr (Stage == EnvelopeStage::Sustain) {
    return {s.sustain, s.sustain, ~(s.sustain > 0.00001)};
  } else {
    const f64x8 falling = level * s.release_factor;
    return {falling, falling, (magnitude(falling) < 1e-20) | (falling < 0.00001)};
  }
}

// The stage every live lane is in, or -1 when they differ (or one is idle).
int shared_stage(const int64_t* stages, const int64_t* alive, int count) {
  int shared = -1;
  for (int j = 0; j < count; ++j) {
    if (!alive[j]) continue;
    const int stage = static_cast<int>(stages[j]);
    if (shared >= 0 && stage != shared) return -1;
    shared = stage;
  }
  const bool steps =
      shared >= static_cast<int>(EnvelopeStage::Attack) && shared <= static_cast<int>(EnvelopeStage::Release);
  return steps ? shared : -1;
}

// Every lane's step by its own stage.
inline StageStep mixed_step(const Lanes& s, const Running& r) {
  const i64x8 attack = r.stage == static_cast<int64_t>(EnvelopeStage::Attack);
  const i64x8 decay = r.stage == static_cast<int64_t>(EnvelopeStage::Decay);
  const i64x8 sustain = r.stage == static_cast<int64_t>(EnvelopeStage::Sustain);
  const i64x8 release = r.stage == static_cast<int64_t>(EnvelopeStage::Release);
  const StageStep a = stage_step<EnvelopeStage::Attack>(s, r.level);
  const StageStep d = stage_step<EnvelopeStage::Decay>(s, r.level);
  const StageStep u = stage_step<EnvelopeStage::Sustain>(s, r.level);
  const StageStep e = stage_step<EnvelopeStage::Release>(s, r.level);
  const i64x8 leaves = (attack & a.leaves) | (decay & d.leaves) | (sustain & u.leaves) | (release & e.leaves) |
                       ~(attack | decay | sustain | release);
  const f64x8 next = attack ? a.next : (decay ? d.next : (sustain ? u.next : e.next));
  const f64x8 amp = decay ? d.amp : next;
  return {next, amp, leaves};
}

inline StageStep envelope_lanes_step(const Lanes& s, const Running& r, int stage) {
  switch (stage) {
    case static_cast<int>(EnvelopeStage::Attack): return stage_step<EnvelopeStage::Attack>(s, r.level);
    case static_cast<int>(EnvelopeStage::Decay): return stage_step<EnvelopeStage::Decay>(s, r.level);
    case static_cast<int>(EnvelopeStage::Sustain): return stage_step<EnvelopeStage::Sustain>(s, r.level);
    case static_cast<int>(EnvelopeStage::Release): return stage_step<EnvelopeStage::Release>(s, r.level);
    default: return mixed_step(s, r);
  }
}

// The lanes whose envelope changes stage on frame i take envelope_step itself; a lane whose
// envelope ends stops sounding there. The values go in and come back by value, so the
// loop's own copies never need an address.
struct Changed {
  Running r;
  f64x8 amp;
  int stage;  // the new shared stage
};

[[gnu::noinline]] Changed change_stages(Running r, f64x8 amp, i64x8 changes, ModulationLaneJob* jobs, int count,
                                        int i) {
  alignas(64) int64_t stage[kModulationLanes], alive[kModulationLanes], change[kModulationLanes];
  alignas(64) double level[kModulationLanes], amps[kModulationLanes];
  to_array(r.stage, stage);
  to_array(r.alive, alive);
  to_array(changes, change);
  to_array(r.level, level);
  to_array(amp, amps);
  for (int j = 0; j < count; ++j) {
    if (!change[j]) continue;
    Envelope env{static_cast<EnvelopeStage>(stage[j]), level[j]};
    amps[j] = envelope_step(env, jobs[j].amp);
    stage[j] = static_cast<int64_t>(env.stage);
    level[j] = env.level;
    if (env.stage == EnvelopeStage::Idle) {
      alive[j] = 0;
      jobs[j].sounded = i;
    }
  }
  r.stage = from_array<i64x8>(stage);
  r.alive = from_array<i64x8>(alive);
  r.level = from_array<f64x8>(level);
  return {r, from_array<f64x8>(amps), shared_stage(stage, alive, count)};
}

// The amplitude of frame i in every live lane. `stage` is the lanes' shared stage, kept up
// to date here. The level moves on in every live lane first, so the next frame's step waits
// only on this one; the rare lanes that change stage get their level from before the step back.
inline f64x8 step_envelopes(const Lanes& s, Running& r, ModulationLaneJob* jobs, int count, int i, int& stage) {
  const StageStep step = envelope_lanes_step(s, r, stage);
  const i64x8 changes = r.alive & step.leaves;
  f64x8 amp = step.amp;
  const f64x8 before = r.level;
  r.level = r.alive ? step.next : r.level;
  if (any_set(changes)) {
    r.level = changes ? before : r.level;
    const Changed c = change_stages(r, amp, changes, jobs, count, i);
    r = c.r;
    amp = c.amp;
    stage = c.stage;
  }
  return amp;
}

// The frequency cache of the lanes in `misses` takes their new pitch.
[[gnu::noinline]] Running refill_cache(Running r, i64x8 misses, f64x8 pitch, ModulationLaneJob* jobs, int count,
                                       double rate) {
  alignas(64) int64_t miss[kModulationLanes], valid[kModulationLanes];
  alignas(64) double x[kModulationLanes], y[kModulationLanes], extra[kModulationLanes], p[kModulationLanes];
  to_array(misses, miss);
  to_array(r.cache_valid, valid);
  to_array(r.cache_x, x);
  to_array(r.cache_y, y);
  to_array(r.cache_extra, extra);
  to_array(pitch, p);
  for (int j = 0; j < count; ++j) {
    if (!miss[j]) continue;
    valid[j] = -1;
    x[j] = p[j];
    extra[j] = rate;
    y[j] = pitch_to_frequency(p[j], rate, jobs[j].pitch_memo);
  }
  r.cache_valid = from_array<i64x8>(valid);
  r.cache_x = from_array<f64x8>(x);
  r.cache_y = from_array<f64x8>(y);
  r.cache_extra = from_array<f64x8>(extra);
  return r;
}

// Lanes past the jobs are never read.
f64x8 flam_gains(const f64x8& age, const ModulationLaneJob* jobs, int count) {
  alignas(64) double t[kModulationLanes], gain[kModulationLanes] = {};
  to_array(age, t);
  for (int j = 0; j < count; ++j) gain[j] = flam_gain(t[j], jobs[j].flam);
  return from_array<f64x8>(gain);
}

inline f64x8 pitch_envelope_term(const Lanes& s, const Running& r) {
  return s.two_stage ? s.penv_gap * r.pitch_env + r.mid_env * s.penv_mid : s.penv_amt * r.pitch_env;
}

// Whether every frame of the block gives every live lane its first frame's pitch, bit for
// bit, and so its first frame's frequency. Without a second stage the envelope's term is
// the amount times the pitch envelope. With a zero amount, and an envelope that starts
// finite with its sign bit clear and moves by a factor in [0, 1] (so it stays so), that
// term is the same zero on every frame. A pitch and a rate that are numbers then hit the
// frequency cache on every frame after the first.
bool pitch_fixed(const Lanes& s, double rate) {
  const Running r = running_of(s);
  const f64x8 pitch = (pitch_envelope_term(s, r) + s.base_pitch) + s.lfo_term;
  const i64x8 sign_clear = (__builtin_bit_cast(i64x8, s.pitch_env) & INT64_MIN) == 0;
  const i64x8 fixed = ~s.two_stage & (s.penv_amt == 0.0) & sign_clear & (s.pitch_env <= 1.7976931348623157e308) &
                      (s.pitch_factor >= 0.0) & (s.pitch_factor <= 1.0) & (pitch == pitch);
  return rate == rate && !any_set(s.alive & ~fixed);
}

// PitchFixed: pitch_fixed holds, and only the first frame's pitch and frequency are made.
template <bool PitchFixed>
void run_frames(Lanes& s, LaneFrames& out, ModulationLaneJob* jobs, int count, int frames, double rate) {
  Running r = running_of(s);
  alignas(64) int64_t stages[kModulationLanes], alive_lanes[kModulationLanes];
  to_array(r.stage, stages);
  to_array(r.alive, alive_lanes);
  int stage = shared_stage(stages, alive_lanes, count);
  out.pitch_held = true;
  for (int i = 0; i < frames; ++i) {
    const f64x8 amp = step_envelopes(s, r, jobs, count, i, stage);
    const i64x8 alive = r.alive;
    if (!any_set(alive)) break;

    const f64x8 t = r.age;
    r.age = alive ? r.age + s.inv_rate : r.age;

    if (!PitchFixed || i == 0) {
      const f64x8 pitch = (pitch_envelope_term(s, r) + s.base_pitch) + s.lfo_term;
      const i64x8 misses = alive & ~(r.cache_valid & (r.cache_x == pitch) & (r.cache_extra == rate));
      if (any_set(misses)) r = refill_cache(r, misses, pitch, jobs, count, rate);
      out.pitch[i] = pitch;
      out.freq[i] = r.cache_y;
      // Lanes no longer sounding are never written out, so only the live ones must match, bit for bit.
      if (i > 0 && out.pitch_held) {
        const i64x8 moved = (__builtin_bit_cast(i64x8, pitch) != __builtin_bit_cast(i64x8, out.pitch[0])) |
                            (__builtin_bit_cast(i64x8, r.cache_y) != __builtin_bit_cast(i64x8, out.freq[0]));
        out.pitch_held = !any_set(alive & moved);
      }
    }
    r.pitch_env = alive ? flush(r.pitch_env * s.pitch_factor) : r.pitch_env;
    r.mid_env = alive ? flush(r.mid_env * s.mid_factor) : r.mid_env;

    out.gain[i] = __builtin_convertvector(amp * s.block_gain, f32x8);
    if (s.any_flam) out.flam[i] = flam_gains(t, jobs, count);
  }
  keep_running(s, r);
}

void run(Lanes& s, LaneFrames& out, ModulationLaneJob* jobs, int count, int frames, double rate) {
  if (pitch_fixed(s, rate)) return run_frames<true>(s, out, jobs, count, frames, rate);
  run_frames<false>(s, out, jobs, count, frames, rate);
}

}  // namespace

void modulate(ModulationLaneJob* jobs, int count, int frames, double rate) {
  Lanes s;
  LaneFrames out;
  gather(s, jobs, count);
  run(s, out, jobs, count, frames, rate);
  scatter(s, out, jobs, count);
  scatter_gains(out, jobs, count);
}

}  // namespace er::lanes::LANES_SET

// The FM lanes' records moved in and out: each job's state into its lane, a block run in
// pieces of at most kFmLaneMaxFrames frames, the outputs and states back.
#include <algorithm>
#include <cmath>

#include "lanes/kernels/fm.h"
#include "lanes/kernels/set.h"

namespace er::lanes::LANES_SET {
namespace {

double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The block's parameters, conditioned as fm_osc_process conditions them.
void set_parameters(FmLanes& s, int lane, const FmLaneJob& job) {
  const double r = std::isfinite(job.ratio) ? clamp(job.ratio, 0.0625, 32.0) : 1.0;
  const double i = std::isfinite(job.index) ? clamp(job.index, 0.0, 24.0) : 0.0;
  const double b = std::isfinite(job.feedback) ? clamp(job.feedback, 0.0, 1.0) : 0.0;
  s.ratio[lane] = r;
  s.index[lane] = i;
  s.feedback[lane] = b;
  s.feedback_gain[lane] = 3.0 * (b * b);
}

void gather_state(FmLanes& s, int lane, const FmOscState& r) {
  s.rate[lane] = r.rate;
  s.freq_lo[lane] = -0.49 * r.rate;
  s.freq_hi[lane] = 0.49 * r.rate;
  s.carrier_phase[lane] = r.carrier_phase;
  s.mod_phase[lane] = r.mod_phase;
  s.mod_out1[lane] = r.mod_out1;
  s.mod_out2[lane] = r.mod_out2;
  s.prev_freq[lane] = r.prev_freq;
  s.prev_ratio[lane] = r.prev_ratio;
  s.prev_index[lane] = r.prev_index;
  s.prev_feedback[lane] = r.prev_feedback;
  s.has_prev[lane] = r.has_prev ? -1 : 0;
  s.step_cached[lane] = r.step_cached ? -1 : 0;
  s.step_freq[lane] = r.step_freq;
  s.step_mod_freq[lane] = r.step_mod_freq;
  s.step_feedback[lane] = r.step_feedback;
  s.carrier_inc[lane] = r.carrier_inc;
  s.mod_inc[lane] = r.mod_inc;
  s.guarded_feedback[lane] = r.guarded_feedback;
  s.seed[lane] = r.seed;

  // Window oldest first; the delay values in the order they will be read.
  const HalfbandDownLong& d = r.decimator;
  for (int j = 0; j < kRingSize; ++j) s.ring[j][lane] = d.ring[d.pos + j];
  for (int j = 0; j < kTaps; ++j) s.delay[j][lane] = d.delay[(d.delay_pos + 1 + j) % kDelaySize];
  s.restart_push[lane] = 0;
  s.restart_pos[lane] = d.pos;
  s.restart_delay_pos[lane] = d.delay_pos;
}

// Puts the decimator back with the positions and ring layout the scalar stage would have.
void scatter_decimator(const FmLanes& s, int lane, HalfbandDownLong& d) {
  const int frames = s.frames[lane];
  const int pushes = frames - s.restart_push[lane];
  d.pos = (s.restart_pos[lane] + pushes) % kRingSize;
  d.delay_pos = (s.restart_delay_pos[lane] + pushes) % kDelaySize;
  // The window oldest first goes to ring[pos..] and wraps to ring[0..]; the second half of
  // the ring repeats the first.
  float window[kRingSize];
  for (int j = 0; j < kRingSize; ++j) window[j] = s.ring[frames + j][lane];
  const int tail = kRingSize - d.pos;
  std::copy(window, window + tail, d.ring + d.pos);
  std::copy(window + tail, window + kRingSize, d.ring);
  std::copy(d.ring, d.ring + kRingSize, d.ring + kRingSize);
  // The slot to be written next still holds the value read last (cleared by a reset).
  d.delay[d.delay_pos] = pushes > 0 ? s.delay[frames - 1][lane] : 0.0f;
  for (int j = 0; j < kTaps; ++j) d.delay[(d.delay_pos + 1 + j) % kDelaySize] = s.delay[frames + j][lane];
}

void scatter_state(const FmLanes& s, int lane, FmOscState& r) {
  r.carrier_phase = s.carrier_phase[lane];
  r.mod_phase = s.mod_phase[lane];
  r.mod_out1 = s.mod_out1[lane];
  r.mod_out2 = s.mod_out2[lane];
  r.prev_freq = s.prev_freq[lane];
  r.prev_ratio = s.prev_ratio[lane];
  r.prev_index = s.prev_index[lane];
  r.prev_feedback = s.prev_feedback[lane];
  r.has_prev = s.has_prev[lane] != 0;
  r.step_cached = s.step_cached[lane] != 0;
  r.step_freq = s.step_freq[lane];
  r.step_mod_freq = s.step_mod_freq[lane];
  r.step_feedback = s.step_feedback[lane];
  r.carrier_inc = s.carrier_inc[lane];
  r.mod_inc = s.mod_inc[lane];
  r.guarded_feedback = s.guarded_feedback[lane];
  scatter_decimator(s, lane, r.decimator);
}

// Lanes without a job run on silence at rate 1, so their arithmetic stays tame.
void gather(FmLanes& s, const FmLaneJob* jobs, int count) {
  static const FmOscState kIdle = [] {
    FmOscState idle;
    idle.rate = 1.0;
    return idle;
  }();
  s.count = count;
  s.longest = 0;
  for (int lane = 0; lane < kFmLanes; ++lane) {
    const bool used = lane < count;
    const int frames = used ? jobs[lane].frames : 0;
    s.frames[lane] = frames;
    s.longest = std::max(s.longest, frames);
    gather_state(s, lane, used ? *jobs[lane].state : kIdle);
    if (used) {
      set_parameters(s, lane, jobs[lane]);
    } else {
      s.ratio[lane] = s.index[lane] = s.feedback[lane] = s.feedback_gain[lane] = 0.0;
    }
  }
  for (int f = 0; f < s.longest; ++f) {
    s.freq[f] = f32x8{};
    s.running[f] = i64x8{};
    for (int lane = 0; lane < count; ++lane) {
      if (f >= s.frames[lane]) continue;
      s.freq[f][lane] = static_cast<float>(jobs[lane].freq[f]);
      s.running[f][lane] = -1;
    }
  }
}

void scatter(const FmLanes& s, const FmLaneJob* jobs, int count) {
  for (int lane = 0; lane < count; ++lane) {
    const FmLaneJob& job = jobs[lane];
    if (s.frames[lane] == 0) continue;
    for (int f = 0; f < s.frames[lane]; ++f) job.out[f].left = job.out[f].right = s.out[f][lane];
    scatter_state(s, lane, *job.state);
  }
}

// At most kMaxFrames frames of every job, starting at frame `offset`.
int piece_of(const FmLaneJob* jobs, int count, int offset, FmLaneJob* piece) {
  int longest = 0;
  for (int lane = 0; lane < count; ++lane) {
    piece[lane] = jobs[lane];
    const int rest = std::max(jobs[lane].frames - offset, 0);
    piece[lane].frames = std::min(rest, kMaxFrames);
    piece[lane].freq += std::min(offset, std::max(jobs[lane].frames, 0));
    piece[lane].out += std::min(offset, std::max(jobs[lane].frames, 0));
    longest = std::max(longest, piece[lane].frames);
  }
  return longest;
}

}  // namespace

void fm_process(const FmLaneJob* jobs, int count) {
  FmLanes s;
  FmLaneJob piece[kFmLanes];
  for (int offset = 0; piece_of(jobs, count, offset, piece) > 0; offset += kMaxFrames) {
    gather(s, piece, count);
    run_fm_lanes(s);
    scatter(s, piece, count);
  }
}

}  // namespace er::lanes::LANES_SET

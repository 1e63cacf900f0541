// The FM lanes' records moved in and out: each job's state into its lane, a block run in
// pieces of at most kFmLaneMaxFrames frames, the outputs and states back. The decimator's
// windows, the frequencies and the outputs go between rows and columns by transposing
// eight by eight, not lane by lane (single-lane stores would stall the wide loads reading
// them back). A call of eight jobs on the records the thread's last call wrote back, none of
// them changed since, starts from that call's lane form instead of reading them again.
#include <algorithm>
#include <cmath>

#include "lanes/kernels/fm.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/transpose.h"
#include "lanes/token.h"

namespace er::lanes::LANES_SET {

// The lane form a call kept for the next one (see gather_kept).
struct alignas(64) FmLaneHold {
  FmLanes lanes;
  KeptRecords<FmOscState, kFmLanes> kept;
};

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
  s.restart_push[lane] = 0;
  s.restart_pos[lane] = r.decimator.pos;
  s.restart_delay_pos[lane] = r.decimator.delay_pos;
}

// The delay values of a decimator in the order they will be read.
void delay_in_reading_order(const HalfbandDownLong& d, float* row) {
  int at = d.delay_pos;
  for (int j = 0; j < kTaps; ++j) {
    at = at == kDelaySize - 1 ? 0 : at + 1;
    row[j] = d.delay[at];
  }
}

// Puts the decimator back with the positions and ring layout the scalar stage would have.
// `ring` and `delay` are the lane's row of s.ring and s.delay.
void scatter_decimator(const FmLanes& s, int lane, const float* ring, const float* delay, HalfbandDownLong& d) {
  const int frames = s.frames[lane];
  const int pushes = frames - s.restart_push[lane];
  d.pos = (s.restart_pos[lane] + pushes) % kRingSize;
  d.delay_pos = (s.restart_delay_pos[lane] + pushes) % kDelaySize;
  // The window oldest first goes to ring[pos..] and wraps to ring[0..]; the second half of
  // the ring repeats the first. Both halves are the window turned by pos, read out of two
  // copies of it end to end (copies of a fixed length, which compile to a few wide moves).
  const float* window = ring + frames;
  float twice[2 * kRingSize];
  std::copy(window, window + kRingSize, twice);
  std::copy(window, window + kRingSize, twice + kRingSize);
  const float* turned = twice + (kRingSize - d.pos);
  std::copy(turned, turned + kRingSize, d.ring);
  std::copy(turned, turned + kRingSize, d.ring + kRingSize);
  // The slot to be written next still holds the value read last (cleared by a reset).
  d.delay[d.delay_pos] = pushes > 0 ? delay[frames - 1] : 0.0f;
  for (int j = 0; j < kTaps; ++j) d.delay[(d.delay_pos + 1 + j) % kDelaySize] = delay[frames + j];
}

void scatter_state(const FmLanes& s, int lane, const float* ring, const float* delay, FmOscState& r) {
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
  r.lane_token = 0;  // the call's token, if it keeps its form (see keep_for)
  scatter_decimator(s, lane, ring, delay, r.decimator);
}

// The lanes running each frame. A register of eight 64-bit comparisons is one instruction
// with AVX-512; narrower sets would split it lane by lane, so there the lanes are set one by one.
void running_lanes(FmLanes& s, const i64x8& frames_of_lanes) {
  if constexpr (kRegisterDoubles >= 8) {
    for (int f = 0; f < s.longest; ++f) s.running[f] = f < frames_of_lanes;
  } else {
    for (int f = 0; f < s.longest; ++f) {
      s.running[f] = i64x8{};
      for (int lane = 0; lane < s.count; ++lane) s.running[f][lane] = f < s.frames[lane] ? -1 : 0;
    }
  }
}

// The block's frames and parameters of every lane, and its frequencies in columns; lanes
// without a job get parameters 0.
void gather_parameters(FmLanes& s, const FmLaneJob* jobs, int count) {
  s.count = count;
  s.longest = 0;
  i64x8 frames_of_lanes = {};
  float freq[kFmLanes][kMaxFrames];
  float* freq_rows[kFmLanes];
  for (int lane = 0; lane < kFmLanes; ++lane) {
    const bool used = lane < count;
    const int frames = used ? jobs[lane].frames : 0;
    s.frames[lane] = frames;
    frames_of_lanes[lane] = frames;
    s.longest = std::max(s.longest, frames);
    freq_rows[lane] = freq[lane];
    if (used) {
      set_parameters(s, lane, jobs[lane]);
      for (int f = 0; f < frames; ++f) freq[lane][f] = static_cast<float>(jobs[lane].freq[f]);
      std::fill(freq[lane] + frames, freq[lane] + kMaxFrames, 0.0f);
    } else {
      s.ratio[lane] = s.index[lane] = s.feedback[lane] = s.feedback_gain[lane] = 0.0;
    }
  }
  float_columns(s.freq, freq_rows, count, s.longest);
  running_lanes(s, frames_of_lanes);
}

// Every lane's state and decimator from its record. Lanes without a job run on silence at
// rate 1, so their arithmetic stays tame.
void gather_records(FmLanes& s, const FmLaneJob* jobs, int count) {
  static const FmOscState kIdle = [] {
    FmOscState idle;
    idle.rate = 1.0;
    return idle;
  }();
  float windows[kFmLanes][kRingSize];
  float delays[kFmLanes][kTaps];
  float* window_rows[kFmLanes];
  float* delay_rows[kFmLanes];
  for (int lane = 0; lane < kFmLanes; ++lane) {
    const FmOscState& state = lane < count ? *jobs[lane].state : kIdle;
    gather_state(s, lane, state);
    // Window oldest first.
    const float* window = state.decimator.ring + state.decimator.pos;
    std::copy(window, window + kRingSize, windows[lane]);
    window_rows[lane] = windows[lane];
    delay_in_reading_order(state.decimator, delays[lane]);
    delay_rows[lane] = delays[lane];
  }
  float_columns(s.ring, window_rows, kFmLanes, kRingSize);
  float_columns(s.delay, delay_rows, kFmLanes, kTaps);
}

// The lanes as the last call left them, which ran every lane over s.longest frames and wrote
// them back to these very records: the state vectors stand as they are, and the decimator's
// history after those frames moves to the front of its line.
void gather_kept(FmLanes& s, const FmLaneJob* jobs) {
  const int last = s.longest;
  for (int j = 0; j < kRingSize; ++j) s.ring[j] = s.ring[last + j];
  for (int j = 0; j < kTaps; ++j) s.delay[j] = s.delay[last + j];
  for (int lane = 0; lane < kFmLanes; ++lane) {
    const HalfbandDownLong& d = jobs[lane].state->decimator;
    s.restart_push[lane] = 0;
    s.restart_pos[lane] = d.pos;
    s.restart_delay_pos[lane] = d.delay_pos;
  }
}

void scatter(const FmLanes& s, const FmLaneJob* jobs, int count) {
  float out[kFmLanes][kMaxFrames];
  float ring[kFmLanes][kRingSize + kMaxFrames];
  float delay[kFmLanes][kTaps + kMaxFrames];
  float* out_rows[kFmLanes];
  float* ring_rows[kFmLanes];
  float* delay_rows[kFmLanes];
  int ring_lengths[kFmLanes];
  int delay_lengths[kFmLanes];
  for (int lane = 0; lane < kFmLanes; ++lane) {
    out_rows[lane] = out[lane];
    ring_rows[lane] = ring[lane];
    delay_rows[lane] = delay[lane];
    ring_lengths[lane] = kRingSize + s.longest;
    delay_lengths[lane] = kTaps + s.longest;
  }
  float_rows(s.out, out_rows, s.frames, count, s.longest);
  float_rows(s.ring, ring_rows, ring_lengths, count, kRingSize + s.longest);
  float_rows(s.delay, delay_rows, delay_lengths, count, kTaps + s.longest);
  for (int lane = 0; lane < count; ++lane) {
    const FmLaneJob& job = jobs[lane];
    if (s.frames[lane] == 0) continue;
    for (int f = 0; f < s.frames[lane]; ++f) job.out[f].left = job.out[f].right = out[lane][f];
    scatter_state(s, lane, ring[lane], delay[lane], *job.state);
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

// Whether every lane ran the call's longest frames, so that each lane's decimator history
// ends at the same place of the line (which gather_kept takes).
bool every_lane_ran_the_longest(const FmLanes& s) {
  for (int lane = 0; lane < kFmLanes; ++lane) {
    if (s.frames[lane] != s.longest) return false;
  }
  return true;
}

// The lane form of each thread's last call. Blocks of the same voices come one after
// another, so most calls start from it.
thread_local FmLaneHold t_hold;

// The kernel sees the thread's hold through a reference, as the other lane kernels' do.
LANE_OPAQUE void process_held(FmLaneHold& hold, const FmLaneJob* jobs, int count, uint64_t token) {
  FmLanes& s = hold.lanes;
  FmLaneJob piece[kFmLanes];
  for (int offset = 0; piece_of(jobs, count, offset, piece) > 0; offset += kMaxFrames) {
    if (kept_for(hold.kept, piece, count)) {
      gather_kept(s, piece);
    } else {
      gather_records(s, piece, count);
    }
    gather_parameters(s, piece, count);
    run_fm_lanes(s);
    scatter(s, piece, count);
    if (every_lane_ran_the_longest(s)) {
      keep_for(hold.kept, piece, count, token);
    } else {
      hold.kept.token = 0;
    }
  }
}

}  // namespace

void fm_process(const FmLaneJob* jobs, int count, uint64_t token) { process_held(t_hold, jobs, count, token); }

}  // namespace er::lanes::LANES_SET

// The ladder lanes' records moved in and out: each job's record into its lane, the block's
// parameters and inputs, then the outputs and records back. A group of lanes on the records
// the thread's last call wrote back, none of them changed since, starts from that call's
// lane form instead of reading them again.
#include <cstddef>
#include <cstdint>

#include "lanes/kernels/ladder.h"
#include "lanes/kernels/set.h"
#include "lanes/kernels/transpose.h"

namespace er::lanes::LANES_SET {
namespace {

// The lane form each group of a call left, kept for the next call: a group whose lanes
// take the same records, each still carrying the token its write-back gave it, starts from
// this form instead of reading the records again.
struct alignas(64) LadderLaneHold {
  LadderLanes lanes[2];
  const LadderState* records[2][kLadderLanes];
  uint64_t token[2];
  int count[2];   // lanes in use; 0 when the group holds nothing
  int frames[2];  // frames of the call that left it, where its history now starts
};

// The wide copy of the history a call starts from.
template <int M, int Pushes>
LANE_INLINE void widen_history(LaneLine<M, Pushes>& h) {
  for (int j = 0; j < 2 * M; ++j) h.wides()[j] = widen(h.lines()[j]);
}

// Records to lane form and back. A record's window, delay values and stage values are
// runs of consecutive floats, so eight records' runs, taken eight floats at a time, are
// 8x8 blocks whose transposes are the lane vectors; nothing goes through single-lane
// inserts, whose narrow stores would stall the wide loads that read them back. Copies and
// bit casts are the compiler's built-ins: library inline functions would be compiled here
// for this file's instruction set and could stand in for another file's.

// Five floats in lanes 0..4, from two overlapping four-float loads; lanes 5..7 are never used.
LANE_INLINE f32x8 load5(const float* p) {
  f32x4 lo, hi;
  __builtin_memcpy(&lo, p, sizeof lo);
  __builtin_memcpy(&hi, p + 1, sizeof hi);
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 7, 7, 7, 7);
}

LANE_INLINE void store5(float* p, const f32x8& v) {
  const f32x4 lo = __builtin_shufflevector(v, v, 0, 1, 2, 3);
  const f32x4 hi = __builtin_shufflevector(v, v, 1, 2, 3, 4);
  __builtin_memcpy(p, &lo, sizeof lo);
  __builtin_memcpy(p + 1, &hi, sizeof hi);
}

// Without 256-bit registers the eight-float vectors are register pairs, transposed by quarters.
LANE_INLINE void transpose8(f32x8* m) { lanes::transpose8<kNarrowRegisters>(m); }

// column[j][lane] = rows[lane][j] for j in [0, L). A length that is no multiple of eight
// ends with a block overlapping the one before it; five floats are one block of five.
template <int L>
LANE_INLINE void gather_columns(f32x8* column, const float* const* rows) {
  static_assert(L == 5 || L >= 8);
  if constexpr (L == 5) {
    f32x8 m[kLadderLanes];
    for (int lane = 0; lane < kLadderLanes; ++lane) m[lane] = load5(rows[lane]);
    transpose8(m);
    for (int j = 0; j < L; ++j) column[j] = m[j];
  } else {
    for (int block = 0; block < L; block += 8) {
      const int at = block + 8 <= L ? block : L - 8;
      f32x8 m[kLadderLanes];
      for (int lane = 0; lane < kLadderLanes; ++lane) m[lane] = load8(rows[lane] + at);
      transpose8(m);
      for (int j = 0; j < 8; ++j) column[at + j] = m[j];
    }
  }
}

// The way back for the first `count` lanes: rows[lane][j] = column[j][lane] for j in [0, L).
template <int L>
LANE_INLINE void scatter_columns(const f32x8* column, float* const* rows, int count) {
  static_assert(L == 5 || L >= 8);
  if constexpr (L == 5) {
    f32x8 m[kLadderLanes] = {};
    for (int j = 0; j < L; ++j) m[j] = column[j];
    transpose8(m);
#pragma GCC unroll 8
    for (int lane = 0; lane < count; ++lane) store5(rows[lane], m[lane]);
  } else {
    for (int block = 0; block < L; block += 8) {
      const int at = block + 8 <= L ? block : L - 8;
      f32x8 m[kLadderLanes];
      for (int j = 0; j < 8; ++j) m[j] = column[at + j];
      transpose8(m);
#pragma GCC unroll 8
      for (int lane = 0; lane < count; ++lane) store8(rows[lane] + at, m[lane]);
    }
  }
}

// Lanes without a record read this: a cleared record's window, delay and stages are zeros.
alignas(32) inline constexpr float kSilence[2 * kLong] = {};

// The stage values t1, y1..y4 are consecutive floats of the record.
static_assert(offsetof(LadderState, y1) == offsetof(LadderState, t1) + 1 * sizeof(float) &&
              offsetof(LadderState, y2) == offsetof(LadderState, t1) + 2 * sizeof(float) &&
              offsetof(LadderState, y3) == offsetof(LadderState, t1) + 3 * sizeof(float) &&
              offsetof(LadderState, y4) == offsetof(LadderState, t1) + 4 * sizeof(float));
constexpr int kStageValues = 5;

inline float* stage_values(LadderState& r) {
  return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&r) + offsetof(LadderState, t1));
}

// The M values a downsampler's delay ring still has to give, oldest first: after a call
// the next write goes to delay_pos and they start at delay_pos + 1. A ring this kernel
// wrote back has delay_pos 0 and needs no copy; one run by the plain filter is unrolled
// into `spare`.
template <int M>
const float* delay_values(const HalfbandDown<M>& stage, float* spare) {
  if (stage.delay_pos == 0) return stage.delay + 1;
  for (int j = 0; j < M; ++j) spare[j] = stage.delay[(stage.delay_pos + 1 + j) % (M + 1)];
  return spare;
}

void gather(LadderLanes& s, const LadderLaneJob* jobs, int count) {
  const float* up2[kLadderLanes];
  const float* down2[kLadderLanes];
  const float* down2_delay[kLadderLanes];
  const float* up4[kLadderLanes];
  const float* down4[kLadderLanes];
  const float* down4_delay[kLadderLanes];
  const float* stages[kLadderLanes];
  float spare_long[kLadderLanes][kLong];
  float spare_short[kLadderLanes][kShort];
  for (int lane = 0; lane < kLadderLanes; ++lane) {
    if (lane < count) {
      LadderState& r = *jobs[lane].state;
      up2[lane] = r.up2.ring + r.up2.pos;
      down2[lane] = r.down2.ring + r.down2.pos;
      down2_delay[lane] = delay_values(r.down2, spare_long[lane]);
      up4[lane] = r.up4.ring + r.up4.pos;
      down4[lane] = r.down4.ring + r.down4.pos;
      down4_delay[lane] = delay_values(r.down4, spare_short[lane]);
      stages[lane] = stage_values(r);
    } else {
      up2[lane] = down2[lane] = down2_delay[lane] = kSilence;
      up4[lane] = down4[lane] = down4_delay[lane] = stages[lane] = kSilence;
    }
  }
  s.up2.at = s.down2.at = s.down2_delay.at = s.up4.at = s.down4.at = s.down4_delay.at = 0;
  gather_columns<2 * kLong>(s.up2.line, up2);
  gather_columns<2 * kLong>(s.down2.line, down2);
  gather_columns<kLong>(s.down2_delay.line, down2_delay);
  gather_columns<2 * kShort>(s.up4.line, up4);
  gather_columns<2 * kShort>(s.down4.line, down4);
  gather_columns<kShort>(s.down4_delay.line, down4_delay);
  widen_history(s.up2);
  widen_history(s.down2);
  widen_history(s.up4);
  widen_history(s.down4);
  f32x8 values[kStageValues];
  gather_columns<kStageValues>(values, stages);
  s.t1 = values[0];
  s.y1 = values[1];
  s.y2 = values[2];
  s.y3 = values[3];
  s.y4 = values[4];
}

// Each record gets the window after the call's last push as a ring from position 0, and its
// delay values as a ring with delay_pos 0 (slot 0 is written next). The window's second
// copy is not written: from position 0 every push writes a slot of the upper half before
// any window reads it.
template <int Count>
LANE_INLINE void scatter_records(const LadderLanes& s, const LadderLaneJob* jobs, int count, int frames) {
  if constexpr (Count > 0) count = Count;
  float* up2[kLadderLanes];
  float* down2[kLadderLanes];
  float* down2_delay[kLadderLanes];
  float* up4[kLadderLanes];
  float* down4[kLadderLanes];
  float* down4_delay[kLadderLanes];
  float* stages[kLadderLanes];
  for (int lane = 0; lane < count; ++lane) {
    LadderState& r = *jobs[lane].state;
    up2[lane] = r.up2.ring;
    down2[lane] = r.down2.ring;
    down2_delay[lane] = r.down2.delay + 1;
    up4[lane] = r.up4.ring;
    down4[lane] = r.down4.ring;
    down4_delay[lane] = r.down4.delay + 1;
    stages[lane] = stage_values(r);
    r.up2.pos = r.down2.pos = r.up4.pos = r.down4.pos = 0;
    r.down2.delay[0] = r.down4.delay[0] = 0.0f;
    r.down2.delay_pos = r.down4.delay_pos = 0;
  }
  scatter_columns<2 * kLong>(s.up2.lines() + frames, up2, count);
  scatter_columns<2 * kLong>(s.down2.lines() + frames, down2, count);
  scatter_columns<kLong>(s.down2_delay.lines() + frames, down2_delay, count);
  scatter_columns<2 * kShort>(s.up4.lines() + 2 * frames, up4, count);
  scatter_columns<2 * kShort>(s.down4.lines() + 2 * frames, down4, count);
  scatter_columns<kShort>(s.down4_delay.lines() + 2 * frames, down4_delay, count);
  const f32x8 values[kStageValues] = {s.t1, s.y1, s.y2, s.y3, s.y4};
  scatter_columns<kStageValues>(values, stages, count);
}

// A full group, the usual case, writes its lanes with no loop over them.
void scatter(const LadderLanes& s, const LadderLaneJob* jobs, int count, int frames) {
  if (count == kLadderLanes) return scatter_records<kLadderLanes>(s, jobs, count, frames);
  scatter_records<0>(s, jobs, count, frames);
}

// Whether group h of the hold has the lane form of these jobs' records as they stand.
bool holds(const LadderLaneHold& hold, int h, const LadderLaneJob* jobs, int count) {
  if (hold.count[h] != count) return false;
  for (int lane = 0; lane < count; ++lane) {
    const LadderState* r = jobs[lane].state;
    if (r != hold.records[h][lane] || r->lane_token != hold.token[h]) return false;
  }
  return true;
}

void keep(LadderLaneHold& hold, int h, const LadderLaneJob* jobs, int count, int frames, uint64_t token) {
  hold.count[h] = count;
  hold.frames[h] = frames;
  hold.token[h] = token;
  for (int lane = 0; lane < count; ++lane) {
    hold.records[h][lane] = jobs[lane].state;
    jobs[lane].state->lane_token = token;
  }
}

// A held form's history, which ends where its last call's pushes did: the window after the
// last push and the delay values still to give. The next call starts there while the lines
// have room for a call after it; otherwise the history moves to the start of its lines.
// Where eight doubles are more than one register, the wide values go as the eight floats'
// worth of bytes a register moves at once: the compiler's copy of them went through
// narrower moves and the stack.
template <class Line>
LANE_INLINE bool start_after(Line& h, int pushes, int most) {
  const int from = h.at + pushes;
  h.at = from + Line::kHistory + most <= Line::kSize ? from : 0;
  return h.at == 0;
}

template <int M, int Pushes>
LANE_INLINE void carry_history(LaneLine<M, Pushes>& h, int pushes) {
  const int from = h.at + pushes;
  if (!start_after(h, pushes, Pushes)) return;
  for (int j = 0; j < 2 * M; ++j) h.line[j] = h.line[from + j];
  if constexpr (kRegisterDoubles == 8) {
    for (int j = 0; j < 2 * M; ++j) h.wide[j] = h.wide[from + j];
  } else {
    constexpr int kParts = sizeof(f64x8) / sizeof(f32x8);
    f32x8 part;
    for (int j = 0; j < 2 * M * kParts; ++j) {
      __builtin_memcpy(&part, reinterpret_cast<const char*>(h.wide + from) + j * sizeof part, sizeof part);
      __builtin_memcpy(reinterpret_cast<char*>(h.wide) + j * sizeof part, &part, sizeof part);
    }
  }
}

template <int M, int Pushes>
LANE_INLINE void carry_history(LaneDelay<M, Pushes>& d, int pushes) {
  const int from = d.at + pushes;
  if (!start_after(d, pushes, Pushes)) return;
  for (int j = 0; j < M; ++j) d.line[j] = d.line[from + j];
}

void carry_history(LadderLanes& s, int frames) {
  carry_history(s.up2, frames);
  carry_history(s.down2, frames);
  carry_history(s.down2_delay, frames);
  carry_history(s.up4, 2 * frames);
  carry_history(s.down4, 2 * frames);
  carry_history(s.down4_delay, 2 * frames);
}

// The block's parameters, one row of five per lane (the two-pole flag as a lane mask).
void set_params(LadderLanes& s, const LadderLaneJob* jobs, int count) {
  f32x8 m[kLadderLanes] = {};
  for (int lane = 0; lane < count; ++lane) {
    const LadderLaneJob& j = jobs[lane];
    const LadderParams p = ladder_params(*j.state, j.cutoff, j.resonance, j.drive, j.model);
    const float two_pole = __builtin_bit_cast(float, p.two_pole ? int32_t{-1} : int32_t{0});
    m[lane] = f32x8{p.g, p.kcomp, p.k, p.input_gain, two_pole, 0.0f, 0.0f, 0.0f};
  }
  transpose8(m);
  s.g = m[0];
  s.kcomp = m[1];
  s.k = m[2];
  s.input_gain = m[3];
  s.two_pole = __builtin_bit_cast(i32x8, m[4]);
}

// Frame f of every lane into input[f] and back; a block of fewer than eight frames goes
// sample by sample. The inputs are all read before any output is written, so a job may
// filter its buffer in place.
void gather_inputs(f32x8* input, const LadderLaneJob* jobs, int count, int frames) {
  if (frames < 8) {
    for (int f = 0; f < frames; ++f) {
      input[f] = f32x8{};
      for (int lane = 0; lane < count; ++lane) input[f][lane] = jobs[lane].input[f];
    }
    return;
  }
  for (int block = 0; block < frames; block += 8) {
    const int at = block + 8 <= frames ? block : frames - 8;
    f32x8 m[kLadderLanes];
    for (int lane = 0; lane < kLadderLanes; ++lane) m[lane] = lane < count ? load8(jobs[lane].input + at) : f32x8{};
    transpose8(m);
    for (int j = 0; j < 8; ++j) input[at + j] = m[j];
  }
}

template <int Count>
LANE_INLINE void scatter_lane_outputs(const f32x8* output, const LadderLaneJob* jobs, int count, int frames) {
  if constexpr (Count > 0) count = Count;
  if (frames < 8) {
    for (int lane = 0; lane < count; ++lane) {
      for (int f = 0; f < frames; ++f) jobs[lane].output[f] = output[f][lane];
    }
    return;
  }
  for (int block = 0; block < frames; block += 8) {
    const int at = block + 8 <= frames ? block : frames - 8;
    f32x8 m[kLadderLanes];
    for (int j = 0; j < 8; ++j) m[j] = output[at + j];
    transpose8(m);
#pragma GCC unroll 8
    for (int lane = 0; lane < count; ++lane) store8(jobs[lane].output + at, m[lane]);
  }
}

void scatter_outputs(const f32x8* output, const LadderLaneJob* jobs, int count, int frames) {
  if (count == kLadderLanes) return scatter_lane_outputs<kLadderLanes>(output, jobs, count, frames);
  scatter_lane_outputs<0>(output, jobs, count, frames);
}

// Up to kLadderLanes jobs run as one group, more as two groups side by side; the groups
// use the hold's forms from `first`.
template <int G>
LANE_INLINE void process_groups(LadderLaneHold& hold, int first, uint64_t token, const LadderLaneJob* jobs,
                                int count, int frames) {
  LadderLanes* s = hold.lanes + first;
  int counts[G];
  f32x8 input[G][kMaxFrames];
  f32x8 output[G][kMaxFrames];
  for (int g = 0; g < G; ++g) {
    const LadderLaneJob* group = jobs + g * kLadderLanes;
    counts[g] = g + 1 < G ? kLadderLanes : count - g * kLadderLanes;
    if (holds(hold, first + g, group, counts[g])) {
      carry_history(s[g], hold.frames[first + g]);
    } else {
      gather(s[g], group, counts[g]);
    }
    set_params(s[g], group, counts[g]);
    gather_inputs(input[g], group, counts[g], frames);
  }
  run_ladder_lanes<G>(s, input, output, counts, frames);
  for (int g = 0; g < G; ++g) {
    const LadderLaneJob* group = jobs + g * kLadderLanes;
    scatter_outputs(output[g], group, counts[g], frames);
    scatter(s[g], group, counts[g], frames);
    keep(hold, first + g, group, counts[g], frames, token);
  }
}

// Two groups run side by side where a group's vectors are registers; with narrower
// registers two groups' vectors spill, and the groups run one after the other.
LANE_INLINE void process_lanes(LadderLaneHold& hold, uint64_t token, const LadderLaneJob* jobs, int count,
                               int frames) {
  if constexpr (!kNarrowRegisters) {
    if (count > kLadderLanes) return process_groups<2>(hold, 0, token, jobs, count, frames);
  }
  for (int first = 0; first < count; first += kLadderLanes) {
    process_groups<1>(hold, first / kLadderLanes, token, jobs + first,
                      count - first < kLadderLanes ? count - first : kLadderLanes, frames);
  }
}

// The lane form of each thread's last call. Blocks of the same voices come one after
// another, so most calls start from it.
thread_local LadderLaneHold t_hold;

// The kernel sees the thread's hold only through a reference, kept apart from every
// interprocedural pass: with the thread-local address folded in, the kernel keeps that
// address in a register the feedback chain needs (the kernel grew by 3.7 KB of moves and
// W1 ran 2 % slower).
LANE_OPAQUE void process_held(LadderLaneHold& hold, uint64_t token, const LadderLaneJob* jobs, int count,
                              int frames) {
  process_lanes(hold, token, jobs, count, frames);
}

}  // namespace

void ladder_process(const LadderLaneJob* jobs, int count, int frames, uint64_t token) {
  process_held(t_hold, token, jobs, count, frames);
}

}  // namespace er::lanes::LANES_SET

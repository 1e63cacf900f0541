#include "render/render_driver.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>

#include "base/random.h"
#include "dsp/osc_morph.h"
#include "dsp/pure_memo.h"
#include "engine/engine.h"
#include "engine/modulation_memo.h"
#include "lanes/output_stage.h"
#include "maths/maths.h"
#include "render/job.h"
#include "render/wav_writer.h"
#include "values/value_apply.h"
#include "values/value_table.h"

namespace er {
namespace {

// The master parameters, fixed for a job: they read the job's own values, never locks.
struct MasterParams {
  float left_gain = 1.0f;
  float right_gain = 1.0f;
  float drive = 0.0f;
  float mode = 0.0f;
  float mix = 1.0f;
  bool stage_on = false;
};

float usable_or(float x, float fallback) { return value_is_finite(x) ? x : fallback; }

MasterParams master_params(const ValueArray& values) {
  MasterParams m;
  const float level = usable_or(values[kLevel], 0.8f);
  const float g = level < 0.0f ? 0.0f : (level > 1.0f ? 1.5625f : (level * 1.25f) * (level * 1.25f));

  const float pan = usable_or(values[kPan], 0.5f);
  if (pan < 0.0f) {
    m.left_gain = g;
    m.right_gain = 0.0f;
  } else if (pan > 1.0f) {
    m.left_gain = -4.371139e-8f * g;
    m.right_gain = g;
  } else {
    const float theta = ((pan * 200.0f - 100.0f) * 0.01f + 1.0f) * 0.7853982f;
    m.left_gain = maths::cos(theta) * g;
    m.right_gain = maths::sin(theta) * g;
  }
  m.left_gain *= 1.4142135f;
  m.right_gain *= 1.4142135f;

  const float drive = usable_or(values[kDriveAmt], 0.0f);
  m.drive = drive < 0.0f ? 0.0f : (drive > 1.0f ? 12.0f : drive * 12.0f);

  const float mode = usable_or(values[kDriveMode], 0.0f);
  m.mode = mode < 0.0f ? 0.0f : (mode > 5.0f ? 5.0f : static_cast<float>(static_cast<int>(mode + 0.5f)));

  const float mix = usable_or(values[kDriveMix], 1.0f);
  if (mix < 0.0f) {
    m.mix = 0.0f;
    m.stage_on = false;
  } else if (mix > 1.0f) {
    m.mix = 1.0f;
    m.stage_on = m.drive > 0.001f;
  } else {
    m.mix = (mix * 100.0f) * 0.01f;
    m.stage_on = m.drive > 0.001f && m.mix > 0.0001f;
  }
  return m;
}

// A note's locked values reach note_on as the job's values with the locks written over
// them, in `scratch`; a lock event writes its values straight into the sounding voices.
void apply_event(Engine& engine, const Job& job, const NoteEvent& ev, ValueArray& scratch) {
  switch (event_kind(ev)) {
    case NoteEventKind::NoteOn: {
      const JobNote& note = job.notes[event_source(ev)];
      if (note.locks_count == 0) {
        note_on(engine, job.rate, note.pitch, note.velocity, note.slide, job.values.data(), nullptr, nullptr);
        break;
      }
      const ValueMask mask = locked_values(job, note_locks(note), scratch);
      note_on(engine, job.rate, note.pitch, note.velocity, note.slide, job.values.data(), mask.words, scratch.data());
      break;
    }
    case NoteEventKind::NoteOff:
      engine_prepare(engine, job.rate);
      note_off(engine, job.notes[event_source(ev)].pitch);
      break;
    case NoteEventKind::Lock: {
      if (engine.tag != kEngineTag) break;
      const LockRun run = job.locks[event_source(ev)];
      for (Voice& v : engine.voices) {
        if (!v.active) continue;
        v.values_written = true;
        for (uint32_t i = run.first; i < run.first + run.count; ++i) {
          const LockedValue& locked = job.locked[i];
          v.values[locked.id] = voice_value_or_default(locked.id, locked.value);
        }
      }
      break;
    }
  }
}

static_assert(kMaxBlock <= kVoiceMaxFrames && kMaxVoices <= kVoiceMaxCount && kMaxBlock <= kOutputStageMaxFrames);

// All of a block buffer, whatever the block's length, four floats a store: a block's own
// length, or a library clear, becomes a string instruction slow to start for so few bytes.
inline void clear_block(float* buffer) {
  using Four = float __attribute__((vector_size(16)));
  const Four zero = {};
#pragma GCC unroll 8
  for (int k = 0; k < kMaxBlock; k += 4) __builtin_memcpy(buffer + k, &zero, sizeof zero);
}
static_assert(kMaxBlock % 4 == 0);

// Frames rendered before they are handed on: whole blocks, since a block's length decides
// its sound, so a chunk is handed on once a longest block may no longer fit.
inline constexpr int32_t kChunkFrames = 4096;

// Renders the job's frames a chunk at a time; `deliver(left, right, count)` takes each
// chunk and returns false to stop. False when a delivery failed.
template <class Deliver>
bool render_blocks(Engine& engine, const Job& job, Deliver&& deliver) {
  const MasterParams master = master_params(job.values);
  const std::vector<NoteEvent>& events = job.events;
  size_t cursor = 0;
  ValueArray scratch_values;
  float scratch_left[kMaxBlock];
  float scratch_right[kMaxBlock];
  float chunk_left[kChunkFrames] = {};
  float chunk_right[kChunkFrames] = {};
  int32_t chunk_used = 0;

  for (int32_t pos = 0; pos < job.frame_count;) {
    while (cursor < events.size() && events[cursor].time <= pos) apply_event(engine, job, events[cursor++], scratch_values);
    const int32_t limit = cursor < events.size() ? events[cursor].time : job.frame_count;
    int32_t n = (limit < job.frame_count ? limit : job.frame_count) - pos;
    if (n < 1) n = 1;
    if (n > kMaxBlock) n = kMaxBlock;

    engine_prepare(engine, job.rate);
    clear_block(scratch_left);
    clear_block(scratch_right);
    const int sounding =
        render_voices(engine.voices, kMaxVoices, engine.residual_tables, engine.rate, scratch_left, scratch_right, n);
    if (master.stage_on) {
      const OutputStageJob stage[2] = {{&engine.output_stage[0], scratch_left}, {&engine.output_stage[1], scratch_right}};
      output_stage_block(stage, 2, n, master.drive + 1.0f, master.mode, master.mix);
    }
    if (sounding > 0 || master.stage_on) {
      float* left = chunk_left + chunk_used;
      float* right = chunk_right + chunk_used;
      for (int k = 0; k < n; ++k) {
        // Added to the chunk's zeros, which makes a -0 sample +0.
        left[k] += usable_sample_or_zero(scratch_left[k] * master.left_gain);
        right[k] += usable_sample_or_zero(scratch_right[k] * master.right_gain);
      }
    }
    pos += n;
    chunk_used += n;
    if (chunk_used > kChunkFrames - kMaxBlock || pos >= job.frame_count) {
      if (!deliver(static_cast<const float*>(chunk_left), static_cast<const float*>(chunk_right), chunk_used)) {
        return false;
      }
      std::fill_n(chunk_left, chunk_used, 0.0f);
      std::fill_n(chunk_right, chunk_used, 0.0f);
      chunk_used = 0;
    }
  }
  return true;
}

// The engine with the job's promise and the per-thread memo made ready; null when it
// cannot be allocated.
std::unique_ptr<Engine> engine_for(const Job& job) {
  std::unique_ptr<Engine> engine(new (std::nothrow) Engine{});
  if (!engine) return nullptr;
  engine->values_fixed_per_note = keeps_note_values(job);
  engine->seed_mix = seed_mix(job.seed);
  // The memos may touch a few bytes per frame: the job keeps no buffers of its length.
  set_memo_budget(job.frame_count);
  prepare_memo();
  prepare_modulation_memo();
  prepare_morph_sine_blocks();
  return engine;
}

}  // namespace

// A voice's values change during its note only through a lock event or a retrigger, and a
// note retriggers a sounding voice only when it slides or the play is mono.
bool keeps_note_values(const Job& job) {
  if (plays_mono(job.values.data()) || !job.locks.empty()) return false;
  return std::none_of(job.notes.begin(), job.notes.end(), [](const JobNote& note) { return note.slide != 0; });
}

bool render_job_audio(const Job& job, float* left, float* right) {
  const std::unique_ptr<Engine> engine = engine_for(job);
  if (!engine) return false;
  int32_t at = 0;
  return render_blocks(*engine, job, [&](const float* l, const float* r, int32_t count) {
    std::copy_n(l, count, left + at);
    std::copy_n(r, count, right + at);
    at += count;
    return true;
  });
}

bool render_job_frames(const Job& job, float* frames) {
  const std::unique_ptr<Engine> engine = engine_for(job);
  if (!engine) return false;
  float* at = frames;
  return render_blocks(*engine, job, [&](const float* l, const float* r, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
      *at++ = l[k];
      *at++ = r[k];
    }
    return true;
  });
}

bool render_job_into(const Job& job, WavStream& out, RenderWatch* watch, std::string& error) {
  const std::unique_ptr<Engine> engine = engine_for(job);
  if (!engine) {
    error = "out of memory: " + job.out;
    return false;
  }
  const bool written = render_blocks(*engine, job, [&](const float* l, const float* r, int32_t count) {
    if (!wav_append(out, l, r, count)) return false;
    if (watch == nullptr) return true;
    watch->frames_done.fetch_add(count, std::memory_order_relaxed);
    return watch->stop == nullptr || !watch->stop->load(std::memory_order_relaxed);
  });
  if (!written) {
    error = "cannot write " + job.out;
    return false;
  }
  return true;
}

bool render_job(JsonValue job_value, const JobDefaults& defaults, std::string& error, std::string& warning) {
  warning.clear();
  Job job;
  if (!prepare_job(job_value, defaults, job, error)) return false;
  // The file is written as the blocks render; it takes its name only once complete.
  WavStream out;
  if (!wav_open(out, job.out, job.rate, job.frame_count, job.format)) {
    error = "cannot write " + job.out;
    return false;
  }
  if (!render_job_into(job, out, nullptr, error)) return false;
  if (!wav_finish(out)) {
    error = "cannot write " + job.out;
    return false;
  }
  warning = clip_warning(out, job.out);
  return true;
}

}  // namespace er

// Renders one job: events through the engine in blocks of at most 32 frames, the
// master output stage, level and pan, then the WAV file.
#pragma once

#include <atomic>
#include <cstdint>

#include "json/json_value.h"
#include "render/job.h"
#include "render/wav_writer.h"

namespace er {

inline constexpr int kMaxBlock = 32;

// True when no voice's values can change while its note sounds: no lock events, no slides,
// no mono play. The engine then skips work that such a note never lets anyone hear.
bool keeps_note_values(const Job& job);

// Plays the events of a read job into `left` and `right`, job.frame_count floats each.
// False only when the engine cannot be allocated.
bool render_job_audio(const Job& job, float* left, float* right);

// The same into `frames`, 2 * job.frame_count floats, left and right interleaved as in the
// data of the job's WAV file.
bool render_job_frames(const Job& job, float* frames);

// True when the job's file was written completely; otherwise false with the job's
// one-line message (no newline) in `error`. A job written with clipped samples gives its
// one-line warning in `warning` (else it is left empty).
bool render_job(JsonValue job_value, const JobDefaults& defaults, std::string& error, std::string& warning);

// What a render shares with another thread that watches it: the frames written so far,
// and a request to give up early.
struct RenderWatch {
  std::atomic<int64_t> frames_done{0};
  const std::atomic<bool>* stop = nullptr;  // when set, the render ends early and fails
};

// Renders a prepared job into `out`, opened for it, and leaves finishing the file to the
// caller. False with the message in `error` when the engine cannot be allocated, a write
// fails or the watch asked to stop.
bool render_job_into(const Job& job, WavStream& out, RenderWatch* watch, std::string& error);

}  // namespace er

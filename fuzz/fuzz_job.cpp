// Fuzz target: whole jobs, from job text to rendered audio in memory. The steps are the
// render command's, without files, and each job's length is capped so every input stays
// fast; events past the cap are simply never reached, as past the end of any file. The
// check of the same text runs first.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "json/json_parser.h"
#include "json/json_value.h"
#include "render/job.h"
#include "render/job_check.h"
#include "render/job_file.h"
#include "render/render_driver.h"

namespace {

constexpr int32_t kMaxFuzzFrames = 2048;
// Jobs past this many are read and their events built, but not rendered.
constexpr int kMaxRenderedJobs = 8;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_events(const er::Job& job) {
  check(job.events.size() == 2 * job.notes.size() + job.locks.size());
  for (size_t i = 0; i < job.events.size(); ++i) {
    const er::EventView ev = er::view_event(job, job.events[i]);
    check(ev.time >= 0);
    check(ev.kind == er::NoteEventKind::NoteOff || ev.kind == er::NoteEventKind::NoteOn ||
          ev.kind == er::NoteEventKind::Lock);
    check(er::event_source(job.events[i]) < (ev.kind == er::NoteEventKind::Lock ? job.locks.size() : job.notes.size()));
    if (ev.kind == er::NoteEventKind::NoteOn) check(ev.velocity >= 1 && ev.velocity <= 127);
    check(ev.locks.first + ev.locks.count <= job.locked.size() && ev.locks.count <= er::kValueCount);
    for (uint32_t k = 1; k < ev.locks.count; ++k) {
      check(job.locked[ev.locks.first + k - 1].id < job.locked[ev.locks.first + k].id);
    }
    if (i > 0) {
      const er::EventView prev = er::view_event(job, job.events[i - 1]);
      check(prev.time < ev.time || (prev.time == ev.time && prev.kind <= ev.kind));
    }
  }
}

void render_one(er::JsonValue job_value, const er::JobDefaults& defaults, int& rendered) {
  er::Job job;
  std::string error;
  if (!er::read_job(job_value, defaults, job, error)) return;
  check(job.frame_count >= 1 && job.frame_count <= er::kMaxFrameCount);
  er::build_events(job_value, job);
  er::sort_events(job.events);
  check_events(job);
  if (++rendered > kMaxRenderedJobs) return;

  if (job.frame_count > kMaxFuzzFrames) job.frame_count = kMaxFuzzFrames;
  std::vector<float> left(static_cast<size_t>(job.frame_count), 0.0f);
  std::vector<float> right(static_cast<size_t>(job.frame_count), 0.0f);
  check(er::render_job_audio(job, left.data(), right.data()));
  // The driver promises finite buffers whatever the job holds.
  for (int32_t k = 0; k < job.frame_count; ++k) {
    check(std::isfinite(left[k]) && std::isfinite(right[k]));
  }
  // A second render of the first job must give the same bits: nothing may depend on
  // memory left uninitialised or on state kept from an earlier render.
  if (rendered == 1) {
    std::vector<float> again_left(left.size(), 0.0f);
    std::vector<float> again_right(right.size(), 0.0f);
    check(er::render_job_audio(job, again_left.data(), again_right.data()));
    const size_t bytes = left.size() * sizeof(float);
    check(std::memcmp(left.data(), again_left.data(), bytes) == 0);
    check(std::memcmp(right.data(), again_right.data(), bytes) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  er::JsonTree tree;
  if (!er::parse_job_text(text, tree)) return 0;
  const er::JsonValue root = er::json_root(tree);
  // The check reads the same jobs with a sink; its lines come in text order.
  er::Findings findings;
  er::check_job_root(root, findings);
  check(findings.kept.size() <= std::min(findings.count, er::kMaxShownFindings));
  uint32_t previous = 0;
  for (const er::Finding& finding : findings.kept) {
    check(finding.offset >= previous && finding.offset <= text.size());
    previous = finding.offset;
  }
  (void)er::finding_lines(text, "job.json", findings);
  const er::JobDefaults defaults = er::job_defaults_of(root);
  int rendered = 0;
  for (const er::JsonValue job : er::jobs_of(root)) render_one(job, defaults, rendered);
  return 0;
}

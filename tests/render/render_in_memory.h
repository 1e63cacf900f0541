// Reads and renders a job text in memory, as the render command would, for tests that
// look at the samples rather than the file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_json.h"
#include "render/job.h"
#include "render/render_driver.h"

namespace er::test {

struct Rendered {
  Job job;
  std::vector<float> left, right;
};

inline Rendered render_text(const std::string& text) {
  const auto parsed = parse_json(text);
  EXPECT_TRUE(parsed->ok) << text;
  const JsonValue root = parsed->root();
  Rendered r;
  std::string error;
  EXPECT_TRUE(read_job(root, JobDefaults{}, r.job, error)) << error;
  build_events(root, r.job);
  sort_events(r.job.events);
  r.left.assign(r.job.frame_count, 0.0f);
  r.right.assign(r.job.frame_count, 0.0f);
  EXPECT_TRUE(render_job_audio(r.job, r.left.data(), r.right.data()));
  return r;
}

}  // namespace er::test

// The check of a job file: every place where it says something the renderer ignores or
// replaces, found by the reading code a render runs, given a sink.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_findings.h"
#include "json/json_value.h"

namespace er {

// Reads every job of a parsed root as a render would, recording the findings; then
// finishes them (text order, the earliest kMaxShownFindings kept).
void check_job_root(JsonValue root, Findings& findings);

// Parses `text` and checks it; a text that is no JSON, or whose root is not an Object, is
// one finding at the place the reader stopped.
void check_job_text(std::string_view text, Findings& findings);

// check_job_text as the lines the check command prints ("NAME:LINE:COL: PATH: MESSAGE"),
// for callers that render a text of their own: no lines when it is clean. `count`, when
// given, receives the number of all findings, of which the lines show the first
// kMaxShownFindings.
std::vector<std::string> check_job_text_lines(std::string_view text, std::string_view name, size_t* count = nullptr);

}  // namespace er

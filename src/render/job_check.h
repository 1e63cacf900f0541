// The check of a job file: every place where it says something the renderer ignores or
// replaces, found by the reading code a render runs, given a sink.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_findings.h"
#include "json/json_value.h"
#include "render/job.h"

namespace er {

// Reads one job over `defaults` as a render of it would, recording at `site` what the
// render ignores or replaces; `out_rule` is that render's, so a job rendered into memory
// (OutRule::NotNeeded) is never faulted for naming no file. The findings are left
// unfinished, for the caller to add to.
void check_job(JsonValue job_value, const JobDefaults& defaults, OutRule out_rule, const ReadSite& site);

// Reads every job of a parsed root as a render would, recording the findings; then
// finishes them (text order, the earliest kMaxShownFindings kept).
void check_job_root(JsonValue root, Findings& findings);

// Parses `text` for a check. False when it is no JSON, or its root is not an Object, with
// that as one finding at the place the reader stopped (not finished).
bool parse_checked_text(std::string_view text, JsonTree& tree, Findings& findings);

// Parses `text` and checks it; a text that parse_checked_text refuses has its one finding.
void check_job_text(std::string_view text, Findings& findings);

// check_job_text as the lines the check command prints ("NAME:LINE:COL: PATH: MESSAGE"),
// for callers that render a text of their own: no lines when it is clean. `count`, when
// given, receives the number of all findings, of which the lines show the first
// kMaxShownFindings.
std::vector<std::string> check_job_text_lines(std::string_view text, std::string_view name, size_t* count = nullptr);

}  // namespace er

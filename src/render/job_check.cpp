/*
 * Checks a job file by running the render's own reading code with a findings sink attached. The
 * text is parsed, each job is prepared at a site that records what is ignored or replaced, and the
 * built job is then dropped. Parsed or not, the findings pass through finish_findings once before
 * they are turned into lines.
 */
#include "render/job_check.h"

#include "render/job.h"
#include "render/job_file.h"

namespace er {

void check_job_root(JsonValue root, Findings& findings) {
  const ReadSite top = root_site(findings);
  const JobList jobs = jobs_of(root, top);
  // A root that is the job itself reports its settings as the job's.
  const JobDefaults defaults = job_defaults_of(root, jobs.listed() ? top : ReadSite{});
  const ReadSite listed = member_site(top, "jobs");
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job job;
    std::string error;
    // The result and `error` go unused: with a sink, a refusal has been recorded as a finding by
    // now.
    prepare_job(jobs[i], defaults, job, error, OutRule::Required, jobs.listed() ? element_site(listed, i) : top);
  }
  finish_findings(findings);
}

void check_job_text(std::string_view text, Findings& findings) {
  JsonTree tree;
  const char* reason = nullptr;
  size_t at = 0;
  if (!parse_job_text(text, tree, &reason, &at)) {
    add_finding(root_site(findings), static_cast<uint32_t>(at), std::string("invalid JSON: ") + reason);
    finish_findings(findings);
    return;
  }
  check_job_root(json_root(tree), findings);
}

std::vector<std::string> check_job_text_lines(std::string_view text, std::string_view name, size_t* count) {
  Findings findings;
  check_job_text(text, findings);
  if (count != nullptr) *count = findings.count;
  return finding_lines(text, name, findings);
}

}  // namespace er

/*
 * Turns the words into RenderOptions in one pass from left to right, ending at the first error or
 * request for help. A later job count or progress mode replaces an earlier one. What was read
 * before the pass ended stays in the options, so they are complete only when the result is true
 * and help is unset.
 */
#include "cli/render_options.h"

#include <string_view>
#include <utility>

namespace er {

const char* const kRenderOptionsHelp =
    "  -j, --jobs N         render N jobs at a time (0: one per core; default 1),\n"
    "                       files still appear in job order\n"
    "  --progress           show progress even when standard error is not a terminal\n"
    "  --quiet              show no progress\n"
    "  --strict             render nothing when check finds anything in a file\n"
    "  --                   every later word is a job file, even one starting with -\n";

namespace {

// A count of decimal digits alone, from 0 to kMaxRenderJobs.
bool parse_job_count(std::string_view text, int& count) {
  // Four digits cover kMaxRenderJobs and hold value to 9999, so the sum below cannot overflow;
  // "00008" is refused for its length.
  if (text.empty() || text.size() > 4) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxRenderJobs) return false;
  // Written only once the text is accepted, so a refused count leaves the earlier one in place.
  count = value;
  return true;
}

bool take_job_count(std::string_view text, RenderOptions& options, std::string& error) {
  if (parse_job_count(text, options.jobs)) return true;
  error = "invalid job count: " + std::string(text);
  return false;
}

}  // namespace

bool parse_render_options(std::span<const char* const> words, RenderOptions& options, std::string& error) {
  bool options_end = false;
  bool standard_input_named = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // Tested ahead of the options, so that after "--" even "--help" is a job file.
    if (options_end || word == "-" || !word.starts_with('-')) {
      // A second "-" would find standard input already read to its end.
      if (word == "-" && std::exchange(standard_input_named, true)) {
        error = "standard input can be read only once";
        return false;
      }
      options.job_paths.emplace_back(word);
    } else if (word == "--") {
      options_end = true;
    } else if (word == "--help" || word == "-h") {
      options.help = true;  // as a reader of options in order would, the rest goes unread
      return true;
    } else if (word == "--progress") {
      options.progress = ProgressMode::Always;
    } else if (word == "--quiet") {
      options.progress = ProgressMode::Never;
    } else if (word == "--strict") {
      options.strict = true;
    } else if (word == "--jobs" || word == "-j") {
      if (i + 1 == words.size()) {
        error = "missing job count after " + std::string(word);
        return false;
      }
      // The next word is consumed whatever it looks like: "-j --quiet" fails with --quiet as an
      // invalid count.
      if (!take_job_count(words[++i], options, error)) return false;
    } else if (word.starts_with("--jobs=")) {
      if (!take_job_count(word.substr(7), options, error)) return false;
    } else if (word.starts_with("-j")) {
      // Has to follow the exact "-j" test; "-j8" passes on "8", while "-j=8" passes on "=8" and is
      // refused.
      if (!take_job_count(word.substr(2), options, error)) return false;
    } else {
      error = "unknown option: " + std::string(word);
      return false;
    }
  }
  return true;
}

}  // namespace er

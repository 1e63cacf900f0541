/*
 * Gets a job file's text from a path or standard input, parses it, and tells whether the root
 * lists jobs or is itself one. load_job_file reads, then parses, then takes the root, and stops at
 * the first step that fails with a one-line error. The check of a text goes through parse_job_text
 * as well, so both accept the same input: valid JSON whose root is an Object.
 */
#include "render/job_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "json/json_parser.h"

namespace er {
namespace {

constexpr std::string_view kTopLevelKeys[] = {"rate", "bpm", "raw_values", "jobs"};

enum class ReadResult { Read, CannotRead, TooLarge };

// Room for a regular file's bytes at once, so the text does not grow by doubling.
void reserve_for(std::FILE* file, std::string& text) {
  struct stat info;
  // A pipe or a terminal has no size to reserve, so there the text just grows as it is read.
  if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return;
  text.reserve(std::min(static_cast<size_t>(info.st_size), kMaxJobFileBytes + 1));
}

ReadResult read_whole_file(const std::string& path, std::string& text) {
  const bool standard_input = path == kStandardInputPath;
  std::FILE* file = standard_input ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ReadResult::CannotRead;
  reserve_for(file, text);
  char chunk[65536];
  size_t got = 0;
  bool too_large = false;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Tested before the append, so `text` never grows past kMaxJobFileBytes, even when standard
    // input has no end.
    if (text.size() + got > kMaxJobFileBytes) {
      too_large = true;
      break;
    }
    text.append(chunk, got);
  }
  // The error flag must be read before fclose, after which the stream may not be used.
  const bool failed = std::ferror(file) != 0;
  if (!standard_input) std::fclose(file);
  if (too_large) return ReadResult::TooLarge;
  return failed ? ReadResult::CannotRead : ReadResult::Read;
}

// A job-only key given at the top level of a file that lists its jobs.
std::string top_level_suggestion(std::string_view key) {
  static constexpr std::string_view kJobOnlyKeys[] = {"out", "beats", "values", "notes", "locks", "seed", "format"};
  if (std::find(std::begin(kJobOnlyKeys), std::end(kJobOnlyKeys), key) != std::end(kJobOnlyKeys)) {
    return "; it belongs in each job of \"jobs\"";
  }
  return suggest_from<kTopLevelKeys>(key);
}

}  // namespace

bool parse_job_text(std::string_view text, JsonTree& tree, const char** parser_error, size_t* error_at) {
  JsonParser parser{text, 0, 0};
  const bool parsed = parse_json_value(parser, tree);
  if (parser_error != nullptr) *parser_error = parsed ? "the root is not an Object" : parser.error;
  // Text that parses but has another root than an Object points at that root; `parser.error_at`
  // counts only when parsing failed.
  if (error_at != nullptr) *error_at = parsed ? json_offset(json_root(tree)) : parser.error_at;
  return parsed && json_type(json_root(tree)) == JsonType::Object;
}

bool read_job_file_text(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  switch (read_whole_file(path, text)) {
    case ReadResult::CannotRead:
      error = "cannot read " + path;
      return false;
    case ReadResult::TooLarge:
      error = "job file too large: " + path;
      return false;
    case ReadResult::Read:
      break;
  }
  return true;
}

bool load_job_file(const std::string& path, JobFile& file, std::string& error) {
  // Cleared first so that a failed load leaves no root from an earlier one.
  file.root = {};
  if (!read_job_file_text(path, file.text, error)) return false;
  if (!parse_job_text(file.text, file.tree)) {
    error = "invalid JSON in " + path;
    return false;
  }
  file.root = json_root(file.tree);
  return true;
}

JobList jobs_of(JsonValue root, const ReadSite& site) {
  const JsonValue jobs = json_find(root, "jobs");
  if (json_type(jobs) == JsonType::Array) {
    report_object_keys(root, kTopLevelKeys, site, "unknown top-level key", top_level_suggestion);
    return {root, jobs};
  }
  if (reporting(site) && json_exists(jobs)) {
    add_finding(member_site(site, "jobs"), json_offset(jobs),
                std::string(json_type_phrase(json_type(jobs))) + ", not an Array; the file is read as one job");
  }
  return {root, {}};
}

}  // namespace er

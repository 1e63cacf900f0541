// A job file: read whole, parsed, and the jobs it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json_findings.h"
#include "json/json_value.h"

namespace er {

// A job file beyond this is refused before it can exhaust memory (an endless device such
// as /dev/zero included); a million notes take some 40 MB.
inline constexpr size_t kMaxJobFileBytes = size_t{64} << 20;

// The tree refers to the text and values refer to the tree, so a JobFile stays where it
// was loaded: it is neither copied nor moved.
struct JobFile {
  std::string text;  // the file's bytes
  JsonTree tree;
  JsonValue root;    // an Object, once loaded

  JobFile() = default;
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;
};

// The path that names standard input; a file called "-" is "./-".
inline constexpr const char* kStandardInputPath = "-";

// Reads the whole file at `path` ("-": standard input, to its end) into `text`. False with
// the one-line message (no newline) in `error`: "cannot read PATH" or "job file too large:
// PATH".
bool read_job_file_text(const std::string& path, std::string& text, std::string& error);

// Reads and parses the file at `path` ("-": standard input, to its end). False with the
// one-line message (no newline) in `error`: "cannot read PATH", "job file too large: PATH"
// or "invalid JSON in PATH".
bool load_job_file(const std::string& path, JobFile& file, std::string& error);

// Parses a job file's text into `tree`; false when it is not JSON or its root is not an
// Object. `parser_error` and `error_at`, when given, receive what the reader found wrong.
bool parse_job_text(std::string_view text, JsonTree& tree, const char** parser_error = nullptr,
                    size_t* error_at = nullptr);

// The jobs of a parsed root: the elements of its "jobs" Array, else the root alone.
struct JobList {
  JsonValue root;
  JsonValue jobs;  // the "jobs" Array, or absent when the root is the only job

  bool listed() const { return json_exists(jobs); }
  size_t size() const { return listed() ? json_size(jobs) : 1; }
  JsonValue operator[](size_t i) const { return listed() ? json_item(jobs, i) : root; }

  struct iterator {
    const JobList* list;
    size_t i;
    JsonValue operator*() const { return (*list)[i]; }
    iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const iterator& other) const { return i != other.i; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }
};

// With a sink at `site` (the root's), reports a "jobs" that is not an Array and, when the
// root lists its jobs, the top-level keys that are not read there.
JobList jobs_of(JsonValue root, const ReadSite& site = {});

}  // namespace er

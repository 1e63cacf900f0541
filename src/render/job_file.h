// A job file: read whole, parsed, and the jobs it holds.
#pragma once

#include <span>
#include <string>

#include "json/json_value.h"

namespace er {

// A job file beyond this is refused before it can exhaust memory (an endless device such
// as /dev/zero included); a million notes take some 40 MB.
inline constexpr size_t kMaxJobFileBytes = size_t{64} << 20;

struct JobFile {
  std::string text;  // the file's bytes, kept while the tree refers to the jobs
  JsonValue root;    // an Object
};

// The path that names standard input; a file called "-" is "./-".
inline constexpr const char* kStandardInputPath = "-";

// Reads and parses the file at `path` ("-": standard input, to its end). False with the
// one-line message (no newline) in `error`: "cannot read PATH", "job file too large: PATH"
// or "invalid JSON in PATH".
bool load_job_file(const std::string& path, JobFile& file, std::string& error);

// Parses a job file's text; false when it is not JSON or its root is not an Object.
bool parse_job_text(std::string_view text, JsonValue& root);

// The jobs of a parsed root: the elements of its "jobs" Array, else the root alone.
std::span<const JsonValue> jobs_of(const JsonValue& root);

}  // namespace er

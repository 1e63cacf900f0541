#include "render/job_file.h"

#include <cstdio>

#include "json/json_parser.h"

namespace er {
namespace {

enum class ReadResult { Read, CannotRead, TooLarge };

ReadResult read_whole_file(const std::string& path, std::string& text) {
  const bool standard_input = path == kStandardInputPath;
  std::FILE* file = standard_input ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ReadResult::CannotRead;
  char chunk[65536];
  size_t got = 0;
  bool too_large = false;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (text.size() + got > kMaxJobFileBytes) {
      too_large = true;
      break;
    }
    text.append(chunk, got);
  }
  const bool failed = std::ferror(file) != 0;
  if (!standard_input) std::fclose(file);
  if (too_large) return ReadResult::TooLarge;
  return failed ? ReadResult::CannotRead : ReadResult::Read;
}

}  // namespace

bool parse_job_text(std::string_view text, JsonValue& root) {
  JsonParser parser{text, 0, 0};
  root = JsonValue{};
  return parse_json_value(parser, root) && root.type == JsonType::Object;
}

bool load_job_file(const std::string& path, JobFile& file, std::string& error) {
  file.text.clear();
  switch (read_whole_file(path, file.text)) {
    case ReadResult::CannotRead:
      error = "cannot read " + path;
      return false;
    case ReadResult::TooLarge:
      error = "job file too large: " + path;
      return false;
    case ReadResult::Read:
      break;
  }
  if (!parse_job_text(file.text, file.root)) {
    error = "invalid JSON in " + path;
    return false;
  }
  return true;
}

std::span<const JsonValue> jobs_of(const JsonValue& root) {
  const JsonValue* jobs = json_find(root, "jobs");
  if (jobs == nullptr || jobs->type != JsonType::Array) return {&root, 1};
  return jobs->items;
}

}  // namespace er

// Reader of job-file JSON: strict separators and literals, lenient numbers and escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json_value.h"

namespace er {

// Deeper input fails to parse instead of exhausting the stack.
inline constexpr int kJsonMaxDepth = 512;

// Node offsets are 32-bit, so a longer text fails to parse.
inline constexpr size_t kJsonMaxTextBytes = UINT32_MAX;

struct JsonParser {
  std::string_view text;  // the whole input; never read past its end
  size_t pos = 0;         // current byte position
  int depth = 0;          // nesting level of the value being read
  // After a failure: what was wrong, and the byte it concerns (which may lie before `pos`,
  // as the opening quote of a string that never closes does).
  const char* error = nullptr;
  size_t error_at = 0;
};

// Reads one value at the parser's position into `tree`, replacing what it held, and leaves
// the position just after it. Text after the value is not examined. The tree refers to
// the parser's text, which must outlive it. Returns false on any error; the tree may then
// hold a partial value, whose root reads as Null when nothing was read.
bool parse_json_value(JsonParser& parser, JsonTree& tree);

}  // namespace er

// Reader of job-file JSON: strict separators and literals, lenient numbers and escapes.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/json_value.h"

namespace er {

// Deeper input fails to parse instead of exhausting the stack.
inline constexpr int kJsonMaxDepth = 512;

struct JsonParser {
  std::string_view text;  // the whole input; never read past its end
  size_t pos = 0;         // current byte position
  int depth = 0;          // nesting level of the value being read
};

// Reads one value at the parser's position into `out` (a fresh Null value) and
// leaves the position just after it. Text after the value is not examined.
// Returns false on any error; `out` may then hold a partial tree.
bool parse_json_value(JsonParser& parser, JsonValue& out);

}  // namespace er

// A JSON text parsed into a tree that keeps its own copy of the text, for tests: the tree
// refers to the text, so both live in one record that stays in place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "json/json_parser.h"
#include "json/json_value.h"

namespace er::test {

struct ParsedJson {
  std::string text;
  JsonTree tree;
  bool ok = false;
  size_t pos = 0;  // the parser's position afterwards
  int depth = 0;   // the parser's depth afterwards
  const char* error = nullptr;
  size_t error_at = 0;

  JsonValue root() const { return json_root(tree); }
};

inline std::unique_ptr<ParsedJson> parse_json(std::string_view text) {
  auto parsed = std::make_unique<ParsedJson>();
  parsed->text = std::string(text);
  JsonParser parser{parsed->text};
  parsed->ok = parse_json_value(parser, parsed->tree);
  parsed->pos = parser.pos;
  parsed->depth = parser.depth;
  parsed->error = parser.error;
  parsed->error_at = parser.error_at;
  return parsed;
}

// The member reached by following `keys` from the root (absent when any step is missing).
template <typename... Keys>
JsonValue member_at(const ParsedJson& parsed, Keys... keys) {
  JsonValue value = parsed.root();
  ((value = json_find(value, keys)), ...);
  return value;
}

// Sets the number of a Number node: for numbers no text can give, such as NaN.
inline void set_number(ParsedJson& parsed, JsonValue value, double x) {
  parsed.tree.nodes[value.index].number = x;
}

}  // namespace er::test

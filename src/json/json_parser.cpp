// Recursive reader of job-file JSON.
#include "json/json_parser.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace er {
namespace {

// Vector growth must move child subtrees, never copy them.
static_assert(std::is_nothrow_move_constructible_v<JsonValue>);

bool at_end(const JsonParser& parser) { return parser.pos >= parser.text.size(); }

char current_byte(const JsonParser& parser) { return parser.text[parser.pos]; }

// Space, tab, line feed, vertical tab, form feed and carriage return; nothing else.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_blanks(JsonParser& parser) {
  while (!at_end(parser) && is_blank(current_byte(parser))) ++parser.pos;
}

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A sign after the first byte belongs to the number only as an exponent sign.
bool continues_number(char c, char previous) {
  if (!is_number_byte(c)) return false;
  if (c == '+' || c == '-') return previous == 'e' || previous == 'E';
  return true;
}

bool read_literal(JsonParser& parser, std::string_view word) {
  if (parser.text.substr(parser.pos, word.size()) != word) return false;
  parser.pos += word.size();
  return true;
}

// strtod needs a terminated string and the input is not terminated, so it gets a copy of
// exactly the scanned bytes: short runs on the stack, long runs on the heap (any length is
// then safe and the work stays linear). The program never calls setlocale, so the "C"
// locale holds and '.' is the decimal point. Kept out of line so the buffer does not sit
// in every recursive frame.
[[gnu::noinline]] double convert_number(std::string_view bytes) {
  constexpr size_t kShortRun = 64;
  if (bytes.size() < kShortRun) {
    char buffer[kShortRun];
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return std::strtod(buffer, nullptr);
  }
  const std::string copy(bytes);
  return std::strtod(copy.c_str(), nullptr);
}

// Converts the longest valid prefix of the scanned run; a run with no valid prefix is 0.
bool read_number(JsonParser& parser, JsonValue& out) {
  const size_t start = parser.pos;
  if (!is_number_byte(parser.text[start])) return false;
  size_t end = start + 1;
  while (end < parser.text.size() && continues_number(parser.text[end], parser.text[end - 1])) ++end;
  out.type = JsonType::Number;
  out.number = convert_number(parser.text.substr(start, end - start));
  parser.pos = end;
  return true;
}

// Only \n, \t and \r are translated; any other escaped byte stands for itself.
char unescape(char e) {
  switch (e) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    default: return e;
  }
}

// Starts on the opening quote; ends just past the closing one.
bool read_string(JsonParser& parser, std::string& target) {
  ++parser.pos;
  target.clear();
  for (;;) {
    if (at_end(parser)) return false;
    const char b = parser.text[parser.pos++];
    if (b == '"') return true;
    if (b == '\\' && !at_end(parser)) {
      target.push_back(unescape(parser.text[parser.pos++]));
      continue;
    }
    target.push_back(b);
  }
}

// After an element or member: ',' continues (true, more = true), the closer ends
// (true, more = false), anything else or the end of the text fails.
bool read_separator(JsonParser& parser, char closer, bool& more) {
  skip_blanks(parser);
  if (at_end(parser)) return false;
  const char c = current_byte(parser);
  if (c == closer) {
    ++parser.pos;
    more = false;
    return true;
  }
  if (c != ',') return false;
  ++parser.pos;
  more = true;
  return !at_end(parser);
}

// True when the container is empty; then its closer has been consumed.
bool read_empty_container(JsonParser& parser, char closer) {
  if (current_byte(parser) != closer) return false;
  ++parser.pos;
  return true;
}

bool read_array(JsonParser& parser, JsonValue& out) {
  skip_blanks(parser);
  if (at_end(parser)) return false;
  if (read_empty_container(parser, ']')) return true;
  for (bool more = true; more;) {
    JsonValue element;
    if (!parse_json_value(parser, element)) return false;
    out.items.push_back(std::move(element));
    if (!read_separator(parser, ']', more)) return false;
  }
  return true;
}

bool read_object(JsonParser& parser, JsonValue& out) {
  skip_blanks(parser);
  if (at_end(parser)) return false;
  if (read_empty_container(parser, '}')) return true;
  for (bool more = true; more;) {
    skip_blanks(parser);
    if (at_end(parser) || current_byte(parser) != '"') return false;
    std::string key;
    if (!read_string(parser, key)) return false;
    skip_blanks(parser);
    if (at_end(parser) || current_byte(parser) != ':') return false;
    ++parser.pos;
    JsonValue member;
    if (!parse_json_value(parser, member)) return false;
    // A repeated key keeps only its last value.
    out.members.insert_or_assign(std::move(key), std::move(member));
    if (!read_separator(parser, '}', more)) return false;
  }
  return true;
}

// Each array or object level is one level of recursion, so the depth is capped.
bool read_container(JsonParser& parser, JsonValue& out, JsonType type) {
  if (parser.depth >= kJsonMaxDepth) return false;
  ++parser.depth;
  out.type = type;
  ++parser.pos;
  const bool ok = type == JsonType::Array ? read_array(parser, out) : read_object(parser, out);
  --parser.depth;
  return ok;
}

// A letter that does not begin its literal goes the number way, which rejects it.
bool read_bool(JsonParser& parser, JsonValue& out, std::string_view word, bool value) {
  if (!read_literal(parser, word)) return read_number(parser, out);
  out.type = JsonType::Bool;
  out.boolean = value;
  return true;
}

}  // namespace

bool parse_json_value(JsonParser& parser, JsonValue& out) {
  skip_blanks(parser);
  if (at_end(parser)) return false;
  // No check follows a literal: the enclosing separator test rejects what does not fit.
  switch (current_byte(parser)) {
    case '{': return read_container(parser, out, JsonType::Object);
    case '[': return read_container(parser, out, JsonType::Array);
    case '"':
      out.type = JsonType::String;
      return read_string(parser, out.text);
    case 't': return read_bool(parser, out, "true", true);
    case 'f': return read_bool(parser, out, "false", false);
    case 'n':
      if (read_literal(parser, "null")) {
        out.type = JsonType::Null;
        return true;
      }
      return read_number(parser, out);
    default: return read_number(parser, out);
  }
}

}  // namespace er

// Recursive reader of job-file JSON into a compact tree.
#include "json/json_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace er {
namespace {

// The state of one parse: the caller's parser and tree, and the children of the
// containers still open (innermost last), which move into the tree's links as each closes.
struct Reader {
  JsonParser& parser;
  JsonTree& tree;
  std::vector<uint32_t> pending;
};

bool fail(Reader& r, const char* why) {
  r.parser.error = why;
  r.parser.error_at = r.parser.pos;
  return false;
}

bool at_end(const Reader& r) { return r.parser.pos >= r.parser.text.size(); }

char current_byte(const Reader& r) { return r.parser.text[r.parser.pos]; }

// Space, tab, line feed, vertical tab, form feed and carriage return; nothing else.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_blanks(Reader& r) {
  while (!at_end(r) && is_blank(current_byte(r))) ++r.parser.pos;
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

uint32_t add_node(Reader& r, JsonType type) {
  JsonNode node;
  node.offset = static_cast<uint32_t>(r.parser.pos);
  node.type = static_cast<uint8_t>(type);
  r.tree.nodes.push_back(node);
  return static_cast<uint32_t>(r.tree.nodes.size() - 1);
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
bool read_number(Reader& r) {
  const std::string_view text = r.parser.text;
  const size_t start = r.parser.pos;
  if (!is_number_byte(text[start])) return fail(r, "expected a value");
  size_t end = start + 1;
  while (end < text.size() && continues_number(text[end], text[end - 1])) ++end;
  const uint32_t node = add_node(r, JsonType::Number);
  r.tree.nodes[node].number = convert_number(text.substr(start, end - start));
  r.parser.pos = end;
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

// Starts on the opening quote; ends just past the closing one. A string without a
// backslash is a range of the text; one with a backslash is copied, escapes replaced.
bool read_string(Reader& r, uint32_t node) {
  const std::string_view text = r.parser.text;
  const size_t open = r.parser.pos++;
  const size_t begin = r.parser.pos;
  size_t at = begin;
  while (at < text.size() && text[at] != '"' && text[at] != '\\') ++at;
  r.parser.pos = at;
  if (at == text.size()) {
    fail(r, "a string that starts here does not end");
    r.parser.error_at = open;
    return false;
  }
  if (text[at] == '"') {
    r.tree.nodes[node].run = {static_cast<uint32_t>(begin), static_cast<uint32_t>(at - begin)};
    ++r.parser.pos;
    return true;
  }
  std::string& target = r.tree.unescaped;
  const size_t first = target.size();
  target.append(text.substr(begin, at - begin));
  for (;;) {
    if (at_end(r)) {
      fail(r, "a string that starts here does not end");
      r.parser.error_at = open;
      return false;
    }
    const char b = text[r.parser.pos++];
    if (b == '"') break;
    if (b == '\\' && !at_end(r)) {
      target.push_back(unescape(text[r.parser.pos++]));
      continue;
    }
    target.push_back(b);
  }
  JsonNode& stored = r.tree.nodes[node];
  stored.unescaped = true;
  stored.run = {static_cast<uint32_t>(first), static_cast<uint32_t>(target.size() - first)};
  return true;
}

bool read_value(Reader& r);

// After an element or member: ',' continues (true, more = true), the closer ends
// (true, more = false), anything else or the end of the text fails.
bool read_separator(Reader& r, char closer, bool& more, const char* expected) {
  skip_blanks(r);
  if (at_end(r)) return fail(r, "the text ends too early");
  const char c = current_byte(r);
  if (c == closer) {
    ++r.parser.pos;
    more = false;
    return true;
  }
  if (c != ',') return fail(r, expected);
  ++r.parser.pos;
  more = true;
  return at_end(r) ? fail(r, "the text ends too early") : true;
}

// True when the container is empty; then its closer has been consumed.
bool read_empty_container(Reader& r, char closer) {
  if (current_byte(r) != closer) return false;
  ++r.parser.pos;
  return true;
}

// The children gathered since `base` become the container's links.
void close_container(Reader& r, uint32_t node, size_t base) {
  std::vector<uint32_t>& links = r.tree.links;
  r.tree.nodes[node].run = {static_cast<uint32_t>(links.size()), static_cast<uint32_t>(r.pending.size() - base)};
  links.insert(links.end(), r.pending.begin() + static_cast<std::ptrdiff_t>(base), r.pending.end());
  r.pending.resize(base);
}

std::string_view key_text(const JsonTree& tree, uint32_t key) {
  return json_text(JsonValue{&tree, key});
}

// Member keys gathered since `base`, sorted by key bytes; of equal keys only the last
// survives, and the others are recorded as replaced.
void close_object(Reader& r, uint32_t node, size_t base) {
  const JsonTree& tree = r.tree;
  const auto first = r.pending.begin() + static_cast<std::ptrdiff_t>(base);
  // The node index, which grows in input order, orders equal keys: the last one sorts last.
  std::sort(first, r.pending.end(), [&](uint32_t a, uint32_t b) {
    const int order = key_text(tree, a).compare(key_text(tree, b));
    return order != 0 ? order < 0 : a < b;
  });
  auto kept = first;
  for (auto it = first; it != r.pending.end(); ++it) {
    const auto next = it + 1;
    if (next != r.pending.end() && key_text(tree, *it) == key_text(tree, *next)) {
      r.tree.replaced.push_back({node, *it});
      continue;
    }
    *kept++ = *it;
  }
  r.pending.erase(kept, r.pending.end());
  close_container(r, node, base);
}

bool read_array(Reader& r, uint32_t node) {
  skip_blanks(r);
  if (at_end(r)) return fail(r, "the text ends too early");
  if (read_empty_container(r, ']')) {
    close_container(r, node, r.pending.size());
    return true;
  }
  const size_t base = r.pending.size();
  for (bool more = true; more;) {
    const auto element = static_cast<uint32_t>(r.tree.nodes.size());
    if (!read_value(r)) return false;
    r.pending.push_back(element);
    if (!read_separator(r, ']', more, "expected ',' or ']'")) return false;
  }
  close_container(r, node, base);
  return true;
}

bool read_object(Reader& r, uint32_t node) {
  skip_blanks(r);
  if (at_end(r)) return fail(r, "the text ends too early");
  if (read_empty_container(r, '}')) {
    close_container(r, node, r.pending.size());
    return true;
  }
  const size_t base = r.pending.size();
  for (bool more = true; more;) {
    skip_blanks(r);
    if (at_end(r) || current_byte(r) != '"') return fail(r, "expected a key in double quotes");
    // The member's value is read into the node after its key's.
    const uint32_t key = add_node(r, JsonType::String);
    if (!read_string(r, key)) return false;
    skip_blanks(r);
    if (at_end(r) || current_byte(r) != ':') return fail(r, "expected ':'");
    ++r.parser.pos;
    if (!read_value(r)) return false;
    r.pending.push_back(key);
    if (!read_separator(r, '}', more, "expected ',' or '}'")) return false;
  }
  close_object(r, node, base);
  return true;
}

// Each array or object level is one level of recursion, so the depth is capped.
bool read_container(Reader& r, JsonType type) {
  if (r.parser.depth >= kJsonMaxDepth) return fail(r, "nested too deeply");
  ++r.parser.depth;
  const uint32_t node = add_node(r, type);
  ++r.parser.pos;
  const bool ok = type == JsonType::Array ? read_array(r, node) : read_object(r, node);
  --r.parser.depth;
  return ok;
}

// true, false or null; a letter that does not begin its literal goes the number way,
// which rejects it.
bool read_literal(Reader& r, JsonType type, std::string_view word, double value) {
  if (r.parser.text.substr(r.parser.pos, word.size()) != word) return read_number(r);
  const uint32_t node = add_node(r, type);
  r.tree.nodes[node].number = value;
  r.parser.pos += word.size();
  return true;
}

bool read_value(Reader& r) {
  skip_blanks(r);
  if (at_end(r)) return fail(r, "the text ends where a value should be");
  // No check follows a literal: the enclosing separator test rejects what does not fit.
  switch (current_byte(r)) {
    case '{': return read_container(r, JsonType::Object);
    case '[': return read_container(r, JsonType::Array);
    case '"': return read_string(r, add_node(r, JsonType::String));
    case 't': return read_literal(r, JsonType::Bool, "true", 1.0);
    case 'f': return read_literal(r, JsonType::Bool, "false", 0.0);
    case 'n': return read_literal(r, JsonType::Null, "null", 0.0);
    default: return read_number(r);
  }
}

// A value takes at least one byte and two values at least a separator between them, so a
// text holds fewer nodes than half its bytes plus two. Room for that many is only
// reserved, not touched: pages nobody writes take no memory, and the tree never moves
// while it grows. When even the reservation fails, the vectors grow as they go.
void reserve_room(Reader& r, size_t bytes) {
  const size_t most_nodes = bytes / 2 + 2;
  try {
    r.tree.nodes.reserve(most_nodes);
    r.tree.links.reserve(most_nodes);
    r.pending.reserve(most_nodes);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

bool parse_json_value(JsonParser& parser, JsonTree& tree) {
  tree.text = parser.text;
  tree.nodes.clear();
  tree.links.clear();
  tree.unescaped.clear();
  tree.replaced.clear();
  parser.error = nullptr;
  Reader r{parser, tree, {}};
  bool ok = false;
  if (parser.text.size() > kJsonMaxTextBytes) {
    fail(r, "the text is too long");
  } else {
    reserve_room(r, parser.text.size() - std::min(parser.pos, parser.text.size()));
    ok = read_value(r);
  }
  if (tree.nodes.empty()) tree.nodes.push_back(JsonNode{});
  // Objects close innermost first; the replaced keys are looked up by object.
  std::sort(tree.replaced.begin(), tree.replaced.end(), [](const JsonReplacedKey& a, const JsonReplacedKey& b) {
    return a.object != b.object ? a.object < b.object : a.key < b.key;
  });
  return ok;
}

}  // namespace er

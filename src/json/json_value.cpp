// Member lookups on parsed JSON trees.
#include "json/json_value.h"

namespace er {
namespace {

// The view points into the tree's own buffer or the input text, so it is valid only while both
// stay alive and unchanged.
std::string_view node_text(const JsonTree& tree, const JsonNode& node) {
  const std::string_view bytes = node.unescaped ? std::string_view(tree.unescaped) : tree.text;
  return bytes.substr(node.run.first, node.run.count);
}

}  // namespace

std::string_view json_text(JsonValue value) {
  if (json_type(value) != JsonType::String) return {};
  return node_text(*value.tree, json_node(value));
}

JsonMember json_member(JsonValue object, size_t i) {
  const JsonTree& tree = *object.tree;
  // Neither the type nor `i` is checked here: the caller must pass an Object and an index below
  // json_size. The link names the key's node, and the value is the node after it.
  const uint32_t key = tree.links[json_node(object).run.first + i];
  return {node_text(tree, tree.nodes[key]), tree.nodes[key].offset, {&tree, key + 1}};
}

JsonValue json_find(JsonValue value, std::string_view key) {
  if (json_type(value) != JsonType::Object) return {};
  const JsonTree& tree = *value.tree;
  const JsonRun members = json_node(value).run;
  // Keys are sorted in unsigned byte order, which std::string_view's comparison follows.
  size_t low = 0;
  // The key, if present, lies in [low, high). With keys a, c, f and "d" sought, mid 1 (c) moves
  // low to 2, mid 2 (f) moves high to 2, and the empty range ends the search.
  size_t high = members.count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const uint32_t key_node = tree.links[members.first + mid];
    const int order = node_text(tree, tree.nodes[key_node]).compare(key);
    if (order == 0) return {&tree, key_node + 1};
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return {};
}

double json_number_or(JsonValue value, std::string_view key, double fallback) {
  const JsonValue member = json_find(value, key);
  // A missing key or a non-Object gives an absent member, which reads as Null and so takes the
  // fallback too.
  if (json_type(member) != JsonType::Number) return fallback;
  return json_number(member);
}

bool json_flag_or(JsonValue value, std::string_view key, bool fallback) {
  const JsonValue member = json_find(value, key);
  if (json_type(member) == JsonType::Bool) return json_bool(member);
  if (json_type(member) == JsonType::Number) return json_number(member) != 0.0;
  return fallback;
}

}  // namespace er

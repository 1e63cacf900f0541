// In-memory tree of a parsed JSON text, and the lookups on it.
//
// The tree is compact, for job files of many small values: every value is one 16-byte node
// in one array, strings are ranges of the text (unless an escape changed them), and a
// container holds its children as a run of node indices. Values are handed around as a
// JsonValue: the tree and a node index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace er {

enum class JsonType : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// A run of a longer sequence: bytes of a string, or links of a container.
struct JsonRun {
  uint32_t first;
  uint32_t count;
};

struct JsonNode {
  uint32_t offset = 0;     // of the value's first byte in the text
  uint8_t type = 0;        // a JsonType
  bool unescaped = false;  // String: its bytes lie in JsonTree::unescaped rather than the text
  union {
    double number = 0.0;  // Number; Bool: 1 for true, 0 for false
    JsonRun run;          // String: its bytes; Array, Object: its links
  };
};
static_assert(sizeof(JsonNode) == 16);

// A member whose value a later member with the same key replaced: kept so that a check of
// the file can say so.
struct JsonReplacedKey {
  uint32_t object;  // node of the Object
  uint32_t key;     // node of the replaced member's key
};

// The nodes of one parsed text; nodes[0] is the root. The text is not copied: it must
// outlive the tree and every JsonValue into it.
//
// An Array's links are its elements in input order. An Object's links are the nodes of its
// member keys, in ascending unsigned byte order of the keys, each key once (the last
// occurrence wins); a member's value is the node right after its key.
struct JsonTree {
  std::string_view text;
  std::vector<JsonNode> nodes;
  std::vector<uint32_t> links;
  std::string unescaped;                  // strings an escape changed, one after another
  std::vector<JsonReplacedKey> replaced;  // in the order their objects closed
};

// One value of a tree. A JsonValue without a tree is absent (what a lookup that found
// nothing gives) and reads as Null with no members.
struct JsonValue {
  const JsonTree* tree = nullptr;
  uint32_t index = 0;
};

struct JsonMember {
  std::string_view key;
  uint32_t key_offset = 0;  // of the key's opening quote
  JsonValue value;
};

// The root of a parsed tree.
inline JsonValue json_root(const JsonTree& tree) { return {&tree, 0}; }

inline bool json_exists(JsonValue value) { return value.tree != nullptr; }

inline const JsonNode& json_node(JsonValue value) { return value.tree->nodes[value.index]; }

inline JsonType json_type(JsonValue value) {
  return json_exists(value) ? static_cast<JsonType>(json_node(value).type) : JsonType::Null;
}

// The value of a Number; 0 for anything else.
inline double json_number(JsonValue value) {
  return json_type(value) == JsonType::Number ? json_node(value).number : 0.0;
}

// The value of a Bool; false for anything else.
inline bool json_bool(JsonValue value) {
  return json_type(value) == JsonType::Bool && json_node(value).number != 0.0;
}

// The bytes of a String, escapes replaced; empty for anything else.
std::string_view json_text(JsonValue value);

// Where the value starts in the text; 0 when it is absent.
inline uint32_t json_offset(JsonValue value) { return json_exists(value) ? json_node(value).offset : 0; }

// The number of elements of an Array or members of an Object; 0 for anything else.
inline size_t json_size(JsonValue value) {
  const JsonType type = json_type(value);
  return type == JsonType::Array || type == JsonType::Object ? json_node(value).run.count : 0;
}

// Element i of an Array, i < json_size.
inline JsonValue json_item(JsonValue array, size_t i) {
  return {array.tree, array.tree->links[json_node(array).run.first + i]};
}

// Member i of an Object in key order, i < json_size.
JsonMember json_member(JsonValue object, size_t i);

// Range-for over the children of a container: child i is Child(container, i).
template <typename Item, Item (*Child)(JsonValue, size_t)>
struct JsonChildren {
  JsonValue container;
  size_t count = 0;

  // An input iterator whose items are made as they are read, so the standard algorithms
  // take it too.
  struct iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;

    JsonValue container;
    size_t i;
    Item operator*() const { return Child(container, i); }
    iterator& operator++() {
      ++i;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++i;
      return before;
    }
    bool operator==(const iterator& other) const { return i == other.i; }
  };
  iterator begin() const { return {container, 0}; }
  iterator end() const { return {container, count}; }
  size_t size() const { return count; }
};

using JsonItems = JsonChildren<JsonValue, json_item>;
using JsonMembers = JsonChildren<JsonMember, json_member>;

// The elements of an Array in order (nothing for anything else).
inline JsonItems json_items(JsonValue value) {
  return {value, json_type(value) == JsonType::Array ? json_size(value) : 0};
}

// The members of an Object in key order (nothing for anything else).
inline JsonMembers json_members(JsonValue value) {
  return {value, json_type(value) == JsonType::Object ? json_size(value) : 0};
}

// The member with exactly this key, or an absent value when `value` is not an Object or
// lacks it. A binary search over the sorted keys.
JsonValue json_find(JsonValue value, std::string_view key);

// The member's number when it exists and is a Number, otherwise `fallback`.
double json_number_or(JsonValue value, std::string_view key, double fallback);

// A Bool member gives its value, a Number member gives (number != 0); otherwise `fallback`.
bool json_flag_or(JsonValue value, std::string_view key, bool fallback);

}  // namespace er

// Fuzz target: the JSON reader over arbitrary bytes, then every lookup the job reader
// makes on whatever tree it built (also a partial tree left by a failed parse).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json_parser.h"
#include "json/json_findings.h"
#include "json/json_value.h"
#include "values/value_apply.h"

namespace {

constexpr std::string_view kProbeKeys[] = {"out", "rate", "bpm", "beats", "raw_values", "values", "notes",
                                           "locks", "jobs", "start", "duration", "pitch", "vel", "slide",
                                           "beat", ""};

void check(bool condition) {
  if (!condition) std::abort();
}

// Lookups and value application on one value and all its children.
void probe(er::JsonValue value, int depth) {
  check(depth <= er::kJsonMaxDepth);
  const er::JsonNode& node = er::json_node(value);
  check(node.offset <= value.tree->text.size());
  for (std::string_view key : kProbeKeys) {
    const er::JsonValue member = er::json_find(value, key);
    check(!er::json_exists(member) || er::json_type(value) == er::JsonType::Object);
    (void)er::json_number_or(value, key, 0.0);
    (void)er::json_flag_or(value, key, false);
  }
  if (er::json_type(value) == er::JsonType::String) {
    const std::string_view bytes = node.unescaped ? std::string_view(value.tree->unescaped) : value.tree->text;
    check(size_t{node.run.first} + node.run.count <= bytes.size());
  }
  if (er::json_type(value) == er::JsonType::Object) {
    er::ValueArray values{};
    er::ValueMask mask;
    er::Findings findings;
    er::apply_values(value, false, values, &mask, er::root_site(findings));
    er::apply_values(value, true, values, &mask);
    check(mask.words[1] >> (er::kValueCount - 32) == 0);  // no bit past the last id
    std::string_view previous;
    size_t index = 0;
    for (const er::JsonMember member : er::json_members(value)) {
      // Keys are unique and ascending, and each finds its own value.
      check(index++ == 0 || previous < member.key);
      previous = member.key;
      check(er::json_find(value, member.key).index == member.value.index);
      probe(member.value, depth + 1);
    }
  }
  for (const er::JsonValue item : er::json_items(value)) probe(item, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  er::JsonParser parser{text, 0, 0};
  er::JsonTree tree;
  const bool ok = er::parse_json_value(parser, tree);
  check(parser.pos <= text.size());
  if (ok) check(parser.depth == 0);
  if (!ok) check(parser.error != nullptr && parser.error_at <= text.size());
  probe(er::json_root(tree), 0);
  return 0;
}

// Fuzz target: the JSON reader over arbitrary bytes, then every lookup the job reader
// makes on whatever tree it built (also a partial tree left by a failed parse).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json_parser.h"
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
void probe(const er::JsonValue& value, int depth) {
  check(depth <= er::kJsonMaxDepth);
  for (std::string_view key : kProbeKeys) {
    const er::JsonValue* member = er::json_find(value, key);
    check(member == nullptr || value.type == er::JsonType::Object);
    (void)er::json_number_or(value, key, 0.0);
    (void)er::json_flag_or(value, key, false);
  }
  if (value.type == er::JsonType::Object) {
    er::ValueArray values{};
    er::ValueMask mask;
    er::apply_values(&value, false, values, &mask);
    er::apply_values(&value, true, values, &mask);
    check(mask.words[1] >> (er::kValueCount - 32) == 0);  // no bit past the last id
    for (const auto& [key, member] : value.members) {
      check(er::json_find(value, key) == &member);
      probe(member, depth + 1);
    }
  }
  for (const er::JsonValue& item : value.items) probe(item, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  er::JsonParser parser{text, 0, 0};
  er::JsonValue root;
  const bool ok = er::parse_json_value(parser, root);
  check(parser.pos <= text.size());
  if (ok) check(parser.depth == 0);
  probe(root, 0);
  return 0;
}

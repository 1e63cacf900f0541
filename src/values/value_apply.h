// Application of job-file "values" objects to value arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_findings.h"
#include "json/json_value.h"
#include "values/value_scaling.h"

namespace er {

// A set of value ids: id n is bit (n % 32) of word (n / 32).
struct ValueMask {
  uint32_t words[2] = {0, 0};
};

inline void mask_set(ValueMask& mask, int id) { mask.words[id >> 5] |= 1u << (id & 31); }
inline bool mask_test(const uint32_t* words, int id) { return (words[id >> 5] >> (id & 31)) & 1u; }

// A decimal id (leading digits, at most 58) or an exact key; nothing otherwise.
std::optional<int> lookup_value_id(std::string_view key);

// Writes the Number members of `obj` (an Object; anything else, or an absent value, writes
// nothing) into `values`, in key byte order, unchanged when `raw`, else through
// value_to_norm; marks each written id in `mask` if given. With a sink at `site` it reports
// what it skips or clamps: a value that is not an Object, unknown keys and ids, members
// that are not Numbers, numbers outside their value's range, and members that a later one
// for the same value replaces.
void apply_values(JsonValue obj, bool raw, ValueArray& values, ValueMask* mask, const ReadSite& site = {});

// "; did you mean KEY?" for a key that is a value's key in other case, its name or label,
// or a slip away from its key; empty when none is close.
std::string suggest_value_key(std::string_view key);

}  // namespace er

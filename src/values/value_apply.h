// Application of job-file "values" objects to value arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// Writes the Number members of `obj` (an Object, or nullptr) into `values`, in key byte order,
// unchanged when `raw`, else through value_to_norm; marks each written id in `mask` if given.
void apply_values(const JsonValue* obj, bool raw, ValueArray& values, ValueMask* mask);

}  // namespace er

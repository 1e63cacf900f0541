#include "values/value_apply.h"

#include <limits>

namespace er {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of the leading digit run, or none when it exceeds the last id. Reading stops
// as soon as the number passes the last id, so long runs cannot overflow.
std::optional<int> leading_decimal_id(std::string_view key) {
  int n = 0;
  for (char c : key) {
    if (!is_digit(c)) break;
    n = n * 10 + (c - '0');
    if (n >= kValueCount) return std::nullopt;
  }
  return n;
}

std::optional<int> id_of_key(std::string_view key) {
  for (int id = 0; id < kValueCount; ++id) {
    if (key == std::string_view(kValueSpecs[id].key)) return id;
  }
  return std::nullopt;
}

// Nearest float, with magnitudes past the largest float going to infinity as the
// round-to-nearest rule has it.
float nearest_float(double x) {
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // largest float plus half an ulp
  if (x >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (x <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

}  // namespace

std::optional<int> lookup_value_id(std::string_view key) {
  if (!key.empty() && is_digit(key[0])) {
    if (const std::optional<int> id = leading_decimal_id(key)) return id;
  }
  return id_of_key(key);
}

void apply_values(const JsonValue* obj, bool raw, ValueArray& values, ValueMask* mask) {
  if (obj == nullptr || obj->type != JsonType::Object) return;
  for (const auto& [key, member] : obj->members) {
    const std::optional<int> id = lookup_value_id(key);
    if (!id || member.type != JsonType::Number) continue;
    float x = nearest_float(member.number);
    // Raw numbers stay as given; value_to_real clamps them when they are read.
    if (!raw) x = value_to_norm(*id, x);
    values[*id] = x;
    if (mask != nullptr) mask_set(*mask, *id);
  }
}

}  // namespace er

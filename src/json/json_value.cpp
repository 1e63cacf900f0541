// Member lookups on parsed JSON trees.
#include "json/json_value.h"

namespace er {

const JsonValue* json_find(const JsonValue& value, std::string_view key) {
  if (value.type != JsonType::Object) return nullptr;
  // std::less<> lets the map search by string_view without building a std::string.
  const auto it = value.members.find(key);
  return it == value.members.end() ? nullptr : &it->second;
}

double json_number_or(const JsonValue& value, std::string_view key, double fallback) {
  const JsonValue* member = json_find(value, key);
  if (member == nullptr || member->type != JsonType::Number) return fallback;
  return member->number;
}

bool json_flag_or(const JsonValue& value, std::string_view key, bool fallback) {
  const JsonValue* member = json_find(value, key);
  if (member == nullptr) return fallback;
  if (member->type == JsonType::Bool) return member->boolean;
  if (member->type == JsonType::Number) return member->number != 0.0;
  return fallback;
}

}  // namespace er

// In-memory tree of a parsed JSON text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace er {

enum class JsonType : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// Carries every field at once; only the one matching `type` is meaningful.
// Object members are ordered by unsigned byte order of their keys
// (std::char_traits<char> compares as unsigned char), and each key occurs once.
struct JsonValue {
  JsonType type = JsonType::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue, std::less<>> members;
};

// The member with exactly this key, or nullptr when `value` is not an Object or lacks it.
const JsonValue* json_find(const JsonValue& value, std::string_view key);

// The member's number when it exists and is a Number, otherwise `fallback`.
double json_number_or(const JsonValue& value, std::string_view key, double fallback);

// A Bool member gives its value, a Number member gives (number != 0); otherwise `fallback`.
bool json_flag_or(const JsonValue& value, std::string_view key, bool fallback);

}  // namespace er

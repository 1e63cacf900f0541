#include "values/value_apply.h"

#include <array>
#include <cmath>
#include <limits>

#include "values/value_table.h"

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

// ---- Reports, made only when a sink listens ----

char fold_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold_case(a[i]) != fold_case(b[i])) return false;
  }
  return true;
}

const std::array<std::string_view, kValueCount>& value_keys() {
  static const std::array<std::string_view, kValueCount> keys = [] {
    std::array<std::string_view, kValueCount> out;
    for (int id = 0; id < kValueCount; ++id) out[id] = kValueSpecs[id].key;
    return out;
  }();
  return keys;
}

// A String where a choice is read: its index when the word names a choice, else the choices.
std::string choice_hint(const ValueSpec& row, std::string_view word) {
  for (int i = 0; i < row.choice_count; ++i) {
    if (same_ignoring_case(word, row.choices[i])) {
      return " (a choice is given by its index: " + std::string(row.choices[i]) + " is " + std::to_string(i) + ")";
    }
  }
  std::string hint = " (\"" + std::string(word) + "\" is no choice of " + row.key + " either; its choices are";
  for (int i = 0; i < row.choice_count; ++i) {
    hint += (i == 0 ? " " : ", ") + std::to_string(i) + " " + row.choices[i];
  }
  return hint + ")";
}

void report_skipped(const JsonMember& member, std::optional<int> id, const ReadSite& site) {
  const ReadSite at = member_site(site, member.key);
  if (!id) {
    if (!member.key.empty() && is_digit(member.key[0])) {
      add_finding(at, member.key_offset,
                  "unknown value id; ids run from 0 to " + std::to_string(kValueCount - 1));
    } else {
      add_finding(at, member.key_offset, "unknown value key", suggest_value_key, member.key);
    }
    return;
  }
  const JsonType type = json_type(member.value);
  std::string message = std::string(json_type_phrase(type)) + ", not a Number; ignored";
  const ValueSpec& row = kValueSpecs[*id];
  if (type == JsonType::String && row.kind == ValueKind::Choice) message += choice_hint(row, json_text(member.value));
  add_finding(at, json_offset(member.value), std::move(message));
}

// The range a number of `row` is held in, in the mode it is given in.
struct HeldRange {
  float low;
  float high;
};

HeldRange held_range(int id, bool raw) {
  const ValueSpec& row = kValueSpecs[id];
  if (row.kind != ValueKind::Cont) return {row.min, row.max};
  if (raw) return {0.0f, 1.0f};
  // A gain's real range ends where its curve does, beyond the table's nominal max.
  return {row.min, row.curve == ValueCurve::Gain ? value_to_real(id, 1.0f) : row.max};
}

// Integer and choice values are whole numbers: a fraction is reported with what it becomes.
void report_fraction(const ReadSite& at, uint32_t offset, const std::string& given, int id, float x, bool raw) {
  if (kValueSpecs[id].kind == ValueKind::Cont || x == std::floor(x)) return;
  const float used = value_to_real(id, raw ? x : value_to_norm(id, x));
  add_finding(at, offset, given + " is not a whole number; " + finding_number(used) + " is used");
}

void report_number(const JsonMember& member, int id, float x, bool raw, const ReadSite& site) {
  const ReadSite at = member_site(site, member.key);
  const uint32_t offset = json_offset(member.value);
  const std::string given = finding_number(json_number(member.value));
  if (raw && !value_is_finite(x)) {
    add_finding(at, offset, given + " is no usable stored value; the default is used");
    return;
  }
  const HeldRange range = held_range(id, raw);
  // Whole-numbered values are rounded half up before they are held in their range, so
  // only a number that rounds outside it is changed.
  const float margin = kValueSpecs[id].kind == ValueKind::Cont ? 0.0f : 0.5f;
  const bool below = x < range.low - margin;
  const bool above = kValueSpecs[id].kind == ValueKind::Cont ? x > range.high : x >= range.high + margin;
  if (!below && !above) {
    report_fraction(at, offset, given, id, x, raw);
    return;
  }
  const std::string range_text = std::string(raw ? "the stored range " : "the range ") +
                                 finding_number(range.low) + " to " + finding_number(range.high);
  const float used = below ? range.low : range.high;
  add_finding(at, offset,
              given + (below ? " is below " : " is above ") + range_text + "; " + finding_number(used) + " is used");
}

// Members of one values object that set the same value: each is replaced by the next.
struct ValueSetters {
  std::array<JsonMember, kValueCount> last{};
  std::array<bool, kValueCount> set{};
};

void report_setter(ValueSetters& setters, const JsonMember& member, int id, const ReadSite& site) {
  if (setters.set[id]) {
    const JsonMember& earlier = setters.last[id];
    add_finding(member_site(site, earlier.key), earlier.key_offset,
                "replaced by " + std::string(member.key) + ", which sets the same value; ignored");
  }
  setters.set[id] = true;
  setters.last[id] = member;
}

}  // namespace

std::optional<int> lookup_value_id(std::string_view key) {
  if (!key.empty() && is_digit(key[0])) {
    if (const std::optional<int> id = leading_decimal_id(key)) return id;
  }
  return id_of_key(key);
}

void apply_values(JsonValue obj, bool raw, ValueArray& values, ValueMask* mask, const ReadSite& site) {
  if (json_type(obj) != JsonType::Object) {
    if (reporting(site) && json_exists(obj)) {
      add_finding(site, json_offset(obj), std::string(json_type_phrase(json_type(obj))) + ", not an Object; ignored");
    }
    return;
  }
  std::optional<ValueSetters> setters;
  if (reporting(site)) setters.emplace();
  for (const JsonMember member : json_members(obj)) {
    const std::optional<int> id = lookup_value_id(member.key);
    if (!id || json_type(member.value) != JsonType::Number) {
      if (setters) report_skipped(member, id, site);
      continue;
    }
    float x = nearest_float(json_number(member.value));
    if (setters) {
      report_number(member, *id, x, raw, site);
      report_setter(*setters, member, *id, site);
    }
    // Raw numbers stay as given; value_to_real clamps them when they are read.
    if (!raw) x = value_to_norm(*id, x);
    values[*id] = x;
    if (mask != nullptr) mask_set(*mask, *id);
  }
  report_replaced_keys(obj, site);
}

std::string suggest_value_key(std::string_view key) {
  for (const ValueSpec& row : kValueSpecs) {
    if (same_ignoring_case(key, row.key) || same_ignoring_case(key, row.name) || same_ignoring_case(key, row.label)) {
      return "; did you mean " + std::string(row.key) + "?";
    }
  }
  const std::string_view best = closest_key(key, value_keys());
  return best.empty() ? std::string() : "; did you mean " + std::string(best) + "?";
}

}  // namespace er

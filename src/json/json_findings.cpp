/*
 * Turns problems met while reading a JSON text into printable lines. Reading steps pass down a
 * chain of ReadSite records that share one Findings sink, and add_finding stores the chain as a
 * path beside the message and byte offset. finish_findings must run before finding_lines, because
 * it puts the findings in text order and appends the suggestions. The key reports feed the same
 * sink, and closest_key finds the near match that a suggestion names.
 */
#include "json/json_findings.h"

#include <algorithm>
#include <cstdio>

namespace er {
namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An empty key counts as not plain and becomes [""], so it still shows in the path. The key a"b
// becomes ["a\"b"].
void append_key(std::string& path, std::string_view key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), is_word_byte);
  if (plain) {
    if (!path.empty()) path.push_back('.');
    path.append(key);
    return;
  }
  path.append("[\"");
  for (const char c : key) {
    // Unsigned, so a byte from 0x80 up prints as two hex digits instead of a sign-extended number;
    // the four characters and the terminator then fit in `hex`.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      path.push_back('\\');
      path.push_back(c);
    } else if (u < 0x20 || u >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      path.append(hex);
    } else {
      path.push_back(c);
    }
  }
  path.append("\"]");
}

bool earlier(const Finding& a, const Finding& b) { return a.offset < b.offset; }

// The earliest `limit` findings in text order; among findings at one offset, the first made.
void keep_earliest(std::vector<Finding>& kept, size_t limit) {
  std::stable_sort(kept.begin(), kept.end(), earlier);
  if (kept.size() > limit) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(limit), kept.end());
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edit distance (insertions, deletions, substitutions), letters compared without case.
size_t edit_distance(std::string_view a, std::string_view b) {
  // `b` may have at most kLongest bytes, or `row` overflows; closest_key filters both strings by
  // the same limit.
  constexpr size_t kLongest = 64;
  size_t row[kLongest + 1];
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // One row serves the whole table: before the write, row[j] still holds the previous row's
      // value, and `diagonal` holds that row's value at j - 1. For "ab" against "b" the row goes
      // from 0 1 to 1 1 to 2 1, so the distance is 1.
      const size_t above = row[j];
      const size_t substitute = diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string site_path(const ReadSite& site) {
  std::vector<const ReadSite*> steps;
  // The root has no parent and adds no step. The walk runs from leaf to root, so the steps are
  // written out in reverse.
  for (const ReadSite* at = &site; at != nullptr && at->parent != nullptr; at = at->parent) steps.push_back(at);
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if ((*it)->is_index) {
      path.append("[").append(std::to_string((*it)->index)).append("]");
    } else {
      append_key(path, (*it)->key);
    }
  }
  return path;
}

void add_finding(const ReadSite& site, uint32_t offset, std::string message, KeySuggester suggest,
                 std::string_view key) {
  Findings* findings = site.findings;
  if (findings == nullptr) return;
  ++findings->count;
  // The path is built and the key copied now, because the sites live on the stacks of reading
  // steps that will have returned by the time findings are shown.
  findings->kept.push_back({offset, site_path(site), std::move(message), suggest, std::string(key)});
  // Trimming only at twice the limit bounds the memory and sorts once per kMaxShownFindings
  // additions, not at each one. A dropped finding already has that many ahead of it, so it could
  // not have been in the final list.
  if (findings->kept.size() >= 2 * kMaxShownFindings) keep_earliest(findings->kept, kMaxShownFindings);
}

void finish_findings(Findings& findings) {
  keep_earliest(findings.kept, kMaxShownFindings);
  for (Finding& finding : findings.kept) {
    if (finding.suggest == nullptr) continue;
    finding.message += finding.suggest(finding.key);
    // Cleared so that a second call does not append the suggestion again.
    finding.suggest = nullptr;
  }
}

const char* json_type_phrase(JsonType type) {
  switch (type) {
    case JsonType::Null: return "null";
    case JsonType::Bool: return "a Bool";
    case JsonType::Number: return "a Number";
    case JsonType::String: return "a String";
    case JsonType::Array: return "an Array";
    case JsonType::Object: return "an Object";
  }
  return "";
}

std::string finding_number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

std::vector<std::string> finding_lines(std::string_view text, std::string_view name, const Findings& findings) {
  std::vector<std::string> lines;
  lines.reserve(findings.kept.size());
  // The findings come in text order, so one pass over the text places them all.
  size_t at = 0;
  size_t line = 1;
  size_t line_start = 0;
  for (const Finding& finding : findings.kept) {
    const size_t offset = std::min<size_t>(finding.offset, text.size());
    for (; at < offset; ++at) {
      if (text[at] == '\n') {
        ++line;
        line_start = at + 1;
      }
    }
    std::string out(name);
    out.append(":").append(std::to_string(line)).append(":").append(std::to_string(offset - line_start + 1));
    out.append(": ");
    if (!finding.path.empty()) out.append(finding.path).append(": ");
    out.append(finding.message);
    lines.push_back(std::move(out));
  }
  return lines;
}

void report_object_keys(JsonValue object, std::span<const std::string_view> known, const ReadSite& site,
                        const char* message, KeySuggester suggest) {
  if (!reporting(site)) return;
  for (const JsonMember member : json_members(object)) {
    if (std::find(known.begin(), known.end(), member.key) != known.end()) continue;
    add_finding(member_site(site, member.key), member.key_offset, message, suggest, member.key);
  }
  report_replaced_keys(object, site);
}

void report_replaced_keys(JsonValue object, const ReadSite& site) {
  if (!reporting(site) || json_type(object) != JsonType::Object) return;
  const std::vector<JsonReplacedKey>& replaced = object.tree->replaced;
  const auto by_object = [](const JsonReplacedKey& a, const JsonReplacedKey& b) { return a.object < b.object; };
  // The binary search needs `replaced` sorted by object, as parse_json_value leaves it. The
  // probe's key of 0 is never compared.
  const auto [first, last] = std::equal_range(replaced.begin(), replaced.end(), JsonReplacedKey{object.index, 0}, by_object);
  for (auto it = first; it != last; ++it) {
    const JsonValue key{object.tree, it->key};
    add_finding(member_site(site, json_text(key)), json_offset(key), "given again later; this one is ignored");
  }
}

std::string_view closest_key(std::string_view key, std::span<const std::string_view> candidates) {
  constexpr size_t kLongest = 64;
  if (key.empty() || key.size() > kLongest) return {};
  std::string_view best;
  size_t best_distance = SIZE_MAX;
  for (const std::string_view candidate : candidates) {
    if (candidate.size() > kLongest) continue;
    const size_t d = edit_distance(key, candidate);
    // Strictly less, so the first of equally close candidates wins. With no usable candidate the
    // distance stays SIZE_MAX and the result is empty.
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  }
  // A slip of one or two keys: one in a key of one or two bytes, two in a longer one.
  const size_t allowed = std::min<size_t>(2, key.size() / 3 + 1);
  return best_distance <= allowed ? best : std::string_view();
}

}  // namespace er

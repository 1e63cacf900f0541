// What reading code reports about a JSON text: each place where the text says something
// that the reader ignores or replaces. A render reads without a sink: nothing is recorded
// and no message is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.h"

namespace er {

// Works out a suggestion for a key ("did you mean ...?"), or gives an empty string.
using KeySuggester = std::string (*)(std::string_view key);

struct Finding {
  uint32_t offset = 0;  // in the text
  std::string path;     // from the root, as jobs[0].values.flt_cutoff; empty for the root itself
  std::string message;
  // A suggestion for `key` is worked out only for the findings kept, as a hostile file can
  // make millions of findings.
  KeySuggester suggest = nullptr;
  std::string key;
};

// The findings a file shows at most; the count goes on past them.
inline constexpr size_t kMaxShownFindings = 1000;

struct Findings {
  std::vector<Finding> kept;  // once finished: the earliest in the text, in text order
  size_t count = 0;           // every finding made
};

// Where a reading step is: the sink (null when nobody listens) and the way from the root,
// one record per step, each on the stack of the step that reads it.
struct ReadSite {
  Findings* findings = nullptr;
  const ReadSite* parent = nullptr;
  std::string_view key;  // a member key, unless `is_index`
  size_t index = 0;
  bool is_index = false;
};

inline bool reporting(const ReadSite& site) { return site.findings != nullptr; }

// The root of a text, reporting into `findings`.
inline ReadSite root_site(Findings& findings) {
  ReadSite site;
  site.findings = &findings;
  return site;
}

inline ReadSite member_site(const ReadSite& site, std::string_view key) {
  return {site.findings, &site, key, 0, false};
}

inline ReadSite element_site(const ReadSite& site, size_t index) { return {site.findings, &site, {}, index, true}; }

// The path of a site: keys joined by dots, indexes in brackets, and keys that are not plain
// words quoted in brackets (values[" 7"]).
std::string site_path(const ReadSite& site);

// Records a finding at `offset` for the site; does nothing without a sink.
void add_finding(const ReadSite& site, uint32_t offset, std::string message, KeySuggester suggest = nullptr,
                 std::string_view key = {});

// Sorts the kept findings into text order and keeps the earliest kMaxShownFindings, with
// their suggestions worked out.
void finish_findings(Findings& findings);

// "a String", "an Object", "null", ... as a message names a value's type.
const char* json_type_phrase(JsonType type);

// A number as messages write it: at most 6 significant digits.
std::string finding_number(double x);

// "NAME:LINE:COL: PATH: MESSAGE" for each finished finding; lines and columns count from 1,
// columns in bytes.
std::vector<std::string> finding_lines(std::string_view text, std::string_view name, const Findings& findings);

// Members of `object` whose keys `known` (a level's table of keys) does not hold, reported
// with `message` and a suggestion from `suggest`; and members that a later one of the same
// key replaced.
void report_object_keys(JsonValue object, std::span<const std::string_view> known, const ReadSite& site,
                        const char* message, KeySuggester suggest);

// Members that a later one of the same key replaced, as findings.
void report_replaced_keys(JsonValue object, const ReadSite& site);

// The closest of `candidates` to `key` by edit distance, when it is close enough to be a
// slip of the keyboard, else an empty view.
std::string_view closest_key(std::string_view key, std::span<const std::string_view> candidates);

// "; did you mean KEY?" for the closest key of `Table`, or nothing: a KeySuggester.
template <const auto& Table>
std::string suggest_from(std::string_view key) {
  const std::string_view best = closest_key(key, Table);
  return best.empty() ? std::string() : "; did you mean " + std::string(best) + "?";
}

}  // namespace er

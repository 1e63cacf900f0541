/*
 * Each lookup finds a member by key and tests its type; one that is present but of an unaccepted
 * type adds a finding if the site is reporting, while an absent one passes silently. The site
 * affects only the findings, never the value returned.
 */
#include "render/job_members.h"

#include <cmath>

namespace er {

void report_wrong_type(JsonValue member, const ReadSite& at, const char* wanted, const std::string& used) {
  add_finding(at, json_offset(member),
              std::string(json_type_phrase(json_type(member))) + ", not " + wanted + "; " + used + " is used");
}

double number_member(JsonValue object, std::string_view key, double fallback, const ReadSite& site) {
  const JsonValue member = json_find(object, key);
  if (json_type(member) == JsonType::Number) return json_number(member);
  if (reporting(site) && json_exists(member)) {
    report_wrong_type(member, member_site(site, key), "a Number", finding_number(fallback));
  }
  return fallback;
}

bool flag_member(JsonValue object, std::string_view key, bool fallback, const ReadSite& site) {
  const JsonValue member = json_find(object, key);
  const JsonType type = json_type(member);
  // This test only decides whether to report; json_flag_or looks the key up again and picks the
  // value, so both must accept the same types.
  if (reporting(site) && json_exists(member) && type != JsonType::Bool && type != JsonType::Number) {
    report_wrong_type(member, member_site(site, key), "a Bool or a Number", fallback ? "true" : "false");
  }
  return json_flag_or(object, key, fallback);
}

JsonValue list_member(JsonValue object, std::string_view key, const ReadSite& site) {
  const JsonValue member = json_find(object, key);
  if (json_type(member) == JsonType::Array) return member;
  if (reporting(site) && json_exists(member)) {
    add_finding(member_site(site, key), json_offset(member),
                std::string(json_type_phrase(json_type(member))) + ", not an Array; nothing of it is read");
  }
  return {};
}

void report_fraction(JsonValue object, std::string_view key, double x, double used, const ReadSite& site) {
  // NaN differs even from its own truncation, so without the finite test it would be reported as a
  // fraction. 3.0 returns here; 2.5 goes on to be reported.
  if (!std::isfinite(x) || x == std::trunc(x)) return;
  add_finding(member_site(site, key), json_offset(json_find(object, key)),
              finding_number(x) + " is not a whole number; " + finding_number(used) + " is used");
}

}  // namespace er

// Members of a job file's objects as the renderer reads them: a member of another type
// counts as absent and takes its default, and with a sink at the reading site that is
// reported, with what is used instead.
#pragma once

#include <string>
#include <string_view>

#include "json/json_findings.h"
#include "json/json_value.h"

namespace er {

// Reports `member` (at `at`) as not of the type `wanted`, and `used` as what is used.
void report_wrong_type(JsonValue member, const ReadSite& at, const char* wanted, const std::string& used);

// The Number member `key`, else `fallback`; as json_number_or reads it.
double number_member(JsonValue object, std::string_view key, double fallback, const ReadSite& site);

// A Bool member, or a Number (true when not 0), else `fallback`; as json_flag_or reads it.
bool flag_member(JsonValue object, std::string_view key, bool fallback, const ReadSite& site);

// The Array member `key`; anything else, reported when present, counts as no list.
JsonValue list_member(JsonValue object, std::string_view key, const ReadSite& site);

// Reports the member `key` of `object`, the number `x`, when it has a fraction where the
// whole number `used` is used.
void report_fraction(JsonValue object, std::string_view key, double x, double used, const ReadSite& site);

}  // namespace er

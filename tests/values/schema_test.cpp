// The job schema against the value table and the job reader, and the example job files
// against the schema, so that neither can drift from the program.
#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/run_binary.h"
#include "json/json_parser.h"
#include "json/json_value.h"
#include "parsed_json.h"
#include "render/job.h"
#include "render/job_file.h"
#include "values/value_scaling.h"
#include "values/value_table.h"

namespace er {
namespace {

namespace fs = std::filesystem;

// Holds a small recursive JSON Schema checker and the tests that use it or read the schema
// directly. violations() starts check() at the schema root. check() follows references and
// conditions, then passes objects to check_members() and numbers to check_number(), and these
// append to one list of error lines, so an empty list means the instance is accepted. The tests
// share the single parsed copy that schema() holds. One group compares its entries with
// kValueSpecs, another feeds its defaults back through the job reader and the render binary, and
// the last runs the checker over sample jobs and the example files.
const std::string kSourceDir = ENGINE_RENDER_SOURCE_DIR;

// A parsed JSON text whose root is an Object, or null.
std::unique_ptr<test::ParsedJson> parse_object(std::string_view text) {
  std::unique_ptr<test::ParsedJson> parsed = test::parse_json(text);
  // The root is asked for only after a successful parse. Malformed text and a well-formed array or
  // scalar both give null, so callers have one failure to test for.
  if (!parsed->ok || json_type(parsed->root()) != JsonType::Object) return nullptr;
  return parsed;
}

JsonValue schema() {
  // The static parses the file on the first call and keeps the document owned for the rest of the
  // run, so the values handed out by later calls come from the same parse.
  static const std::unique_ptr<test::ParsedJson> loaded =
      parse_object(test::read_file(kSourceDir + "/schema/job.schema.json"));
  // When the file did not load, an empty value goes out in place of a null dereference. The first
  // test asserts on the root's type, so that case is reported there by name.
  return loaded ? loaded->root() : JsonValue{};
}

// A member that must exist; an absent value stands in when it does not, so lookups chain.
JsonValue at(JsonValue value, std::string_view key) { return json_find(value, key); }

// The text of a member that must exist.
std::string text_at(JsonValue value, std::string_view key) { return std::string(json_text(at(value, key))); }

// Keyed by value key and also by decimal id. The second table below has the same keys but
// describes the stored form that jobs use under raw_values.
JsonValue value_properties() { return at(at(at(schema(), "$defs"), "values"), "properties"); }
JsonValue stored_properties() { return at(at(at(schema(), "$defs"), "stored_values"), "properties"); }

// ---- A checker for the part of JSON Schema that job.schema.json uses ----

const std::set<std::string, std::less<>> kAnnotations = {"$schema", "$defs", "title", "description", "default"};
// A keyword belongs here only when check() or one of its helpers acts on it. Listing one without
// code for it would let the schema state a rule that no test enforces. std::less<> allows lookups
// by string_view without building a std::string.
const std::set<std::string, std::less<>> kAssertions = {
    "$ref",     "type",  "properties", "patternProperties", "additionalProperties", "required",
    "items",    "minimum", "maximum",  "exclusiveMinimum",  "exclusiveMaximum",     "minLength",
    "if",       "then",  "else",       "const",             "enum"};

// "#/a/b" within the schema document itself; nullptr when it leads nowhere.
JsonValue resolve_ref(std::string_view ref) {
  if (ref.rfind("#/", 0) != 0) return {};
  JsonValue node = schema();
  // Starts behind "#/" and takes one key per round. For "#/$defs/rate", 12 characters long, the
  // first key is [2, 7) = "$defs" and begin becomes 8. No further slash is found, so end is
  // clamped to 12, the key is "rate", and begin = 13 ends the loop.
  size_t begin = 2;
  // A key that is not found ends the walk early, and the absent node is returned for the caller to
  // report.
  while (json_exists(node) && begin <= ref.size()) {
    const size_t end = std::min(ref.find('/', begin), ref.size());
    node = json_find(node, ref.substr(begin, end - begin));
    begin = end + 1;
  }
  return node;
}

// Tests an instance against one type word; a word not named here matches nothing.
bool has_type(JsonValue instance, std::string_view type) {
  const double number = json_number(instance);
  switch (json_type(instance)) {
    case JsonType::Null: return type == "null";
    case JsonType::Bool: return type == "boolean";
    case JsonType::Number:
      // Whether a number is an integer depends on its value, not its spelling: 2.0 passes and 2.5
      // does not. The isfinite test is needed because floor(infinity) equals infinity.
      return type == "number" || (type == "integer" && std::isfinite(number) && std::floor(number) == number);
    case JsonType::String: return type == "string";
    case JsonType::Array: return type == "array";
    case JsonType::Object: return type == "object";
  }
  return false;
}

// Schema patterns are ECMA-262 expressions; the ones used here read the same as POSIX
// extended ones. -1 when the pattern does not compile.
int pattern_match(std::string_view pattern, std::string_view text) {
  // The views are copied into strings because the POSIX calls need a terminating NUL. The match is
  // a search, so a pattern that must cover the whole key has to carry its own ^ and $. REG_NOSUB
  // is enough, as only yes or no is wanted.
  regex_t compiled;
  if (regcomp(&compiled, std::string(pattern).c_str(), REG_EXTENDED | REG_NOSUB) != 0) return -1;
  const int result = regexec(&compiled, std::string(text).c_str(), 0, nullptr, 0);
  regfree(&compiled);
  return result == 0 ? 1 : 0;
}

// Goes through float and the program's own report format. It serves the error lines and also
// writes the rate and tempo into a job text further down.
std::string number_text(double x) { return format_report_number(static_cast<float>(x)); }

// Equality of the scalars that "const" and "enum" name.
bool same_scalar(JsonValue a, JsonValue b) {
  // No conversion takes place between types, so the number 1, the text "1" and true are three
  // different values.
  if (json_type(a) != json_type(b)) return false;
  switch (json_type(a)) {
    case JsonType::Null: return true;
    case JsonType::Bool: return json_bool(a) == json_bool(b);
    case JsonType::Number: return json_number(a) == json_number(b);
    case JsonType::String: return json_text(a) == json_text(b);
    // Arrays and objects never compare equal here, not even to themselves, so a "const" or "enum"
    // entry of either type would reject everything.
    default: return false;
  }
}

// Declared ahead because check() and check_members() call each other, one level deeper in the
// instance each time.
void check(JsonValue schema_node, JsonValue instance, const std::string& where, std::vector<std::string>& errors);

// Applies the object keywords. A member is checked against its entry in "properties" and against
// each pattern its key matches. "additionalProperties" sees only the members that neither of them
// claimed. Absent keywords give empty loops and failed lookups, so they need no tests of their
// own.
void check_members(JsonValue schema_node, JsonValue instance, const std::string& where,
                   std::vector<std::string>& errors) {
  const JsonValue properties = json_find(schema_node, "properties");
  const JsonValue patterns = json_find(schema_node, "patternProperties");
  const JsonValue additional = json_find(schema_node, "additionalProperties");
  for (const JsonMember member : json_members(instance)) {
    const std::string path = where + "/" + std::string(member.key);
    bool matched = false;
    if (const JsonValue sub = json_find(properties, member.key); json_exists(sub)) {
      matched = true;
      check(sub, member.value, path, errors);
    }
    // There is no break after a match: a key that fits several patterns, or a pattern and a named
    // property, must satisfy all of those subschemas.
    for (const JsonMember pattern : json_members(patterns)) {
      const int match = pattern_match(pattern.key, member.key);
      // A pattern that does not compile counts as unmatched after it is reported, so the same key
      // may also be reported as unknown.
      if (match < 0) errors.push_back(where + ": unusable pattern " + std::string(pattern.key));
      if (match <= 0) continue;
      matched = true;
      check(pattern.value, member.value, path, errors);
    }
    // Without "additionalProperties" an unclaimed key is allowed, which is the JSON Schema
    // default.
    if (matched || !json_exists(additional)) continue;
    // The keyword has two forms: false refuses the key and true accepts it, while a subschema is
    // applied to the member's value.
    if (json_type(additional) == JsonType::Bool) {
      if (!json_bool(additional)) errors.push_back(path + ": unknown key");
    } else {
      check(additional, member.value, path, errors);
    }
  }
  // Missing keys are reported under the object's own path, since there is no member whose path
  // could be named.
  for (const JsonValue key : json_items(json_find(schema_node, "required"))) {
    if (!json_exists(json_find(instance, json_text(key)))) {
      errors.push_back(where + ": missing \"" + std::string(json_text(key)) + "\"");
    }
  }
}

void check_number(JsonValue schema_node, double x, const std::string& where,
                  std::vector<std::string>& errors) {
  const double minimum = json_number_or(schema_node, "minimum", -HUGE_VAL);
  const double maximum = json_number_or(schema_node, "maximum", HUGE_VAL);
  const double above = json_number_or(schema_node, "exclusiveMinimum", -HUGE_VAL);
  const double below = json_number_or(schema_node, "exclusiveMaximum", HUGE_VAL);
  // The comparisons are written as negations so that a NaN, for which each of them is false, is
  // reported and not let through. The plain form x < minimum would accept it.
  if (!(x >= minimum)) errors.push_back(where + ": " + number_text(x) + " below " + number_text(minimum));
  if (!(x <= maximum)) errors.push_back(where + ": " + number_text(x) + " above " + number_text(maximum));
  if (!(x > above)) errors.push_back(where + ": " + number_text(x) + " not above " + number_text(above));
  if (!(x < below)) errors.push_back(where + ": " + number_text(x) + " not below " + number_text(below));
}

// Appends one line per violation to `errors`; an unsupported keyword is a violation too,
// so the schema cannot quietly outgrow this checker.
void check(JsonValue schema_node, JsonValue instance, const std::string& where, std::vector<std::string>& errors) {
  for (const JsonMember keyword : json_members(schema_node)) {
    if (!kAnnotations.contains(keyword.key) && !kAssertions.contains(keyword.key)) {
      errors.push_back(where + ": unsupported schema keyword " + std::string(keyword.key));
    }
  }
  // A reference adds to the keywords beside it and does not replace them, as in draft 2020-12, so
  // checking goes on below after the target has been applied.
  if (const JsonValue ref = json_find(schema_node, "$ref"); json_exists(ref)) {
    const JsonValue target = resolve_ref(json_text(ref));
    if (!json_exists(target)) errors.push_back(where + ": unresolved " + std::string(json_text(ref)));
    else check(target, instance, where, errors);
  }
  if (const JsonValue type = json_find(schema_node, "type"); json_exists(type) && !has_type(instance, json_text(type))) {
    errors.push_back(where + ": not of type " + std::string(json_text(type)));
    // Leaves after the type error, so the keywords below, which presuppose the right type, add no
    // follow-on lines. Violations already found through "$ref" stay in the list.
    return;
  }
  if (const JsonValue condition = json_find(schema_node, "if"); json_exists(condition)) {
    // The condition gets its own list, because failing it is not a violation but only selects
    // "else" over "then". An unsupported keyword inside the condition therefore also selects
    // "else", and its report is dropped with the list; the test that walks all subschemas is what
    // catches it.
    std::vector<std::string> unmet;
    check(condition, instance, where, unmet);
    if (const JsonValue branch = json_find(schema_node, unmet.empty() ? "then" : "else"); json_exists(branch)) {
      check(branch, instance, where, errors);
    }
  }
  if (const JsonValue value = json_find(schema_node, "const"); json_exists(value) && !same_scalar(value, instance)) {
    errors.push_back(where + ": not the constant");
  }
  // Entries are compared by type and value, so the list may mix strings, numbers, booleans and
  // null.
  if (const JsonValue choices = json_find(schema_node, "enum"); json_exists(choices)) {
    const JsonItems listed = json_items(choices);
    if (std::none_of(listed.begin(), listed.end(), [&](JsonValue choice) { return same_scalar(choice, instance); })) {
      errors.push_back(where + ": not listed");
    }
  }
  // The instance's type decides which keywords apply, not the schema's: "minimum" has no effect on
  // a string, nor "items" on an object. Booleans and null have nothing left to check here.
  switch (json_type(instance)) {
    case JsonType::Object: check_members(schema_node, instance, where, errors); break;
    case JsonType::Array:
      if (const JsonValue items = json_find(schema_node, "items"); json_exists(items)) {
        for (size_t i = 0; i < json_size(instance); ++i) {
          // The index becomes a path step, so the "out" member of the first listed job is reported
          // as /jobs/0/out.
          check(items, json_item(instance, i), where + "/" + std::to_string(i), errors);
        }
      }
      break;
    case JsonType::Number: check_number(schema_node, json_number(instance), where, errors); break;
    case JsonType::String:
      // size() counts bytes. For a minLength of 1, a test for emptiness, bytes and characters give
      // the same answer. Without the keyword the limit is 0, which no text falls below.
      if (json_text(instance).size() < json_number_or(schema_node, "minLength", 0)) {
        errors.push_back(where + ": too short");
      }
      if (const JsonValue words = json_find(schema_node, "enum"); json_exists(words)) {
        const JsonItems listed = json_items(words);
        if (std::none_of(listed.begin(), listed.end(),
                         [&](JsonValue word) { return json_text(word) == json_text(instance); })) {
          errors.push_back(where + ": not listed");
        }
      }
      break;
    default: break;
  }
}

// Checks a whole job file. The root path is empty, so error paths begin with a slash at the first
// member.
std::vector<std::string> violations(JsonValue instance) {
  std::vector<std::string> errors;
  check(schema(), instance, "", errors);
  return errors;
}

// No lines give an empty text, so a test can compare the result with "" and have each violation
// printed when it fails.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Every subschema, reached or not by a particular instance.
void collect_subschemas(JsonValue node, std::vector<JsonValue>& out) {
  // Takes in absent members and the boolean form of "additionalProperties", so the calls below
  // need no checks. References are not followed: their targets under "$defs" are visited anyway,
  // and a definition that refers to itself cannot make the walk endless.
  if (json_type(node) != JsonType::Object) return;
  out.push_back(node);
  // These keywords hold a map from names to subschemas, so the walk enters the map's members. The
  // keywords in the second loop are subschemas themselves. A new keyword that contains schemas has
  // to join the right list, or its contents go unvisited.
  for (const char* map_keyword : {"$defs", "properties", "patternProperties"}) {
    for (const JsonMember sub : json_members(json_find(node, map_keyword))) collect_subschemas(sub.value, out);
  }
  for (const char* keyword : {"items", "additionalProperties", "if", "then", "else"}) {
    collect_subschemas(json_find(node, keyword), out);
  }
}

// ---- The value schema against the value table ----

TEST(JobSchema, ReadsAsJsonAndUsesOnlyTheCheckedKeywords) {
  ASSERT_EQ(json_type(schema()), JsonType::Object) << "schema/job.schema.json missing or not a JSON object";
  EXPECT_EQ(text_at(schema(), "$schema"), "https://json-schema.org/draft/2020-12/schema");
  std::vector<JsonValue> nodes;
  collect_subschemas(schema(), nodes);
  // check() sees only the nodes that some instance reaches. This loop also covers definitions and
  // branches that no sample job touches, and resolves each reference in them.
  for (const JsonValue node : nodes) {
    for (const JsonMember keyword : json_members(node)) {
      EXPECT_TRUE(kAnnotations.contains(keyword.key) || kAssertions.contains(keyword.key)) << keyword.key;
      if (keyword.key == "$ref") {
        EXPECT_TRUE(json_exists(resolve_ref(json_text(keyword.value)))) << json_text(keyword.value);
      }
    }
  }
}

// Each value by its key, with its catalogue name as the title, and by its decimal id as a
// reference to the key's entry; in real units and in stored form.
TEST(JobSchema, NamesEveryValueByItsKeyAndId) {
  // Each value has two entries, one by key and one by id. Together with the lookups below, the
  // exact count also catches an entry left behind for a value that the table no longer has.
  ASSERT_EQ(json_size(value_properties()), 2u * kValueCount);
  ASSERT_EQ(json_size(stored_properties()), 2u * kValueCount);
  for (const ValueSpec& row : kValueSpecs) {
    SCOPED_TRACE(row.key);
    const JsonValue entry = json_find(value_properties(), row.key);
    ASSERT_TRUE(json_exists(entry));
    EXPECT_EQ(text_at(entry, "title"), row.name);
    EXPECT_FALSE(text_at(entry, "description").empty());
    // to_string writes no leading zeros, so id 7 must appear as "7"; a sample job further down
    // expects "07" to be refused.
    const std::string id = std::to_string(row.id);
    EXPECT_EQ(text_at(at(value_properties(), id), "$ref"), std::string("#/$defs/values/properties/") + row.key);
    EXPECT_EQ(text_at(at(stored_properties(), id), "$ref"), std::string("#/$defs/stored_values/properties/") + row.key);
    // Stored, a continuous value is a position; the others are the integers themselves.
    EXPECT_EQ(text_at(at(stored_properties(), row.key), "$ref"),
              row.kind == ValueKind::Cont ? std::string("#/$defs/stored_position")
                                          : std::string("#/$defs/values/properties/") + row.key);
  }
}

// Walks the table, not the schema, so a new row fails here until its entry has the right type,
// range, default and unit.
TEST(JobSchema, ValueRangesDefaultsAndUnitsAreTheTablesInRealUnits) {
  for (const ValueSpec& row : kValueSpecs) {
    SCOPED_TRACE(row.key);
    const JsonValue entry = at(value_properties(), row.key);
    EXPECT_EQ(text_at(entry, "type"), row.kind == ValueKind::Cont ? "number" : "integer");
    // The schema's decimal is read as a double and narrowed before comparing: 0.1 as a double
    // differs from 0.1f, but its float cast does not. The NAN fallback equals nothing, so a
    // missing bound fails as well.
    EXPECT_EQ(static_cast<float>(json_number_or(entry, "minimum", NAN)), row.min);
    // A gain's real range ends where its curve does, beyond the table's nominal max.
    const float maximum = row.curve == ValueCurve::Gain ? value_to_real(row.id, 1.0f) : row.max;
    EXPECT_EQ(static_cast<float>(json_number_or(entry, "maximum", NAN)), maximum);
    // The default as the values report prints it.
    const std::string printed = format_report_number(value_to_real(row.id, row.def));
    // No narrowing here: the schema has to carry the same digits that the report prints, and both
    // sides are read back as doubles. The unrounded table default could differ from them.
    EXPECT_EQ(json_number_or(entry, "default", NAN), std::strtod(printed.c_str(), nullptr)) << printed;
    // The unit, in words a reader knows.
    const struct {
      ValueUnit unit;
      const char* word;
    } units[] = {{ValueUnit::Hz, "Hz"}, {ValueUnit::Ms, "ms"}, {ValueUnit::Db, "dB"},
                 {ValueUnit::Pct, "percent"}, {ValueUnit::Semi, "semitone"}};
    // A row whose unit is not in this list is passed over without a check, so a new unit needs a
    // word here. The word may stand anywhere in the description, and "semitone" is also found in
    // "semitones".
    for (const auto& u : units) {
      if (u.unit == row.unit) {
        EXPECT_NE(text_at(entry, "description").find(u.word), std::string::npos) << u.word;
      }
    }
  }
}

TEST(JobSchema, ChoiceValuesListTheirWordsByIndex) {
  for (const ValueSpec& row : kValueSpecs) {
    SCOPED_TRACE(row.key);
    const std::string description = text_at(at(value_properties(), row.key), "description");
    // The description must give the number that a job writes next to the word it selects: the
    // choice at index 2 is looked for as "2 " followed by its word. Rows with a choice_count of 0
    // have nothing to look for.
    for (int i = 0; i < row.choice_count; ++i) {
      const std::string named = std::to_string(i) + " " + row.choices[i];
      EXPECT_NE(description.find(named), std::string::npos) << "description lacks \"" << named << "\"";
    }
  }
}

// ---- Defaults of the other keys against the job reader ----

double schema_default(std::string_view def, std::string_view key) {
  // Gives NAN when the definition, the key or its default is missing. Printed into a job text,
  // that is no JSON number.
  return json_number_or(at(at(at(at(schema(), "$defs"), def), "properties"), key), "default", NAN);
}

// A number written so that it reads back exactly.
std::string exact_text(double x) {
  // Seventeen significant digits are enough to restore any double exactly. The longest such text,
  // with sign, point and a three-digit exponent, has 24 characters, so it fits the buffer.
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// Takes a job through reading, event building and sorting without rendering it. The Job belongs to
// the caller, which can then compare its frame count and values as well. Sorting puts the events
// of two equivalent jobs in the same order, so they can be compared index by index.
std::vector<EventView> read_events(JsonValue job_value, Job& job) {
  std::string error;
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // one.
  EXPECT_TRUE(read_job(job_value, JobDefaults{}, job, error)) << error;
  build_events(job_value, job);
  sort_events(job.events);
  std::vector<EventView> views;
  for (const NoteEvent& ev : job.events) views.push_back(view_event(job, ev));
  return views;
}

// Reads two jobs that should mean the same: one omits the optional keys, the other spells them out
// with the schema's defaults. Where the reader assumes something else, the frame count, the values
// or an event differs. The reader's defaults are thus never repeated in the test.
TEST(JobSchema, DefaultsOfJobNoteAndLockKeysAreTheReadersDefaults) {
  const auto bare = parse_object(R"({"out": "a.wav", "values": {"flt_cutoff": 500},
      "notes": [{}], "locks": [{"values": {"flt_cutoff": 2000}}]})");
  ASSERT_TRUE(bare);
  std::string note;
  // The separator is empty only before the first key. A note key that gains a default in the
  // schema is compared only once it is added to this list.
  for (const char* key : {"start", "duration", "pitch", "vel", "slide"}) {
    note += std::string(note.empty() ? "" : ", ") + "\"" + key + "\": " + exact_text(schema_default("note", key));
  }
  // A wrong default here would show in the values comparison below, as 500 would then be taken as
  // a stored position and not in real units.
  const bool raw_default = json_bool(at(at(at(schema(), "$defs"), "raw_values"), "default"));
  const auto spelled = parse_object(std::string(R"({"out": "a.wav", "values": {"flt_cutoff": 500}, "beats": )") +
                                    exact_text(schema_default("job_keys", "beats")) + R"(, "raw_values": )" +
                                    (raw_default ? "true" : "false") + R"(, "notes": [{)" + note +
                                    R"(}], "locks": [{"beat": )" + exact_text(schema_default("lock", "beat")) +
                                    R"(, "values": {"flt_cutoff": 2000}}]})");
  ASSERT_TRUE(spelled);

  Job bare_job, spelled_job;
  const std::vector<EventView> expected = read_events(bare->root(), bare_job);
  const std::vector<EventView> actual = read_events(spelled->root(), spelled_job);
  EXPECT_EQ(spelled_job.frame_count, bare_job.frame_count);
  EXPECT_EQ(spelled_job.values, bare_job.values);
  // Must stop the test on a mismatch, because the loop indexes both lists by the length of one.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].time, expected[i].time);
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    EXPECT_EQ(actual[i].pitch, expected[i].pitch);
    EXPECT_EQ(actual[i].velocity, expected[i].velocity);
    EXPECT_EQ(actual[i].slide, expected[i].slide);
  }
}

// The top-level defaults live in the render command, so the real binary decides.
TEST(JobSchema, DefaultRateAndTempoAreTheRenderCommands) {
  test::ScratchDir dir;
  const double rate = json_number_or(at(at(schema(), "$defs"), "rate"), "default", NAN);
  const double bpm = json_number_or(at(at(schema(), "$defs"), "bpm"), "default", NAN);
  const std::string spelled = R"({"out": "spelled.wav", "beats": 1, "rate": )" + number_text(rate) +
                              R"(, "bpm": )" + number_text(bpm) + "}";
  ASSERT_TRUE(test::write_file(dir.file("bare.json"), R"({"out": "bare.wav", "beats": 1})"));
  ASSERT_TRUE(test::write_file(dir.file("spelled.json"), spelled));
  for (const char* job : {"bare.json", "spelled.json"}) {
    // Each job runs with the scratch directory as its working directory, which is where the
    // relative "out" names place the two files.
    EXPECT_EQ(test::run({"render", job}, dir.path().string()).status, 0) << job;
  }
  // Silent files: the header and the length tell the rate and the tempo.
  const std::string bare_wav = test::read_file(dir.file("bare.wav"));
  const std::string spelled_wav = test::read_file(dir.file("spelled.wav"));
  // Stops when there is no complete header; two empty files would otherwise pass both comparisons
  // below.
  ASSERT_GE(bare_wav.size(), 44u);
  // One beat lasts 0.5 s at 120 beats per minute and 0.6 s at 100, so a differing tempo shows in
  // the length, while a differing rate shows in the header as well.
  EXPECT_EQ(spelled_wav.size(), bare_wav.size());
  EXPECT_EQ(spelled_wav.substr(0, 44), bare_wav.substr(0, 44));
}

// The format words of the schema are the ones the job reader takes, and no others.
TEST(JobSchema, FormatWordsAreTheReaders) {
  const JsonValue words = at(at(at(at(schema(), "$defs"), "job_keys"), "properties"), "format");
  std::set<std::string> listed;
  for (const JsonValue word : json_items(at(words, "enum"))) listed.insert(std::string(json_text(word)));
  std::set<std::string> read;
  // The enumerators are written out by hand, so a new output format has to be added here before
  // its word is compared. As both sides are sets, the order in the schema does not matter.
  for (const OutputFormat format : {OutputFormat::F32, OutputFormat::S24, OutputFormat::S16, OutputFormat::Flac}) {
    read.insert(output_format_word(format));
  }
  EXPECT_EQ(listed, read);
  // The reverse direction: each listed word must also be accepted when read from a job, not just
  // be produced by the writer of words.
  for (const std::string& word : listed) {
    OutputFormat format;
    EXPECT_TRUE(output_format_from_word(word, format)) << word;
  }
  EXPECT_EQ(text_at(words, "default"), output_format_word(Job{}.format));
}

// ---- The checker itself, and the examples ----

TEST(JobSchema, AcceptsTheGoodFormAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool good;
  };
  // Only the verdict is compared, not the reason for it. A refused job that breaks a second rule
  // by accident would still pass if the intended rule were lost, so a new one should differ from a
  // good job in a single point.
  const Case cases[] = {
      {R"({"out": "a.wav"})", true},
      {R"({"rate": 44100, "bpm": 90, "jobs": []})", true},
      {R"({"jobs": [{"out": "a.wav", "values": {"level": 1.5625, "0": 1, "58": 4000}}]})", true},
      {R"({"out": "a.wav", "notes": [{"pitch": 36, "vel": 0.5, "slide": 1, "locks": {"flt_type": 6}}]})", true},
      {R"({"out": "a.wav", "raw_values": true, "locks": [{"beat": 2, "values": {"pan": 0.25}}]})", true},
      {R"({"out": "-", "seed": 3, "format": "s24"})", true},
      {R"({"raw_values": true, "jobs": [{"out": "a.wav", "values": {"flt_cutoff": 0.5, "osc1_unison": 7}}]})", true},
      {R"({"raw_values": true, "jobs": [{"out": "a.wav", "raw_values": false, "values": {"26": 500}}]})", true},
      {R"({"out": "a.flac", "format": "flac"})", true},
      {R"({"out": "a.wav", "format": "FLAC"})", false},                              // format words are exact
      {R"({"out": "a.wav", "format": 16})", false},                                  // format not a word
      {R"({"beats": 4})", false},                                                     // no "out"
      {R"({"out": ""})", false},                                                      // empty "out"
      {R"({"out": 7})", false},                                                       // "out" not a string
      {R"({"out": "a.wav", "jobs": []})", false},                                    // both forms at once
      {R"({"jobs": [{"beats": 1}]})", false},                                        // a listed job without "out"
      {R"({"out": "a.wav", "lenght": 4})", false},                                   // unknown job key
      {R"({"out": "a.wav", "rate": 1000})", false},                                  // rate at its exclusive bound
      {R"({"out": "a.wav", "values": {"flt_cutoff": 30000}})", false},               // above maximum
      {R"({"out": "a.wav", "values": {"glide": 0}})", false},                        // below minimum
      {R"({"out": "a.wav", "values": {"flt_type": 2.5}})", false},                   // choice not an integer
      {R"({"out": "a.wav", "values": {"flt_cutoff": "1000"}})", false},              // number as text
      {R"({"out": "a.wav", "values": {"Cutoff": 1000}})", false},                    // display name, not a key
      {R"({"out": "a.wav", "values": {"59": 1}})", false},                           // id past the table
      {R"({"out": "a.wav", "values": {"07": 1}})", false},                           // id with a leading zero
      {R"({"out": "a.wav", "notes": {"pitch": 60}})", false},                        // notes not an array
      {R"({"out": "a.wav", "notes": [{"vel": 0}]})", false},                         // velocity 0
      {R"({"out": "a.wav", "notes": [{"duration": 0}]})", false},                    // empty note
      {R"({"out": "a.wav", "notes": [{"locks": {"osc1_unison": 9}}]})", false},      // note lock out of range
      {R"({"out": "a.wav", "locks": [{"beat": 1, "values": [1, 2]}]})", false},      // lock values not an object
      {R"({"out": "a.wav", "format": "wav"})", false},                              // an unknown format
      {R"({"out": "a.wav", "values": {"26": 30000}})", false},                      // an id above its range
      {R"({"out": "a.wav", "raw_values": true, "values": {"flt_cutoff": 500}})", false},   // real units in raw mode
      {R"({"raw_values": true, "jobs": [{"out": "a.wav", "notes": [{"locks": {"7": 2}}]}]})", false},  // raw file
  };
  for (const Case& c : cases) {
    const auto job = parse_object(c.text);
    // A sample that is not a JSON object is an error in the table and ends the test, whereas a
    // wrong verdict below is recorded and the remaining samples still run.
    ASSERT_TRUE(job) << c.text;
    const std::vector<std::string> errors = violations(job->root());
    EXPECT_EQ(errors.empty(), c.good) << c.text << "\n" << joined(errors);
  }
}

TEST(JobSchema, EveryExampleFollowsTheSchemaAndWritesItsOwnFiles) {
  std::vector<fs::path> examples;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSourceDir + "/examples")) {
    if (entry.path().extension() == ".json") examples.push_back(entry.path());
  }
  // With no examples found, the loop below would pass without checking anything.
  ASSERT_FALSE(examples.empty());
  // Shared by all the files, so a name used twice is found within one file as well as between two.
  std::set<std::string> outputs;
  for (const fs::path& path : examples) {
    SCOPED_TRACE(path.filename().string());
    const auto file = parse_object(test::read_file(path.string()));
    ASSERT_TRUE(file);
    EXPECT_EQ(joined(violations(file->root())), "");
    for (const JsonValue job : jobs_of(file->root())) {
      // Rendered side by side, no example may overwrite another's file.
      const std::string out = text_at(job, "out");
      // insert() reports false in second when the name is already in the set, and the message then
      // gives that name.
      EXPECT_TRUE(outputs.insert(out).second) << out;
    }
  }
}

}  // namespace
}  // namespace er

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
#include "render/job.h"
#include "values/value_scaling.h"
#include "values/value_table.h"

namespace er {
namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = ENGINE_RENDER_SOURCE_DIR;

bool parse_text(std::string_view text, JsonValue& out) {
  JsonParser parser{text, 0, 0};
  return parse_json_value(parser, out) && out.type == JsonType::Object;
}

const JsonValue& schema() {
  static const JsonValue loaded = [] {
    JsonValue root;
    const std::string text = test::read_file(kSourceDir + "/schema/job.schema.json");
    if (!parse_text(text, root)) root = JsonValue{};
    return root;
  }();
  return loaded;
}

// A member that must exist; a Null value stands in when it does not, so lookups chain.
const JsonValue& at(const JsonValue& value, std::string_view key) {
  static const JsonValue kMissing;
  const JsonValue* found = json_find(value, key);
  return found != nullptr ? *found : kMissing;
}

const JsonValue& value_properties() { return at(at(at(schema(), "$defs"), "values"), "properties"); }
const JsonValue& stored_properties() { return at(at(at(schema(), "$defs"), "stored_values"), "properties"); }

// ---- A checker for the part of JSON Schema that job.schema.json uses ----

const std::set<std::string, std::less<>> kAnnotations = {"$schema", "$defs", "title", "description", "default"};
const std::set<std::string, std::less<>> kAssertions = {
    "$ref",     "type",  "properties", "patternProperties", "additionalProperties", "required",
    "items",    "minimum", "maximum",  "exclusiveMinimum",  "exclusiveMaximum",     "minLength",
    "if",       "then",  "else",       "const",             "enum"};

// "#/a/b" within the schema document itself; nullptr when it leads nowhere.
const JsonValue* resolve_ref(const std::string& ref) {
  if (ref.rfind("#/", 0) != 0) return nullptr;
  const JsonValue* node = &schema();
  size_t begin = 2;
  while (node != nullptr && begin <= ref.size()) {
    const size_t end = std::min(ref.find('/', begin), ref.size());
    node = json_find(*node, std::string_view(ref).substr(begin, end - begin));
    begin = end + 1;
  }
  return node;
}

bool has_type(const JsonValue& instance, const std::string& type) {
  switch (instance.type) {
    case JsonType::Null: return type == "null";
    case JsonType::Bool: return type == "boolean";
    case JsonType::Number:
      return type == "number" || (type == "integer" && std::isfinite(instance.number) &&
                                  std::floor(instance.number) == instance.number);
    case JsonType::String: return type == "string";
    case JsonType::Array: return type == "array";
    case JsonType::Object: return type == "object";
  }
  return false;
}

// Schema patterns are ECMA-262 expressions; the ones used here read the same as POSIX
// extended ones. -1 when the pattern does not compile.
int pattern_match(const std::string& pattern, const std::string& text) {
  regex_t compiled;
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return -1;
  const int result = regexec(&compiled, text.c_str(), 0, nullptr, 0);
  regfree(&compiled);
  return result == 0 ? 1 : 0;
}

std::string number_text(double x) { return format_report_number(static_cast<float>(x)); }

// Equality of the scalars that "const" and "enum" name.
bool same_scalar(const JsonValue& a, const JsonValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case JsonType::Null: return true;
    case JsonType::Bool: return a.boolean == b.boolean;
    case JsonType::Number: return a.number == b.number;
    case JsonType::String: return a.text == b.text;
    default: return false;
  }
}

void check(const JsonValue& schema_node, const JsonValue& instance, const std::string& where,
           std::vector<std::string>& errors);

void check_members(const JsonValue& schema_node, const JsonValue& instance, const std::string& where,
                   std::vector<std::string>& errors) {
  const JsonValue* properties = json_find(schema_node, "properties");
  const JsonValue* patterns = json_find(schema_node, "patternProperties");
  const JsonValue* additional = json_find(schema_node, "additionalProperties");
  for (const auto& [key, member] : instance.members) {
    const std::string path = where + "/" + key;
    bool matched = false;
    if (const JsonValue* sub = properties != nullptr ? json_find(*properties, key) : nullptr) {
      matched = true;
      check(*sub, member, path, errors);
    }
    if (patterns != nullptr) {
      for (const auto& [pattern, sub] : patterns->members) {
        const int match = pattern_match(pattern, key);
        if (match < 0) errors.push_back(where + ": unusable pattern " + pattern);
        if (match <= 0) continue;
        matched = true;
        check(sub, member, path, errors);
      }
    }
    if (matched || additional == nullptr) continue;
    if (additional->type == JsonType::Bool) {
      if (!additional->boolean) errors.push_back(path + ": unknown key");
    } else {
      check(*additional, member, path, errors);
    }
  }
  if (const JsonValue* required = json_find(schema_node, "required")) {
    for (const JsonValue& key : required->items) {
      if (json_find(instance, key.text) == nullptr) errors.push_back(where + ": missing \"" + key.text + "\"");
    }
  }
}

void check_number(const JsonValue& schema_node, double x, const std::string& where,
                  std::vector<std::string>& errors) {
  const double minimum = json_number_or(schema_node, "minimum", -HUGE_VAL);
  const double maximum = json_number_or(schema_node, "maximum", HUGE_VAL);
  const double above = json_number_or(schema_node, "exclusiveMinimum", -HUGE_VAL);
  const double below = json_number_or(schema_node, "exclusiveMaximum", HUGE_VAL);
  if (!(x >= minimum)) errors.push_back(where + ": " + number_text(x) + " below " + number_text(minimum));
  if (!(x <= maximum)) errors.push_back(where + ": " + number_text(x) + " above " + number_text(maximum));
  if (!(x > above)) errors.push_back(where + ": " + number_text(x) + " not above " + number_text(above));
  if (!(x < below)) errors.push_back(where + ": " + number_text(x) + " not below " + number_text(below));
}

// Appends one line per violation to `errors`; an unsupported keyword is a violation too,
// so the schema cannot quietly outgrow this checker.
void check(const JsonValue& schema_node, const JsonValue& instance, const std::string& where,
           std::vector<std::string>& errors) {
  for (const auto& [keyword, ignored] : schema_node.members) {
    if (!kAnnotations.contains(keyword) && !kAssertions.contains(keyword)) {
      errors.push_back(where + ": unsupported schema keyword " + keyword);
    }
  }
  if (const JsonValue* ref = json_find(schema_node, "$ref")) {
    const JsonValue* target = resolve_ref(ref->text);
    if (target == nullptr) errors.push_back(where + ": unresolved " + ref->text);
    else check(*target, instance, where, errors);
  }
  if (const JsonValue* type = json_find(schema_node, "type"); type != nullptr && !has_type(instance, type->text)) {
    errors.push_back(where + ": not of type " + type->text);
    return;
  }
  if (const JsonValue* condition = json_find(schema_node, "if")) {
    std::vector<std::string> unmet;
    check(*condition, instance, where, unmet);
    if (const JsonValue* branch = json_find(schema_node, unmet.empty() ? "then" : "else")) {
      check(*branch, instance, where, errors);
    }
  }
  if (const JsonValue* value = json_find(schema_node, "const"); value != nullptr && !same_scalar(*value, instance)) {
    errors.push_back(where + ": not the constant");
  }
  if (const JsonValue* choices = json_find(schema_node, "enum")) {
    const auto listed = [&](const JsonValue& choice) { return same_scalar(choice, instance); };
    if (std::none_of(choices->items.begin(), choices->items.end(), listed)) errors.push_back(where + ": not listed");
  }
  switch (instance.type) {
    case JsonType::Object: check_members(schema_node, instance, where, errors); break;
    case JsonType::Array:
      if (const JsonValue* items = json_find(schema_node, "items")) {
        for (size_t i = 0; i < instance.items.size(); ++i) {
          check(*items, instance.items[i], where + "/" + std::to_string(i), errors);
        }
      }
      break;
    case JsonType::Number: check_number(schema_node, instance.number, where, errors); break;
    case JsonType::String:
      if (instance.text.size() < json_number_or(schema_node, "minLength", 0)) errors.push_back(where + ": too short");
      break;
    default: break;
  }
}

std::vector<std::string> violations(const JsonValue& instance) {
  std::vector<std::string> errors;
  check(schema(), instance, "", errors);
  return errors;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Every subschema, reached or not by a particular instance.
void collect_subschemas(const JsonValue& node, std::vector<const JsonValue*>& out) {
  if (node.type != JsonType::Object) return;
  out.push_back(&node);
  for (const char* map_keyword : {"$defs", "properties", "patternProperties"}) {
    if (const JsonValue* map = json_find(node, map_keyword)) {
      for (const auto& [name, sub] : map->members) collect_subschemas(sub, out);
    }
  }
  for (const char* keyword : {"items", "additionalProperties", "if", "then", "else"}) {
    if (const JsonValue* sub = json_find(node, keyword)) collect_subschemas(*sub, out);
  }
}

// ---- The value schema against the value table ----

TEST(JobSchema, ReadsAsJsonAndUsesOnlyTheCheckedKeywords) {
  ASSERT_EQ(schema().type, JsonType::Object) << "schema/job.schema.json missing or not a JSON object";
  EXPECT_EQ(at(schema(), "$schema").text, "https://json-schema.org/draft/2020-12/schema");
  std::vector<const JsonValue*> nodes;
  collect_subschemas(schema(), nodes);
  for (const JsonValue* node : nodes) {
    for (const auto& [keyword, argument] : node->members) {
      EXPECT_TRUE(kAnnotations.contains(keyword) || kAssertions.contains(keyword)) << keyword;
      if (keyword == "$ref") {
        EXPECT_NE(resolve_ref(argument.text), nullptr) << argument.text;
      }
    }
  }
}

// Each value by its key, with its catalogue name as the title, and by its decimal id as a
// reference to the key's entry; in real units and in stored form.
TEST(JobSchema, NamesEveryValueByItsKeyAndId) {
  ASSERT_EQ(value_properties().members.size(), 2u * kValueCount);
  ASSERT_EQ(stored_properties().members.size(), 2u * kValueCount);
  for (const ValueSpec& row : kValueSpecs) {
    SCOPED_TRACE(row.key);
    const JsonValue* entry = json_find(value_properties(), row.key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(at(*entry, "title").text, row.name);
    EXPECT_FALSE(at(*entry, "description").text.empty());
    const std::string id = std::to_string(row.id);
    EXPECT_EQ(at(at(value_properties(), id), "$ref").text, std::string("#/$defs/values/properties/") + row.key);
    EXPECT_EQ(at(at(stored_properties(), id), "$ref").text, std::string("#/$defs/stored_values/properties/") + row.key);
    // Stored, a continuous value is a position; the others are the integers themselves.
    EXPECT_EQ(at(at(stored_properties(), row.key), "$ref").text,
              row.kind == ValueKind::Cont ? std::string("#/$defs/stored_position")
                                          : std::string("#/$defs/values/properties/") + row.key);
  }
}

TEST(JobSchema, ValueRangesDefaultsAndUnitsAreTheTablesInRealUnits) {
  for (const ValueSpec& row : kValueSpecs) {
    SCOPED_TRACE(row.key);
    const JsonValue& entry = at(value_properties(), row.key);
    EXPECT_EQ(at(entry, "type").text, row.kind == ValueKind::Cont ? "number" : "integer");
    EXPECT_EQ(static_cast<float>(json_number_or(entry, "minimum", NAN)), row.min);
    // A gain's real range ends where its curve does, beyond the table's nominal max.
    const float maximum = row.curve == ValueCurve::Gain ? value_to_real(row.id, 1.0f) : row.max;
    EXPECT_EQ(static_cast<float>(json_number_or(entry, "maximum", NAN)), maximum);
    // The default as the values report prints it.
    const std::string printed = format_report_number(value_to_real(row.id, row.def));
    EXPECT_EQ(json_number_or(entry, "default", NAN), std::strtod(printed.c_str(), nullptr)) << printed;
    // The unit, in words a reader knows.
    const struct {
      ValueUnit unit;
      const char* word;
    } units[] = {{ValueUnit::Hz, "Hz"}, {ValueUnit::Ms, "ms"}, {ValueUnit::Db, "dB"},
                 {ValueUnit::Pct, "percent"}, {ValueUnit::Semi, "semitone"}};
    for (const auto& u : units) {
      if (u.unit == row.unit) {
        EXPECT_NE(at(entry, "description").text.find(u.word), std::string::npos) << u.word;
      }
    }
  }
}

TEST(JobSchema, ChoiceValuesListTheirWordsByIndex) {
  for (const ValueSpec& row : kValueSpecs) {
    SCOPED_TRACE(row.key);
    const std::string& description = at(at(value_properties(), row.key), "description").text;
    for (int i = 0; i < row.choice_count; ++i) {
      const std::string named = std::to_string(i) + " " + row.choices[i];
      EXPECT_NE(description.find(named), std::string::npos) << "description lacks \"" << named << "\"";
    }
  }
}

// ---- Defaults of the other keys against the job reader ----

double schema_default(std::string_view def, std::string_view key) {
  return json_number_or(at(at(at(at(schema(), "$defs"), def), "properties"), key), "default", NAN);
}

JsonValue number(double x) {
  JsonValue value;
  value.type = JsonType::Number;
  value.number = x;
  return value;
}

std::vector<NoteEvent> read_events(const JsonValue& job_value, Job& job) {
  std::string error;
  EXPECT_TRUE(read_job(job_value, JobDefaults{}, job, error)) << error;
  build_events(job_value, job);
  sort_events(job.events);
  return job.events;
}

TEST(JobSchema, DefaultsOfJobNoteAndLockKeysAreTheReadersDefaults) {
  JsonValue bare;
  ASSERT_TRUE(parse_text(R"({"out": "a.wav", "values": {"flt_cutoff": 500},
      "notes": [{}], "locks": [{"values": {"flt_cutoff": 2000}}]})", bare));
  JsonValue spelled = bare;
  spelled.members["beats"] = number(schema_default("job_keys", "beats"));
  JsonValue raw_default;
  raw_default.type = JsonType::Bool;
  raw_default.boolean = at(at(at(schema(), "$defs"), "raw_values"), "default").boolean;
  spelled.members["raw_values"] = raw_default;
  JsonValue& note = spelled.members["notes"].items[0];
  for (const char* key : {"start", "duration", "pitch", "vel", "slide"}) {
    note.members[key] = number(schema_default("note", key));
  }
  spelled.members["locks"].items[0].members["beat"] = number(schema_default("lock", "beat"));

  Job bare_job, spelled_job;
  const std::vector<NoteEvent> expected = read_events(bare, bare_job);
  const std::vector<NoteEvent> actual = read_events(spelled, spelled_job);
  EXPECT_EQ(spelled_job.frame_count, bare_job.frame_count);
  EXPECT_EQ(spelled_job.values, bare_job.values);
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
    EXPECT_EQ(test::run({"render", job}, dir.path().string()).status, 0) << job;
  }
  // Silent files: the header and the length tell the rate and the tempo.
  const std::string bare_wav = test::read_file(dir.file("bare.wav"));
  const std::string spelled_wav = test::read_file(dir.file("spelled.wav"));
  ASSERT_GE(bare_wav.size(), 44u);
  EXPECT_EQ(spelled_wav.size(), bare_wav.size());
  EXPECT_EQ(spelled_wav.substr(0, 44), bare_wav.substr(0, 44));
}

// ---- The checker itself, and the examples ----

TEST(JobSchema, AcceptsTheGoodFormAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool good;
  };
  const Case cases[] = {
      {R"({"out": "a.wav"})", true},
      {R"({"rate": 44100, "bpm": 90, "jobs": []})", true},
      {R"({"jobs": [{"out": "a.wav", "values": {"level": 1.5625, "0": 1, "58": 4000}}]})", true},
      {R"({"out": "a.wav", "notes": [{"pitch": 36, "vel": 0.5, "slide": 1, "locks": {"flt_type": 6}}]})", true},
      {R"({"out": "a.wav", "raw_values": true, "locks": [{"beat": 2, "values": {"pan": 0.25}}]})", true},
      {R"({"out": "-", "seed": 3, "format": "s24"})", true},
      {R"({"raw_values": true, "jobs": [{"out": "a.wav", "values": {"flt_cutoff": 0.5, "osc1_unison": 7}}]})", true},
      {R"({"raw_values": true, "jobs": [{"out": "a.wav", "raw_values": false, "values": {"26": 500}}]})", true},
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
    JsonValue job;
    ASSERT_TRUE(parse_text(c.text, job)) << c.text;
    const std::vector<std::string> errors = violations(job);
    EXPECT_EQ(errors.empty(), c.good) << c.text << "\n" << joined(errors);
  }
}

TEST(JobSchema, EveryExampleFollowsTheSchemaAndWritesItsOwnFiles) {
  std::vector<fs::path> examples;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSourceDir + "/examples")) {
    if (entry.path().extension() == ".json") examples.push_back(entry.path());
  }
  ASSERT_FALSE(examples.empty());
  std::set<std::string> outputs;
  for (const fs::path& path : examples) {
    SCOPED_TRACE(path.filename().string());
    JsonValue root;
    ASSERT_TRUE(parse_text(test::read_file(path.string()), root));
    EXPECT_EQ(joined(violations(root)), "");
    const JsonValue* jobs = json_find(root, "jobs");
    for (const JsonValue& job : jobs != nullptr ? jobs->items : std::vector<JsonValue>{root}) {
      // Rendered side by side, no example may overwrite another's file.
      EXPECT_TRUE(outputs.insert(at(job, "out").text).second) << at(job, "out").text;
    }
  }
}

}  // namespace
}  // namespace er

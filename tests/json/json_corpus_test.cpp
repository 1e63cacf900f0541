#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_parser.h"
#include "json/json_value.h"

namespace er {
namespace {

const std::filesystem::path kCorpusDir =
    std::filesystem::path(ENGINE_RENDER_SOURCE_DIR) / "tests/json/data/JSONTestSuite/test_parsing";

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
  bool ok = false;
  size_t pos = 0;
  int depth = 0;
};

Outcome parse_text(std::string_view text) {
  JsonParser parser{text};
  JsonTree tree;
  Outcome outcome;
  outcome.ok = parse_json_value(parser, tree);
  outcome.pos = parser.pos;
  outcome.depth = parser.depth;
  return outcome;
}

std::string nested_arrays(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

std::string nested_objects(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += "{\"k\":";
  text += "null";
  text += std::string(levels, '}');
  return text;
}

// Every file must end in a clean accept or a clean failure. The corpus's own verdicts are
// for strict readers and are deliberately not checked here.
TEST(JsonCorpus, EveryFileEndsCleanly) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string text = read_bytes(entry.path());
    const Outcome outcome = parse_text(text);
    EXPECT_LE(outcome.pos, text.size()) << entry.path().filename();
    if (outcome.ok) {
      EXPECT_GT(outcome.pos, 0u) << entry.path().filename();
      EXPECT_EQ(outcome.depth, 0) << entry.path().filename();
    }
  }
  // Guards against a missing corpus passing silently.
  EXPECT_GT(files, 0u) << kCorpusDir;
}

TEST(JsonCorpus, FilesWhoseOutcomeFollowsFromThisGrammar) {
  struct Case {
    const char* file;
    bool ok;
  };
  const Case cases[] = {
      {"i_structure_500_nested_arrays.json", true},         // within the depth limit
      {"n_structure_100000_opening_arrays.json", false},    // stopped by the depth limit
      {"n_structure_open_array_object.json", false},        // likewise, arrays and objects mixed
      {"n_structure_trailing_#.json", true},                // text after the root is not read
      {"n_number_-01.json", true},                          // numbers go through strtod
      {"n_array_just_minus.json", true},                    // a lone minus reads as 0
      {"n_string_escape_x.json", true},                     // unknown escapes stand for their byte
      {"n_structure_whitespace_formfeed.json", true},       // form feed is a blank
      {"n_string_unescaped_ctrl_char.json", true},          // raw control bytes stay in strings
      {"n_array_spaces_vertical_tab_formfeed.json", false}, // a backslash outside a string
      {"n_structure_UTF8_BOM_no_data.json", false},         // a byte-order mark is not a blank
      {"i_structure_UTF-8_BOM_empty_object.json", false},
      {"n_object_trailing_comma.json", false},
      {"n_incomplete_true.json", false},
      {"y_object_duplicated_key.json", true},
  };
  for (const Case& c : cases) {
    const std::string text = read_bytes(kCorpusDir / c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    EXPECT_EQ(parse_text(text).ok, c.ok) << c.file;
  }
}

TEST(JsonDepth, NestingUpToTheLimitReads) {
  const std::string arrays = nested_arrays(kJsonMaxDepth);
  JsonParser parser{arrays};
  JsonTree tree;
  ASSERT_TRUE(parse_json_value(parser, tree));
  EXPECT_EQ(parser.pos, arrays.size());
  EXPECT_EQ(parser.depth, 0);
  JsonValue level = json_root(tree);
  for (int i = 1; i < kJsonMaxDepth; ++i) {
    ASSERT_EQ(json_size(level), 1u) << i;
    level = json_item(level, 0);
  }
  EXPECT_EQ(json_type(level), JsonType::Array);
  EXPECT_EQ(json_size(level), 0u);

  EXPECT_TRUE(parse_text(nested_objects(kJsonMaxDepth)).ok);
}

TEST(JsonDepth, NestingBeyondTheLimitFailsCleanly) {
  for (const size_t levels : {size_t(kJsonMaxDepth) + 1, size_t(100000)}) {
    EXPECT_FALSE(parse_text(nested_arrays(levels)).ok) << levels;
    EXPECT_FALSE(parse_text(nested_objects(levels)).ok) << levels;
    EXPECT_FALSE(parse_text(std::string(levels, '[')).ok) << levels;
  }
}

TEST(JsonDepth, SiblingsDoNotAddUpTheirDepth) {
  // Two siblings each reaching the limit: the depth must be given back after each one.
  const std::string inner = nested_arrays(kJsonMaxDepth - 1);
  const std::string text = "[" + inner + "," + inner + "]";
  const Outcome outcome = parse_text(text);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.pos, text.size());
  EXPECT_EQ(outcome.depth, 0);
}

}  // namespace
}  // namespace er

/*
 * Feeds short texts to the JSON parser and checks what comes out: acceptance, the stop position,
 * the depth left over, the tree that was built and the error. Most tests go through parse(), which
 * keeps the parsed document alive beside a handle to its root, and the json_ lookups then read the
 * tree through that handle. Many tests are tables of cases looped over with the input streamed
 * into the failure message. Together they fix a grammar looser than standard JSON for numbers and
 * escapes, but strict about separators and literals.
 */
#include "json/json_parser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.h"
#include "parsed_json.h"

namespace er {
namespace {

using namespace std::string_view_literals;
using test::parse_json;

// The result of one parse with its owner. JsonValue is a handle made of a tree pointer and an
// index, so it is usable only while parsed lives. Because the ParsedJson sits behind a unique_ptr,
// returning or moving a Parsed does not move the tree that value refers to.
struct Parsed {
  std::unique_ptr<test::ParsedJson> parsed;
  bool ok = false;
  JsonValue value;
  size_t pos = 0;
  int depth = 0;
};

// Copies the outcome out of the ParsedJson so that tests can read plain fields. The root is
// fetched even when parsing failed, so check ok before relying on value.
Parsed parse(std::string_view text) {
  Parsed result;
  result.parsed = parse_json(text);
  result.ok = result.parsed->ok;
  result.value = result.parsed->root();
  result.pos = result.parsed->pos;
  result.depth = result.parsed->depth;
  return result;
}

// Keeps the order in which json_members yields the keys and does not sort, so a test can compare
// that order itself. The keys are copied into strings and do not depend on the tree afterwards.
std::vector<std::string> keys_of(JsonValue object) {
  std::vector<std::string> keys;
  for (const JsonMember member : json_members(object)) keys.emplace_back(member.key);
  return keys;
}

// Makes a text readable in a failure message: bytes 32 to 126 stay as they are and the others
// become \x with two hex digits, so byte 0xC3 prints as \xc3.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, and shifting it would index
    // before the start of kHex.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127) {
      out += c;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Compares only the verdict. A loose number such as 1.2.3 passes because its whole run is consumed
// as one number, while [1-2] fails: the number ends before the minus, and a minus is neither a
// comma nor a closing bracket.
TEST(JsonParser, AcceptsOrRejectsWholeTexts) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // The sv suffix matters for texts with a zero byte: "[\0]"sv is three bytes long, whereas a
  // plain C string would end after the bracket and test something else.
  const Case cases[] = {
      {"{}"sv, true},
      {"[]"sv, true},
      {"{ }"sv, true},
      {"[ ]"sv, true},
      {" \t\r\n\v\f[\v1\f,\v2\f]"sv, true},  // vertical tab and form feed are blanks
      {"{\"a\" : [1, {\"b\" : null}], \"c\" : \"d\"}"sv, true},
      {"[-]"sv, true},
      {"[1.2.3]"sv, true},
      {"[\"a\\u00e9\"]"sv, true},
      // Separators are strict.
      {"{\"a\":1,}"sv, false},
      {"[1,]"sv, false},
      {"[1,,2]"sv, false},
      {"[,1]"sv, false},
      {"{,}"sv, false},
      {"{\"a\" 1}"sv, false},
      {"{\"a\"::1}"sv, false},
      {"{\"a\":1 \"b\":2}"sv, false},
      {"{'a':1}"sv, false},
      {"{a:1}"sv, false},
      {"{1:2}"sv, false},
      {"[1 2]"sv, false},
      {"[1-2]"sv, false},
      {"[--1]"sv, false},
      {"[1e5+3]"sv, false},
      {"[\"a\"\"b\"]"sv, false},
      {"[truefalse]"sv, false},
      {"[null1]"sv, false},
      {"[[1,2],[3,]]"sv, false},  // failure deep inside propagates out
      {"{\"a\":{\"b\":[}}"sv, false},
      // Literals are strict, and bytes outside the number set do not start a value.
      {"True"sv, false},
      {"nul"sv, false},
      {"nan"sv, false},
      {"fals"sv, false},
      {"[tru]"sv, false},
      {"Infinity"sv, false},
      {"'a'"sv, false},
      {"]"sv, false},
      {"}"sv, false},
      {":"sv, false},
      {","sv, false},
      {"[\0]"sv, false},
      // Nothing but blanks, or unfinished texts.
      {""sv, false},
      {" \t\r\n\v\f"sv, false},
      {"["sv, false},
      {"[1"sv, false},
      {"[1,"sv, false},
      {"[1, "sv, false},
      {"{"sv, false},
      {"{\"a\""sv, false},
      {"{\"a\":"sv, false},
      {"{\"a\":1"sv, false},
      {"{\"a\":1,"sv, false},
      {"{\"a"sv, false},
      // A byte-order mark or a non-breaking space is not a blank.
      {"\xEF\xBB\xBF{}"sv, false},
      {"\xA0[]"sv, false},
      {"[\xA0]"sv, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.text).ok, c.ok) << printable(c.text);
  }
}

// Two lengths are at play. The scan takes digits, points, exponent letters, and signs at the start
// or right after an exponent letter; the conversion then uses the longest valid number at the
// front of that run. For 1e+-5 the scan stops at the second sign, giving end 3, and only the 1
// converts.
TEST(JsonParser, NumbersConvertTheLongestValidPrefixOfTheScan) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double number;
    // Where the scan stops, which can lie beyond the part that was converted: 1.2.3 has the value
    // 1.2 but ends at 5.
    size_t end;
  };
  const Case cases[] = {
      {"-"sv, 0.0, 1},
      {"+"sv, 0.0, 1},
      {"."sv, 0.0, 1},
      {"e"sv, 0.0, 1},
      {"E"sv, 0.0, 1},
      {"-0"sv, -0.0, 2},
      {"0"sv, 0.0, 1},
      {"1.2.3"sv, 1.2, 5},
      {"+5"sv, 5.0, 2},
      {"01"sv, 1.0, 2},
      {"-01"sv, -1.0, 3},
      {"1e+5"sv, 100000.0, 4},
      {"1E-2"sv, 0.01, 4},
      {"1e5+3"sv, 100000.0, 3},
      {"1-2"sv, 1.0, 1},
      {"--1"sv, 0.0, 1},
      {"1e+-5"sv, 1.0, 3},
      {"1e"sv, 1.0, 2},
      {"1e-"sv, 1.0, 3},
      {".5"sv, 0.5, 2},
      {"2."sv, 2.0, 2},
      {"-12.5e-1x"sv, -1.25, 8},
      {"123abc"sv, 123.0, 3},
      {"7 8"sv, 7.0, 1},
      {"1e999"sv, kInf, 5},
      {"-1e999"sv, -kInf, 6},
      {"1e-999"sv, 0.0, 6},
      {"4.9406564584124654e-324"sv, 4.9406564584124654e-324, 23},
      {"0.1"sv, 0.1, 3},
  };
  for (const Case& c : cases) {
    const Parsed bare = parse(c.text);
    ASSERT_TRUE(bare.ok) << c.text;
    EXPECT_EQ(json_type(bare.value), JsonType::Number) << c.text;
    // Comparing bits tells -0.0 from 0.0, which == would treat as equal. The text -0 must give the
    // negative zero and a lone minus the positive one.
    EXPECT_EQ(std::bit_cast<uint64_t>(json_number(bare.value)), std::bit_cast<uint64_t>(c.number)) << c.text;
    EXPECT_EQ(bare.pos, c.end) << c.text;
    // If bytes are left over after the number, as in 1-2, they would stand where the array expects
    // a comma or a bracket, so wrapping the text would test the separators instead.
    if (c.end != c.text.size()) continue;
    // A number that fills its scan also reads the same as an array element.
    std::string bracketed = "[";
    bracketed.append(c.text);
    bracketed.push_back(']');
    const Parsed wrapped = parse(bracketed);
    ASSERT_TRUE(wrapped.ok) << c.text;
    ASSERT_EQ(json_size(wrapped.value), 1u) << c.text;
    EXPECT_EQ(json_type(json_item(wrapped.value, 0)), JsonType::Number) << c.text;
    EXPECT_EQ(std::bit_cast<uint64_t>(json_number(json_item(wrapped.value, 0))), std::bit_cast<uint64_t>(c.number))
        << c.text;
  }
}

TEST(JsonParser, LongNumberRunsConvertCompletely) {
  // Leading zeros make every byte of the run matter for the value: dropping the tail
  // would change it, reading past it would be caught by the sanitizers.
  for (const size_t length : {3u, 62u, 63u, 64u, 65u, 66u, 1000u, 100000u}) {
    // The length counts the three digits of 125 as well, so 65 gives 62 zeros followed by 125.
    // Losing just the last byte would already read as 12.
    const std::string text = std::string(length - 3, '0') + "125";
    const Parsed result = parse(text);
    ASSERT_TRUE(result.ok) << length;
    EXPECT_EQ(json_number(result.value), 125.0) << length;
    EXPECT_EQ(result.pos, length);
  }
  // A million nines is far above the largest double, so the value overflows to infinity, yet the
  // text still counts as a valid number.
  const std::string huge = "[" + std::string(1000000, '9') + "]";
  const Parsed huge_result = parse(huge);
  ASSERT_TRUE(huge_result.ok);
  ASSERT_EQ(json_size(huge_result.value), 1u);
  EXPECT_EQ(json_number(json_item(huge_result.value, 0)), std::numeric_limits<double>::infinity());

  // The exponent is 5 after its leading zeros. If the final digit were lost, the exponent would be
  // 0 and the result 1 instead of 100000.
  const std::string long_exponent = "1e" + std::string(100000, '0') + "5";
  EXPECT_EQ(json_number(parse(long_exponent).value), 100000.0);

  // The scan swallows all the points while the conversion stops at the second one, so the value is
  // 1.5 and the position is the end of the text.
  const std::string many_points = "1.5" + std::string(100000, '.');
  const Parsed points = parse(many_points);
  EXPECT_EQ(json_number(points.value), 1.5);
  EXPECT_EQ(points.pos, many_points.size());
}

// A string_view has no terminating zero, so its length is the only limit. Cut to two bytes, 12345
// must read as 12, and [1] must fail although its closing bracket lies right behind the view.
TEST(JsonParser, NeverReadsPastTheEndOfTheText) {
  // Each view stops inside a larger buffer whose remaining bytes would change the outcome.
  struct Case {
    std::string_view buffer;
    size_t length;
    bool ok;
    // Compared only for accepted cases; in the rejected ones the 0.0 just fills the slot.
    double number;
  };
  const Case cases[] = {
      {"12345"sv, 2, true, 12.0},
      {"1e5"sv, 2, true, 1.0},
      {"-7"sv, 1, true, 0.0},
      {"true"sv, 3, false, 0.0},
      {"null"sv, 2, false, 0.0},
      {"\"ab\""sv, 3, false, 0.0},
      {"[1]"sv, 2, false, 0.0},
      {"{\"a\":1}"sv, 6, false, 0.0},
  };
  for (const Case& c : cases) {
    const Parsed result = parse(c.buffer.substr(0, c.length));
    EXPECT_EQ(result.ok, c.ok) << c.buffer;
    // Checked for rejected texts too, since a failing parse must not move its position beyond the
    // view either.
    EXPECT_LE(result.pos, c.length) << c.buffer;
    if (c.ok) {
      EXPECT_EQ(json_number(result.value), c.number) << c.buffer;
    }
  }
}

TEST(JsonParser, StringsKeepRawBytesAndReplaceOnlyThreeEscapes) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"\"\""sv, ""sv},
      {"\"abc\""sv, "abc"sv},
      {"\"a\\u00e9\""sv, "au00e9"sv},
      {"\"\\u0041\""sv, "u0041"sv},
      {"\"\\t\\n\\r\""sv, "\t\n\r"sv},
      {"\"\\\"\""sv, "\""sv},
      {"\"\\\\\""sv, "\\"sv},
      {"\"\\/\""sv, "/"sv},
      {"\"\\b\\f\""sv, "bf"sv},
      {"\"\\x\\'\\0\""sv, "x'0"sv},
      {"\"\\\xC3\xA9\""sv, "\xC3\xA9"sv},
      {"\"a\nb\tc\x01\x7F\xC3\xA9\xFF\""sv, "a\nb\tc\x01\x7F\xC3\xA9\xFF"sv},
      {"\"a\0b\""sv, "a\0b"sv},
  };
  for (const Case& c : cases) {
    const Parsed result = parse(c.text);
    ASSERT_TRUE(result.ok) << printable(c.text);
    EXPECT_EQ(json_type(result.value), JsonType::String);
    EXPECT_EQ(json_text(result.value), c.expected) << printable(c.text);
    EXPECT_EQ(result.pos, c.text.size()) << printable(c.text);
  }
  // Unterminated strings, including one whose last byte is a backslash or an escaped quote.
  for (const std::string_view text : {"\"abc"sv, "\""sv, "\"abc\\"sv, "\"abc\\\""sv, "[\"a]"sv}) {
    // A backslash takes the next byte with it, so in "abc\" the last quote belongs to the content
    // and nothing closes the string. In ["a] the bracket is swallowed as content in the same way.
    EXPECT_FALSE(parse(text).ok) << printable(text);
  }
}

// Parsing stops right after the root value and leaves the rest unread. So truex is accepted with
// end 4, although [truefalse] is rejected elsewhere, because inside an array a separator must
// follow. Leading blanks count towards the position: two blanks and false end at 7.
TEST(JsonParser, LiteralsAndTextAfterTheRoot) {
  struct Case {
    std::string_view text;
    JsonType type;
    size_t end;
  };
  const Case cases[] = {
      {"true"sv, JsonType::Bool, 4},       {"  false"sv, JsonType::Bool, 7},
      {"null"sv, JsonType::Null, 4},       {"truex"sv, JsonType::Bool, 4},
      {"nullnull"sv, JsonType::Null, 4},   {"1 2"sv, JsonType::Number, 1},
      {"[1] x"sv, JsonType::Array, 3},     {"{}}"sv, JsonType::Object, 2},
      {"\"a\"b"sv, JsonType::String, 3},   {"{\"a\":\"b\"}#{}"sv, JsonType::Object, 9},
      {"[]\xEF\xBB\xBF"sv, JsonType::Array, 2},
  };
  for (const Case& c : cases) {
    const Parsed result = parse(c.text);
    ASSERT_TRUE(result.ok) << printable(c.text);
    EXPECT_EQ(json_type(result.value), c.type) << printable(c.text);
    EXPECT_EQ(result.pos, c.end) << printable(c.text);
  }
  // The table compares only types, so the two truth values are told apart here. The temporary
  // Parsed lives until the end of the whole expression, which keeps the handle valid for
  // json_bool.
  EXPECT_TRUE(json_bool(parse("true").value));
  EXPECT_FALSE(json_bool(parse("false").value));
}

TEST(JsonParser, BuildsNestedTreesInInputOrder) {
  const Parsed result = parse("[1, \"two\", [true, null], {\"k\": false}, []]");
  ASSERT_TRUE(result.ok);
  // Each array or object that was opened must have given its level back by the time the root is
  // complete.
  EXPECT_EQ(result.depth, 0);
  const JsonValue items = result.value;
  ASSERT_EQ(json_size(items), 5u);
  EXPECT_EQ(json_number(json_item(items, 0)), 1.0);
  EXPECT_EQ(json_text(json_item(items, 1)), "two");
  const JsonValue pair = json_item(items, 2);
  ASSERT_EQ(json_size(pair), 2u);
  EXPECT_EQ(json_type(json_item(pair, 0)), JsonType::Bool);
  EXPECT_TRUE(json_bool(json_item(pair, 0)));
  EXPECT_EQ(json_type(json_item(pair, 1)), JsonType::Null);
  // Asserted first so that a lost key is reported as missing and not as a wrong type.
  ASSERT_TRUE(json_exists(json_find(json_item(items, 3), "k")));
  EXPECT_EQ(json_type(json_find(json_item(items, 3), "k")), JsonType::Bool);
  EXPECT_EQ(json_type(json_item(items, 4)), JsonType::Array);
  EXPECT_EQ(json_size(json_item(items, 4)), 0u);
}

// A repeated key leaves one member holding the last value, and members come out sorted by key
// bytes, not in input order.
TEST(JsonParser, ObjectKeysAreUniqueAndOrderedByUnsignedBytes) {
  const Parsed dup = parse("{\"a\":[1,2],\"b\":0,\"a\":2}");
  ASSERT_TRUE(dup.ok);
  ASSERT_EQ(json_size(dup.value), 2u);
  const JsonValue a = json_find(dup.value, "a");
  ASSERT_TRUE(json_exists(a));
  // The later value replaces the earlier one whole; nothing of the array survives.
  EXPECT_EQ(json_type(a), JsonType::Number);
  EXPECT_EQ(json_number(a), 2.0);
  // A Number has size 0. A 2 here would mean that the replaced array's element count had leaked
  // through.
  EXPECT_EQ(json_size(a), 0u);

  const Parsed ordered = parse("{\"b\":1,\"\xC3\xA9\":2,\"ab\":3,\"a\":4,\"A\":5,\"\":6,\"a\\\"b\":7}");
  ASSERT_TRUE(ordered.ok);
  // A key that is the beginning of another comes first, and the quote (34) sorts before b (98).
  // The byte 0xC3 counts as 195 and goes last; compared as a signed char it would be negative and
  // come before the letters.
  const std::vector<std::string> expected = {"", "A", "a", "a\"b", "ab", "b", "\xC3\xA9"};
  EXPECT_EQ(keys_of(ordered.value), expected);
}

TEST(JsonLookups, FindMatchesWholeKeysInObjectsOnly) {
  const Parsed object = parse("{\"a\":1,\"ab\":2,\"n\\u0000\":3}");
  ASSERT_TRUE(object.ok);
  ASSERT_TRUE(json_exists(json_find(object.value, "a")));
  EXPECT_EQ(json_number(json_find(object.value, "a")), 1.0);
  EXPECT_FALSE(json_exists(json_find(object.value, "A")));
  EXPECT_FALSE(json_exists(json_find(object.value, "a ")));
  EXPECT_FALSE(json_exists(json_find(object.value, "")));
  EXPECT_TRUE(json_exists(json_find(object.value, "nu0000")));

  const Parsed with_nul = parse("{\"x\0y\":1}"sv);
  ASSERT_TRUE(with_nul.ok);
  // The zero byte is part of the key, and the lookup compares the full length. Treating keys as C
  // strings would make x match as well, which the next line rules out.
  EXPECT_TRUE(json_exists(json_find(with_nul.value, "x\0y"sv)));
  EXPECT_FALSE(json_exists(json_find(with_nul.value, "x")));

  // Arrays of the same shape and empty values have no members.
  EXPECT_FALSE(json_exists(json_find(parse("[\"a\"]").value, "a")));
  // A default-made value, tied to no parsed text, must also give a clean "not found".
  EXPECT_FALSE(json_exists(json_find(JsonValue{}, "a")));
}

// json_number_or accepts only a Number: true does not become 1 and the string "1" is not
// converted. json_flag_or takes a Bool as it is and a Number as true unless it is zero; other
// types and missing keys give the fallback. The fallback -7 occurs nowhere in the text, so it
// cannot be mistaken for a stored value.
TEST(JsonLookups, NumberAndFlagFallBackUnlessTheTypeFits) {
  const Parsed object = parse(
      "{\"num\":2.5,\"zero\":0,\"negzero\":-0,\"half\":0.5,\"yes\":true,\"no\":false,"
      "\"str\":\"1\",\"nul\":null,\"arr\":[1],\"obj\":{\"num\":1}}");
  ASSERT_TRUE(object.ok);
  struct Case {
    std::string_view key;
    double number;  // with fallback -7
    bool flag_if_true;
    bool flag_if_false;
  };
  const Case cases[] = {
      {"num", 2.5, true, true},      {"zero", 0.0, false, false}, {"negzero", -0.0, false, false},
      {"half", 0.5, true, true},     {"yes", -7.0, true, true},   {"no", -7.0, false, false},
      {"str", -7.0, true, false},    {"nul", -7.0, true, false},  {"arr", -7.0, true, false},
      {"obj", -7.0, true, false},    {"missing", -7.0, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_number_or(object.value, c.key, -7.0), c.number) << c.key;
    // Asking with both fallbacks separates a real answer from a default: "no" gives false twice,
    // while "str" simply follows whichever fallback is passed.
    EXPECT_EQ(json_flag_or(object.value, c.key, true), c.flag_if_true) << c.key;
    EXPECT_EQ(json_flag_or(object.value, c.key, false), c.flag_if_false) << c.key;
  }
  // Lookups on something that is not an Object always give the fallback.
  const Parsed array = parse("[2.5]");
  // The key "0" is not taken as an array index, so the element 2.5 stays out of reach.
  EXPECT_EQ(json_number_or(array.value, "0", -7.0), -7.0);
  EXPECT_TRUE(json_flag_or(array.value, "0", true));
}

}  // namespace
}  // namespace er

namespace er {
namespace {

// Offsets count bytes from the start of the text and point at a value's first byte, with blanks
// skipped: the array under "a" starts at 6, after the colon and a blank. For strings and keys that
// byte is the opening quote.
TEST(JsonTree, EveryValueAndKeyKnowsWhereItStarts) {
  const std::string_view text = "{\"a\": [1, \"two\", {\"b\": null}],\n \"c\":\ttrue, \"d\": -0.5}";
  const Parsed result = parse(text);
  ASSERT_TRUE(result.ok);
  const JsonValue a = json_find(result.value, "a");
  const JsonValue inner = json_item(a, 2);
  struct Case {
    JsonValue value;
    // Each of these pieces occurs just once in the text, so a match pins down one exact offset.
    std::string_view starts_with;
  };
  const Case cases[] = {
      {result.value, "{\"a\""}, {a, "[1,"},     {json_item(a, 0), "1,"},
      {json_item(a, 1), "\"two\""}, {inner, "{\"b\""}, {json_find(inner, "b"), "null}"},
      {json_find(result.value, "c"), "true,"}, {json_find(result.value, "d"), "-0.5}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text.substr(json_offset(c.value), c.starts_with.size()), c.starts_with);
  }
  std::vector<std::string_view> keys_at;
  // Four bytes from the opening quote cover a one-letter key, its quotes and the colon. The views
  // point into the literal, so they stay valid after the loop.
  for (const JsonMember member : json_members(result.value)) keys_at.push_back(text.substr(member.key_offset, 4));
  EXPECT_EQ(keys_at, (std::vector<std::string_view>{"\"a\":", "\"c\":", "\"d\":"}));
}

// A string without escapes is a view into the tree's text. One with escapes cannot be, since its
// decoded bytes differ from the source, so it goes into a buffer shared by the whole tree.
TEST(JsonTree, StringsWithoutEscapesStayInTheText) {
  const std::string_view text = R"(["plain", "tab\t", "", "\\"])";
  const Parsed result = parse(text);
  ASSERT_TRUE(result.ok);
  const JsonTree& tree = result.parsed->tree;
  const bool unescaped[] = {false, true, false, true};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(json_node(json_item(result.value, i)).unescaped, unescaped[i]) << i;
  }
  // Equal addresses prove that nothing was copied; equal contents would not. The 2 skips the
  // opening bracket and the quote.
  EXPECT_EQ(json_text(json_item(result.value, 0)).data(), tree.text.data() + 2);
  // Decoded strings are joined in input order with nothing between them: the tab string's four
  // bytes, then the single backslash.
  EXPECT_EQ(tree.unescaped, "tab\t\\");
}

// Each repetition adds one record, so three x keys leave two. Records do not follow the order in
// which repeats appear in the text: the outer object's comes first, although its second "a" is the
// last key.
TEST(JsonTree, KeysGivenTwiceAreRecordedWithTheirObject) {
  const Parsed result = parse(R"({"a": 1, "b": {"x": 1, "x": 2, "x": 3}, "a": [4]})");
  ASSERT_TRUE(result.ok);
  const std::vector<JsonReplacedKey>& replaced = result.parsed->tree.replaced;
  const JsonValue b = json_find(result.value, "b");
  ASSERT_EQ(replaced.size(), 3u);
  EXPECT_EQ(replaced[0].object, result.value.index);
  // The recorded key is an index into the tree, so it can be wrapped in a JsonValue and asked for
  // its offset. Offset 1 is the first "a", the entry that lost, not the later one that replaced
  // it.
  EXPECT_EQ(json_offset(JsonValue{&result.parsed->tree, replaced[0].key}), 1u);
  EXPECT_EQ(replaced[1].object, b.index);
  EXPECT_EQ(replaced[2].object, b.index);
  EXPECT_EQ(json_number(json_find(b, "x")), 3.0);
  EXPECT_EQ(json_type(json_find(result.value, "a")), JsonType::Array);
}

// The position names the byte that did not fit, after any blanks: in [1 2] that is 3, the digit 2.
// A misspelt literal and an unended string are reported where they start, so ["abc gives 1 and not
// the end of the text.
TEST(JsonParser, FailuresSayWhatWentWrongAndWhere) {
  struct Case {
    std::string_view text;
    size_t at;
    std::string_view error;
  };
  const Case cases[] = {
      {"", 0, "the text ends where a value should be"},
      {"[1,", 3, "the text ends too early"},
      {"[1 2]", 3, "expected ',' or ']'"},
      {"{\"a\" 1}", 5, "expected ':'"},
      {"{\"a\":1,}", 7, "expected a key in double quotes"},
      {"{\"a\":1 \"b\":2}", 7, "expected ',' or '}'"},
      {"[tru]", 1, "expected a value"},
      {"[\"abc", 1, "a string that starts here does not end"},
      {"[\"a\\\"", 1, "a string that starts here does not end"},
  };
  for (const Case& c : cases) {
    const Parsed result = parse(c.text);
    EXPECT_FALSE(result.ok) << c.text;
    // The null check has to come first, because comparing the message with a string_view on the
    // next line needs a real string.
    ASSERT_NE(result.parsed->error, nullptr) << c.text;
    EXPECT_EQ(result.parsed->error, c.error) << c.text;
    EXPECT_EQ(result.parsed->error_at, c.at) << c.text;
  }
}

}  // namespace
}  // namespace er

// JSON output: HTML-safe escaping, key order, indentation, number forms and the \u option.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tavro/context/json.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string encode(const json& j, bool indent = false, bool coding = false) {
  std::string out;
  tavro::Error e = tavro::context::EncodeJSON(out, j, indent, coding);
  EXPECT_FALSE(e) << e.message();
  return out;
}

TEST(JSON, EscapesHtmlSignificantCharacters) {
  EXPECT_EQ(encode({{"a", "<b>&</b>"}}), R"({"a":"\u003cb\u003e\u0026\u003c/b\u003e"})");
  EXPECT_EQ(encode({{"<k>", 1}}), R"({"\u003ck\u003e":1})");
  // U+2028 and U+2029 are escaped even with coding off.
  EXPECT_EQ(encode("line\u2028para\u2029end"), R"("line\u2028para\u2029end")");
  // Escaped quotes and backslashes do not confuse where strings end.
  EXPECT_EQ(encode(json::array({"x\"<\\", ">"})), R"(["x\"\u003c\\","\u003e"])");
  // Other non-ASCII text stays UTF-8.
  EXPECT_EQ(encode("héllo 😀"), "\"héllo 😀\"");
}

TEST(JSON, SortsMapKeysAndKeepsRecordOrder) {
  // A plain json object keeps its keys sorted byte-wise, so "C" sorts before "a". An ordered_json
  // keeps insertion order.
  EXPECT_EQ(encode({{"b", 1}, {"a", 2}, {"C", 3}}), R"({"C":3,"a":2,"b":1})");
  ordered_json record;
  record["Title"] = "t";
  record["Id"] = 7;
  std::string out;
  ASSERT_FALSE(tavro::context::EncodeJSON(out, record));
  EXPECT_EQ(out, R"({"Title":"t","Id":7})");
}

TEST(JSON, IndentsByTwoBlanks) {
  json j = {{"a", {1, 2}}, {"b", json::object()}, {"c", json::array()}};
  // Each level is indented two more blanks, and an empty object or array prints as {} or [] on one
  // line.
  EXPECT_EQ(encode(j, true), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": []\n}");
}

TEST(JSON, CodingEscapesEveryNonAsciiCharacter) {
  EXPECT_EQ(encode("é", false, true), R"("\u00e9")");
  // A character outside the Basic Multilingual Plane is written as a UTF-16 surrogate pair.
  EXPECT_EQ(encode("😀", false, true), R"("\ud83d\ude00")");
  EXPECT_EQ(encode({{"ключ", "<中>"}}, false, true), R"({"\u043a\u043b\u044e\u0447":"\u003c\u4e2d\u003e"})");
}

TEST(JSON, NumbersInShortestForm) {
  // Integral doubles lose their ".0". Exponent form is used below 1e-6 and from 1e21 on, with a
  // plus sign on positive exponents and no leading zeros.
  EXPECT_EQ(encode(json::array({1.0, 1.5, -0.0, 123456789.0, 0.000001, 1e-7, 1e21, 1e20, -2.5e-10})),
            "[1,1.5,-0,123456789,0.000001,1e-7,1e+21,100000000000000000000,-2.5e-10]");
  // A string that looks like a number stays a quoted string.
  EXPECT_EQ(encode({{"a", "1.0e5"}, {"b", 2.50}, {"c", 10}}), R"({"a":"1.0e5","b":2.5,"c":10})");
}

TEST(JSON, RefusesValuesJsonCannotCarry) {
  std::string out;
  tavro::Error e = tavro::context::EncodeJSON(out, json{{"x", std::nan("")}});
  ASSERT_TRUE(e);
  // NaN and the infinities have no JSON form, so they give an error that names the value instead
  // of output.
  EXPECT_EQ(e.message(), "json: unsupported value: NaN");
  e = tavro::context::EncodeJSON(out, json::array({1, -std::numeric_limits<double>::infinity()}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "json: unsupported value: -Inf");
}

TEST(JSON, InvalidUtf8IsReplacedNotFatal) {
  EXPECT_EQ(encode(std::string("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(encode(std::string("a\xff" "b"), false, true), R"("a\ufffdb")");
}

}  // namespace

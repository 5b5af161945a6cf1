#include <gtest/gtest.h>

#include <vector>

#include "tavro/logs/log.h"

namespace {

using tavro::Arg;

const tavro::Error kErr("disk full");
const tavro::Error kPercentErr("at 100%d");

TEST(FormatLog, ThreeRules) {
  struct Case {
    Arg first;
    std::vector<Arg> rest;
    const char* want;
  };
  const Case cases[] = {
      // 1: a lone text stands as it is, even with verbs or "%%" in it.
      {"plain", {}, "plain"},
      {"50% off %d", {}, "50% off %d"},
      {"100%% sure", {}, "100%% sure"},
      // 2: a text with "%" and without "%%" is a format.
      {"a %d b", {5}, "a 5 b"},
      {"%s=%q", {"k", "v"}, "k=\"v\""},
      {"%d %d", {1}, "1 %!d(MISSING)"},
      // 3: values are appended after single spaces, and the joined text is still a format.
      {"done", {1, 2}, "done 1 2"},
      {"100%% ok", {5}, "100% ok 5"},
      {"load:", {2.5, "high"}, "load: 2.5 high"},
      {kErr, {}, "disk full"},
      {kErr, {3}, "disk full 3"},
      {42, {}, "42"},
      {42, {true}, "42 true"},
      {nullptr, {}, "<nil>"},
      // A non-text first value goes through the format too.
      {kPercentErr, {7}, "at 1007 %!v(MISSING)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::logs::formatLog(c.first, c.rest), c.want) << tavro::ToText(c.first);
  }
}

}  // namespace

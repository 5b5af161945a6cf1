// The route parameter store: replace-or-append, lookups by exact name, reuse after reset.
#include <gtest/gtest.h>

#include "tavro/context/params.h"

namespace {

TEST(RouteParams, ReplacesAppendsAndResets) {
  tavro::context::RouteParams p;
  p.SetParam(":ident", "a");
  p.SetParam(":ext", "json");
  p.SetParam(":ident", "b");
  EXPECT_EQ(p.ParamsLen(), 2u);
  EXPECT_EQ(p.Param(":ident"), "b");
  EXPECT_EQ(p.Param("ident"), "");  // names are matched exactly, colon included
  EXPECT_EQ(p.Params(), (std::map<std::string, std::string>{{":ident", "b"}, {":ext", "json"}}));

  p.ResetParams();
  EXPECT_EQ(p.ParamsLen(), 0u);
  EXPECT_FALSE(p.Has(":ident"));
  p.SetParam(":x", "1");
  EXPECT_EQ(p.NameAt(0), ":x");
  EXPECT_EQ(p.ValueAt(0), "1");
  for (int i = 0; i < 60; ++i) p.SetParam(":p" + std::to_string(i), std::to_string(i));
  EXPECT_EQ(p.ParamsLen(), 61u);
  EXPECT_EQ(p.Param(":p59"), "59");
}

}  // namespace

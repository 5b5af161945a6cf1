// Route matching: which route a path finds and which parameters the match records.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavro/tree.h"

namespace {

using Params = std::map<std::string, std::string>;

// Sixteen routes whose top-level fixed prefixes, in first-added order, are api, article, catalog,
// login, logout and me; "/" is the only route that ends at the root, which the insertion-order
// test below relies on.
const std::vector<std::string> kBlogRoutes = {
    "/api/health",     "/api/markdown",   "/api/upload",     "/",
    "/article/:ident", "/catalog/:ident", "/login",          "/logout",
    "/me",             "/me/catalog/add", "/me/catalog/edit", "/me/catalog/del",
    "/me/article/add", "/me/article/edit", "/me/article/del", "/me/article/draft"};

// One lookup: a tree built from the routes in the listed order, since several cases depend on
// which route was added first.
struct MatchCase {
  std::string name;
  std::vector<std::string> routes;
  std::string path;
  std::optional<std::string> want;  // the pattern that must match, or none
  Params params;                    // exactly the parameters recorded
};

// Shows only the path when gtest prints a failing case.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.path; }

// Builds a tree whose values are the patterns themselves.
void build(tavro::Tree& tree, const std::vector<std::string>& routes) {
  for (const auto& r : routes) {
    // Each route is stored as its own value, so a match can be compared with the expected pattern
    // through std::any_cast<std::string>.
    tavro::Error e = tree.AddRouter(r, r);
    // A failing ASSERT here ends only build, not the calling test; the failure is still recorded
    // and the test goes on with the routes added so far.
    ASSERT_FALSE(e) << r << ": " << e.message();
  }
}

class RouteMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RouteMatch, FindsRouteAndRecordsParameters) {
  const MatchCase& c = GetParam();
  tavro::Tree tree;
  build(tree, c.routes);
  tavro::context::RouteParams params;
  // Match returns a pointer to the stored value or nullptr, and records parameters into params as
  // it walks.
  const std::any* got = tree.Match(c.path, params);
  if (!c.want) {
    // gtest evaluates the streamed message only when the check fails, that is, when got is not
    // null, so the dereference only ever names the route that matched unexpectedly.
    EXPECT_EQ(got, nullptr) << "matched " << std::any_cast<std::string>(*got);
    return;
  }
  // ASSERT rather than EXPECT, so a miss stops before got is dereferenced.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*got), *c.want);
  // Compares the whole map, so a stray extra parameter fails the case as well as a missing one.
  EXPECT_EQ(params.Params(), c.params);
}

// Built by a function returning a vector so ValuesIn can take the list; each case name doubles as
// the gtest test name and must be unique.
std::vector<MatchCase> cases() {
  const auto& blog = kBlogRoutes;
  // Worked traces: "/article/x.json" keeps ".json" inside :ident because only fixed routes get an
  // :ext split, and only json, xml and html count ("/api/health.txt" finds nothing);
  // "/d/a/../b/c.txt" yields :path "b/c" because the path is cleaned before splitting; and
  // "/login/2009/11/access" gives :splat "2009/11" because the splat stops at the fixed "access".
  std::vector<MatchCase> v = {
      // The blog's routes.
      {"Root", blog, "/", "/", {}},
      {"RootDoubleSlash", blog, "//", "/", {}},
      {"RootDoesNotTakeSegments", blog, "/x", std::nullopt, {}},
      {"Article", blog, "/article/abc", "/article/:ident", {{":ident", "abc"}}},
      {"ArticleTrailingSlash", blog, "/article/abc/", "/article/:ident", {{":ident", "abc"}}},
      {"ArticleBare", blog, "/article", std::nullopt, {}},
      {"ArticleSlash", blog, "/article/", std::nullopt, {}},
      {"ArticleTwoSegments", blog, "/article/a/b", std::nullopt, {}},
      {"MeTrailingSlash", blog, "/me/", "/me", {}},
      {"ExtensionOnFixed", blog, "/api/health.json", "/api/health", {{":ext", "json"}}},
      {"ExtensionXml", blog, "/api/health.xml", "/api/health", {{":ext", "xml"}}},
      {"ExtensionHtml", blog, "/me/article/draft.html", "/me/article/draft", {{":ext", "html"}}},
      {"UnknownExtension", blog, "/api/health.txt", std::nullopt, {}},
      {"ExtensionStaysInParameter", blog, "/article/x.json", "/article/:ident", {{":ident", "x.json"}}},
      {"RepeatedSlash", blog, "/api//health", "/api/health", {}},
      {"CaseSensitive", blog, "/Me", std::nullopt, {}},
      {"Catalog", blog, "/catalog/notes", "/catalog/:ident", {{":ident", "notes"}}},
      {"DeepFixed", blog, "/me/catalog/edit", "/me/catalog/edit", {}},
      {"EmptyPath", blog, "", std::nullopt, {}},
      {"NoLeadingSlash", blog, "article/abc", std::nullopt, {}},
      // Typed segments, first added wins.
      {"TypedInt", {"/user/:id:int", "/user/:name:string"}, "/user/123", "/user/:id:int", {{":id", "123"}}},
      {"TypedString", {"/user/:id:int", "/user/:name:string"}, "/user/abc", "/user/:name:string",
       {{":name", "abc"}}},
      {"TypedNeither", {"/user/:id:int", "/user/:name:string"}, "/user/a-b", std::nullopt, {}},
      {"IntBeforePlain", {"/a/:x:int", "/a/:y"}, "/a/12", "/a/:x:int", {{":x", "12"}}},
      {"PlainAfterInt", {"/a/:x:int", "/a/:y"}, "/a/zz", "/a/:y", {{":y", "zz"}}},
      {"PlainFirstTakesAll", {"/a/:y", "/a/:x:int"}, "/a/12", "/a/:y", {{":y", "12"}}},
      {"FirstOfTwoParams", {"/a/:x", "/a/:y"}, "/a/1", "/a/:x", {{":x", "1"}}},
      // Expression segments.
      {"Expression", {"/cms_:id([0-9]+).html"}, "/cms_12.html", "/cms_:id([0-9]+).html", {{":id", "12"}}},
      {"ExpressionRefuses", {"/cms_:id([0-9]+).html"}, "/cms_ab.html", std::nullopt, {}},
      {"ExpressionTwoNames", {"/p/:id([0-9]+)_:name"}, "/p/12_ab", "/p/:id([0-9]+)_:name",
       {{":id", "12"}, {":name", "ab"}}},
      {"ExpressionAfterPlain", {"/x/:a/:b:int"}, "/x/q/42", "/x/:a/:b:int", {{":a", "q"}, {":b", "42"}}},
      {"PlainAfterExpression", {"/x/:a:int/:b"}, "/x/42/q", "/x/:a:int/:b", {{":a", "42"}, {":b", "q"}}},
      {"LiteralWithoutGroup", {"/w/user:id"}, "/w/user", "/w/user:id", {}},
      {"LiteralWithoutGroupRefuses", {"/w/user:id"}, "/w/user5", std::nullopt, {}},
      // Expressions match characters: bytes that are not UTF-8 match no '.'.
      {"ExpressionOverUtf8", {"/cms_:id.html"}, "/cms_\xc3\xa9.html", "/cms_:id.html", {{":id", "\xc3\xa9"}}},
      {"ExpressionOverInvalidUtf8", {"/cms_:id.html"}, "/cms_\xff\xfe.html", std::nullopt, {}},
      {"TypedOverInvalidUtf8", {"/user/:id:int"}, "/user/\xff", std::nullopt, {}},
      // Path and extension.
      {"PathExt", {"/download/*.*"}, "/download/file/a.tar.gz", "/download/*.*",
       {{":path", "file/a"}, {":ext", "tar.gz"}}},
      {"PathNoExt", {"/download/*.*"}, "/download/file", "/download/*.*", {{":path", "file"}}},
      {"PathNothing", {"/download/*.*"}, "/download", std::nullopt, {}},
      {"PathExtAfterParam", {"/:id/*.*"}, "/5/a/b.txt", "/:id/*.*",
       {{":id", "5"}, {":path", "a/b"}, {":ext", "txt"}}},
      {"PathExtTooShort", {"/:id/*.*"}, "/5", std::nullopt, {}},
      {"PathExtEmptyPath", {"/x/:a/:b/*.*"}, "/x/1/2", "/x/:a/:b/*.*", {{":a", "1"}, {":b", "2"}, {":path", ""}}},
      {"PathExtCleaned", {"/d/*.*"}, "/d/a/../b/c.txt", "/d/*.*", {{":path", "b/c"}, {":ext", "txt"}}},
      // Splats.
      {"Splat", {"/static/*"}, "/static/js/a.js", "/static/*", {{":splat", "js/a.js"}}},
      {"SplatEmpty", {"/static/*"}, "/static", "/static/*", {{":splat", ""}}},
      {"SplatEmptySlash", {"/static/*"}, "/static/", "/static/*", {{":splat", ""}}},
      {"SplatThenFixed", {"/login/*/access"}, "/login/2009/11/access", "/login/*/access", {{":splat", "2009/11"}}},
      {"SplatThenFixedRefuses", {"/login/*/access"}, "/login/2009/11/deny", std::nullopt, {}},
      {"ParamThenSplat", {"/u/:id/*"}, "/u/7/a/b", "/u/:id/*", {{":id", "7"}, {":splat", "a/b"}}},
      {"ParamThenSplatEmptyPieces", {"/u/:id/*"}, "/u/7/a/b//c/", "/u/:id/*", {{":id", "7"}, {":splat", "a/b/c"}}},
      {"FixedBeatsSplat", {"/a/*", "/a/b"}, "/a/b", "/a/b", {}},
      {"SplatBesideFixed", {"/a/*", "/a/b"}, "/a/c", "/a/*", {{":splat", "c"}}},
      {"SplatThroughFixed", {"/a/*", "/a/b"}, "/a/b/c", "/a/*", {{":splat", "b/c"}}},
      {"SplatAlone", {"/a/*"}, "/a/b/c", "/a/*", {{":splat", "b/c"}}},
      // Optional segments.
      {"OptionalAbsent", {"/api/?:id"}, "/api", "/api/?:id", {}},
      {"OptionalPresent", {"/api/?:id"}, "/api/5", "/api/?:id", {{":id", "5"}}},
      // Precedence.
      {"ExactBeatsExtension", {"/a", "/a.json"}, "/a.json", "/a.json", {}},
      {"FixedBeatsParameter", {"/a/:id", "/a/b"}, "/a/b", "/a/b", {}},
      {"DeeperBeforeShorter", {"/p/:x", "/p/:x/q"}, "/p/1/q", "/p/:x/q", {{":x", "1"}}},
      {"LeafTakesRest", {"/p/:x/:y"}, "/p/1/2", "/p/:x/:y", {{":x", "1"}, {":y", "2"}}},
      // Leaves tried with the rest of the path count empty pieces.
      {"RestWithEmptyPiece", {"/r/:a/:b"}, "/r/1//", std::nullopt, {}},
      {"PathExtEmptyPieces", {"/t/*.*"}, "/t/a/b//c.txt", "/t/*.*", {{":path", "a/b/c"}, {":ext", "txt"}}},
  };
  return v;
}

// Names each instantiated test after the case's name field, which holds only letters, so gtest
// accepts it unchanged.
INSTANTIATE_TEST_SUITE_P(Routes, RouteMatch, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// "[0-9" leaves the bracket unclosed, so the expression derived from the segment fails to compile
// and AddRouter returns an error whose message contains "missing".
TEST(RouteTree, InvalidDerivedExpressionIsReported) {
  tavro::Tree tree;
  tavro::Error e = tree.AddRouter("/x/:id([0-9)", 1);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("missing"), std::string::npos) << e.message();
}

// params already holds ":ident"="old"; a match overwrites that entry rather than adding a second
// one, so the count stays 1 and the value is the new piece.
TEST(RouteTree, RecordingAgainReplacesValue) {
  tavro::Tree tree;
  ASSERT_FALSE(tree.AddRouter("/article/:ident", 1));
  tavro::context::RouteParams params;
  params.SetParam(":ident", "old");
  ASSERT_NE(tree.Match("/article/new", params), nullptr);
  EXPECT_EQ(params.ParamsLen(), 1u);
  EXPECT_EQ(params.Param(":ident"), "new");
}

// Long paths of 5000 "/x" pieces are matched without failing: a single parameter refuses them,
// while splats absorb them.
TEST(RouteTree, ThousandsOfSegmentsAreHandled) {
  tavro::Tree tree;
  ASSERT_FALSE(tree.AddRouter("/a/:b", std::string("param")));
  ASSERT_FALSE(tree.AddRouter("/s/*", std::string("splat")));
  ASSERT_FALSE(tree.AddRouter("/r/:x/tail/*", std::string("regexp")));
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "/x";
  tavro::context::RouteParams params;
  // "/a/:b" takes exactly one piece, so 5000 extra pieces leave no route for this path.
  EXPECT_EQ(tree.Match("/a" + many, params), nullptr);
  const std::any* splat = tree.Match("/s" + many, params);
  ASSERT_NE(splat, nullptr);
  // The splat holds the pieces joined by slashes without a leading one: 5000 "x" separated by 4999
  // slashes, which is many minus its first character.
  EXPECT_EQ(params.Param(":splat"), many.substr(1));
  // Clears the first match's ":splat" so the values checked next can only come from the third
  // match.
  params.ResetParams();
  const std::any* re = tree.Match("/r/1/tail" + many, params);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*re), "regexp");
  EXPECT_EQ(params.Param(":x"), "1");
  EXPECT_EQ(params.Param(":splat"), many.substr(1));
}

// fixrouters keeps fixed children in the order they were first added, and adding "/" again appends
// a second root leaf instead of replacing the first.
TEST(RouteTree, KeepsInsertionOrderOfFixedChildrenAndLeaves) {
  tavro::Tree tree;
  for (const auto& r : kBlogRoutes) ASSERT_FALSE(tree.AddRouter(r, r));
  ASSERT_FALSE(tree.AddRouter("/", std::string("second root")));
  std::vector<std::string> top;
  for (const auto& child : tree.fixrouters()) top.push_back(child->prefix());
  EXPECT_EQ(top, (std::vector<std::string>{"api", "article", "catalog", "login", "logout", "me"}));
  // Both "/" routes are leaves of the root, so there are two.
  ASSERT_EQ(tree.leaves().size(), 2u);
  tavro::context::RouteParams params;
  // The first-added root leaf wins, so the value is "/" and not "second root".
  EXPECT_EQ(std::any_cast<std::string>(*tree.Match("/", params)), "/");
}

}  // namespace

// How INI text becomes sections and values: the syntax, comments, includes and line pieces.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tavro/config/config.h"
#include "tavro/config/ini.h"
#include "tests/support/temp_dir.h"

namespace tavro::config {
namespace {

using Lookups = std::vector<std::pair<std::string, std::string>>;

// Like FromText, but the error text goes to the out-parameter instead of failing the test, so the
// error cases can compare it. The result is cast to IniConfigContainer for the comment accessors.
std::shared_ptr<IniConfigContainer> ParseText(std::string_view text, std::string* error = nullptr) {
  tavro::testing::TempDir dir;
  std::string file = dir.Write("app.conf", text);
  auto parsed = IniConfig().Parse(file);
  if (!parsed) {
    if (error != nullptr) *error = parsed.error().message();
    return nullptr;
  }
  return std::dynamic_pointer_cast<IniConfigContainer>(*parsed);
}

struct SyntaxCase {
  const char* name;
  std::string text;
  Lookups want;
};
// GoogleTest prints the parameter through this, so failures name the case instead of dumping its
// bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class IniSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(IniSyntax, ValuesReadBack) {
  const auto& c = GetParam();
  std::string err;
  auto cfg = ParseText(c.text, &err);
  ASSERT_TRUE(cfg) << err;
  for (const auto& [key, value] : c.want) EXPECT_EQ(cfg->String(key), value) << "key " << key;
}

// The section name is not trimmed, so "[ s ]" is reached only as " s ::k". In "a::b::c" the third
// piece is ignored, leaving section a, key b. Lines are read in pieces of kIniLinePiece
// characters. "k = " is 4 characters, so "k = " plus kIniLinePiece - 4 x's fills exactly one piece
// and the newline that follows ends the line. Without that newline, the text after the full piece
// ("b = 2") is parsed as a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniSyntax,
    ::testing::Values(
        SyntaxCase{"ByteOrderMarkIsSkipped", "\xEF\xBB\xBF[sec]\nk = v\n", {{"sec::k", "v"}}},
        SyntaxCase{"ByteOrderMarkBeforeKey", "\xEF\xBB\xBFkey = v", {{"key", "v"}}},
        SyntaxCase{"KeysAreCaseInsensitive", "Key = Value\n", {{"KEY", "Value"}, {"key", "Value"}}},
        SyntaxCase{"SectionsAreCaseInsensitive", "[Prod]\nHTTPPort = 1\n", {{"prod::httpport", "1"}, {"PROD::HttpPort", "1"}}},
        SyntaxCase{"KeysBeforeHeaderAreDefault", "a = 1\n[s]\na = 2\n", {{"a", "1"}, {"default::a", "1"}, {"s::a", "2"}}},
        SyntaxCase{"QuotesAreRemoved", "a = \"x y\"\n", {{"a", "x y"}}},
        SyntaxCase{"TwoPairsOfQuotesAreRemoved", "a = \"\"x\"\"\n", {{"a", "x"}}},
        SyntaxCase{"InnerQuotesStay", "a = say \"hi\"\n", {{"a", "say \"hi\""}}},
        SyntaxCase{"UnbalancedLeadingQuoteGoes", "a = \"x\n", {{"a", "x"}}},
        SyntaxCase{"SplitAtFirstEquals", "name = a = b\n", {{"name", "a = b"}}},
        SyntaxCase{"BlanksAroundAreTrimmed", "  k\t=\t v w  \n", {{"k", "v w"}}},
        SyntaxCase{"CarriageReturnsDropped", "a = 1\r\nb = 2\r\n", {{"a", "1"}, {"b", "2"}}},
        SyntaxCase{"LastLineWithoutNewline", "a = 1\nb = 2", {{"b", "2"}}},
        SyntaxCase{"CommentMarksAfterValueAreValue", "a = 1 # no\nb = 2 ; no\n", {{"a", "1 # no"}, {"b", "2 ; no"}}},
        SyntaxCase{"LaterValueWins", "a = 1\na = 2\n", {{"a", "2"}}},
        SyntaxCase{"SectionNameIsNotTrimmed", "[ s ]\nk = v\n", {{" s ::k", "v"}, {"s::k", ""}}},
        SyntaxCase{"EmptyValue", "a =\n", {{"a", ""}}},
        SyntaxCase{"EmptyKeyIsStored", "= v\n", {{"default::", "v"}}},
        SyntaxCase{"ThirdPieceIgnored", "[a]\nb = 1\n", {{"a::b::c", "1"}}},
        SyntaxCase{"IncludeLikeKeyIsAKey", "included = yes\n", {{"included", "yes"}}},
        SyntaxCase{"ExactlyOneBufferIsOneLine", "k = " + std::string(kIniLinePiece - 4, 'x') + "\n",
                   {{"k", std::string(kIniLinePiece - 4, 'x')}}},
        SyntaxCase{"LongLineContinuesAsItsOwnLine", "a = " + std::string(kIniLinePiece - 4, 'x') + "b = 2\n",
                   {{"a", std::string(kIniLinePiece - 4, 'x')}, {"b", "2"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  std::string want;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class IniErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(IniErrors, ParseFailsWithText) {
  std::string err;
  EXPECT_EQ(ParseText(GetParam().text, &err), nullptr);
  EXPECT_EQ(err, GetParam().want);
}

// The failing line is quoted trimmed but with its case kept. A one-word or three-word include line
// is not an include and has no '=', so it fails like plain text. A line that overruns one piece
// leaves its remainder ("yz" or "tail") as a separate line, and that line fails because it has no
// '='.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniErrors,
    ::testing::Values(
        ErrorCase{"LineWithoutEquals", "a = 1\njust text\n",
                  "read the content error: \"just text\", should key = val"},
        ErrorCase{"LineIsQuotedTrimmedNotLowered", "  Just Text \t\n",
                  "read the content error: \"Just Text\", should key = val"},
        ErrorCase{"IncludeWithTwoNames", "include a b\n",
                  "read the content error: \"include a b\", should key = val"},
        ErrorCase{"IncludeWithoutName", "include\n", "read the content error: \"include\", should key = val"},
        ErrorCase{"LineLongerThanBuffer", "k = " + std::string(kIniLinePiece - 4, 'x') + "yz\n",
                  "read the content error: \"yz\", should key = val"},
        ErrorCase{"LongCommentContinuesAsText", "#" + std::string(kIniLinePiece - 1, 'c') + "tail\n",
                  "read the content error: \"tail\", should key = val"}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte order mark must not shift the first comment away from the header it belongs to.
TEST(IniParse, ByteOrderMarkParsesLikeWithout) {
  const std::string body = "# c\n[s]\nk = v\n";
  auto with = ParseText("\xEF\xBB\xBF" + body);
  auto without = ParseText(body);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(*with->GetSection("s"), *without->GetSection("s"));
  EXPECT_EQ(with->SectionComment("s"), without->SectionComment("s"));
}

// Comment lines build up in a buffer with their leading markers removed and joined by newlines. A
// blank line does not clear the buffer, which attaches to the next header or key and is then
// emptied.
TEST(IniParse, CommentsAttachToNextHeaderOrKey) {
  auto cfg = ParseText(
      "# first\n#second\n\nkey = v\nother = w\n"
      ";;; about s\n[S]\n##\n#   \nk = 1\n");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->KeyComment("default", "key"), " first\nsecond");
  EXPECT_EQ(cfg->KeyComment("default", "other"), std::nullopt);  // the buffer was used up
  EXPECT_EQ(cfg->SectionComment("s"), " about s");
  // "##" adds nothing to an empty buffer; "#   " is trimmed to nothing before it is read.
  EXPECT_EQ(cfg->KeyComment("s", "k"), std::nullopt);
}

// A header with no keys still creates its section, and the lookup ignores case.
TEST(IniParse, EmptySectionExists) {
  auto cfg = ParseText("[empty]\n[full]\na = 1\n");
  ASSERT_TRUE(cfg);
  auto empty = cfg->GetSection("EMPTY");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A missing file fails when opened. A directory opens but fails when read, and the message says
// so.
TEST(IniParse, UnreadableFileGivesTheSystemError) {
  tavro::testing::TempDir dir;
  auto missing = IniConfig().Parse(dir / "nope.conf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "nope.conf") + ": no such file or directory");
  auto directory = IniConfig().Parse(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir.path().string() + ": is a directory");
}

// ---- environment references ----

TEST(IniParse, ValuesExpandEnvironmentReferences) {
  ::setenv("TAVRO_INI_TEST_SET", "from-env", 1);
  ::unsetenv("TAVRO_INI_TEST_UNSET");
  // Expansion applies only when the whole value, after quote removal, is ${NAME} or
  // ${NAME||default}. An unset name with no default gives "". $NAME without braces, and a
  // reference with text before it, stay literal.
  auto cfg = ParseText(
      "a = ${TAVRO_INI_TEST_SET}\n"
      "b = ${TAVRO_INI_TEST_UNSET||fallback}\n"
      "c = ${TAVRO_INI_TEST_UNSET}\n"
      "d = $HOME\n"
      "e = \"${TAVRO_INI_TEST_SET||x}\"\n"
      "f = pre ${TAVRO_INI_TEST_SET}\n");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->String("a"), "from-env");
  EXPECT_EQ(cfg->String("b"), "fallback");
  EXPECT_EQ(cfg->String("c"), "");
  EXPECT_EQ(cfg->String("d"), "$HOME");
  EXPECT_EQ(cfg->String("e"), "from-env");
  EXPECT_EQ(cfg->String("f"), "pre ${TAVRO_INI_TEST_SET}");
}

// ---- includes ----

TEST(IniInclude, MergesRelativeFileAndLaterLinesWin) {
  // The included file's pairs merge into the same sections and overwrite earlier values. Lines
  // after the include go on in [s], and a later [x] header adds to the section the include
  // created.
  tavro::testing::TempDir dir;
  dir.Write("other.conf", "# about x\n[x]\nk = from-other\n[s]\nshared = other\nonly = other\ntop = no\n");
  std::string main = dir.Write("app.conf",
                               "[s]\nshared = main\n"
                               "include other.conf\n"
                               "after = still-s\n"
                               "[x]\nlate = main\n");
  auto parsed = IniConfig().Parse(main);
  ASSERT_TRUE(parsed) << parsed.error().message();
  auto cfg = std::dynamic_pointer_cast<IniConfigContainer>(*parsed);
  EXPECT_EQ(cfg->String("s::shared"), "other");  // the include replaced the earlier value
  EXPECT_EQ(cfg->String("s::only"), "other");
  EXPECT_EQ(cfg->String("s::after"), "still-s");  // the current section goes on after the include
  EXPECT_EQ(cfg->String("x::k"), "from-other");
  EXPECT_EQ(cfg->String("x::late"), "main");
  EXPECT_EQ(cfg->SectionComment("x"), " about x");
}

// Keys before any header in the included file land in default, even though the include line sits
// under [s].
TEST(IniInclude, IncludedDefaultKeysStayInDefault) {
  tavro::testing::TempDir dir;
  dir.Write("other.conf", "k = v\n");
  auto parsed = IniConfig().Parse(dir.Write("app.conf", "[s]\ninclude other.conf\n"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)->String("k"), "v");
  EXPECT_EQ((*parsed)->String("s::k"), "");
}

// The include keyword matches in any case, the name is lower-cased and unquoted, and a tab may
// separate them. The file on disk is lower-case, so "Other.conf" is found only through that
// lowering.
TEST(IniInclude, NameIsLowerCasedAndUnquoted) {
  tavro::testing::TempDir dir;
  dir.Write("other.conf", "k = lower\n");
  for (const char* line : {"include Other.conf", "INCLUDE other.conf", "include \"other.conf\"", "include\t other.conf"}) {
    auto parsed = IniConfig().Parse(dir.Write("app.conf", line));
    ASSERT_TRUE(parsed) << line << ": " << parsed.error().message();
    EXPECT_EQ((*parsed)->String("k"), "lower") << line;
  }
}

// sub/a.conf's include resolves within sub/, so b is 2, not the "wrong" from the top-level b.conf.
TEST(IniInclude, NestedIncludeIsRelativeToItsOwnFile) {
  tavro::testing::TempDir dir;
  dir.Write("sub/a.conf", "include b.conf\na = 1\n");
  dir.Write("sub/b.conf", "b = 2\n");
  dir.Write("b.conf", "b = wrong\n");
  auto parsed = IniConfig().Parse(dir.Write("app.conf", "include sub/a.conf\n"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)->String("a"), "1");
  EXPECT_EQ((*parsed)->String("b"), "2");
}

TEST(IniInclude, AbsolutePath) {
  // The name is lower-cased, so the absolute path must be lower case to be found.
  std::filesystem::path base = std::filesystem::temp_directory_path() / ("tavro-inc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  {
    // The temporary stream closes at the end of the statement, so the file is flushed before it is
    // parsed.
    std::ofstream(base / "abs.conf") << "abs = yes\n";
  }
  tavro::testing::TempDir dir;
  auto parsed = IniConfig().Parse(dir.Write("app.conf", "include " + (base / "abs.conf").string() + "\n"));
  std::filesystem::remove_all(base);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)->String("abs"), "yes");
}

// app.conf is rewritten for each case. A missing include reports its resolved path, and an error
// inside an included file surfaces unchanged. A cycle, including a file that includes itself,
// names the file being entered again.
TEST(IniInclude, FailuresEndTheParse) {
  tavro::testing::TempDir dir;
  dir.Write("bad.conf", "ok = 1\nnot a pair\n");
  dir.Write("loop-a.conf", "include loop-b.conf\n");
  dir.Write("loop-b.conf", "include loop-a.conf\n");
  struct Case {
    std::string line, want;
  } cases[] = {
      {"include missing.conf", "open " + (dir / "missing.conf") + ": no such file or directory"},
      {"include bad.conf", "read the content error: \"not a pair\", should key = val"},
      {"include loop-a.conf", "include cycle: " + (dir / "loop-a.conf")},
      {"include app.conf", "include cycle: " + (dir / "app.conf")},
  };
  for (const auto& c : cases) {
    auto parsed = IniConfig().Parse(dir.Write("app.conf", "x = 1\n" + c.line + "\n"));
    ASSERT_FALSE(parsed) << c.line;
    EXPECT_EQ(parsed.error().message(), c.want) << c.line;
  }
}

// ParseData has no file to be relative to, so includes resolve in "tavro-<user>" under TMPDIR
// ("tavro" when there is no passwd entry), which the first call creates. TMPDIR is restored before
// any assertion, so an early return cannot leave it pointing at the removed directory.
TEST(IniInclude, ParseDataIncludesFromUserTempDirectory) {
  tavro::testing::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  struct passwd* pw = ::getpwuid(::getuid());
  std::string dir = std::string("tavro") + (pw != nullptr ? std::string("-") + pw->pw_name : "");

  auto first = IniConfig().ParseData("a = 1\n");  // creates the include directory
  bool made = std::filesystem::is_directory(tmp.path() / dir);
  tmp.Write(dir + "/extra.conf", "from = tmp\n");
  auto parsed = IniConfig().ParseData("include extra.conf\n");
  if (old != nullptr) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");

  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(made);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)->String("from"), "tmp");
}

}  // namespace
}  // namespace tavro::config

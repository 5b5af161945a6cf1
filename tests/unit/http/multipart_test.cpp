// multipart/form-data parsing: fields, files in memory and spilled to disk, clean-up, errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tavro/http/request.h"
#include "tests/support/temp_dir.h"

namespace tavro::http {
namespace {

// Builds one part as the parser expects it: the delimiter line "--" plus boundary, a
// Content-Disposition line, any extra header lines (the caller ends each with CRLF), the blank
// line, then the body and a CRLF. For example, Part("b", "form-data; name=\"a\"", "v") gives
// "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n". Callers add the closing
// "--b--" themselves.
std::string Part(const std::string& boundary, const std::string& disposition, const std::string& body,
                 const std::string& extraHeader = "") {
  return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n" + extraHeader + "\r\n" + body + "\r\n";
}

// A POST whose Content-Type names the boundary. The default target carries q=query, so a test can
// see URL values next to body values of the same name. The target must parse, because the result
// is dereferenced unchecked.
Request Upload(const std::string& body, const std::string& boundary = "XyZ", std::string target = "/up?q=query") {
  Request r;
  r.Method = "POST";
  r.RequestURI = target;
  r.URL = *ParseRequestTarget(target);
  r.Header.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
  r.Body = body;
  return r;
}

// Reads the whole stream by copying its buffer into a string.
std::string Slurp(std::istream& in) {
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Text before the first delimiter is a preamble and is skipped.
TEST(MultipartTest, FieldsAndFilesWithQueryValuesFirst) {
  std::string body = "preamble ignored\r\n" + Part("XyZ", "form-data; name=\"title\"", "hello") +
                     Part("XyZ", "form-data; name=\"q\"", "from-body") +
                     Part("XyZ", "form-data; name=\"img\"; filename=\"C:/x/photo.png\"", "PNGDATA",
                          "Content-Type: image/png\r\n") +
                     Part("XyZ", "form-data; name=\"img\"; filename=\"b.txt\"", "second") + "--XyZ--\r\n";
  auto r = Upload(body);
  // A false error means success. The 1<<20 (1 MiB) memory budget keeps every part in memory.
  ASSERT_FALSE(r.ParseMultipartForm(1 << 20));
  // Form lists the query value before the body value for the same name; PostForm holds body values
  // only.
  EXPECT_EQ(r.Form.All("q"), (std::vector<std::string>{"query", "from-body"}));
  EXPECT_EQ(r.PostForm.Get("title"), "hello");
  EXPECT_EQ(r.FormValue("title"), "hello");

  // FormFile gives the first file under the name. The sent "C:/x/photo.png" comes back as its last
  // path element.
  auto f = r.FormFile("img");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->Header->Filename, "photo.png");
  // 7 is the length of "PNGDATA".
  EXPECT_EQ(f->Header->Size, 7);
  // The part header was sent as "Content-Type", so this lookup also checks that the name is
  // matched without regard to case.
  EXPECT_EQ(f->Header->Header.Get("content-type"), "image/png");
  EXPECT_EQ(Slurp(*f->File), "PNGDATA");
  // Both files named "img" are kept in the order they were sent.
  ASSERT_EQ(r.MultipartForm->File["img"].size(), 2u);
  EXPECT_EQ(*r.MultipartForm->File["img"][1].ReadAll(), "second");
}

// Browsers send a file name's backslashes unescaped; only a backslash before a quote or another
// backslash is an escape. Dropping the others would turn ..\..\x.png into ....x.png.
TEST(MultipartTest, BackslashesInFileNamesAreKept) {
  struct Case {
    std::string sent, name;
  };
  // A backslash before another backslash or a quote is unescaped; every other backslash stays.
  // Unlike "/" in the first test, a backslash path is also not cut down to its last element.
  const Case cases[] = {
      {R"(..\..\evil.png)", R"(..\..\evil.png)"},
      {R"(C:\Users\me\photo.png)", R"(C:\Users\me\photo.png)"},
      {R"(..\\..\\evil.png)", R"(..\..\evil.png)"},
      {R"(say \"hi\".png)", R"(say "hi".png)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto r = Upload(Part("XyZ", "form-data; name=\"img\"; filename=\"" + c.sent + "\"", "x") + "--XyZ--\r\n");
    ASSERT_FALSE(r.ParseMultipartForm(1 << 20));
    auto f = r.FormFile("img");
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->Header->Filename, c.name);
  }
}

// With a 1000-byte budget, the 4-byte file stays in memory and the 5000-byte one goes to disk.
TEST(MultipartTest, FilesBeyondMaxMemorySpillToTemporaryFilesRemovedWithTheRequest) {
  std::string big(5000, 'B');
  std::string body = Part("b", "form-data; name=\"small\"; filename=\"s\"", "tiny") +
                     Part("b", "form-data; name=\"big\"; filename=\"big.bin\"", big) + "--b--";
  // Declared outside the block so the path can still be checked after the request is destroyed.
  std::string tmp;
  {
    auto r = Upload(body, "b");
    ASSERT_FALSE(r.ParseMultipartForm(1000));
    const auto& small = r.MultipartForm->File["small"][0];
    const auto& large = r.MultipartForm->File["big"][0];
    // An empty TempFile means the file body is held in memory.
    EXPECT_TRUE(small.TempFile().empty());
    tmp = large.TempFile();
    ASSERT_FALSE(tmp.empty());
    EXPECT_TRUE(std::filesystem::exists(tmp));
    EXPECT_EQ(large.Size, 5000);
    EXPECT_EQ(*large.ReadAll(), big);
  }
  // The request went out of scope at the closing brace, and its spill file went with it.
  EXPECT_FALSE(std::filesystem::exists(tmp));
}

// Both 600-byte files would fit the budget alone. Together they make 1200 > 1000, so the first
// stays in memory and the second spills.
TEST(MultipartTest, InMemoryBudgetIsSharedBetweenFiles) {
  std::string body = Part("b", "form-data; name=\"a\"; filename=\"a\"", std::string(600, 'a')) +
                     Part("b", "form-data; name=\"c\"; filename=\"c\"", std::string(600, 'c')) + "--b--";
  auto r = Upload(body, "b");
  ASSERT_FALSE(r.ParseMultipartForm(1000));
  EXPECT_TRUE(r.MultipartForm->File["a"][0].TempFile().empty());
  EXPECT_FALSE(r.MultipartForm->File["c"][0].TempFile().empty());
}

TEST(MultipartTest, Errors) {
  struct Case {
    std::string contentType, body, err;
  };
  const Case cases[] = {
      {"text/plain", "x", "request Content-Type isn't multipart/form-data"},
      {"", "x", "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data", "x", "no multipart boundary param in Content-Type"},
      {"multipart/form-data; boundary=q", "--q\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nnever ends",
       "multipart: NextPart: unexpected EOF"},
  };
  for (const auto& c : cases) {
    Request r;
    r.Method = "POST";
    r.URL = *ParseRequestTarget("/");
    // An empty contentType sends no header at all. It gets the same error as a wrong type.
    if (!c.contentType.empty()) r.Header.Set("Content-Type", c.contentType);
    r.Body = c.body;
    // The last case has no closing delimiter, so the part body runs into end of input.
    EXPECT_EQ(r.ParseMultipartForm(1 << 20).message(), c.err) << c.contentType;
  }
}

TEST(MultipartTest, TextFieldsBeyondTheValueBudgetAreRefused) {
  // A single text field of (10<<20) + 10 = 10,485,770 bytes. The expected refusal, even with
  // maxMemory 0, shows that text values are not spilled to disk the way files are.
  std::string body = Part("b", "form-data; name=\"t\"", std::string((10 << 20) + 10, 'x')) + "--b--";
  auto r = Upload(body, "b");
  EXPECT_EQ(r.ParseMultipartForm(0).message(), "multipart: message too large");
}

TEST(MultipartTest, MissingFileIsReported) {
  auto r = Upload(Part("XyZ", "form-data; name=\"title\"", "x") + "--XyZ--");
  // ParseMultipartForm is never called first. The expected error is about the missing name, not a
  // parse failure.
  auto f = r.FormFile("nope");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "http: no such file");
}

}  // namespace
}  // namespace tavro::http

namespace tavro::http {
namespace {

// Counts entries in the temporary folder whose names start with "multipart-"; rfind(prefix, 0) ==
// 0 is a prefix test. temp_directory_path follows TMPDIR on POSIX, so this counts in whatever
// folder TmpDirFor sets.
size_t SpillFilesInTempDir() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (e.path().filename().string().rfind("multipart-", 0) == 0) ++n;
  }
  return n;
}

// Bodies built to cost the parser far more than their size are refused, and whatever was
// spilled before the refusal is gone.
TEST(MultipartLimitsTest, HostileBodiesAreRefusedAndLeaveNothingOnDisk) {
  // Placed before each hostile part, so that with a 1000-byte budget this 5000-byte file has
  // already spilled when the refusal comes. This is what makes the clean-up check meaningful.
  std::string spilled = Part("b", "form-data; name=\"f\"; filename=\"f\"", std::string(5000, 'f'));
  std::string manyLines = "--b\r\n";
  // 5000 header lines in one part.
  for (int i = 0; i < 5000; ++i) manyLines += "X: y\r\n";
  manyLines += "Content-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--b--";
  // One header line of 100000 bytes.
  std::string longLine = "--b\r\nX: " + std::string(100000, 'y') + "\r\n\r\nv\r\n--b--";
  std::string manyParts;
  // 5000 empty fields.
  for (int i = 0; i < 5000; ++i) manyParts += Part("b", "form-data; name=\"p\"", "");
  manyParts += "--b--";
  struct Case {
    std::string desc, body, err;
  };
  const Case cases[] = {
      {"header lines", spilled + manyLines, "multipart: too many header lines in a part"},
      {"header bytes", spilled + longLine, "multipart: part header too large"},
      {"parts", spilled + manyParts, "multipart: too many parts"},
  };
  // Spill files go to a folder of this test's own: other tests running beside it (uploads to the
  // blog, say) spill into the shared temporary folder too.
  tavro::testing::TempDir own;
  // Sets TMPDIR to the test's folder for the test's scope and remembers the old value for the
  // destructor.
  struct TmpDirFor {
    std::optional<std::string> previous;
    explicit TmpDirFor(const std::filesystem::path& dir) {
      if (const char* p = std::getenv("TMPDIR")) previous = p;
      ::setenv("TMPDIR", dir.c_str(), 1);
    }
    // If TMPDIR was unset before, it is unset again rather than left pointing at the test folder,
    // which TempDir may delete.
    ~TmpDirFor() { previous ? (void)::setenv("TMPDIR", previous->c_str(), 1) : (void)::unsetenv("TMPDIR"); }
  } tmpdir(own.path());
  // A baseline, so that each case is compared with it rather than with zero.
  size_t before = SpillFilesInTempDir();
  for (const auto& c : cases) {
    auto r = Upload(c.body, "b");
    Error err = r.ParseMultipartForm(1000);
    ASSERT_TRUE(err) << c.desc;
    EXPECT_EQ(err.message(), c.err) << c.desc;
    // The spill file made before the refusal must be gone by the time ParseMultipartForm returns.
    EXPECT_EQ(SpillFilesInTempDir(), before) << c.desc;
  }
}

TEST(MultipartLimitsTest, SpilledFilesShareOneTemporaryFile) {
  std::string body;
  // Three files named "x", "y" and "z", each with 3000 copies of its own letter. With a 100-byte
  // budget, all three spill.
  for (char c : std::string("xyz")) body += Part("b", std::string("form-data; name=\"") + c + "\"; filename=\"n\"", std::string(3000, c));
  body += "--b--";
  auto r = Upload(body, "b");
  ASSERT_FALSE(r.ParseMultipartForm(100));
  const std::string& path = r.MultipartForm->File["x"][0].TempFile();
  ASSERT_FALSE(path.empty());
  for (char c : std::string("xyz")) {
    const auto& fh = r.MultipartForm->File[std::string(1, c)][0];
    // All three file headers point at the same temporary file, each covering its own range of it.
    EXPECT_EQ(fh.TempFile(), path);
    EXPECT_EQ(*fh.ReadAll(), std::string(3000, c));
    auto in = fh.Open();
    ASSERT_TRUE(in);
    // The stream from Open must stop at the end of this part. Reading on to the file's end would
    // also return the later parts' bytes.
    std::string streamed((std::istreambuf_iterator<char>(**in)), {});
    EXPECT_EQ(streamed, std::string(3000, c));
  }
}

}  // namespace
}  // namespace tavro::http

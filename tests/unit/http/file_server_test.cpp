// The content responder: ranges, conditional requests, content types, HEAD, files and listings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tavro/http/file_server.h"
#include "tavro/http/recorder.h"

namespace tavro::http {
namespace {

using namespace std::chrono_literals;

// Get builds a request the way the server would: RequestURI keeps the raw target and URL is parsed
// from it, which must succeed for the dereference. Headers are added in the order given, so
// repeated names keep all of their values.
Request Get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
            std::string method = "GET") {
  Request r;
  r.Method = std::move(method);
  r.RequestURI = target;
  r.URL = *ParseRequestTarget(target);
  for (auto& [k, v] : headers) r.Header.Add(k, v);
  return r;
}

// The extra 250ms lies below the one-second resolution of HTTP dates, so If-Modified-Since equal
// to kModText still answers 304 only if sub-second parts are dropped.
const Clock::time_point kMod = Clock::from_time_t(1700000000) + 250ms;  // Tue, 14 Nov 2023 22:13:20 GMT
const std::string kModText = "Tue, 14 Nov 2023 22:13:20 GMT";
// Offsets in the range tables index this string: "bytes=0-4" selects "01234" and the suffix "-5"
// selects "fghij".
const std::string kBody = "0123456789abcdefghij";  // 20 bytes

TEST(RangeTest, ParseTable) {
  struct Case {
    std::string header;
    int64_t size;
    // The pairs hold start and length, not start and end, so "bytes=0-4" on 10 bytes gives {0, 5}.
    std::vector<std::pair<int64_t, int64_t>> want;  // start, length
    std::string err;
  };
  // A suffix longer than the content ("-30" of 10) clamps to {0, 10}, and an end past the content
  // ("5-100") clamps to {5, 5}. A range starting at or past the end is dropped, and only when none
  // remains is the error "failed to overlap" rather than plain "invalid range".
  const Case cases[] = {
      {"", 10, {}, ""},
      {"bytes=0-4", 10, {{0, 5}}, ""},
      {"bytes=2-", 10, {{2, 8}}, ""},
      {"bytes=-3", 10, {{7, 3}}, ""},
      {"bytes=-30", 10, {{0, 10}}, ""},
      {"bytes=5-100", 10, {{5, 5}}, ""},
      {"bytes=0-0, 9-9", 10, {{0, 1}, {9, 1}}, ""},
      {"bytes= 1-2 ,, 4-5", 10, {{1, 2}, {4, 2}}, ""},
      {"bytes=10-", 10, {}, "invalid range: failed to overlap"},
      {"bytes=10-20, 1-2", 10, {{1, 2}}, ""},
      {"bytes=5-2", 10, {}, "invalid range"},
      {"bytes=a-b", 10, {}, "invalid range"},
      {"bytes=--1", 10, {}, "invalid range"},
      {"bytes=-", 10, {}, "invalid range"},
      {"bytes=1", 10, {}, "invalid range"},
      {"items=1-2", 10, {}, "invalid range"},
  };
  for (const auto& c : cases) {
    // The content size is needed to resolve suffix and open-ended ranges; an empty header gives an
    // empty list, not an error.
    auto r = ParseRange(c.header, c.size);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.header;
      EXPECT_EQ(r.error().message(), c.err) << c.header;
      // An error result holds no ranges, so the list comparison is skipped.
      continue;
    }
    ASSERT_TRUE(r) << c.header << ": " << r.error().message();
    std::vector<std::pair<int64_t, int64_t>> got;
    for (auto& b : *r) got.emplace_back(b.start, b.length);
    EXPECT_EQ(got, c.want) << c.header;
  }
}

TEST(ServeContentTest, RangeResponses) {
  struct Case {
    std::string range;
    int code;
    std::string body, contentRange;
  };
  const Case cases[] = {
      {"", 200, kBody, ""},
      {"bytes=0-4", 206, "01234", "bytes 0-4/20"},
      {"bytes=-5", 206, "fghij", "bytes 15-19/20"},
      {"bytes=30-", 416, "invalid range: failed to overlap\n", "bytes */20"},
      {"bytes=x", 416, "invalid range\n", ""},
      {"bytes=0-19,0-19", 200, kBody, ""},  // more bytes than exist: ranges ignored
      {"bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */20"},  // an empty suffix
      {"bytes=0-1,1-2", 200, kBody, ""},                                     // overlapping
      {"bytes=4-6,0-1,5-5", 200, kBody, ""},                                 // overlapping, unordered
  };
  for (const auto& c : cases) {
    ResponseRecorder w;
    auto r = Get("/f.txt", c.range.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                           : std::vector<std::pair<std::string, std::string>>{{"Range", c.range}});
    ServeContent(w, r, "f.txt", kMod, kBody);
    // Code, Body and SentHeader are read only after Finish.
    w.Finish();
    EXPECT_EQ(w.Code(), c.code) << c.range;
    EXPECT_EQ(w.Body, c.body) << c.range;
    EXPECT_EQ(w.SentHeader().Get("Content-Range"), c.contentRange) << c.range;
    // Content-Length and Accept-Ranges are checked for 200 and 206 answers; for a 206 the length
    // is that of the part sent, 5 for "bytes=0-4".
    if (c.code != 416) {
      EXPECT_EQ(w.SentHeader().Get("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(w.SentHeader().Get("Accept-Ranges"), "bytes");
    }
  }
}

// Many ranges cannot multiply the answer: beyond the cap, or overlapping, the content is sent once.
TEST(ServeContentTest, RangeCountIsCapped) {
  const std::string content(300000, 'c');
  // oneByteRanges(n, step) builds n one-byte ranges at 0, step, 2*step and so on; n = 3 with step
  // 2 gives "bytes=0-0,2-2,4-4". A step of 0 repeats "0-0" n times.
  auto oneByteRanges = [](size_t n, size_t step) {
    std::string h = "bytes=";
    for (size_t i = 0; i < n; ++i) h += (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step);
    return h;
  };
  struct Case {
    std::string range;
    int code;
  };
  // Exactly kMaxRanges disjoint ranges still earn a 206; one more range sends the whole content
  // with 200, as do 100000 copies of the same byte.
  const Case cases[] = {
      {oneByteRanges(kMaxRanges, 2), 206},
      {oneByteRanges(kMaxRanges + 1, 2), 200},
      {oneByteRanges(100000, 0), 200},  // the same byte again and again
  };
  for (const auto& c : cases) {
    ResponseRecorder w;
    auto r = Get("/f.txt", {{"Range", c.range}});
    ServeContent(w, r, "f.txt", kMod, content);
    w.Finish();
    // Only the first 40 characters are printed, since the header can run to hundreds of kilobytes.
    EXPECT_EQ(w.Code(), c.code) << c.range.substr(0, 40);
    // A 200 must carry the content once, not once per range.
    if (c.code == 200) {
      EXPECT_EQ(w.Body.size(), content.size());
    }
  }
}

// Each part opens with "--" and the boundary and carries its own Content-Range and the type a
// single answer would have had; the body ends with the boundary followed by "--".
TEST(ServeContentTest, MultipleRangesAreMultipartByteranges) {
  ResponseRecorder w;
  auto r = Get("/f.txt", {{"Range", "bytes=0-1,5-6"}});
  ServeContent(w, r, "f.txt", kMod, kBody);
  w.Finish();
  ASSERT_EQ(w.Code(), 206);
  std::string ct(w.SentHeader().Get("Content-Type"));
  // rfind from position 0 tests for the prefix. The test does not fix the boundary, so the
  // expected body is built from the value read back.
  ASSERT_EQ(ct.rfind("multipart/byteranges; boundary=", 0), 0u);
  std::string boundary = ct.substr(ct.find('=') + 1);
  std::string want = "--" + boundary + "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01" +
                     "\r\n--" + boundary + "\r\nContent-Range: bytes 5-6/20\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n56" +
                     "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(w.Body, want);
  // Content-Length counts the whole multipart body, boundaries and part headers included, not just
  // the 4 content bytes.
  EXPECT_EQ(w.SentHeader().Get("Content-Length"), std::to_string(want.size()));
}

// If-Match outranks If-Unmodified-Since and If-None-Match outranks If-Modified-Since. A matching
// If-None-Match answers 304 to GET but 412 to PUT, a weak tag matches If-None-Match but not
// If-Match, and POST ignores If-Modified-Since. If-Range keeps the 206 only when its tag or date
// equals the current one.
TEST(ServeContentTest, ConditionalRequests) {
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string etag;
    int code;
  };
  // These dates sit one second either side of kModText, so date comparisons are tested at
  // whole-second boundaries.
  const std::string before = "Tue, 14 Nov 2023 22:13:19 GMT";
  const std::string after = "Tue, 14 Nov 2023 22:13:21 GMT";
  const Case cases[] = {
      {"GET", {{"If-Modified-Since", kModText}}, "", 304},
      {"GET", {{"If-Modified-Since", after}}, "", 304},
      {"GET", {{"If-Modified-Since", before}}, "", 200},
      {"GET", {{"If-Modified-Since", "garbage"}}, "", 200},
      {"POST", {{"If-Modified-Since", kModText}}, "", 200},
      {"GET", {{"If-Unmodified-Since", before}}, "", 412},
      {"GET", {{"If-Unmodified-Since", kModText}}, "", 200},
      {"GET", {{"If-None-Match", "\"v1\""}}, "\"v1\"", 304},
      {"GET", {{"If-None-Match", "W/\"v1\""}}, "\"v1\"", 304},
      {"GET", {{"If-None-Match", "\"v2\", \"v3\""}}, "\"v1\"", 200},
      {"GET", {{"If-None-Match", "*"}}, "\"v1\"", 304},
      {"PUT", {{"If-None-Match", "\"v1\""}}, "\"v1\"", 412},
      {"GET", {{"If-None-Match", "\"v2\""}, {"If-Modified-Since", after}}, "\"v1\"", 200},
      {"GET", {{"If-Match", "\"v1\""}}, "\"v1\"", 200},
      {"GET", {{"If-Match", "W/\"v1\""}}, "\"v1\"", 412},
      {"GET", {{"If-Match", "\"zz\", *"}}, "\"v1\"", 200},
      {"GET", {{"If-Match", "\"v1\""}, {"If-Unmodified-Since", before}}, "\"v1\"", 200},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}}, "\"v1\"", 206},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}, "\"v1\"", 200},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", kModText}}, "", 206},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", before}}, "", 200},
  };
  for (const auto& c : cases) {
    ResponseRecorder w;
    // An Etag set before ServeContent is the handler's own tag, which the If-* headers are
    // compared with; rows with no etag test dates alone.
    if (!c.etag.empty()) w.Header().Set("Etag", c.etag);
    auto r = Get("/f.txt", c.headers, c.method);
    ServeContent(w, r, "f.txt", kMod, kBody);
    w.Finish();
    // Every row has at least one header, so headers[0] labels the case.
    std::string desc = c.method + " " + c.headers[0].first + ": " + c.headers[0].second;
    EXPECT_EQ(w.Code(), c.code) << desc;
    if (c.code == 304) {
      EXPECT_TRUE(w.Body.empty()) << desc;
      EXPECT_FALSE(w.SentHeader().Has("Content-Type")) << desc;
      EXPECT_FALSE(w.SentHeader().Has("Content-Length")) << desc;
      // A 304 keeps Last-Modified only when no Etag was set.
      EXPECT_EQ(w.SentHeader().Has("Last-Modified"), c.etag.empty()) << desc;
    }
  }
}

// The type comes from a known extension, else from sniffing the first bytes. A type the handler
// already set is left alone, even when the extension is known.
TEST(ServeContentTest, LastModifiedTypesAndHead) {
  struct Case {
    std::string name, content, preset, wantType;
  };
  const Case cases[] = {
      {"a.css", "body{}", "", "text/css; charset=utf-8"},
      {"a.unknownext", "<html><body>x", "", "text/html; charset=utf-8"},
      {"noext", "\x89PNG\r\n\x1a\n....", "", "image/png"},
      {"a.css", "x", "application/x-mine", "application/x-mine"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w;
    if (!c.preset.empty()) w.Header().Set("Content-Type", c.preset);
    auto r = Get("/" + c.name);
    ServeContent(w, r, c.name, kMod, c.content);
    w.Finish();
    EXPECT_EQ(w.SentHeader().Get("Content-Type"), c.wantType) << c.name;
    EXPECT_EQ(w.SentHeader().Get("Last-Modified"), kModText);
  }
  // For HEAD the status and Content-Length of 20 match what a GET would get, but the body stays
  // empty.
  ResponseRecorder head(true);
  auto r = Get("/a.txt", {}, "HEAD");
  // A default-constructed time_point stands for an unknown modification time.
  ServeContent(head, r, "a.txt", Clock::time_point{}, kBody);
  head.Finish();
  EXPECT_EQ(head.Code(), 200);
  EXPECT_TRUE(head.Body.empty());
  EXPECT_EQ(head.SentHeader().Get("Content-Length"), "20");
  EXPECT_FALSE(head.SentHeader().Has("Last-Modified"));  // unknown time
}

// Each test builds a fresh tree under the system temp directory, named by process id, and TearDown
// removes it.
class ServeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavro-sf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "sub");
    std::filesystem::create_directories(dir_ / "withindex");
    std::ofstream(dir_ / "a.txt") << "hello file";
    // A name with < and > checks that listings escape twice: percent-escaped in the href and
    // HTML-escaped in the link text.
    std::ofstream(dir_ / "sub" / "x<y>.txt") << "x";
    std::ofstream(dir_ / "withindex" / "index.html") << "<p>index</p>";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The URL path drives redirects and the file path decides what is read, so the two may differ,
  // as they do below.
  ResponseRecorder Serve(const std::string& urlPath, const std::string& file) {
    ResponseRecorder w;
    auto r = Get(urlPath);
    ServeFile(w, r, file);
    w.Finish();
    return w;
  }
  std::filesystem::path dir_;
};

TEST_F(ServeFileTest, FilesDirectoriesAndErrors) {
  auto f = Serve("/a.txt", (dir_ / "a.txt").string());
  EXPECT_EQ(f.Code(), 200);
  EXPECT_EQ(f.Body, "hello file");
  EXPECT_EQ(f.SentHeader().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(f.SentHeader().Get("Last-Modified").empty());

  auto missing = Serve("/nope", (dir_ / "nope").string());
  EXPECT_EQ(missing.Code(), 404);
  EXPECT_EQ(missing.Body, "404 page not found\n");

  // A directory asked for without a trailing slash is redirected to the relative "sub/".
  auto redirect = Serve("/static/sub", (dir_ / "sub").string());
  EXPECT_EQ(redirect.Code(), 301);
  EXPECT_EQ(redirect.SentHeader().Get("Location"), "sub/");

  // With the slash and no index.html present, the directory is listed with one link per entry.
  auto listing = Serve("/static/sub/", (dir_ / "sub").string());
  EXPECT_EQ(listing.Code(), 200);
  EXPECT_EQ(listing.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(listing.Body, "<pre>\n<a href=\"x%3Cy%3E.txt\">x&lt;y&gt;.txt</a>\n</pre>\n");

  // A directory holding index.html serves that file in place of a listing.
  auto index = Serve("/static/withindex/", (dir_ / "withindex").string());
  EXPECT_EQ(index.Body, "<p>index</p>");
  EXPECT_EQ(index.SentHeader().Get("Content-Type"), "text/html; charset=utf-8");

  // Asking for index.html by name redirects to the directory itself, "./".
  auto indexRedirect = Serve("/static/withindex/index.html", (dir_ / "withindex" / "index.html").string());
  EXPECT_EQ(indexRedirect.Code(), 301);
  EXPECT_EQ(indexRedirect.SentHeader().Get("Location"), "./");

  // A URL path containing ".." is refused with 400 even though the file it names exists.
  auto dotdot = Serve("/static/../a.txt", (dir_ / "a.txt").string());
  EXPECT_EQ(dotdot.Code(), 400);
}

}  // namespace
}  // namespace tavro::http

// Accept-Encoding negotiation and the compressed bodies it leads to.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>

#include "tavro/context/acceptencoder.h"

namespace {

using tavro::context::InitGzip;

// Inflates gzip or zlib data (format detected from the header).
std::string inflateAll(const std::string& data) {
  // Tests Accept-Encoding negotiation and the body writers that act on its result. parseEncoding
  // picks an encoder from a header, ParseEncoding adds a check of the request method, and
  // WriteBody and WriteFile fill an output string and report whether they compressed and under
  // which encoding. InitGzip sets shared settings that all later calls read (a minimum length, a
  // compression level and the allowed methods), so each test that changes them restores the
  // defaults with (-1, -1, {}) before it ends. inflateAll unpacks an output to compare with its
  // input, and text builds a body of an exact length.
  z_stream z{};
  // A window of 15 plus 32 asks zlib to detect a gzip or zlib header itself, so one helper serves
  // both encoders.
  EXPECT_EQ(inflateInit2(&z, 15 + 32), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    // inflate returns Z_OK while more output may follow and Z_STREAM_END at the end of the data;
    // each round appends what was produced, and any other code ends the loop and fails the check
    // below.
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

std::string text(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "the quick brown fox jumps over the lazy dog " + std::to_string(s.size() % 97) + "\n";
  s.resize(n);
  return s;
}

struct NegotiationCase {
  const char* header;
  const char* want;
};

// gtest calls this to show a failing parameter by its header text.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << '"' << c.header << '"'; }

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, PicksEncoder) {
  EXPECT_EQ(tavro::context::parseEncoding(GetParam().header), GetParam().want) << GetParam().header;
}

// Names use the case index because headers hold characters a test name may not contain. With
// weights the highest positive one wins, e.g. deflate 0.4 against gzip 0.8 picks gzip; "identity"
// listed first yields no encoder, and "*" means gzip.
INSTANTIATE_TEST_SUITE_P(
    AcceptEncoding, Negotiation,
    ::testing::Values(NegotiationCase{"", ""}, NegotiationCase{"gzip", "gzip"},
                      NegotiationCase{"deflate", "deflate"}, NegotiationCase{"*", "gzip"},
                      NegotiationCase{"identity", ""}, NegotiationCase{"identity, gzip", ""},
                      NegotiationCase{"br, gzip", "gzip"}, NegotiationCase{",, ,gzip", "gzip"},
                      NegotiationCase{" gzip ", "gzip"},
                      // Equal weights: the first wins; a weight of 0 is never chosen.
                      NegotiationCase{"deflate;q=0.5, gzip;q=0.5", "deflate"},
                      NegotiationCase{"deflate;q=0.4, gzip;q=0.8", "gzip"},
                      NegotiationCase{"gzip;q=0", ""}, NegotiationCase{"gzip;q=0, deflate;q=0.1", "deflate"},
                      // A piece without weight is taken at once.
                      NegotiationCase{"gzip;q=0.9, deflate", "deflate"},
                      // Tokens are compared exactly; bad weights count as 0; two parameters are ignored.
                      NegotiationCase{"GZIP", ""}, NegotiationCase{"gzip ;q=1", ""},
                      NegotiationCase{"gzip;q=abc", ""}, NegotiationCase{"gzip; q=0.5", ""},
                      NegotiationCase{"gzip;q=0.5;level=1", ""}, NegotiationCase{"gzip;q=1e0", "gzip"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ParseEncoding, OnlyAllowedMethodsAreNegotiated) {
  using tavro::context::ParseEncoding;
  // An empty method list allows GET only, not even HEAD.
  InitGzip(-1, -1, {});
  EXPECT_EQ(ParseEncoding("GET", "gzip"), "gzip");
  EXPECT_EQ(ParseEncoding("HEAD", "gzip"), "");
  EXPECT_EQ(ParseEncoding("POST", "gzip"), "");

  // Method names are matched without regard to case.
  InitGzip(-1, -1, {"get"});
  EXPECT_EQ(ParseEncoding("GET", "gzip"), "gzip");
  EXPECT_EQ(ParseEncoding("POST", "gzip"), "");

  InitGzip(-1, -1, {"get", "Post"});
  EXPECT_EQ(ParseEncoding("GET", "deflate"), "deflate");
  EXPECT_EQ(ParseEncoding("POST", "deflate"), "deflate");
  EXPECT_EQ(ParseEncoding("PUT", "deflate"), "");

  // A list without "get" turns GET away as well.
  InitGzip(-1, -1, {"post"});
  EXPECT_EQ(ParseEncoding("GET", "gzip"), "");
  EXPECT_EQ(ParseEncoding("POST", "gzip"), "gzip");
  InitGzip(-1, -1, {});
}

TEST(WriteBody, CompressesFromTheMinimumLength) {
  InitGzip(-1, -1, {});
  std::string out;
  // With the default minimum the threshold is 20 bytes: 19 bytes are copied as they are, 20 are
  // compressed.
  auto r = tavro::context::WriteBody("gzip", out, text(19));
  EXPECT_FALSE(r.compressed);
  EXPECT_EQ(r.encoding, "");
  EXPECT_EQ(out, text(19));

  r = tavro::context::WriteBody("gzip", out, text(20));
  EXPECT_TRUE(r.compressed);
  EXPECT_EQ(r.encoding, "gzip");
  ASSERT_GE(out.size(), 10u);
  // 0x1f 0x8b begin every gzip stream.
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 0x8b);
  EXPECT_EQ(inflateAll(out), text(20));

  // A minimum of 0 compresses even a one-byte body.
  InitGzip(0, -1, {});
  r = tavro::context::WriteBody("deflate", out, "x");
  EXPECT_TRUE(r.compressed);
  InitGzip(-1, -1, {});
}

TEST(WriteBody, EncodersAndPassThrough) {
  InitGzip(-1, -1, {});
  std::string body = text(5000), out;
  auto r = tavro::context::WriteBody("deflate", out, body);
  EXPECT_TRUE(r.compressed);
  EXPECT_EQ(r.encoding, "deflate");
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x78);  // zlib format, not raw deflate
  EXPECT_LT(out.size(), body.size());
  EXPECT_EQ(inflateAll(out), body);

  // Names with no encoder here, br included, pass the body through unchanged.
  for (const char* none : {"", "identity", "br"}) {
    r = tavro::context::WriteBody(none, out, body);
    EXPECT_FALSE(r.compressed) << none;
    EXPECT_EQ(out, body);
  }
}

TEST(WriteBody, UsesConfiguredLevelAndReusesWriters) {
  std::string body = text(20000), fast, best, again, stored;
  InitGzip(-1, 42, {});  // out of range: level 1
  tavro::context::WriteBody("gzip", fast, body);
  tavro::context::WriteBody("gzip", again, body);
  EXPECT_EQ(fast, again);  // a pooled writer starts clean
  InitGzip(-1, 9, {});
  tavro::context::WriteBody("gzip", best, body);
  InitGzip(-1, 0, {});
  tavro::context::WriteBody("gzip", stored, body);
  InitGzip(-1, -1, {});
  // The gzip header's extra flags tell the fastest (4) and the best (2) compression apart.
  EXPECT_EQ(static_cast<unsigned char>(fast[8]), 4);
  EXPECT_EQ(static_cast<unsigned char>(best[8]), 2);
  EXPECT_LT(best.size(), fast.size());
  // Level 0 stores the data without compressing it, so the framing makes the output larger than
  // the input.
  EXPECT_GT(stored.size(), body.size());
  EXPECT_EQ(inflateAll(best), body);
  EXPECT_EQ(inflateAll(stored), body);
}

TEST(WriteFile, CompressesWholeFileAtBestLevel) {
  InitGzip(-1, -1, {});
  std::string body = text(300000), out;  // several read chunks
  std::istringstream file(body);
  auto r = tavro::context::WriteFile("gzip", out, file);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.compressed);
  EXPECT_EQ(r.encoding, "gzip");
  // Extra flags 2 mark the best level even though InitGzip left the level at its default.
  EXPECT_EQ(static_cast<unsigned char>(out[8]), 2);
  EXPECT_EQ(inflateAll(out), body);

  std::istringstream tiny("hi");
  r = tavro::context::WriteFile("deflate", out, tiny);
  // The minimum length does not apply to files, so two bytes are still compressed.
  EXPECT_TRUE(r.compressed);
  EXPECT_EQ(inflateAll(out), "hi");

  std::istringstream plain(body);
  r = tavro::context::WriteFile("identity", out, plain);
  EXPECT_FALSE(r.compressed);
  EXPECT_EQ(r.encoding, "");
  EXPECT_EQ(out, body);
}

}  // namespace

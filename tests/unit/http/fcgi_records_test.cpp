// The FastCGI record layer: heads, name-value pairs (short and long lengths, cut streams), and
// answers cut into records no larger than the protocol allows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tavro/http/fcgi/records.h"

namespace fcgi_records_test {  // named: its program compiles several files as one unit

using namespace tavro::http::fcgi;

TEST(FcgiRecords, PairsWithShortAndLongLengthsRoundTrip) {
  const std::string longValue(300, 'v');
  std::string stream;
  AppendPair(stream, "REQUEST_METHOD", "GET");
  AppendPair(stream, "HTTP_X_LONG", longValue);
  AppendPair(stream, "EMPTY", "");
  std::vector<std::pair<std::string, std::string>> got;
  EXPECT_TRUE(ForEachPair(stream, [&](std::string_view n, std::string_view v) { got.emplace_back(n, v); }));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"REQUEST_METHOD", "GET"}, {"HTTP_X_LONG", longValue}, {"EMPTY", ""}}));
  EXPECT_EQ(static_cast<unsigned char>(stream[stream.find("HTTP_X_LONG") - 4]), 0x80) << "a four-byte length";
}

TEST(FcgiRecords, CutOrLyingPairStreamsAreMalformed) {
  std::string good;
  AppendPair(good, "NAME", "value");
  const std::string cases[] = {
      good.substr(0, good.size() - 1),                 // value cut short
      good.substr(0, 1),                               // no value length
      std::string("\x80\x00\x00", 3),                  // a four-byte length cut short
      std::string("\x7f\x01", 2) + "x",                // a name longer than the stream
      std::string("\xff\xff\xff\xff\x00", 5),          // a huge name length
  };
  for (const std::string& c : cases) {
    int calls = 0;
    EXPECT_FALSE(ForEachPair(c, [&](std::string_view, std::string_view) { ++calls; })) << testing::PrintToString(c);
  }
  EXPECT_TRUE(ForEachPair("", [](std::string_view, std::string_view) {}));
}

TEST(FcgiRecords, ContentIsCutIntoRecordsOfAtMost65535Bytes) {
  std::string out;
  AppendRecords(out, kStdout, 7, std::string(70000, 'x'));
  const Head first = ParseHead(reinterpret_cast<const unsigned char*>(out.data()));
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(first.type, kStdout);
  EXPECT_EQ(first.requestId, 7);
  EXPECT_EQ(first.contentLength, 65535);
  const Head second = ParseHead(reinterpret_cast<const unsigned char*>(out.data() + kHeadBytes + 65535));
  EXPECT_EQ(second.contentLength, 70000 - 65535);
  EXPECT_EQ(out.size(), 2 * kHeadBytes + 70000);

  std::string end;
  AppendRecords(end, kStdout, 7, {});
  AppendEndRequest(end, 7, 0, kRequestComplete);
  ASSERT_EQ(end.size(), 2 * kHeadBytes + 8);
  EXPECT_EQ(ParseHead(reinterpret_cast<const unsigned char*>(end.data())).contentLength, 0) << "an empty record ends the stream";
  const Head e = ParseHead(reinterpret_cast<const unsigned char*>(end.data() + kHeadBytes));
  EXPECT_EQ(e.type, kEndRequest);
  EXPECT_EQ(e.contentLength, 8);
}

}  // namespace fcgi_records_test

// Signed cookie values and XSRF tokens.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "tavro/context/securecookie.h"
#include "tavro/context/xsrf.h"

namespace {

using namespace tavro::context;

TEST(Base64URL, EncodesWithUrlSafeAlphabetAndPadding) {
  // The empty string encodes to nothing, and the output keeps "=" padding.
  EXPECT_EQ(Base64URLEncode(""), "");
  EXPECT_EQ(Base64URLEncode("f"), "Zg==");
  EXPECT_EQ(Base64URLEncode("fo"), "Zm8=");
  EXPECT_EQ(Base64URLEncode("foo"), "Zm9v");
  EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8=");
  // These inputs produce the two URL-safe symbols, "-" and "_", used in place of "+" and "/".
  EXPECT_EQ(Base64URLEncode("\xfb\xef\xbe"), "----");
}

TEST(Base64URL, DecodeKeepsBytesBeforeAFault) {
  EXPECT_EQ(Base64URLDecode("Zm9vYmFy"), "foobar");
  EXPECT_EQ(Base64URLDecode("-_8="), "\xfb\xff");
  // Decoding stops at the first invalid group but keeps the bytes decoded before it.
  EXPECT_EQ(Base64URLDecode("Zm9v!!!!"), "foo");
  // A padded group ends decoding, so later groups are ignored.
  EXPECT_EQ(Base64URLDecode("Zm8=Zm9v"), "fo");
  // An incomplete final group of two symbols is dropped.
  EXPECT_EQ(Base64URLDecode("Zm9vYg"), "foo");  // unpadded tail is not decoded
  // "+" and "/" make the first group invalid, so nothing is decoded.
  EXPECT_EQ(Base64URLDecode("+/8="), "");       // standard alphabet is not URL-safe
}

TEST(SecureCookie, KnownValue) {
  // Signature computed independently: HMAC-SHA1("s3cret", "aGVsbG8=" + "1257894000000000000").
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1257894000));
  // The cookie is the base64 value, "|", the time in nanoseconds (seconds times 10^9), "|", then
  // the signature as lower-case hex.
  EXPECT_EQ(EncodeSecureCookie("s3cret", "hello", now),
            "aGVsbG8=|1257894000000000000|f9cc097317892bc9ab5a32d8392ac2bb9a8a2394");
}

TEST(SecureCookie, RoundTripAndRejections) {
  // A value that contains "|" and ";" survives, because it is base64-encoded before the parts are
  // joined.
  std::string value = EncodeSecureCookie("key", "admin|x;y");
  auto got = DecodeSecureCookie("key", value);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "admin|x;y");

  EXPECT_FALSE(DecodeSecureCookie("other", value));
  EXPECT_FALSE(DecodeSecureCookie("key", ""));
  EXPECT_FALSE(DecodeSecureCookie("key", value.substr(0, value.rfind('|'))));  // two parts
  // A wrong key, an empty string, two parts, or four parts are each rejected.
  EXPECT_FALSE(DecodeSecureCookie("key", value + "|extra"));
  std::string tampered = value;
  char& digit = tampered[tampered.size() - 5];
  // Changing one hex digit near the end alters the signature, so it no longer matches.
  digit = digit == '0' ? '1' : '0';
  EXPECT_FALSE(DecodeSecureCookie("key", tampered));
  std::string retimed = value;
  retimed[retimed.find('|') + 1] ^= 1;
  // Flipping the low bit of the timestamp's first character changes the signed text, so the
  // timestamp is covered by the signature.
  EXPECT_FALSE(DecodeSecureCookie("key", retimed));
}

TEST(XSRFToken, ThirtyTwoCharactersFromSixtyTwo) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::set<char> seen;
  std::set<std::string> tokens;
  // Across 2000 tokens, every token is 32 characters from the 62-symbol alphabet, every symbol
  // appears at least once, and no token repeats.
  for (int i = 0; i < 2000; ++i) {
    std::string t = NewXSRFToken();
    ASSERT_EQ(t.size(), 32u);
    for (char c : t) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << t;
      seen.insert(c);
    }
    tokens.insert(t);
  }
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_EQ(tokens.size(), 2000u);
}

}  // namespace

/*
 * Table-driven tests of tavro's Go-style formatter. Each Case pairs a format and a vector of Arg
 * with the expected text, and RunTable runs them through SprintfArgs, naming the format of any
 * failure. Further tests cover the variadic Sprintf and AppendSprintf front ends, Sprint's spacing
 * rule and DurationString's Go notation.
 */
#include "tavro/base/sprintf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tavro::Arg;

// args is built from braced initializers, each element converted to Arg.
struct Case {
  const char* format;
  std::vector<Arg> args;
  const char* want;
};

// Texts hold views, so every argument in these tables is a literal or a named constant.
const std::string kMicro = "850µs";
const tavro::Error kBoom("boom");
// A default-constructed error formats as <nil> under %v and as a misuse mark under %s.
const tavro::Error kNoError;
const tavro::Error kX("x");

void RunTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The streamed format names the failing row, since all rows share one EXPECT line.
    EXPECT_EQ(tavro::SprintfArgs(c.format, c.args), c.want) << "format: " << c.format;
  }
}

TEST(Sprintf, TextVerbsAndWidths) {
  // %x on text prints each byte as two hex digits, so "hi" gives 6869, and %X matches because
  // those digits have no letters. %.2s cuts at characters, keeping the two-byte é whole.
  RunTable({
      {"%s", {"abc"}, "abc"},
      {"%v", {"abc"}, "abc"},
      {"%-7s|", {"GET"}, "GET    |"},
      {"%15s", {"127.0.0.1"}, "      127.0.0.1"},
      {"%13s|", {kMicro}, "        850µs|"},  // widths count characters, not bytes
      {"%-3s|", {"/"}, "/  |"},
      {"%-3s|", {"/long/path"}, "/long/path|"},
      {"%.2s", {"héllo"}, "hé"},
      {"%05s", {"ab"}, "000ab"},
      {"%8s|", {"match"}, "   match|"},
      {"%x", {"hi"}, "6869"},
      {"%X", {"hi"}, "6869"},
      {"%#x", {"\xff"}, "0xff"},
      {"%c|%v", {'x', 'y'}, "x|y"},
  });
}

TEST(Sprintf, QuotedText) {
  RunTable({
      {"%q", {"console"}, "\"console\""},
      {"%q", {""}, "\"\""},
      {"%q", {"a\"b\\c\n\t"}, "\"a\\\"b\\\\c\\n\\t\""},
      {"%q", {"héllo 世界"}, "\"héllo 世界\""},
      {"%+q", {"héllo"}, "\"h\\u00e9llo\""},
      {"%q", {"\x01\x7f\xff"}, "\"\\x01\\x7f\\xff\""},
      {"%q", {"a\u2028b"}, "\"a\\u2028b\""},
      {"%#q", {"abc"}, "`abc`"},
      {"%#q", {"a`b"}, "\"a`b\""},
      {"%8q|", {"ab"}, "    \"ab\"|"},
      {"%q", {120}, "'x'"},
      {"%q", {39}, "'\\''"},
      {"logs: duplicate adaptername %q (you have set this logger before)", {"console"},
       "logs: duplicate adaptername \"console\" (you have set this logger before)"},
  });
}

TEST(Sprintf, Integers) {
  // %.0d of zero prints no digits at all, even when padded to a width. For %6.3d, -7 is first
  // widened to -007 and then padded to six.
  RunTable({
      {"%d", {42}, "42"},
      {"%d", {-7}, "-7"},
      {"%v", {123u}, "123"},
      {"%3d", {5}, "  5"},
      {"%3d", {1234}, "1234"},
      {"%-3d|", {5}, "5  |"},
      {"%-5d|", {-3}, "-3   |"},
      {"%03d", {-5}, "-05"},
      {"%+d", {5}, "+5"},
      {"% d", {5}, " 5"},
      {"%.3d", {7}, "007"},
      {"%6.3d|", {-7}, "  -007|"},
      {"%.0d|", {0}, "|"},
      {"%5.0d|", {0}, "     |"},
      {"%d", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%x %X %#x %o %#o %b", {255, 255, 255, 8, 8, 5}, "ff FF 0xff 10 010 101"},
      {"%x", {-255}, "-ff"},
      {"%c%c", {65, 0x4E16}, "A世"},
      {"%d", {'A'}, "65"},
      {"%d", {static_cast<std::int8_t>(-1)}, "-1"},
  });
}

TEST(Sprintf, Floats) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // %v prints the shortest digits and switches to exponent form once the exponent reaches 6 or
  // drops below -4: 123456.0 stays plain but 1e6 gives 1e+06. Because 1.25 is exact in binary,
  // %+.1f rounds the tie to even, giving +1.2. NaN is padded with spaces despite the 0 flag.
  RunTable({
      {"%f", {3.14159}, "3.141590"},
      {"%.6f", {0.5}, "0.500000"},
      {"%.2f", {2.5}, "2.50"},
      {"%8.3f|", {-3.14159}, "  -3.142|"},
      {"%08.3f", {-3.14159}, "-003.142"},
      {"%-8.2f|", {1.0}, "1.00    |"},
      {"%+.1f", {1.25}, "+1.2"},
      {"%e", {1234.5678}, "1.234568e+03"},
      {"%E", {0.000125}, "1.250000E-04"},
      {"%v", {1.5}, "1.5"},
      {"%v", {-2.5}, "-2.5"},
      {"%v", {100.0}, "100"},
      {"%v", {123456.0}, "123456"},
      {"%v", {1e6}, "1e+06"},
      {"%v", {1234567.0}, "1.234567e+06"},
      {"%v", {0.0001}, "0.0001"},
      {"%v", {0.00001}, "1e-05"},
      {"%v", {0.0}, "0"},
      {"%v", {1e21}, "1e+21"},
      {"%v", {0.1f}, "0.1"},
      {"%v", {0.1}, "0.1"},
      {"%g", {1234.5678}, "1234.5678"},
      {"%.3g", {1234.5678}, "1.23e+03"},
      {"%.3g", {1.0}, "1"},
      {"%.10g", {0.5}, "0.5"},
      {"%g", {1e-7}, "1e-07"},
      {"%v", {inf}, "+Inf"},
      {"%f", {-inf}, "-Inf"},
      {"%v", {nan}, "NaN"},
      {"%05.1f|", {nan}, "  NaN|"},
  });
}

TEST(Sprintf, OtherKinds) {
  // Durations under %v or %s use DurationString, while %d prints the nanosecond count (2s gives
  // 2000000000).
  RunTable({
      {"%t %v", {true, false}, "true false"},
      {"%5t|", {true}, " true|"},
      {"%v", {nullptr}, "<nil>"},
      {"%v", {static_cast<const char*>(nullptr)}, "<nil>"},
      {"%v: %s", {kBoom, kBoom}, "boom: boom"},
      {"%q", {kBoom}, "\"boom\""},
      {"%v", {kNoError}, "<nil>"},
      {"%v", {1500ms}, "1.5s"},
      {"%13s|", {850us}, "        850µs|"},
      {"%d", {2s}, "2000000000"},
  });
}

TEST(Sprintf, MarksForMisuse) {
  // A misuse is shown as %!verb(type=value). Extra arguments are listed by type name, except nil.
  // An oversized width gives BADWIDTH and then the value printed without a width.
  RunTable({
      {"%d", {}, "%!d(MISSING)"},
      {"%s %s", {"a"}, "a %!s(MISSING)"},
      {"hi", {1, "a"}, "hi%!(EXTRA int=1, string=a)"},
      {"hi", {nullptr, 2.5, true}, "hi%!(EXTRA <nil>, float64=2.5, bool=true)"},
      {"100%", {}, "100%!(NOVERB)"},
      {"100%-5", {}, "100%!(NOVERB)"},
      {"100%%", {}, "100%"},
      {"%d%%", {50}, "50%"},
      {"%z", {1}, "%!z(int=1)"},
      {"%d", {"abc"}, "%!d(string=abc)"},
      {"%5d", {"abc"}, "%!d(string=abc)"},
      {"%s", {5}, "%!s(int=5)"},
      {"%s", {5u}, "%!s(uint=5)"},
      {"%d", {true}, "%!d(bool=true)"},
      {"%d", {1.5}, "%!d(float64=1.5)"},
      {"%s", {nullptr}, "%!s(<nil>)"},
      {"%s", {kNoError}, "%!s(<nil>)"},
      {"%d", {kX}, "%!d(error=x)"},
      {"%f", {1s}, "%!f(duration=1s)"},
      {"%9999999d", {1}, "%!(BADWIDTH)1"},
  });
}

TEST(Sprintf, VariadicFrontEnd) {
  // The variadic Sprintf accepts std::string, string_view and long directly. AppendSprintf adds to
  // the end of an existing buffer from an Arg array.
  const std::string name = "file";
  EXPECT_EQ(tavro::Sprintf("logs: unknown adaptername %q (forgotten Register?)", name),
            "logs: unknown adaptername \"file\" (forgotten Register?)");
  EXPECT_EQ(tavro::Sprintf("no verbs"), "no verbs");
  EXPECT_EQ(tavro::Sprintf("%s=%d", std::string_view("n"), 3L), "n=3");
  std::string buf = "x:";
  const Arg args[] = {7};
  tavro::AppendSprintf(buf, "%03d", args);
  EXPECT_EQ(buf, "x:007");
}

TEST(Sprint, SpacesOnlyBetweenNonTexts) {
  // A space is added only between two neighbouring arguments that are both non-text: "a", 1, 2,
  // "b" gives a1 2b. An error counts as non-text.
  EXPECT_EQ(tavro::Sprint("a", 1, 2, "b"), "a1 2b");
  EXPECT_EQ(tavro::Sprint(1, 2), "1 2");
  EXPECT_EQ(tavro::Sprint("a", "b"), "ab");
  EXPECT_EQ(tavro::Sprint(kBoom, 3), "boom 3");
  EXPECT_EQ(tavro::Sprint(), "");
  EXPECT_EQ(tavro::ToText(2.5), "2.5");
  EXPECT_EQ(tavro::ToText(nullptr), "<nil>");
}

TEST(DurationString, GoNotation) {
  struct D {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // Below one second the largest fitting unit is used with trailing zeros trimmed. From one second
  // up, hours and minutes appear once nonzero and lower units stay, so 3600s gives 1h0m0s. The
  // int64 minimum prints one nanosecond more than the maximum.
  const D cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850ns, "850ns"},
      {1us, "1µs"},
      {1500ns, "1.5µs"},
      {850us, "850µs"},
      {1ms, "1ms"},
      {1234567ns, "1.234567ms"},
      {100ms, "100ms"},
      {1s, "1s"},
      {2500ms, "2.5s"},
      {90s, "1m30s"},
      {3600s, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
       "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  // Streams the raw nanosecond count, since a failing row has no other label.
  for (const auto& c : cases) EXPECT_EQ(tavro::DurationString(c.d), c.want) << c.d.count();
}

}  // namespace

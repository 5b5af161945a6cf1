// printf in templates: the verb and flag matrix, argument indexes, and the marks written for
// misuse. Text mode, so the output is exactly what printf produced.
#include "harness.h"

namespace printf_test {  // named: its program compiles several files as one unit

using tmpltest::Mode;

// Has no error field: every case must run without error, so printf misuse shows up as marks in the
// output.
struct Case {
  std::string_view tmpl;
  const char* data;
  std::string_view want;
};

// Every case runs in text mode through tmpltest::run; the template text labels each failure.
void check_all(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto o = tmpltest::run(Mode::Text, c.tmpl, c.data);
    EXPECT_EQ(o.err, "") << c.tmpl;
    EXPECT_EQ(o.out, c.want) << c.tmpl;
  }
}

// u is 2^64−1, which must stay unsigned; l is a list holding one null, and e is an empty list.
constexpr const char* kData = R"J({"s":"abc","f":2.5,"l":[null],"e":[],"u":18446744073709551615})J";

// Indexes are 1-based, and each index moves the position for the following verbs: in "%[2]d %d"
// with two arguments, the second verb wants a third argument and prints MISSING. An index followed
// by a width, as in %[1]2d, is a BADINDEX.
TEST(Printf, ArgumentIndexes) {
  check_all({
      {"{{printf \"%[2]s-%[1]s\" \"a\" \"b\"}}", "", "b-a"},
      {"{{printf \"%[1]d %[1]x\" 255}}", "", "255 ff"},
      {"{{printf \"%[2]*[1]d|\" 12 5}}", "", "   12|"},
      {"{{printf \"%[3]*.[2]*[1]f\" 12.0 2 6}}", "", " 12.00"},
      {"{{printf \"%d %d %[1]d\" 1 2}}", "", "1 2 1"},
      {"{{printf \"%[2]d %d\" 1 2}}", "", "2 %!d(MISSING)"},
      {"{{printf \"%[1]d\" 1 2}}", "", "1"},  // indexes used: leftovers are not reported
      {"{{printf \"%[3]s\" \"a\"}}", "", "%!s(BADINDEX)"},
      {"{{printf \"%[0]d\" 1}}", "", "%!d(BADINDEX)"},
      {"{{printf \"%[x]d\" 1}}", "", "%!d(BADINDEX)"},
      {"{{printf \"%[1]2d\" 1}}", "", "%!d(BADINDEX)"},
  });
}

// A width of 10000000 is rejected as BADWIDTH, while a negative width of −3 left-justifies to "1
// |"; leftover arguments are listed with their types in an EXTRA mark.
TEST(Printf, Marks) {
  check_all({
      {"{{printf \"%.*%\"}}", "", "%!(BADPREC)%"},
      {"{{printf \"%*%\"}}", "", "%!(BADWIDTH)%"},
      {"{{printf \"%*d\" \"x\" 1}}", "", "%!(BADWIDTH)1"},
      {"{{printf \"%*d\" 10000000 1}}", "", "%!(BADWIDTH)1"},
      {"{{printf \"%.*d\" -1 5}}", "", "%!(BADPREC)5"},
      {"{{printf \"%*d|\" -3 1}}", "", "1  |"},
      {"{{printf \"%d %d\" 1}}", "", "1 %!d(MISSING)"},
      {"{{printf \"%d\" 1 \"a\" nil 2.5}}", "", "1%!(EXTRA string=a, <nil>, float64=2.5)"},
      {"{{printf \"%\"}}", "", "%!(NOVERB)"},
      {"{{printf \"%z\" 1}}", "", "%!z(int=1)"},
      {"{{printf \"%d|%s|%v|%6v\" nil nil nil nil}}", "", "%!d(<nil>)|%!s(<nil>)|<nil>| <nil>"},
      {"{{printf \"%%|%5%|%-5%\"}}", "", "%|%|%"},
      // A verb that does not fit shows the value formatted with the flags given.
      {"{{printf \"%5t\" .s}}", kData, "%!t(string=  abc)"},
      {"{{printf \"%-5t|\" .s}}", kData, "%!t(string=abc  )|"},
      {"{{printf \"%+t\" 5}}", "", "%!t(int=+5)"},
      {"{{printf \"%w|%+w|%#w\" 5 5 \"x\"}}", "", "%!w(int=5)|%!w(int=5)|%!w(string=\"x\")"},
      {"{{printf \"%d\" .f}}", kData, "%!d(float64=2.5)"},
      {"{{printf \"%d\" true}}", "", "%!d(bool=true)"},
  });
}

TEST(Printf, Integers) {
  check_all({
      {"{{printf \"%d|%+d|% d|%05d|%-5d|%5.3d|\" -5 5 5 -5 5 7}}", "", "-5|+5| 5|-0005|5    |  007|"},
      {"{{printf \"[%.0d][%5.0d][%.d]\" 0 0 0}}", "", "[][     ][]"},
      {"{{printf \"%x|%X|%#x|%#X|% x|%x\" 255 255 255 255 255 -255}}", "", "ff|FF|0xff|0XFF| ff|-ff"},
      {"{{printf \"%#08x|%08.3x|%-#6x|\" 255 255 255}}", "", "0x000000ff|     0ff|0xff  |"},
      {"{{printf \"%o|%#o|%O|%b|%#b\" 8 8 8 5 5}}", "", "10|010|0o10|101|0b101"},
      {"{{printf \"%v|%+v|%#v\" 5 5 5}}", "", "5|5|5"},
      {"{{printf \"%c|%5c|%-3c|%c|%c\" 65 65 65 -1 0xD800}}", "",
       "A|    A|A  |\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"{{printf \"%q|%q|%+q|%q|%q|%+q\" 65 0x263A 0x263A 39 10 0xD800}}", "",
       "'A'|'\xE2\x98\xBA'|'\\u263a'|'\\''|'\\n'|'\\ufffd'"},
      {"{{printf \"%U|%#U|%#U|%.6U|%8U|\" 0x1F600 0x1F600 10 65 65}}", "",
       "U+1F600|U+1F600 '\xF0\x9F\x98\x80'|U+000A|U+000041|  U+0041|"},
      {"{{printf \"%U\" -1}}", "", "U+FFFFFFFFFFFFFFFF"},
      {"{{printf \"%d|%x|%v|%#v\" .u .u .u .u}}", kData,
       "18446744073709551615|ffffffffffffffff|18446744073709551615|0xffffffffffffffff"},
  });
}

TEST(Printf, Floats) {
  check_all({
      {"{{printf \"%f|%.2f|%8.3f|%-8.3f|%08.3f\" 2.5 3.14159 3.14159 3.14159 -3.14159}}", "",
       "2.500000|3.14|   3.142|3.142   |-003.142"},
      {"{{printf \"%+.1f|% .1f|%05.1f|%+05.1f|%-05.1f|%06v\" 2.5 2.5 2.5 2.5 2.5 2.5}}", "",
       "+2.5| 2.5|002.5|+02.5|2.5  |0002.5"},
      {"{{printf \"%e|%E|%.2e|%F\" 1234.5678 1234.5678 1234.5678 2.5}}", "",
       "1.234568e+03|1.234568E+03|1.23e+03|2.500000"},
      {"{{printf \"%g|%g|%G|%.3g|%v|%v|%+v\" 1e6 100000.0 1e-7 1234.5678 1e21 0.1 2.5}}", "",
       "1e+06|100000|1E-07|1.23e+03|1e+21|0.1|2.5"},
      {"{{printf \"%#g|%#.0f|%#.0e|%#.4g|%#g|%#g\" 1.0 1.0 1.0 1.0 123456.0 1e6}}", "",
       "1.00000|1.|1.e+00|1.000|123456.|1.00000e+06"},
      {"{{printf \"%x|%X|%.0x|%x|%.3x\" .f .f 1.5 1.0 3.0}}", kData, "0x1.4p+01|0X1.4P+01|0x1p+01|0x1p+00|0x1.800p+01"},
      {"{{printf \"%b|%s\" 1.0 .f}}", kData, "4503599627370496p-52|%!s(float64=2.5)"},
  });
}

TEST(Printf, Strings) {
  check_all({
      {"{{printf \"%s|%5s|%-5s|%.2s|%5.1s|%.3v\" .s .s .s \"h\\u00e9llo\" \"h\\u00e9llo\" \"abcdef\"}}", kData,
       "abc|  abc|abc  |h\xC3\xA9|    h|abc"},
      {"{{printf \"%x|%X|% x|% X\" \"h\\u00e9llo\" \"h\\u00e9llo\" \"h\\u00e9llo\" \"h\\u00e9llo\"}}", "",
       "68c3a96c6c6f|68C3A96C6C6F|68 c3 a9 6c 6c 6f|68 C3 A9 6C 6C 6F"},
      {"{{printf \"%#x|%# x|%.2x|%8x|%-8x|%5x|\" \"ab\" \"ab\" .s \"ab\" \"ab\" \"\"}}", kData,
       "0x6162|0x61 0x62|6162|    6162|6162    |     |"},
      {"{{printf \"%q|%.1q|%#q|%7q|\" \"a\\\"b\\n\" .s .s .s}}", kData, "\"a\\\"b\\n\"|\"a\"|`abc`|  \"abc\"|"},
      {"{{printf \"%#q|%#q|%#q\" \"a`b\" \"tab\\there\" \"\\ufeff\"}}", "", "\"a`b\"|`tab\there`|\"\\ufeff\""},
      {"{{printf \"%+q|%#+q|%q\" \"h\\u00e9llo\" \"h\\u00e9llo\" \"\\x00\\x7f\\xff\"}}", "",
       "\"h\\u00e9llo\"|`h\xC3\xA9llo`|\"\\x00\\x7f\\xff\""},
      {"{{printf \"%v|%#v|%t|%6t|%v\" .s .s true true false}}", kData, "abc|\"abc\"|true|  true|false"},
      {"{{printf \"%T|%T|%T|%T|%T|%T|%8T|\" .s 1 .f .l nil . 1}}", kData,
       "string|int|float64|[]interface {}|<nil>|map[string]interface {}|     int|"},
  });
}

// Verbs apply to each element of a list or map, and maps print sorted by key, so {"b":2,"a":"x"}
// prints a before b; %q on the integer 1 prints it as the rune '\x01'.
TEST(Printf, ListsAndMaps) {
  check_all({
      {"{{printf \"%s\" .l}}", kData, "[<nil>]"},
      {"{{.e | printf \"% 5U\"}}", kData, "[]"},
      {"{{printf \"%v|%d\" . .}}", R"J([1,"a",null])J", "[1 a <nil>]|[1 %!d(string=a) <nil>]"},
      {"{{printf \"%5v|%03d|%x|%q\" .a .b .c .d}}", R"J({"a":[1,2],"b":[1,-2],"c":[10,"ab"],"d":["a",1]})J",
       "[    1     2]|[001 -02]|[a 6162]|[\"a\" '\\x01']"},
      {"{{printf \"%#v\" .}}", R"J([1,"a",null,[2]])J",
       "[]interface {}{1, \"a\", interface {}(nil), []interface {}{2}}"},
      {"{{printf \"%v|%q|%#v|%4v\" . . . .}}", R"J({"b":2,"a":"x"})J",
       "map[a:x b:2]|map[\"a\":\"x\" \"b\":'\\x02']|map[string]interface {}{\"a\":\"x\", \"b\":2}|map[   a:   x    b:   2]"},
      {"{{printf \"%s\" .}}", "[[1]]", "[[%!s(int=1)]]"},
  });
}

}  // namespace

#pragma once
// Printed forms of values: the default form used by actions and print, and printf verbs
// (printf.cpp).
#include <span>
#include <string>
#include <string_view>

#include "tavro/tmpl/value.h"

namespace tavro::tmpl {

// Appends the default printed form ("%v"): Null and Missing print "<nil>", lists "[a b]",
// maps "map[k:v]", floats in shortest %g form.
void print_value(std::string& out, const Value& v);
// Appends the shortest %g form of a float ("1.5", "3", "1e+06").
void print_float(std::string& out, double f);
// Appends a time as "2006-01-02 15:04:05.999999999 -0700 MST" in the value's zone.
void print_time(std::string& out, const Value& t);
// print: operands joined, with a space only between two adjacent non-text operands.
void print_args(std::string& out, std::span<const Value> args);
// println: operands joined by spaces, then a line feed.
void println_args(std::string& out, std::span<const Value> args);
// printf with the verbs v s d q x X o O b e E f F g G t c U T p %, the flags + - # 0 and
// blank, width and precision (either may be '*'), and argument indexes ("%[2]s").
// Bad verbs and argument mismatches are written into the output ("%!d(string=x)").
void printf_args(std::string& out, std::string_view format, std::span<const Value> args);
// Appends s as a double-quoted literal; quotes, backslashes and non-printing characters are
// escaped ("\n", "\x00", "\u00a0"), an invalid byte as "\xff".
void quote_string(std::string& out, std::string_view s);

}  // namespace tavro::tmpl

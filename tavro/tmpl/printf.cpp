// printf for templates: verbs, flags, widths, precisions and explicit argument indexes, with
// the conventional marks ("%!d(string=x)", "%!(EXTRA ...)") written into the output instead of
// failing. Widths count characters, not bytes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "tavro/base/escape.h"
#include "tavro/tmpl/print.h"
#include "tavro/tmpl/unicode_print.h"
#include "tavro/tmpl/utf8.h"

namespace tavro::tmpl {

namespace {

// Index 16 holds the letter written after '0' in the "#" prefix ("0x" or "0X").
constexpr char kLowerHex[] = "0123456789abcdefx";
constexpr char kUpperHex[] = "0123456789ABCDEFX";
constexpr char32_t kMaxRune = 0x10FFFF;
// Widths, precisions and argument indexes beyond this are refused as malformed.
constexpr int kMaxNumber = 1000000;

bool too_large(long long x) { return x > kMaxNumber || x < -kMaxNumber; }

// Surrogate halves D800 to DFFF are not valid code points.
bool valid_rune(std::uint64_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Out-of-range or surrogate values are written as utf8::kError.
void append_rune(std::string& out, std::uint64_t r) { utf8::encode(out, valid_rune(r) ? char32_t(r) : utf8::kError); }

// One escaped character of a quoted literal; `quote` is the delimiter being used.
void append_escaped_rune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // With ascii_only (the '+' flag), any character at or above 0x80 counts as non-printing and so
  // is escaped.
  AppendEscapedRune(out, r, quote, ascii_only ? (r < 0x80 && is_print(r)) : is_print(r));
}

void append_quoted(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    int w;
    char32_t r = utf8::decode(s, i, w);
    // A width-1 kError marks a byte that does not decode, so the byte itself is escaped rather
    // than the error character.
    if (w == 1 && r == utf8::kError) {
      AppendEscapedByte(out, static_cast<unsigned char>(s[i]));
    } else {
      append_escaped_rune(out, r, '"', ascii_only);
    }
    i += w;
  }
  out += '"';
}

void append_quoted_rune(std::string& out, std::uint64_t r, bool ascii_only) {
  out += '\'';
  // An invalid code point is quoted as utf8::kError.
  append_escaped_rune(out, valid_rune(r) ? char32_t(r) : utf8::kError, '\'', ascii_only);
  out += '\'';
}

// Whether s can be written between backquotes unchanged.
bool can_backquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    int w;
    char32_t r = utf8::decode(s, i, w);
    i += w;
    // Multibyte characters may appear between backquotes, except U+FEFF.
    if (w > 1) {
      if (r == 0xFEFF) return false;  // invisible, so never left bare
      continue;
    }
    if (r == utf8::kError) return false;
    // Control characters other than tab, DEL, and the backquote itself would change or end a raw
    // literal.
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// Flags is reset to these defaults for every directive.
struct Flags {
  bool wid_present = false, prec_present = false;
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  // %+v and %#v: set instead of plus and sharp, as these are different formats, not flags.
  bool plus_v = false, sharp_v = false;
  int wid = 0, prec = 0;
};

// Printer writes into the caller's string. f_ describes the current directive; reordered_ spans
// the whole format, and good_arg_num_ is reset for each directive.
class Printer {
 public:
  explicit Printer(std::string& out) : buf_(out) {}

  void printf(std::string_view format, std::span<const Value> args);

 private:
  std::string& buf_;
  Flags f_;
  bool reordered_ = false;
  bool good_arg_num_ = true;

  // Padding. Zeros are used only where `zero_ok` says so (numbers); text pads with blanks.
  void write_padding(int n, bool zero_ok) {
    if (n <= 0) return;
    // The '-' flag overrides '0', because padding on the right must be blanks.
    buf_.append(static_cast<std::size_t>(n), zero_ok && f_.zero && !f_.minus ? '0' : ' ');
  }
  void pad(std::string_view s, bool zero_ok = false) {
    if (!f_.wid_present || f_.wid == 0) {
      buf_ += s;
      return;
    }
    // Width counts characters, so "héllo" (6 bytes) with %5s gets no padding.
    int width = f_.wid - static_cast<int>(utf8::count(s));
    if (!f_.minus) {
      write_padding(width, zero_ok);
      buf_ += s;
    } else {
      buf_ += s;
      write_padding(width, zero_ok);
    }
  }

  std::string_view truncate(std::string_view s) const {
    if (!f_.prec_present) return s;
    int n = f_.prec;
    for (std::size_t i = 0; i < s.size();) {
      // Precision counts characters, not bytes, so %.2s of "héllo" keeps "hé", which is 3 bytes.
      if (--n < 0) return s.substr(0, i);
      int w;
      utf8::decode(s, i, w);
      i += w;
    }
    return s;
  }

  void fmt_s(std::string_view s) { pad(truncate(s)); }

  void fmt_q(std::string_view s) {
    s = truncate(s);
    // %#q uses backquotes only when can_backquote allows; otherwise, as with plain %q, it uses
    // double quotes, and %+q escapes all non-ASCII characters.
    if (f_.sharp && can_backquote(s)) {
      std::string b = "`";
      b += s;
      b += '`';
      pad(b);
      return;
    }
    std::string q;
    append_quoted(q, s, f_.plus);
    pad(q);
  }

  // Hex of the bytes of s: "% x" separates bytes, "#" adds 0x (to each byte with the space flag).
  void fmt_sx(std::string_view s, const char* digits) {
    int length = static_cast<int>(s.size());
    // Precision limits the number of bytes encoded, not characters.
    if (f_.prec_present && f_.prec < length) length = f_.prec;
    int width = 2 * length;
    if (width > 0) {
      if (f_.space) {
        // Here width is the printed size. For "% #x" of "ab", 2 bytes give 4 digits; '#' doubles
        // that to 8 for the per-byte "0x", and one separator is added, for 9 characters: "0x61
        // 0x62".
        if (f_.sharp) width *= 2;
        width += length - 1;
      } else if (f_.sharp) {
        width += 2;
      }
    } else {
      // An empty string prints only the padding, with no "0x".
      if (f_.wid_present) write_padding(f_.wid, false);
      return;
    }
    if (f_.wid_present && f_.wid > width && !f_.minus) write_padding(f_.wid - width, false);
    if (f_.sharp) {
      buf_ += '0';
      buf_ += digits[16];
    }
    for (int i = 0; i < length; ++i) {
      if (f_.space && i > 0) {
        buf_ += ' ';
        if (f_.sharp) {
          buf_ += '0';
          buf_ += digits[16];
        }
      }
      unsigned char c = static_cast<unsigned char>(s[i]);
      buf_ += digits[c >> 4];
      buf_ += digits[c & 0xF];
    }
    if (f_.wid_present && f_.wid > width && f_.minus) write_padding(f_.wid - width, false);
  }

  void fmt_integer(std::uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
    // A signed value arrives as its two's-complement bits; 0 - u then yields the magnitude, which
    // also works for the most negative int64.
    bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
    if (negative) u = 0 - u;
    // Two ways to ask for leading zeros: %.3d and %03d. With both, the zero flag is ignored.
    int prec = 0;
    if (f_.prec_present) {
      prec = f_.prec;
      // %.0d of zero prints no digits, only padding.
      if (prec == 0 && u == 0) {
        write_padding(f_.wid_present ? f_.wid : 0, false);
        return;
      }
    } else if (f_.zero && !f_.minus && f_.wid_present) {
      // The zero flag becomes a precision that leaves room for the sign. %05d of -42 gives a
      // precision of 4, so the output is "-0042".
      prec = f_.wid;
      if (negative || f_.plus || f_.space) --prec;  // room for the sign
    }
    std::string num;
    // Digits are built least significant first and reversed at the end, which is why the prefixes
    // below are appended backwards ("b0" for "0b").
    do {
      num += digits[u % base];
      u /= base;
    } while (u);
    while (static_cast<int>(num.size()) < prec) num += '0';
    if (f_.sharp) {
      if (base == 2) num += "b0";
      else if (base == 8 && num.back() != '0') num += '0';
      else if (base == 16) num += digits[16], num += '0';
    }
    if (verb == 'O') num += "o0";
    if (negative) num += '-';
    else if (f_.plus) num += '+';
    else if (f_.space) num += ' ';
    std::string body(num.rbegin(), num.rend());
    pad(body);  // zero padding, if any, was done above as precision
  }

  void fmt_0x64(std::uint64_t v, bool leading_0x) {
    bool sharp = f_.sharp;
    // sharp is borrowed to control the "0x" prefix and then restored, so later output for the same
    // directive sees the caller's flag.
    f_.sharp = leading_0x;
    fmt_integer(v, 16, false, 'v', kLowerHex);
    f_.sharp = sharp;
  }

  void fmt_unicode(std::uint64_t u) {
    int prec = 4;
    // At least four hex digits are printed, or the precision if it is larger.
    if (f_.prec_present && f_.prec > 4) prec = f_.prec;
    std::string tail;
    // %#U adds the character itself when it is printable; 0x41 gives "U+0041 'A'".
    if (f_.sharp && u <= kMaxRune && is_print(static_cast<char32_t>(u))) {
      tail = " '";
      utf8::encode(tail, static_cast<char32_t>(u));
      tail += '\'';
    }
    std::string hex;
    do {
      hex += kUpperHex[u & 0xF];
      u >>= 4;
    } while (u);
    while (static_cast<int>(hex.size()) < prec) hex += '0';
    std::string body = "U+";
    body.append(hex.rbegin(), hex.rend());
    body += tail;
    pad(body);
  }

  void fmt_float(double v, char32_t verb, int prec) {
    if (f_.prec_present) prec = f_.prec;
    // The number with a leading sign, always: '+' is dropped again below unless asked for.
    std::string num = "+";
    format_float(num, v, static_cast<char>(verb), prec);
    if (num[1] == '-' || num[1] == '+') num.erase(0, 1);
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    if (num[1] == 'I' || num[1] == 'N') {
      // Infinities and NaN are not numbers to pad with zeros.
      if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
      pad(num);
      return;
    }
    if (f_.sharp && verb != 'b') {
      // '#' keeps the decimal point, and for %g keeps trailing zeros up to the precision.
      int digits = 0;
      // For %g-like verbs, '#' keeps trailing zeros up to the precision, or up to 6 significant
      // digits when the precision is unset.
      if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
      std::string tail;
      bool has_point = false, saw_nonzero = false;
      for (std::size_t i = 1; i < num.size(); ++i) {
        char c = num[i];
        if (c == '.') {
          has_point = true;
        } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
          tail = num.substr(i);
          num.resize(i);
          break;
        } else {
          if (c != '0') saw_nonzero = true;
          // Leading zeros are not significant. %#g of 1.5 counts 2 digits and appends 4 zeros,
          // giving "1.50000".
          if (saw_nonzero) --digits;
        }
      }
      if (!has_point) {
        // A bare "0" counts as one significant digit, so %#g of 0 gives "0.00000".
        if (num.size() == 2 && num[1] == '0') --digits;
        num += '.';
      }
      while (digits-- > 0) num += '0';
      num += tail;
    }
    // The sign is printed when '+' was asked for or when the sign is not '+' (a minus, or a blank
    // from the space flag). Zero padding then goes after it: %08.2f of -3.14159 gives "-0003.14".
    if (f_.plus || num[0] != '+') {
      // Zero padding goes between the sign and the digits.
      if (f_.zero && !f_.minus && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
        buf_ += num[0];
        write_padding(f_.wid - static_cast<int>(num.size()), true);
        buf_.append(num, 1);
        return;
      }
      pad(num, true);
      return;
    }
    // Otherwise the placeholder '+' is dropped before padding.
    pad(std::string_view(num).substr(1), true);
  }

  // A float in strconv-style notation: 'e' 'E' 'f' 'g' 'G' with a precision (-1: the shortest
  // that reads back exactly), 'b' (mantissa p binary exponent), 'x' 'X' (hexadecimal).
  static void format_float(std::string& out, double v, char verb, int prec) {
    if (std::isnan(v)) {
      out += "NaN";
      return;
    }
    if (std::isinf(v)) {
      out += v > 0 ? "+Inf" : "-Inf";
      return;
    }
    // 'b', 'x' and 'X' work from the raw IEEE-754 bits rather than through snprintf.
    if (verb == 'b' || verb == 'x' || verb == 'X') {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      bool neg = bits >> 63;
      int exp = static_cast<int>((bits >> 52) & 0x7FF);
      std::uint64_t mant = bits & ((std::uint64_t(1) << 52) - 1);
      // A subnormal has no implicit leading 1 and uses the exponent of the smallest normal.
      if (exp == 0) ++exp;  // subnormal
      else mant |= std::uint64_t(1) << 52;
      exp -= 1023;
      if (verb == 'b') {
        if (neg) out += '-';
        out += std::to_string(mant);
        out += 'p';
        // %b prints the integer mantissa times 2^exp; 1.0 gives "4503599627370496p-52".
        exp -= 52;
        if (exp >= 0) out += '+';
        out += std::to_string(exp);
      } else {
        format_hex_float(out, neg, mant, exp, verb, prec);
      }
      return;
    }
    if (prec < 0) {
      // Only %g and %G (and %v) default to the shortest form; %e and %f default to 6 places.
      std::string g;
      print_float(g, v);
      if (verb == 'G')
        for (auto& c : g)
          if (c == 'e') c = 'E';
      out += g;
      return;
    }
    // Builds "%.*e", "%.*f", etc.; 'F' maps to 'f'.
    char fmt[] = {'%', '.', '*', verb == 'F' ? 'f' : verb, 0};
    // The first call only measures the length. The string is grown by one more byte for snprintf's
    // terminating NUL, which is then trimmed.
    int n = std::snprintf(nullptr, 0, fmt, prec, v);
    std::size_t at = out.size();
    out.resize(at + n + 1);
    std::snprintf(out.data() + at, n + 1, fmt, prec, v);
    out.resize(at + n);
  }

  static void format_hex_float(std::string& out, bool neg, std::uint64_t mant, int exp, char verb, int prec) {
    if (mant == 0) exp = 0;
    // Put the leading 1 (if any) at bit 60.
    mant <<= 60 - 52;
    while (mant != 0 && (mant & (std::uint64_t(1) << 60)) == 0) {
      mant <<= 1;
      --exp;
    }
    if (prec >= 0 && prec < 15) {
      unsigned shift = static_cast<unsigned>(prec * 4);
      std::uint64_t extra = (mant << shift) & ((std::uint64_t(1) << 60) - 1);
      mant >>= 60 - shift;
      // Rounds to prec hex digits with ties to even. extra holds the dropped bits, and folding in
      // the low kept bit makes an exact half round up only when that bit is odd.
      if ((extra | (mant & 1)) > (std::uint64_t(1) << 59)) ++mant;
      mant <<= 60 - shift;
      // Rounding can carry into bit 61, which is renormalized by raising the exponent.
      if (mant & (std::uint64_t(1) << 61)) {
        mant >>= 1;
        ++exp;
      }
    }
    const char* hex = verb == 'X' ? kUpperHex : kLowerHex;
    if (neg) out += '-';
    out += '0';
    out += verb;
    out += static_cast<char>('0' + ((mant >> 60) & 1));
    mant <<= 4;
    // Without a precision the digits stop at the last nonzero one; with prec 0 no point is
    // printed.
    if (prec < 0 && mant != 0) {
      out += '.';
      while (mant != 0) {
        out += hex[(mant >> 60) & 15];
        mant <<= 4;
      }
    } else if (prec > 0) {
      out += '.';
      for (int i = 0; i < prec; ++i) {
        out += hex[(mant >> 60) & 15];
        mant <<= 4;
      }
    }
    out += verb == 'X' ? 'P' : 'p';
    out += exp < 0 ? '-' : '+';
    if (exp < 0) exp = -exp;
    std::string e = std::to_string(exp);
    // The exponent has at least two digits, so 1.0 as %x gives "0x1p+00".
    if (e.size() < 2) out += '0';
    out += e;
  }

  void fmt_string(std::string_view s, char32_t verb, const Value& v) {
    switch (verb) {
      case 'v':
        // %#v shows a string quoted.
        if (f_.sharp_v) fmt_q(s);
        else fmt_s(s);
        return;
      case 's': fmt_s(s); return;
      case 'x': fmt_sx(s, kLowerHex); return;
      case 'X': fmt_sx(s, kUpperHex); return;
      case 'q': fmt_q(s); return;
      default: bad_verb(verb, v); return;
    }
  }

  void fmt_int_verb(std::uint64_t u, bool is_signed, char32_t verb, const Value& v) {
    switch (verb) {
      case 'v':
        // %#v of an unsigned integer prints hex with "0x".
        if (f_.sharp_v && !is_signed) fmt_0x64(u, true);
        else fmt_integer(u, 10, is_signed, verb, kLowerHex);
        return;
      case 'd': fmt_integer(u, 10, is_signed, verb, kLowerHex); return;
      case 'b': fmt_integer(u, 2, is_signed, verb, kLowerHex); return;
      case 'o':
      case 'O': fmt_integer(u, 8, is_signed, verb, kLowerHex); return;
      case 'x': fmt_integer(u, 16, is_signed, verb, kLowerHex); return;
      case 'X': fmt_integer(u, 16, is_signed, verb, kUpperHex); return;
      case 'c': {
        std::string s;
        append_rune(s, u);
        pad(s);
        return;
      }
      case 'q': {
        std::string s;
        append_quoted_rune(s, u, f_.plus);
        pad(s);
        return;
      }
      case 'U': fmt_unicode(u); return;
      default: bad_verb(verb, v); return;
    }
  }

  void fmt_float_verb(double d, char32_t verb, const Value& v) {
    switch (verb) {
      // %v is %g in the shortest form; %e, %E, %f and %F default to 6 places.
      case 'v': fmt_float(d, 'g', -1); return;
      case 'b': case 'g': case 'G': case 'x': case 'X': fmt_float(d, verb, -1); return;
      case 'f': case 'e': case 'E': fmt_float(d, verb, 6); return;
      case 'F': fmt_float(d, 'f', 6); return;
      default: bad_verb(verb, v); return;
    }
  }

  // Lists, maps and functions print their address for %p (and %v of a function).
  void fmt_pointer(const void* p, char32_t verb, const Value& v) {
    // The address itself is the printed number.
    auto u = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    switch (verb) {
      case 'v':
        if (f_.sharp_v) {
          buf_ += '(';
          buf_ += v.type_name();
          buf_ += ")(";
          if (u == 0) buf_ += "nil";
          else fmt_0x64(u, true);
          buf_ += ')';
        } else if (u == 0) {
          pad("<nil>");
        } else {
          // For %v and %p, '#' removes the "0x" prefix rather than adding it.
          fmt_0x64(u, !f_.sharp);
        }
        return;
      case 'p': fmt_0x64(u, !f_.sharp); return;
      // Integer verbs print the address as an unsigned number.
      case 'b': case 'o': case 'd': case 'x': case 'X': fmt_int_verb(u, false, verb, v); return;
      default: bad_verb(verb, v); return;
    }
  }

  void bad_verb(char32_t verb, const Value& v) {
    buf_ += "%!";
    utf8::encode(buf_, verb);
    buf_ += '(';
    if (v.is_nil()) {
      buf_ += "<nil>";
    } else {
      buf_ += v.type_name();
      buf_ += '=';
      // This produces marks such as "%!d(string=x)"; the operand is re-printed with %v using the
      // current directive's flags.
      print_arg(v, 'v');  // with the flags of the failed verb, as written
    }
    buf_ += ')';
  }

  // One operand of the format.
  void print_arg(const Value& v, char32_t verb) {
    if (v.is_nil()) {
      // A nil operand is valid only for %T and %v.
      if (verb == 'T' || verb == 'v') pad("<nil>");
      else bad_verb(verb, v);
      return;
    }
    if (verb == 'T') {
      fmt_s(v.type_name());
      return;
    }
    if (verb == 'p') {
      switch (v.kind()) {
        // %p prints the address of the list, map or function the value holds; other kinds are bad
        // verbs.
        case Kind::List: fmt_pointer(&v.list(), verb, v); return;
        case Kind::Map: fmt_pointer(&v.map(), verb, v); return;
        case Kind::Func: fmt_pointer(&v.func(), verb, v); return;
        default: bad_verb(verb, v); return;
      }
    }
    print_value_of(v, verb);
  }

  void print_value_of(const Value& v, char32_t verb) {
    switch (v.kind()) {
      case Kind::Missing:
      case Kind::Null:
        // An element of a list or map: no value to judge the verb by.
        buf_ += f_.sharp_v ? "interface {}(nil)" : "<nil>";
        return;
      case Kind::Bool:
        if (verb == 't' || verb == 'v') pad(v.as_bool() ? "true" : "false");
        else bad_verb(verb, v);
        return;
      case Kind::Int: fmt_int_verb(static_cast<std::uint64_t>(v.as_int()), true, verb, v); return;
      case Kind::Uint: fmt_int_verb(v.as_uint(), false, verb, v); return;
      case Kind::Float: fmt_float_verb(v.as_float(), verb, v); return;
      case Kind::String:
      case Kind::Safe: fmt_string(v.str(), verb, v); return;
      case Kind::Time:
      case Kind::Object:
        // Values with a text form print it for the text verbs.
        if (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q') {
          std::string s;
          print_value(s, v);
          fmt_string(s, verb, v);
        } else {
          bad_verb(verb, v);
        }
        return;
      case Kind::Func: fmt_pointer(&v.func(), verb, v); return;
      // Each element is formatted with the same verb and flags.
      case Kind::List: {
        // Flags and width apply to each element, not to the list as a whole.
        if (f_.sharp_v) {
          buf_ += v.type_name();
          buf_ += '{';
        } else {
          buf_ += '[';
        }
        bool first = true;
        for (const auto& e : v.list()) {
          if (!first) buf_ += f_.sharp_v ? ", " : " ";
          first = false;
          print_value_of(e, verb);
        }
        buf_ += f_.sharp_v ? '}' : ']';
        return;
      }
      case Kind::Map: {
        if (f_.sharp_v) {
          buf_ += v.type_name();
          buf_ += '{';
        } else {
          buf_ += "map[";
        }
        bool first = true;
        for (const auto& [k, e] : v.map()) {
          if (!first) buf_ += f_.sharp_v ? ", " : " ";
          first = false;
          // Map keys are formatted as strings with the same verb.
          fmt_string(k, verb, Value(k));
          buf_ += ':';
          print_value_of(e, verb);
        }
        buf_ += f_.sharp_v ? '}' : ']';
        return;
      }
    }
  }

  // Parses a decimal number at s[start, end); on overflow the rest of the format is consumed.
  static std::tuple<int, bool, std::size_t> parse_num(std::string_view s, std::size_t start, std::size_t end) {
    // An empty range is not a number, and the whole format is treated as consumed.
    if (start >= end) return {0, false, end};
    int num = 0;
    bool isnum = false;
    std::size_t i = start;
    for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
      // The bound is checked before each further digit, so num cannot overflow int.
      if (too_large(num)) return {0, false, end};
      num = num * 10 + (s[i] - '0');
      isnum = true;
    }
    return {num, isnum, i};
  }

  // An explicit argument index "[n]" at format[i], if any.
  std::tuple<std::size_t, std::size_t, bool> arg_number(std::size_t arg_num, std::string_view format, std::size_t i,
                                                        std::size_t num_args) {
    if (i >= format.size() || format[i] != '[') return {arg_num, i, false};
    // Any bracket marks the format as reordered, which turns off the EXTRA report at the end.
    reordered_ = true;
    std::string_view rest = format.substr(i);
    int index = 0;
    std::size_t wid = 1;
    bool ok = false;
    if (rest.size() >= 3) {
      for (std::size_t k = 1; k < rest.size(); ++k) {
        if (rest[k] != ']') continue;
        auto [n, isnum, newi] = parse_num(rest, 1, k);
        // When no ']' is found, wid stays 1 and only the '[' is consumed.
        wid = k + 1;
        if (isnum && newi == k) {
          // Indexes are 1-based, so "[2]" selects args[1].
          index = n - 1;
          ok = true;
        }
        break;
      }
    }
    if (ok && index >= 0 && static_cast<std::size_t>(index) < num_args) return {static_cast<std::size_t>(index), i + wid, true};
    // A bad or out-of-range index fails this directive, but the position still moves past the
    // bracket.
    good_arg_num_ = false;
    return {arg_num, i + wid, ok};
  }

  // A '*' width or precision taken from the arguments.
  static std::tuple<int, bool, std::size_t> int_from_arg(std::span<const Value> a, std::size_t arg_num) {
    // A missing operand makes '*' fail without consuming anything.
    if (arg_num >= a.size()) return {0, false, arg_num};
    const Value& v = a[arg_num];
    long long num = 0;
    bool is_int = false;
    if (v.kind() == Kind::Int) {
      num = v.as_int();
      is_int = true;
    } else if (v.kind() == Kind::Uint && v.as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
      num = static_cast<long long>(v.as_uint());
      is_int = true;
    }
    // An out-of-range count consumes its operand but is reported as absent.
    if (too_large(num)) return {0, false, arg_num + 1};
    return {static_cast<int>(num), is_int, arg_num + 1};
  }
};

void Printer::printf(std::string_view format, std::span<const Value> a) {
  const std::size_t end = format.size();
  std::size_t arg_num = 0;
  bool after_index = false;  // the previous item was an index like [3]
  reordered_ = false;
  for (std::size_t i = 0; i < end;) {
    good_arg_num_ = true;
    std::size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'
    f_ = Flags{};
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') f_.sharp = true;
      else if (c == '0') f_.zero = true;
      else if (c == '+') f_.plus = true;
      else if (c == '-') f_.minus = true;
      else if (c == ' ') f_.space = true;
      else break;
    }
    // An index may come before '*' or before the width.
    std::tie(arg_num, i, after_index) = arg_number(arg_num, format, i, a.size());
    if (i < end && format[i] == '*') {
      ++i;
      std::tie(f_.wid, f_.wid_present, arg_num) = int_from_arg(a, arg_num);
      if (!f_.wid_present) buf_ += "%!(BADWIDTH)";
      // A negative '*' width means left-justify, which also cancels zero padding.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      std::tie(f_.wid, f_.wid_present, i) = parse_num(format, i, end);
      // A literal width written right after an index is rejected, as in "%[3]2d".
      if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }
    // A '.' that is the last character is not taken as a precision; it is read as the verb
    // instead.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      std::tie(arg_num, i, after_index) = arg_number(arg_num, format, i, a.size());
      if (i < end && format[i] == '*') {
        ++i;
        std::tie(f_.prec, f_.prec_present, arg_num) = int_from_arg(a, arg_num);
        // A negative '*' precision is treated as if no precision had been given.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf_ += "%!(BADPREC)";
        after_index = false;
      } else {
        std::tie(f_.prec, f_.prec_present, i) = parse_num(format, i, end);
        // A '.' followed by no digits means precision 0, as in "%.f".
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }
    // An index may also sit right before the verb, unless one was just parsed.
    if (!after_index) std::tie(arg_num, i, after_index) = arg_number(arg_num, format, i, a.size());
    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }
    int size;
    // The verb is a whole UTF-8 character, so a multibyte verb is echoed intact in the error
    // marks.
    char32_t verb = utf8::decode(format, i, size);
    i += size;
    if (verb == '%') {
      buf_ += '%';  // takes no operand and ignores width and precision
    } else if (!good_arg_num_) {
      buf_ += "%!";
      utf8::encode(buf_, verb);
      buf_ += "(BADINDEX)";
    } else if (arg_num >= a.size()) {
      buf_ += "%!";
      utf8::encode(buf_, verb);
      buf_ += "(MISSING)";
    } else {
      // For %v, '#' and '+' select alternate formats, so they are moved into sharp_v and plus_v
      // and no longer act as flags.
      if (verb == 'v' || verb == 'w') {  // %w is %v where errors are not being wrapped
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      print_arg(a[arg_num], verb);
      ++arg_num;
    }
  }
  // Leftover operands are reported, unless indexes were used (then any order is fine).
  if (!reordered_ && arg_num < a.size()) {
    // Flags are cleared so that the leftover operands print plainly.
    f_ = Flags{};
    buf_ += "%!(EXTRA ";
    for (std::size_t k = arg_num; k < a.size(); ++k) {
      if (k > arg_num) buf_ += ", ";
      if (a[k].is_nil()) {
        buf_ += "<nil>";
      } else {
        buf_ += a[k].type_name();
        buf_ += '=';
        print_arg(a[k], 'v');
      }
    }
    buf_ += ')';
  }
}

}  // namespace

void printf_args(std::string& out, std::string_view format, std::span<const Value> args) {
  Printer(out).printf(format, args);
}

// Non-ASCII characters that are printable stay unescaped here.
void quote_string(std::string& out, std::string_view s) { append_quoted(out, s, false); }

}  // namespace tavro::tmpl

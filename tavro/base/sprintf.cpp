#include "tavro/base/sprintf.h"

#include "tavro/base/escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tavro {
namespace {

// Larger widths or precisions are refused: they would only ever come from a broken format.
constexpr int kMaxWidth = 1000000;

struct VerbFlags {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;  // -1: none
  int prec = -1;   // -1: none
};

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), so "é" (C3 A9) counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Decodes one UTF-8 sequence at s[i]; an invalid byte yields U+FFFD with size 1 and ok=false.
struct Rune {
  char32_t r;
  // Bytes consumed; at least 1, so callers always advance.
  int size;
  bool ok;
};
Rune DecodeRune(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  // The lead byte gives the length; 0x80–0xC1 (continuation bytes and overlong two-byte leads) get
  // 0 and are rejected.
  int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return {0xFFFD, 1, false};
  // Masks off the length marker (0x1F, 0x0F, 0x07 for 2, 3, 4 bytes); for C3 A9 this gives 3, then
  // (3<<6)|0x29 = U+00E9.
  char32_t r = c & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1, false};
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Two-byte overlongs were already excluded by the 0xC2 bound, so only three- and four-byte forms
  // need this check.
  bool overlong = (n == 3 && r < 0x800) || (n == 4 && r < 0x10000);
  if (overlong || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0xFFFD, 1, false};
  return {r, n, true};
}

// Printable in the sense of quoting: letters, marks, numbers, punctuation, symbols and the ASCII
// space. Outside ASCII this is an approximation that escapes controls, formatting characters,
// non-ASCII spaces, private use and non-characters.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0xA1 || r == 0xAD || r == 0x1680 || r == 0x180E) return false;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF)
    return false;
  // r >= 0xF0000 takes planes 15 and 16 whole.
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF9 && r <= 0xFFFB) || r >= 0xF0000) return false;
  // Matches the last two code points of each plane: U+FFFE, U+FFFF, U+1FFFE and so on.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

void AppendQuotedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  AppendEscapedRune(out, r, quote, asciiOnly ? (r < 0x80 && IsPrint(r)) : IsPrint(r));
}

std::string Quote(std::string_view s, bool asciiOnly) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The quote and backslash are kept off this path so they reach AppendEscapedRune and get their
    // backslash.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {  // plain ASCII needs no decoding
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    Rune d = DecodeRune(s, i);
    // An invalid byte is written as \xNN and skipped alone, so decoding resumes at the very next
    // byte.
    if (!d.ok) {
      AppendEscapedByte(out, static_cast<unsigned char>(s[i]));
    } else {
      AppendQuotedRune(out, d.r, '"', asciiOnly);
    }
    i += d.size;
  }
  out += '"';
  return out;
}

bool CanBackquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Rune d = DecodeRune(s, i);
    // Backquoted text has no escapes, so anything that cannot appear literally forces the
    // double-quoted form.
    if (!d.ok || d.r == '`' || d.r == 0xFEFF || d.r == 0x7F || (d.r < ' ' && d.r != '\t'))
      return false;
    i += d.size;
  }
  return true;
}

std::string QuoteRune(std::int64_t v, bool asciiOnly) {
  char32_t r = (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD
                                                                         : static_cast<char32_t>(v);
  std::string out = "'";
  AppendQuotedRune(out, r, '\'', asciiOnly);
  out += '\'';
  return out;
}

// Writes `body` padded to the width; `zeroOk` allows zero padding (strings and numbers do,
// infinities do not).
void Pad(std::string& out, std::string_view body, const VerbFlags& sp, bool zeroOk = true) {
  // Example: body "é" with width 3 has n = 1 and gets 2 fill characters.
  std::size_t n = sp.width > 0 ? RuneCount(body) : 0;
  if (sp.width <= 0 || static_cast<std::size_t>(sp.width) <= n) {
    out += body;
    return;
  }
  std::size_t fill = sp.width - n;
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else {
    out.append(fill, sp.zero && zeroOk ? '0' : ' ');
    out += body;
  }
}

// The first `prec` characters of s (all when prec < 0).
std::string_view TruncateRunes(std::string_view s, int prec) {
  if (prec < 0) return s;
  std::size_t i = 0;
  // An invalid byte counts as one rune because DecodeRune gives it size 1.
  for (int k = 0; k < prec && i < s.size(); ++k) i += DecodeRune(s, i).size;
  return s.substr(0, i);
}

void FormatInteger(std::string& out, std::uint64_t mag, bool negative, char verb, const VerbFlags& sp) {
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  // "%.0d" of 0 prints no digits but still pads to the width with spaces.
  if (sp.prec == 0 && mag == 0) {  // an explicit zero precision prints no digits for zero
    VerbFlags blank = sp;
    blank.zero = false;
    Pad(out, "", blank);
    return;
  }
  // 64 binary digits is the longest uint64 output, so 72 bytes suffice.
  char digitsBuf[72];
  auto res = std::to_chars(digitsBuf, digitsBuf + sizeof digitsBuf, mag, base);
  std::string digits(digitsBuf, res.ptr);
  if (upper)
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int minDigits = 0;
  if (sp.prec > 0) {
    minDigits = sp.prec;
  } else if (sp.zero && sp.width > 0 && !sp.minus) {
    minDigits = sp.width - ((negative || sp.plus || sp.space) ? 1 : 0);
  }
  std::string body;
  if (negative) body += '-';
  else if (sp.plus) body += '+';
  else if (sp.space) body += ' ';
  if (sp.sharp) {
    if (base == 16) body += upper ? "0X" : "0x";
    else if (base == 8 && digits[0] != '0') body += '0';
    else if (base == 2) body += "0b";
  }
  if (static_cast<int>(digits.size()) < minDigits) body.append(minDigits - digits.size(), '0');
  body += digits;
  // Zero padding is already inside the body, so any remainder must be spaces.
  VerbFlags spaces = sp;
  spaces.zero = false;
  Pad(out, body, spaces);
}

// Decimal digits of |v| without trailing zeros and the position of the decimal point
// (value = 0.digits × 10^dp); `sig` significant digits, or the shortest exact form when < 0.
struct Decimal {
  std::string digits;
  int dp = 0;
};
Decimal ToDecimal(double v, int sig, bool single) {
  Decimal d;
  v = std::fabs(v);
  if (v == 0) {
    d.digits = "0";
    d.dp = 1;
    return d;
  }
  char buf[64];
  // With sig < 0 this is the shortest round-tripping form (at float precision for single values);
  // otherwise one digit before the point and sig-1 after.
  auto res = sig < 0 ? (single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                               std::chars_format::scientific)
                              : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific))
                     : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                                     sig - 1);
  std::string_view s(buf, res.ptr - buf);
  std::size_t e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') d.digits += c;
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // "1.2345e+03" gives digits "12345" and dp 4.
  d.dp = exp + 1;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string FormatE(const Decimal& d, int prec, char e) {
  // No rounding here: missing places print '0'. Digits "123", dp 4, prec 2 give "1.23e+03".
  std::string s(1, d.digits[0]);
  if (prec > 0) {
    s += '.';
    for (int k = 1; k <= prec; ++k)
      s += k < static_cast<int>(d.digits.size()) ? d.digits[k] : '0';
  }
  int exp = d.digits == "0" ? 0 : d.dp - 1;
  s += e;
  s += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  // The exponent has at least two digits, as in "1e-05".
  if (exp < 10) s += '0';
  s += std::to_string(exp);
  return s;
}

std::string FormatF(const Decimal& d, int prec) {
  std::string s;
  int nd = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    // Places past the stored digits are zeros; a value below 1 (dp ≤ 0) gets integer part "0".
    for (int k = 0; k < d.dp; ++k) s += k < nd ? d.digits[k] : '0';
  } else {
    s += '0';
  }
  if (prec > 0) {
    s += '.';
    for (int k = 1; k <= prec; ++k) {
      // For 0.015 (digits "15", dp -1) and prec 3 this reads indices -1, 0, 1 and gives "0.015".
      int j = d.dp + k - 1;
      s += (j >= 0 && j < nd) ? d.digits[j] : '0';
    }
  }
  return s;
}

// %g (and %v): shortest form by default, exponent form for exponents below -4 or at or above the
// precision (6 for the shortest form).
std::string FormatG(double v, int prec, char verb, bool single) {
  bool shortest = prec < 0;
  if (prec == 0) prec = 1;
  Decimal d = ToDecimal(v, shortest ? -1 : prec, single);
  // Zero has no significant digits; resetting dp sends it to the "0" branch below.
  int nd = d.digits == "0" ? 0 : static_cast<int>(d.digits.size());
  if (nd == 0) d.dp = 0;
  if (shortest) prec = nd;
  int eprec = prec;
  if (eprec > nd && nd >= d.dp) eprec = nd;
  // 1234567.0 shortest: dp 7, exp 6 ≥ 6, so FormatE(d, 6) gives "1.234567e+06".
  if (shortest) eprec = 6;
  int exp = d.dp - 1;
  if (nd > 0 && (exp < -4 || exp >= eprec)) {
    if (prec > nd) prec = nd;
    return FormatE(d, prec - 1, verb == 'G' ? 'E' : 'e');
  }
  if (nd == 0) return "0";
  // Precision past the point is cut to the digits present: %.5g of 1.5 gives "1.5"; shortest
  // 1234.5 gives "1234.5".
  if (prec > d.dp) prec = nd;
  return FormatF(d, std::max(prec - d.dp, 0));
}

void FormatFloat(std::string& out, double v, bool single, char verb, const VerbFlags& sp) {
  std::string num;
  if (std::isnan(v)) {
    num = sp.plus ? "+NaN" : sp.space ? " NaN" : "NaN";
    Pad(out, num, sp, false);
    return;
  }
  bool neg = std::signbit(v);
  if (std::isinf(v)) {
    // Positive infinity shows "+Inf" unless only the space flag is set; infinities and NaN are
    // never zero-filled.
    num = neg ? "-Inf" : sp.space && !sp.plus ? " Inf" : "+Inf";
    Pad(out, num, sp, false);
    return;
  }
  double a = std::fabs(v);
  switch (verb) {
    case 'f':
    // Only the magnitude is formatted, so the sign can go before zero padding below.
    case 'F': num = fmt::format("{:.{}f}", a, sp.prec < 0 ? 6 : sp.prec); break;
    case 'e': num = fmt::format("{:.{}e}", a, sp.prec < 0 ? 6 : sp.prec); break;
    case 'E': num = fmt::format("{:.{}E}", a, sp.prec < 0 ? 6 : sp.prec); break;
    default: num = FormatG(a, verb == 'v' ? -1 : sp.prec, verb, single); break;
  }
  char sign = neg ? '-' : sp.plus ? '+' : sp.space ? ' ' : 0;
  // "%08.2f" of -3.5: num "3.50", width 8 > 5, giving "-0003.50".
  if (sign && sp.zero && !sp.minus && sp.width > static_cast<int>(num.size()) + 1) {
    out += sign;
    out.append(sp.width - num.size() - 1, '0');
    out += num;
    return;
  }
  if (sign) num.insert(num.begin(), sign);
  Pad(out, num, sp);
}

void FormatText(std::string& out, std::string_view s, char verb, const VerbFlags& sp) {
  switch (verb) {
    case 'q': {
      // Precision cuts the text before quoting: "%.2q" of "héllo" quotes "hé".
      s = TruncateRunes(s, sp.prec);
      if (sp.sharp && CanBackquote(s)) {
        std::string q = "`";
        q += s;
        q += '`';
        Pad(out, q, sp);
      } else {
        Pad(out, Quote(s, sp.plus), sp);
      }
      return;
    }
    case 'x':
    case 'X': {
      static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
      const char* hex = verb == 'x' ? kLower : kUpper;
      // Precision counts bytes here: "%x" of "hi" gives "6869", "0x6869" with '#'.
      std::size_t n = sp.prec >= 0 ? std::min<std::size_t>(sp.prec, s.size()) : s.size();
      std::string h;
      if (sp.sharp && n > 0) h += verb == 'x' ? "0x" : "0X";
      for (std::size_t k = 0; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[k]);
        h += hex[c >> 4];
        h += hex[c & 0xF];
      }
      Pad(out, h, sp);
      return;
    }
    default:
      Pad(out, TruncateRunes(s, sp.prec), sp);
      return;
  }
}

const char* TypeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::Bool: return "bool";
    case Arg::Kind::Int: return "int";
    case Arg::Kind::Uint: return "uint";
    case Arg::Kind::Float: return "float64";
    case Arg::Kind::Text: return "string";
    case Arg::Kind::Char: return "char";
    case Arg::Kind::Error: return "error";
    case Arg::Kind::Duration: return "duration";
    case Arg::Kind::Nil: break;
  }
  return "<nil>";
}

void FormatArg(std::string& out, const Arg& a, char verb, const VerbFlags& sp);

// "%!d(string=abc)": the verb does not fit the value.
void BadVerb(std::string& out, const Arg& a, char verb) {
  out += "%!";
  out += verb;
  out += '(';
  if (a.kind() == Arg::Kind::Nil) {
    out += "<nil>";
  } else {
    out += TypeName(a);
    out += '=';
    // %v is accepted by every kind, so this recursion never reaches BadVerb again.
    FormatArg(out, a, 'v', VerbFlags{});
  }
  out += ')';
}

void FormatArg(std::string& out, const Arg& a, char verb, const VerbFlags& sp) {
  switch (a.kind()) {
    case Arg::Kind::Nil:
      if (verb == 'v') Pad(out, "<nil>", sp, false);
      else BadVerb(out, a, verb);
      return;
    case Arg::Kind::Bool:
      if (verb == 'v' || verb == 't') Pad(out, a.AsBool() ? "true" : "false", sp, false);
      else BadVerb(out, a, verb);
      return;
    case Arg::Kind::Int:
    case Arg::Kind::Uint:
    case Arg::Kind::Char:
    case Arg::Kind::Duration: {
      bool isInt = a.kind() == Arg::Kind::Int || a.kind() == Arg::Kind::Duration;
      std::int64_t iv = a.kind() == Arg::Kind::Char ? static_cast<unsigned char>(a.AsChar())
                                                     : a.AsInt();
      bool neg = isInt && iv < 0;
      // Negating through uint64 keeps INT64_MIN exact: the magnitude wraps to 2^63.
      std::uint64_t mag = a.kind() == Arg::Kind::Uint ? a.AsUint()
                          : neg ? 0 - static_cast<std::uint64_t>(iv)
                                : static_cast<std::uint64_t>(iv);
      // Other verbs print a duration's nanosecond count.
      if (a.kind() == Arg::Kind::Duration && (verb == 'v' || verb == 's' || verb == 'q')) {
        FormatText(out, DurationString(std::chrono::nanoseconds(a.AsInt())), verb, sp);
        return;
      }
      if (a.kind() == Arg::Kind::Char && (verb == 'v' || verb == 's' || verb == 'c')) {
        const char c = a.AsChar();
        Pad(out, std::string_view(&c, 1), sp);
        return;
      }
      switch (verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'b': FormatInteger(out, mag, neg, verb == 'v' ? 'd' : verb, sp); return;
        case 'c': {
          std::string r;
          // Negatives and values past U+10FFFF print as U+FFFD.
          AppendRune(r, neg || mag > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(mag));
          Pad(out, r, sp);
          return;
        }
        case 'q':
          Pad(out, QuoteRune(neg || mag > 0x10FFFF ? -1 : static_cast<std::int64_t>(mag), sp.plus),
              sp);
          return;
        default: BadVerb(out, a, verb); return;
      }
    }
    case Arg::Kind::Float:
      switch (verb) {
        case 'v':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': FormatFloat(out, a.AsFloat(), a.IsSingle(), verb, sp); return;
        default: BadVerb(out, a, verb); return;
      }
    case Arg::Kind::Text:
    case Arg::Kind::Error:
      switch (verb) {
        case 'v':
        case 's':
        case 'q':
        case 'x':
        case 'X': FormatText(out, a.AsText(), verb, sp); return;
        default: BadVerb(out, a, verb); return;
      }
  }
}

// Reads a run of decimal digits at format[i]; -1 when there are none, kMaxWidth + 1 when huge.
int ParseNum(std::string_view f, std::size_t& i) {
  if (i >= f.size() || f[i] < '0' || f[i] > '9') return -1;
  long n = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    // Past kMaxWidth the value stops growing, so the long cannot overflow, but the digits are
    // still consumed.
    if (n <= kMaxWidth) n = n * 10 + (f[i] - '0');
    ++i;
  }
  return n > kMaxWidth ? kMaxWidth + 1 : static_cast<int>(n);
}

}  // namespace

void AppendSprintf(std::string& out, std::string_view f, std::span<const Arg> args) {
  std::size_t argNum = 0;
  std::size_t i = 0;
  const std::size_t end = f.size();
  while (i < end) {
    std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    VerbFlags sp;
    for (; i < end; ++i) {
      char c = f[i];
      if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = !sp.minus;
      else if (c == '+') sp.plus = true;
      else if (c == '-') { sp.minus = true; sp.zero = false; }
      else if (c == ' ') sp.space = true;
      else break;
    }
    sp.width = ParseNum(f, i);
    if (sp.width > kMaxWidth) {
      out += "%!(BADWIDTH)";
      sp.width = -1;
    }
    if (i < end && f[i] == '.') {
      ++i;
      sp.prec = ParseNum(f, i);
      // A bare '.' means precision 0: "%.f" of 2.7 prints "3".
      if (sp.prec < 0) sp.prec = 0;
      if (sp.prec > kMaxWidth) {
        out += "%!(BADPREC)";
        sp.prec = -1;
      }
    }
    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    // Non-ASCII verbs are decoded so a multi-byte verb is consumed whole and an invalid byte
    // alone.
    Rune vr = static_cast<unsigned char>(f[i]) < 0x80
                  ? Rune{static_cast<unsigned char>(f[i]), 1, true}
                  : DecodeRune(f, i);
    i += vr.size;
    // "%%" consumes no argument, even with flags between.
    if (vr.r == '%') {
      out += '%';
      continue;
    }
    // Verbs are ASCII; any other character is reported as a bad verb.
    char verb = vr.r < 0x80 ? static_cast<char>(vr.r) : '?';
    if (argNum >= args.size()) {
      out += "%!";
      if (vr.r < 0x80) out += verb;
      else AppendRune(out, vr.r);
      out += "(MISSING)";
      continue;
    }
    FormatArg(out, args[argNum++], verb, sp);
  }
  // Sprintf("%d", 1, "a") gives "1%!(EXTRA string=a)".
  if (argNum < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argNum; k < args.size(); ++k) {
      if (k > argNum) out += ", ";
      if (args[k].kind() != Arg::Kind::Nil) {
        out += TypeName(args[k]);
        out += '=';
      }
      FormatArg(out, args[k], 'v', VerbFlags{});
    }
    out += ')';
  }
}

std::string SprintfArgs(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  AppendSprintf(out, format, args);
  return out;
}

std::string ToText(const Arg& arg) {
  std::string out;
  FormatArg(out, arg, 'v', VerbFlags{});
  return out;
}

std::string SprintArgs(std::span<const Arg> args) {
  std::string out;
  auto isText = [](const Arg& a) {
    return a.kind() == Arg::Kind::Text || a.kind() == Arg::Kind::Char;
  };
  for (std::size_t k = 0; k < args.size(); ++k) {
    // Sprint(1, 2, "a", 3) gives "1 2a3"; Error values count as non-text.
    if (k > 0 && !isText(args[k]) && !isText(args[k - 1])) out += ' ';
    FormatArg(out, args[k], 'v', VerbFlags{});
  }
  return out;
}

namespace {
// Writes v / 10^prec as ".ddd" with trailing zeros (and the point) dropped, into the tail of
// buf ending at w; returns the new start and the integer part.
std::size_t FracTail(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  // Trailing zeros are skipped until a non-zero digit: v = 1500000, prec 6 writes ".5" and leaves
  // v = 1.
  bool print = false;
  for (int k = 0; k < prec; ++k) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}
std::size_t IntTail(char* buf, std::size_t w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}
}  // namespace

std::string DurationString(std::chrono::nanoseconds d) {
  char buf[40];
  std::size_t w = sizeof buf;
  std::int64_t ns = d.count();
  bool neg = ns < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  constexpr std::uint64_t kSecond = 1000000000;
  // Below one second one unit is chosen and the point moves 3 places per unit, so 1500000 ns gives
  // "1.5ms".
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 micro sign, UTF-8 C2 B5
      // The buffer fills backwards, so the micro sign's second byte is written first.
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FracTail(buf, w, u, prec);
    w = IntTail(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FracTail(buf, w, u, 9);
    // Seconds keep a nanosecond fraction; the rest splits into minutes and hours: 90 s gives
    // "1m30s", 3600 s "1h0m0s".
    w = IntTail(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = IntTail(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = IntTail(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace tavro

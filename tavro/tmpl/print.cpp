#include "tavro/tmpl/print.h"

#include <date/date.h>
#include <date/tz.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tavro/tmpl/utf8.h"

namespace tavro::tmpl {

namespace {

// Splits the shortest round-trip form of |f| into its digits and decimal exponent
// (value = 0.d1d2d3... * 10^dp).
void shortest_digits(double f, std::string& digits, int& dp) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  dp = exp + 1;
}

void pad(std::string& out, std::string_view body, int width, bool left, char fill = ' ') {
  int n = static_cast<int>(utf8::count(body));
  if (width <= n) {
    out += body;
    return;
  }
  if (left) {
    out += body;
    out.append(width - n, ' ');
  } else {
    out.append(width - n, fill);
    out += body;
  }
}

struct Flags {
  bool plus = false, minus = false, sharp = false, zero = false, space = false;
  int width = -1, prec = -1;
};

// Pads a number, putting zero padding after the sign.
void pad_number(std::string& out, std::string_view body, const Flags& sp) {
  if (sp.zero && !sp.minus && sp.width > static_cast<int>(body.size())) {
    std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(sp.width - body.size(), '0');
    out += body.substr(sign);
    return;
  }
  pad(out, body, sp.width, sp.minus);
}

void fmt_integer(std::string& out, bool neg, std::uint64_t mag, int base, bool upper, const Flags& sp, char verb) {
  std::string digits;
  if (mag == 0) digits = "0";
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  while (mag) {
    digits.insert(digits.begin(), set[mag % base]);
    mag /= base;
  }
  if (sp.prec >= 0) {
    if (sp.prec == 0 && digits == "0") digits.clear();
    while (static_cast<int>(digits.size()) < sp.prec) digits.insert(digits.begin(), '0');
  }
  std::string body;
  if (neg) body += '-';
  else if (sp.plus) body += '+';
  else if (sp.space) body += ' ';
  if (sp.sharp || verb == 'O') {
    if (base == 16) body += upper ? "0X" : "0x";
    else if (base == 8 && (verb == 'O' || digits.empty() || digits[0] != '0')) body += verb == 'O' ? "0o" : "0";
    else if (base == 2) body += "0b";
  }
  body += digits;
  Flags s2 = sp;
  if (sp.prec >= 0) s2.zero = false;
  pad_number(out, body, s2);
}

void fmt_float(std::string& out, double f, char verb, const Flags& sp) {
  std::string body;
  if (std::isinf(f) || std::isnan(f)) {
    body = std::isnan(f) ? "NaN" : (f > 0 ? (sp.plus ? "+Inf" : "Inf") : "-Inf");
    pad(out, body, sp.width, sp.minus);
    return;
  }
  if ((verb == 'g' || verb == 'G' || verb == 'v') && sp.prec < 0) {
    if (f < 0 || (f == 0 && std::signbit(f))) body += '-';
    else if (sp.plus) body += '+';
    else if (sp.space) body += ' ';
    std::string tmp;
    print_float(tmp, std::fabs(f));
    if (verb == 'G')
      for (auto& c : tmp)
        if (c == 'e') c = 'E';
    body += tmp;
  } else {
    char fmt[16];
    char* p = fmt;
    *p++ = '%';
    if (sp.plus) *p++ = '+';
    if (sp.space) *p++ = ' ';
    if (sp.sharp) *p++ = '#';
    *p++ = '.';
    *p++ = '*';
    *p++ = verb == 'F' ? 'f' : verb;
    *p = 0;
    char buf[512];
    int prec = sp.prec < 0 ? 6 : sp.prec;
    std::snprintf(buf, sizeof buf, fmt, prec, f);
    body = buf;
  }
  pad_number(out, body, sp);
}

void bad_verb(std::string& out, char verb, const Value& v) {
  out += "%!";
  out += verb;
  out += '(';
  if (v.is_nil()) {
    out += "<nil>";
  } else {
    out += v.type_name();
    out += '=';
    print_value(out, v);
  }
  out += ')';
}

void quote_rune(std::string& out, char32_t r) {
  out += '\'';
  if (r == '\'') out += "\\'";
  else if (r == '\\') out += "\\\\";
  else if (r == '\n') out += "\\n";
  else if (r == '\t') out += "\\t";
  else if (r < 0x20 || r == 0x7f) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", unsigned(r));
    out += b;
  } else utf8::encode(out, r);
  out += '\'';
}

void fmt_one(std::string& out, char verb, const Flags& sp, const Value& v) {
  switch (v.kind()) {
    case Kind::Missing:
    case Kind::Null:
      if (verb == 'v') pad(out, "<nil>", sp.width, sp.minus);
      else bad_verb(out, verb, v);
      return;
    case Kind::Bool:
      if (verb == 'v' || verb == 't') pad(out, v.as_bool() ? "true" : "false", sp.width, sp.minus);
      else bad_verb(out, verb, v);
      return;
    case Kind::Int:
    case Kind::Uint: {
      bool neg = v.kind() == Kind::Int && v.as_int() < 0;
      std::uint64_t mag = v.kind() == Kind::Int ? (neg ? 0 - static_cast<std::uint64_t>(v.as_int()) : v.as_int()) : v.as_uint();
      switch (verb) {
        case 'v':
        case 'd': fmt_integer(out, neg, mag, 10, false, sp, verb); return;
        case 'x': fmt_integer(out, neg, mag, 16, false, sp, verb); return;
        case 'X': fmt_integer(out, neg, mag, 16, true, sp, verb); return;
        case 'o':
        case 'O': fmt_integer(out, neg, mag, 8, false, sp, verb); return;
        case 'b': fmt_integer(out, neg, mag, 2, false, sp, verb); return;
        case 'c': {
          std::string s;
          utf8::encode(s, neg || mag > 0x10FFFF ? utf8::kError : char32_t(mag));
          pad(out, s, sp.width, sp.minus);
          return;
        }
        case 'q': {
          std::string s;
          quote_rune(s, neg || mag > 0x10FFFF ? utf8::kError : char32_t(mag));
          pad(out, s, sp.width, sp.minus);
          return;
        }
        case 'U': {
          char b[32];
          std::snprintf(b, sizeof b, "U+%04llX", static_cast<unsigned long long>(mag));
          pad(out, b, sp.width, sp.minus);
          return;
        }
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        default: bad_verb(out, verb, v); return;
      }
    }
    case Kind::Float:
      switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': fmt_float(out, v.as_float(), verb, sp); return;
        default: bad_verb(out, verb, v); return;
      }
    case Kind::String:
    case Kind::Safe: {
      std::string_view s = v.str();
      switch (verb) {
        case 'v':
        case 's': {
          if (sp.prec >= 0) {
            std::size_t i = 0;
            for (int n = 0; n < sp.prec && i < s.size(); ++n) {
              int w;
              utf8::decode(s, i, w);
              i += w;
            }
            s = s.substr(0, i);
          }
          pad(out, s, sp.width, sp.minus);
          return;
        }
        case 'q': {
          std::string q;
          quote_string(q, s);
          pad(out, q, sp.width, sp.minus);
          return;
        }
        case 'x':
        case 'X': {
          std::string h;
          const char* set = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
          for (unsigned char c : s) {
            h += set[c >> 4];
            h += set[c & 15];
          }
          pad(out, h, sp.width, sp.minus);
          return;
        }
        default: bad_verb(out, verb, v); return;
      }
    }
    case Kind::List: {
      std::string body = "[";
      bool first = true;
      for (const auto& e : v.list()) {
        if (!first) body += ' ';
        first = false;
        fmt_one(body, verb, Flags{sp.plus, false, sp.sharp, sp.zero, sp.space, -1, sp.prec}, e);
      }
      body += ']';
      pad(out, body, sp.width, sp.minus);
      return;
    }
    case Kind::Map: {
      std::string body = "map[";
      bool first = true;
      for (const auto& [k, e] : v.map()) {
        if (!first) body += ' ';
        first = false;
        fmt_one(body, verb, Flags{}, Value(k));
        body += ':';
        fmt_one(body, verb, Flags{}, e);
      }
      body += ']';
      pad(out, body, sp.width, sp.minus);
      return;
    }
    case Kind::Time:
    case Kind::Object:
    case Kind::Func:
      if (verb == 'v' || verb == 's') {
        std::string body;
        print_value(body, v);
        pad(out, body, sp.width, sp.minus);
      } else {
        bad_verb(out, verb, v);
      }
      return;
  }
}

}  // namespace

void print_float(std::string& out, double f) {
  if (std::isnan(f)) { out += "NaN"; return; }
  if (std::isinf(f)) { out += f > 0 ? "+Inf" : "-Inf"; return; }
  if (f == 0) {
    out += std::signbit(f) ? "-0" : "0";
    return;
  }
  if (f < 0) out += '-';
  std::string digits;
  int dp;
  shortest_digits(f, digits, dp);
  int exp = dp - 1;
  if (exp < -4 || exp >= 6) {
    // %e form with the shortest digits.
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  if (dp <= 0) {
    out += "0.";
    out.append(-dp, '0');
    out += digits;
  } else if (dp >= static_cast<int>(digits.size())) {
    out += digits;
    out.append(dp - digits.size(), '0');
  } else {
    out.append(digits, 0, dp);
    out += '.';
    out.append(digits, dp);
  }
}

void print_time(std::string& out, const Value& t) {
  using namespace std::chrono;
  auto tp = t.time();
  std::string abbrev = "UTC";
  seconds offset{0};
  if (const date::time_zone* z = t.zone()) {
    auto info = z->get_info(time_point_cast<seconds>(tp));
    abbrev = info.abbrev;
    offset = info.offset;
  }
  // Wall-clock time in the zone, represented on the system clock for calendar arithmetic.
  sys_time<nanoseconds> lt{tp.time_since_epoch() + offset};
  auto day = date::floor<date::days>(lt);
  date::year_month_day ymd{day};
  date::hh_mm_ss<nanoseconds> hms{lt - day};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  out += buf;
  if (auto ns = hms.subseconds().count()) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  long off = static_cast<long>(offset.count());
  std::snprintf(buf, sizeof buf, " %c%02ld%02ld ", off < 0 ? '-' : '+', std::labs(off) / 3600, (std::labs(off) / 60) % 60);
  out += buf;
  out += abbrev;
}

void print_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Missing:
    case Kind::Null: out += "<nil>"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Kind::Uint: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out.append(buf, r.ptr);
      return;
    }
    case Kind::Float: print_float(out, v.as_float()); return;
    case Kind::String:
    case Kind::Safe: out += v.str(); return;
    case Kind::Time: print_time(out, v); return;
    case Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.list()) {
        if (!first) out += ' ';
        first = false;
        print_value(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.map()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        print_value(out, e);
      }
      out += ']';
      return;
    }
    case Kind::Object: v.object()->print(out); return;
    case Kind::Func: out += "func"; return;
  }
}

void print_args(std::string& out, std::span<const Value> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !args[i].is_text() && !args[i - 1].is_text()) out += ' ';
    print_value(out, args[i]);
  }
}

void println_args(std::string& out, std::span<const Value> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    print_value(out, args[i]);
  }
  out += '\n';
}

void quote_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    int w;
    char32_t r = utf8::decode(s, i, w);
    if (r == utf8::kError && w == 1) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += b;
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += char(r);
    } else if (r >= 0x20 && r != 0x7f) {
      out.append(s.substr(i, w));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default: {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", unsigned(r));
          out += b;
        }
      }
    }
    i += w;
  }
  out += '"';
}

void printf_args(std::string& out, std::string_view f, std::span<const Value> args) {
  std::size_t argi = 0;
  std::size_t i = 0;
  while (i < f.size()) {
    std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    Flags sp;
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '+') sp.plus = true;
      else if (c == '-') sp.minus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = !sp.minus;
      else if (c == ' ') sp.space = true;
      else break;
    }
    auto number = [&](int& dst) {
      if (i < f.size() && f[i] == '*') {
        ++i;
        if (argi < args.size() && args[argi].kind() == Kind::Int) {
          dst = static_cast<int>(args[argi].as_int());
          if (dst < 0 && &dst == &sp.width) {
            sp.minus = true;
            dst = -dst;
          }
        } else {
          out += "%!(BADWIDTH)";
        }
        ++argi;
        return;
      }
      if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        dst = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') dst = dst * 10 + (f[i++] - '0');
      }
    };
    number(sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      sp.prec = 0;
      number(sp.prec);
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    int w;
    char32_t verb = utf8::decode(f, i, w);
    i += w;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      utf8::encode(out, verb);
      out += "(MISSING)";
      continue;
    }
    if (verb == 'T') {
      std::string t = args[argi].is_nil() ? "<nil>" : args[argi].type_name();
      pad(out, t, sp.width, sp.minus);
      ++argi;
      continue;
    }
    if (verb > 0x7f || !std::strchr("vsdqxXoObeEfFgGtcU", static_cast<char>(verb))) {
      out += "%!";
      utf8::encode(out, verb);
      out += '(';
      const Value& v = args[argi];
      if (v.is_nil()) out += "<nil>";
      else {
        out += v.type_name();
        out += '=';
        print_value(out, v);
      }
      out += ')';
      ++argi;
      continue;
    }
    fmt_one(out, static_cast<char>(verb), sp, args[argi++]);
  }
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      if (args[k].is_nil()) out += "<nil>";
      else {
        out += args[k].type_name();
        out += '=';
        print_value(out, args[k]);
      }
    }
    out += ')';
  }
}

}  // namespace tavro::tmpl

/*
 * Serialises nlohmann JSON values for responses in three steps: checkNumbers rejects NaN and
 * infinities and notes whether any float occurs, dump writes compact or two-blank text with
 * invalid UTF-8 replaced, and postProcess rewrites that text byte by byte. The rewrite runs only
 * when a float, an HTML-significant byte or a non-ASCII byte is present; otherwise the dump is
 * returned as is. postProcess tracks whether it is inside a string literal, escaping there and
 * reformatting float tokens outside.
 */
#include "tavro/context/json.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tavro::context {

namespace {

// Refuses NaN and infinities; notes whether any floating-point number is present.
template <class J>
Error checkNumbers(const J& j, bool& hasFloat) {
  if (j.is_number_float()) {
    hasFloat = true;
    double d = j.template get<double>();
    if (std::isnan(d)) return Error("json: unsupported value: NaN");
    if (std::isinf(d)) return Error(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  } else if (j.is_structured()) {
    // Iterating an object visits its values, so floats nested at any depth in arrays or objects
    // are checked.
    for (const auto& item : j) {
      if (Error e = checkNumbers(item, hasFloat)) return e;
    }
  }
  return {};
}

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned code) {
  out += "\\u";
  out.push_back(kHex[(code >> 12) & 0xf]);
  out.push_back(kHex[(code >> 8) & 0xf]);
  out.push_back(kHex[(code >> 4) & 0xf]);
  out.push_back(kHex[code & 0xf]);
}

// Rewrites a floating-point token in the shortest form, plain for magnitudes in [1e-6, 1e21)
// and with an exponent (at least one digit, no padding) otherwise; "1.0" becomes "1".
void appendFloat(std::string& out, std::string_view token) {
  double d = 0;
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
  // A token from_chars cannot read in full is copied unchanged.
  if (ec != std::errc() || p != token.data() + token.size()) {
    out += token;
    return;
  }
  double a = std::fabs(d);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  std::array<char, 64> buf;
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d,
                         sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  std::size_t n = text.size();
  // Scientific output pads the exponent to two digits: "1e-07" becomes "1e-7". Positive exponents
  // here are at least 21, so only negative ones need trimming.
  if (sci && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out.push_back(text[n - 1]);
    return;
  }
  out += text;
}

// Escapes the dumped text where needed; the dump is valid UTF-8, so sequences are well formed.
void postProcess(std::string_view in, bool coding, bool hasFloat, std::string& out) {
  out.clear();
  out.reserve(in.size() + in.size() / 8);
  bool inString = false;
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (!inString) {
      if (c == '"') {
        inString = true;
      } else if (hasFloat && (c == '-' || (c >= '0' && c <= '9'))) {
        std::size_t j = i;
        bool isFloat = false;
        while (j < in.size() && std::string_view("0123456789+-.eE").find(in[j]) != std::string_view::npos) {
          isFloat = isFloat || in[j] == '.' || in[j] == 'e' || in[j] == 'E';
          ++j;
        }
        if (isFloat) {
          appendFloat(out, in.substr(i, j - i));
        } else {
          out.append(in.substr(i, j - i));
        }
        i = j;
        continue;
      }
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    switch (c) {
      case '\\':
        // An escape the dump already wrote is copied as a pair, so its second byte never ends the
        // string or gets escaped again.
        out.append(in.substr(i, 2));
        i += 2;
        continue;
      case '"':
        inString = false;
        out.push_back('"');
        ++i;
        continue;
      case '<':
        out += "\\u003c";
        ++i;
        continue;
      case '>':
        out += "\\u003e";
        ++i;
        continue;
      case '&':
        out += "\\u0026";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The lead byte gives the sequence length; the min guards against a sequence cut off at the
    // end of the input.
    std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    len = std::min(len, in.size() - i);
    unsigned code = len == 2   ? (c & 0x1fu)
                    : len == 3 ? (c & 0x0fu)
                               : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k) code = (code << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3fu);
    if (code == 0x2028 || code == 0x2029) {
      appendU(out, code);
    } else if (!coding) {
      out.append(in.substr(i, len));
    } else if (code > 0xffff) {
      code -= 0x10000;
      appendU(out, 0xd800 + (code >> 10));
      appendU(out, 0xdc00 + (code & 0x3ff));
    } else {
      appendU(out, code);
    }
    i += len;
  }
}

// True when the dump has no HTML-significant and no non-ASCII byte.
bool plain(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '<' || c == '>' || c == '&' || c >= 0x80) return false;
  }
  return true;
}

template <class J>
Error encode(std::string& out, const J& data, bool hasIndent, bool coding) {
  bool hasFloat = false;
  if (Error e = checkNumbers(data, hasFloat)) return e;
  std::string dumped = data.dump(hasIndent ? 2 : -1, ' ', false, nlohmann::detail::error_handler_t::replace);
  // Without floats or bytes needing escapes the dump already is the final text.
  if (!hasFloat && plain(dumped)) {
    out = std::move(dumped);
    return {};
  }
  postProcess(dumped, coding, hasFloat, out);
  return {};
}

}  // namespace

Error EncodeJSON(std::string& out, const nlohmann::json& data, bool hasIndent, bool coding) {
  return encode(out, data, hasIndent, coding);
}

Error EncodeJSON(std::string& out, const nlohmann::ordered_json& data, bool hasIndent, bool coding) {
  return encode(out, data, hasIndent, coding);
}

}  // namespace tavro::context

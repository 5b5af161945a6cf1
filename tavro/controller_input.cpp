// The controller's request input: typed parameters with their default and error rules, and
// uploaded files.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <limits>
#include <unistd.h>

#include "tavro/base/sprintf.h"
#include "tavro/controller.h"
#include "tavro/loop/wait.h"

namespace tavro {

namespace {

Error syntaxError(std::string_view fn, std::string_view text) {
  return Error(Sprintf("%s: parsing %q: invalid syntax", fn, text));
}

Error rangeError(std::string_view fn, std::string_view text) {
  return Error(Sprintf("%s: parsing %q: value out of range", fn, text));
}

// A decimal integer of type T: an optional sign for signed types, digits only otherwise.
template <class T>
Parsed<T> parseInteger(std::string_view fn, std::string_view text) {
  Parsed<T> out;
  std::string_view digits = text;
  bool negative = false;
  // Only signed types take a sign; for unsigned types a leading '+' or '-' fails the first-digit
  // check below.
  if constexpr (std::is_signed_v<T>) {
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
  }
  // The text after any sign must start with a digit, which rejects empty text and a lone "-" and
  // leaves from_chars at least one digit to read.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
    out.err = syntaxError(fn, text);
    return out;
  }
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  // Digits are read as an unsigned 64-bit magnitude, so the most negative value, whose magnitude
  // is one above the signed maximum, still parses.
  std::uint64_t magnitude = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Trailing non-digits fail as syntax; on overflow from_chars still consumes every digit, so an
  // overlong number reaches the range check instead.
  if (p != digits.data() + digits.size()) {
    out.err = syntaxError(fn, text);
    return out;
  }
  bool overflow = ec == std::errc::result_out_of_range;
  Wide wide = 0;
  if (!overflow) {
    if constexpr (std::is_signed_v<T>) {
      constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
      // A negative magnitude may be one larger than the signed maximum: "-9223372036854775808" is
      // the int64_t minimum.
      if (magnitude > limit + (negative ? 1 : 0)) {
        overflow = true;
      } else {
        // 0 - magnitude wraps in unsigned arithmetic, and converting it to the signed type takes
        // it modulo 2^64, giving the negative value.
        wide = negative ? static_cast<Wide>(0 - magnitude) : static_cast<Wide>(magnitude);
      }
    } else {
      wide = magnitude;
    }
  }
  // The 64-bit value is then held to T's own range. Example for int8_t: "-200" gives -128 with a
  // range error, and "300" gives 127.
  if (overflow || wide < static_cast<Wide>(std::numeric_limits<T>::min()) ||
      wide > static_cast<Wide>(std::numeric_limits<T>::max())) {
    // The sign picks the limit; unsigned types never set negative, so they always get the maximum.
    out.value = negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    out.err = rangeError(fn, text);
    return out;
  }
  out.value = static_cast<T>(wide);
  return out;
}

template <class T>
Parsed<T> getInteger(const Controller& c, std::string_view fn, std::string_view key, std::optional<T> def) {
  std::string text = c.GetString(key);
  // A default applies only to empty text; text that fails to parse gives the error even when a
  // default was given.
  if (text.empty() && def) return Parsed<T>{*def, {}};
  return parseInteger<T>(fn, text);
}

}  // namespace

const http::Values& Controller::Input() const { return Ctx->Input.Form(); }

std::string Controller::GetString(std::string_view key, std::optional<std::string_view> def) const {
  std::string v = Ctx->Input.Query(key);
  // An empty value and an absent key are treated alike: both take the default when one is given.
  if (v.empty() && def) return std::string(*def);
  return v;
}

std::vector<std::string> Controller::GetStrings(std::string_view key,
                                                std::optional<std::vector<std::string>> def) const {
  const auto& values = Ctx->Input.Form().All(key);
  // The default replaces the result only when no value at all is recorded for the key.
  if (values.empty() && def) return *def;
  return values;
}

Parsed<int64_t> Controller::GetInt(std::string_view key, std::optional<int64_t> def) const {
  // GetInt and GetInt64 parse alike and differ only in the function name in their error texts.
  return getInteger<int64_t>(*this, "strconv.Atoi", key, def);
}
Parsed<int8_t> Controller::GetInt8(std::string_view key, std::optional<int8_t> def) const {
  return getInteger<int8_t>(*this, "strconv.ParseInt", key, def);
}
Parsed<int16_t> Controller::GetInt16(std::string_view key, std::optional<int16_t> def) const {
  return getInteger<int16_t>(*this, "strconv.ParseInt", key, def);
}
Parsed<int32_t> Controller::GetInt32(std::string_view key, std::optional<int32_t> def) const {
  return getInteger<int32_t>(*this, "strconv.ParseInt", key, def);
}
Parsed<int64_t> Controller::GetInt64(std::string_view key, std::optional<int64_t> def) const {
  return getInteger<int64_t>(*this, "strconv.ParseInt", key, def);
}
Parsed<uint8_t> Controller::GetUint8(std::string_view key, std::optional<uint8_t> def) const {
  return getInteger<uint8_t>(*this, "strconv.ParseUint", key, def);
}
Parsed<uint16_t> Controller::GetUint16(std::string_view key, std::optional<uint16_t> def) const {
  return getInteger<uint16_t>(*this, "strconv.ParseUint", key, def);
}
Parsed<uint32_t> Controller::GetUint32(std::string_view key, std::optional<uint32_t> def) const {
  return getInteger<uint32_t>(*this, "strconv.ParseUint", key, def);
}
Parsed<uint64_t> Controller::GetUint64(std::string_view key, std::optional<uint64_t> def) const {
  return getInteger<uint64_t>(*this, "strconv.ParseUint", key, def);
}

Parsed<bool> Controller::GetBool(std::string_view key, std::optional<bool> def) const {
  std::string text = GetString(key);
  if (text.empty() && def) return Parsed<bool>{*def, {}};
  // Matching is exact and case-sensitive, so "yes" or "TRue" fail with a syntax error and the
  // value false.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return Parsed<bool>{true, {}};
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return Parsed<bool>{false, {}};
  }
  return Parsed<bool>{false, syntaxError("strconv.ParseBool", text)};
}

Parsed<double> Controller::GetFloat(std::string_view key, std::optional<double> def) const {
  std::string text = GetString(key);
  if (text.empty() && def) return Parsed<double>{*def, {}};
  Parsed<double> out;
  // strtod would skip leading white space, which is not a number here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
    out.err = syntaxError("strconv.ParseFloat", text);
    return out;
  }
  // errno is cleared first because strtod sets it only on a range failure and leaves it untouched
  // otherwise.
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // strtod must consume the whole text: "1.5x" stops at 'x' and fails. Forms strtod accepts, such
  // as hexadecimal, "inf" and "nan", pass.
  if (end != text.c_str() + text.size()) {
    out.err = syntaxError("strconv.ParseFloat", text);
    return out;
  }
  out.value = d;
  // Underflow rounds towards zero quietly; only overflow is a range failure.
  if (errno == ERANGE && std::isinf(d)) out.err = rangeError("strconv.ParseFloat", text);
  return out;
}

Result<http::Request::FormFileResult> Controller::GetFile(std::string_view key) const {
  return Ctx->Request->FormFile(key);
}

Result<std::vector<const http::FileHeader*>> Controller::GetFiles(std::string_view key) const {
  // The returned pointers point into the request's multipart form and stay valid only while that
  // form is unchanged.
  const auto& form = Ctx->Request->MultipartForm;
  if (form) {
    auto it = form->File.find(key);
    if (it != form->File.end() && !it->second.empty()) {
      std::vector<const http::FileHeader*> out;
      for (const auto& fh : it->second) out.push_back(&fh);
      return out;
    }
  }
  // No multipart form, no such field and an empty list of files all give the same error.
  return Error(std::string(http::kErrMissingFile));
}

namespace {
// Copies an upload to `partial`, then renames it to `tofile`; no partial file is left on failure.
Error CopyUpload(std::istream& in, const std::string& partial, const std::string& tofile, std::string_view fromfile);
}  // namespace

Error Controller::SaveToFile(std::string_view fromfile, const std::string& tofile) const {
  auto upload = GetFile(fromfile);
  if (!upload) return upload.error();
  // The copy goes to a fresh file beside the target and takes the target's name only when whole:
  // a full disk or a broken upload leaves no partial file and keeps the one it would replace.
  static std::atomic<unsigned> counter{0};
  // The partial name sits in the target's directory and is unique per process by pid and per call
  // by counter; for "a.png" without '/', rfind's npos plus one wraps to 0 and the name lands in
  // the current directory.
  std::string partial = tofile.substr(0, tofile.rfind('/') + 1) +
                        Sprintf(".upload-%d-%d", static_cast<int>(::getpid()), static_cast<int>(counter.fetch_add(1)));
  Error err;
  // The copy is file writes: it runs where blocking is allowed, not on the request's loop.
  loop::RunBlocking([&] { err = CopyUpload(*upload->File, partial, tofile, fromfile); });
  return err;
}

namespace {
Error CopyUpload(std::istream& in, const std::string& partial, const std::string& tofile, std::string_view fromfile) {
  // O_EXCL fails instead of reusing an existing file of that name; error texts name the target,
  // not the partial file.
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Error(Sprintf("open %s: %s", tofile, std::strerror(errno)));
  char buf[64 * 1024];
  Error err;
  // Reads in 64 KiB blocks until the stream ends or an error is recorded; a last short read still
  // writes its gcount bytes.
  while (!err && in) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    for (std::streamsize off = 0; off < n;) {
      // write may take fewer bytes than asked, so the loop resumes at off, and EINTR retries the
      // same chunk.
      ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = Error(Sprintf("write %s: %s", tofile, std::strerror(errno)));
        break;
      }
      off += w;
    }
  }
  // Reaching the end of the stream sets eof and fail, which end the loop normally; only bad marks
  // a failed read.
  if (!err && in.bad()) err = Error(Sprintf("read %s: upload could not be read", std::string(fromfile)));
  // A close failure counts as a failed copy unless an earlier error is already recorded.
  if (::close(fd) != 0 && !err) err = Error(Sprintf("close %s: %s", tofile, std::strerror(errno)));
  // rename replaces an existing target in one step, so the target holds either the old file or the
  // whole new one.
  if (!err && ::rename(partial.c_str(), tofile.c_str()) != 0)
    err = Error(Sprintf("rename %s: %s", tofile, std::strerror(errno)));
  // On any failure, a failed rename included, the partial file is removed and the target is left
  // as it was.
  if (err) ::unlink(partial.c_str());
  return err;
}
}  // namespace

}  // namespace tavro

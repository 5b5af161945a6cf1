/*
 * Serves files and in-memory content over HTTP with conditional requests and byte ranges.
 * ServeFile rejects ".." segments, redirects index.html requests and directory URLs without a
 * trailing slash, and either lists a directory or opens the file as a FileSource. Each
 * ServeContent overload wraps its content as a ContentSource and reaches ServeContentFrom. That
 * function sets Last-Modified, evaluates conditional headers through CheckPreconditions, picks the
 * Content-Type from the extension or by sniffing the first 512 bytes, and parses Range. It then
 * sends the whole content, one range, or a multipart/byteranges body, handing shared sources to
 * the writer whole and copying others in 64 KiB pieces.
 */
#include "tavro/http/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "tavro/http/mime_types.h"
#include "tavro/http/responses.h"
#include "tavro/http/sniff.h"

namespace tavro::http {

namespace {
namespace fs = std::filesystem;

// None means the header is absent or does not apply, so the next check decides; True and False are
// the header's verdict.
enum class Cond { None, True, False };

std::string_view Trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The zero time point means there is no modification time, and the date-based checks then give
// None, or False for If-Range.
bool IsZeroTime(Clock::time_point t) { return t == Clock::time_point{}; }

// HTTP dates carry whole seconds, so the modification time is truncated before comparing;
// otherwise 10.5 s would never equal a date of 10 s.
Clock::time_point TruncateToSecond(Clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::seconds>(t);
}

// A syntactically valid entity tag at the start of s: the tag and the rest, or empty.
std::pair<std::string_view, std::string_view> ScanETag(std::string_view s) {
  // Accepts an optional W/ prefix and then a quoted run of 0x21, 0x23-0x7E or bytes from 0x80. So
  // `W/"a1" , "b"` yields `W/"a1"` and ` , "b"`. A missing closing quote or any other byte gives
  // an empty pair.
  s = Trim(s);
  size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    return {};
  }
  return {};
}

// The tags must be identical and not weak, so a tag starting with W/ never matches strongly.
bool ETagStrongMatch(std::string_view a, std::string_view b) {
  return a == b && !a.empty() && a.front() == '"';
}

// The W/ prefix is ignored on both sides, so W/"x" matches "x".
bool ETagWeakMatch(std::string_view a, std::string_view b) {
  if (a.substr(0, 2) == "W/") a.remove_prefix(2);
  if (b.substr(0, 2) == "W/") b.remove_prefix(2);
  return a == b;
}

// Walks the comma-separated list: "*" or any strong match with the response's Etag, which must
// already be set, gives True. Running out of tags or meeting a malformed one gives False.
Cond CheckIfMatch(ResponseWriter& w, Request& r) {
  std::string_view im = r.Header.Get("If-Match");
  if (im.empty()) return Cond::None;
  std::string etag(w.Header().Get("Etag"));
  while (true) {
    im = Trim(im);
    if (im.empty()) break;
    if (im.front() == ',') {
      im.remove_prefix(1);
      continue;
    }
    if (im.front() == '*') return Cond::True;
    auto [tag, rest] = ScanETag(im);
    if (tag.empty()) break;
    if (ETagStrongMatch(tag, etag)) return Cond::True;
    im = rest;
  }
  return Cond::False;
}

// True when the content is no newer than the date. An absent or unparsable header, or no
// modification time, gives None.
Cond CheckIfUnmodifiedSince(Request& r, Clock::time_point modtime) {
  std::string_view ius = r.Header.Get("If-Unmodified-Since");
  if (ius.empty() || IsZeroTime(modtime)) return Cond::None;
  auto t = ParseHTTPTime(ius);
  if (!t) return Cond::None;
  return TruncateToSecond(modtime) <= *t ? Cond::True : Cond::False;
}

// Uses weak comparison. "*" or any match gives False, meaning the client's copy is current;
// otherwise True.
Cond CheckIfNoneMatch(ResponseWriter& w, Request& r) {
  std::string_view inm = r.Header.Get("If-None-Match");
  if (inm.empty()) return Cond::None;
  std::string etag(w.Header().Get("Etag"));
  while (true) {
    inm = Trim(inm);
    if (inm.empty()) break;
    if (inm.front() == ',') {
      inm.remove_prefix(1);
      continue;
    }
    if (inm.front() == '*') return Cond::False;
    auto [tag, rest] = ScanETag(inm);
    if (tag.empty()) break;
    if (ETagWeakMatch(tag, etag)) return Cond::False;
    inm = rest;
  }
  return Cond::True;
}

// Applies only to GET and HEAD. For modtime 12:00:00.7 and a date of 12:00:00, the truncated times
// are equal, so the result is False, which leads to a 304.
Cond CheckIfModifiedSince(Request& r, Clock::time_point modtime) {
  if (r.Method != "GET" && r.Method != "HEAD") return Cond::None;
  std::string_view ims = r.Header.Get("If-Modified-Since");
  if (ims.empty() || IsZeroTime(modtime)) return Cond::None;
  auto t = ParseHTTPTime(ims);
  if (!t) return Cond::None;
  return TruncateToSecond(modtime) <= *t ? Cond::False : Cond::True;
}

// If-Range holds either an entity tag, compared strongly, or a date that must equal the truncated
// modification time exactly. An unparsable date or a missing modification time gives False, which
// drops the Range.
Cond CheckIfRange(ResponseWriter& w, Request& r, Clock::time_point modtime) {
  if (r.Method != "GET" && r.Method != "HEAD") return Cond::None;
  std::string_view ir = r.Header.Get("If-Range");
  if (ir.empty()) return Cond::None;
  auto [tag, rest] = ScanETag(ir);
  if (!tag.empty()) return ETagStrongMatch(tag, w.Header().Get("Etag")) ? Cond::True : Cond::False;
  if (IsZeroTime(modtime)) return Cond::False;
  auto t = ParseHTTPTime(ir);
  if (!t) return Cond::False;
  return TruncateToSecond(modtime) == *t ? Cond::True : Cond::False;
}

void SetLastModified(ResponseWriter& w, Clock::time_point modtime) {
  if (!IsZeroTime(modtime)) w.Header().Set("Last-Modified", FormatHTTPTime(modtime));
}

// A 304 carries no body, so the headers describing one are removed, and Last-Modified goes too
// when an Etag is present.
void WriteNotModified(ResponseWriter& w) {
  auto& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(304);
}

// Follows the evaluation order of RFC 7232 section 6. True when the answer is already given;
// rangeHeader is the Range value still to honour.
bool CheckPreconditions(ResponseWriter& w, Request& r, Clock::time_point modtime, std::string& rangeHeader) {
  // If-Unmodified-Since is consulted only when If-Match is absent; a False from either gives 412.
  Cond ch = CheckIfMatch(w, r);
  if (ch == Cond::None) ch = CheckIfUnmodifiedSince(r, modtime);
  if (ch == Cond::False) {
    w.WriteHeader(412);
    return true;
  }
  // A False from If-None-Match gives 304 for GET and HEAD and 412 otherwise. If-Modified-Since is
  // consulted only when If-None-Match is absent.
  switch (CheckIfNoneMatch(w, r)) {
    case Cond::False:
      if (r.Method == "GET" || r.Method == "HEAD") {
        WriteNotModified(w);
      } else {
        w.WriteHeader(412);
      }
      return true;
    case Cond::None:
      if (CheckIfModifiedSince(r, modtime) == Cond::False) {
        WriteNotModified(w);
        return true;
      }
      break;
    case Cond::True:
      break;
  }
  // A failing If-Range does not answer the request; it only clears the Range, so the whole content
  // is sent.
  rangeHeader = std::string(r.Header.Get("Range"));
  if (!rangeHeader.empty() && CheckIfRange(w, r, modtime) == Cond::False) rangeHeader.clear();
  return false;
}

// A single leading '+' is allowed, and every remaining byte must belong to the number. A leading
// '-' still parses to a negative value, so callers check the sign.
bool ParseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Draws 30 random bytes and writes them as 60 lowercase hex digits.
std::string RandomBoundary() {
  static const char* hex = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 30; ++i) {
    unsigned v = rd() & 0xff;
    out.push_back(hex[v >> 4]);
    out.push_back(hex[v & 15]);
  }
  return out;
}

// Every part after the first opens with CRLF, which ends the previous part's bytes.
// ServeContentFrom uses these same strings to compute Content-Length, so the two must stay in
// step.
std::string PartHead(const std::string& boundary, bool first, const ByteRange& ra,
                     std::string_view ctype, int64_t size) {
  std::string s = first ? "--" : "\r\n--";
  s += boundary;
  s += "\r\nContent-Range: " + ra.ContentRange(size) + "\r\nContent-Type: ";
  s += ctype;
  s += "\r\n\r\n";
  return s;
}

class StringSource : public ContentSource {
 public:
  // The caller keeps the viewed bytes alive; Contiguous exposes the whole view at once.
  explicit StringSource(std::string_view s) : s_(s) {}
  int64_t Size() const override { return int64_t(s_.size()); }
  Error ReadAt(int64_t off, size_t n, std::string& out) const override {
    out.append(s_.substr(size_t(off), n));
    return {};
  }
  std::string_view Contiguous() const override { return s_; }

 private:
  std::string_view s_;
};

// A string kept alive by its owner for as long as the source lives.
class SharedStringSource : public StringSource {
 public:
  // The base view is taken from *s before owner_ takes the pointer; the string does not move, so
  // the view stays valid while owner_ holds it.
  explicit SharedStringSource(std::shared_ptr<const std::string> s) : StringSource(*s), owner_(std::move(s)) {}

 private:
  std::shared_ptr<const std::string> owner_;
};

// An open file read with pread, so that reads need no shared position.
class FileSource : public ContentSource {
 public:
  // Opens the file at construction; failure leaves fd_ negative, which ok() reports. Size comes
  // from the caller's stat, not from the open file.
  FileSource(const std::string& path, int64_t size)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), size_(size) {}
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool ok() const { return fd_ >= 0; }
  int64_t Size() const override { return size_; }
  // pread loops until n bytes arrive, retrying on EINTR. On an error or an early end of file, out
  // is shrunk back to the bytes actually read and an error is returned.
  Error ReadAt(int64_t off, size_t n, std::string& out) const override {
    size_t old = out.size();
    out.resize(old + n);
    size_t got = 0;
    while (got < n) {
      ssize_t k = ::pread(fd_, out.data() + old + got, n - got, off_t(off + int64_t(got)));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        out.resize(old + got);
        return Error(k < 0 ? "read error" : "unexpected EOF");
      }
      got += size_t(k);
    }
    return {};
  }

 private:
  int fd_;
  int64_t size_;
};

// Sends [off, off+len) of content to w: handed over whole when the source is shared, else
// copied in pieces.
bool CopyRange(ResponseWriter& w, const ContentSource& content, const std::shared_ptr<const ContentSource>& shared,
               int64_t off, int64_t len) {
  // WriteContent and Write return an error value, so a false one means success here. On the copy
  // path, any read or write error stops the copy and gives false.
  if (shared) return !w.WriteContent(shared, off, len);
  constexpr int64_t kPiece = 64 * 1024;
  std::string buf;
  while (len > 0) {
    buf.clear();
    size_t n = size_t(std::min(len, kPiece));
    if (content.ReadAt(off, n, buf)) return false;
    if (w.Write(buf)) return false;
    off += int64_t(n);
    len -= int64_t(n);
  }
  return true;
}

// Ranges that a client could use to multiply the answer: too many, or overlapping.
bool AbusiveRanges(std::vector<ByteRange> ranges) {
  // The ranges are taken by value because they are sorted here. After sorting by start, a range
  // beginning before the previous one ends is an overlap: 0-99 and 50-149 overlap.
  if (ranges.size() > kMaxRanges) return true;
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].start + ranges[i - 1].length) return true;
  }
  return false;
}

bool ContainsDotDot(std::string_view p) {
  // Without ".." anywhere the path passes at once. Otherwise each segment between '/' or '\\' is
  // checked, including the last one, since i runs up to the size: "/a/../b" matches, "/a..b" does
  // not.
  if (p.find("..") == std::string_view::npos) return false;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// The raw query is kept, so "/docs?x=1" redirected to "docs/" becomes "docs/?x=1".
void LocalRedirect(ResponseWriter& w, Request& r, std::string newPath) {
  std::string_view q = r.RawQuery();
  if (!q.empty()) {
    newPath += "?";
    newPath += q;
  }
  w.Header().Set("Location", newPath);
  w.WriteHeader(301);
}

void ErrorForErrno(ResponseWriter& w, int err) {
  // A missing path or a non-directory component gives 404, a permission error 403, and anything
  // else 500.
  if (err == ENOENT || err == ENOTDIR) {
    ErrorResponse(w, "404 page not found", 404);
  } else if (err == EACCES || err == EPERM) {
    ErrorResponse(w, "403 Forbidden", 403);
  } else {
    ErrorResponse(w, "500 Internal Server Error", 500);
  }
}

Clock::time_point ModTime(const struct stat& st) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Escapes a listing entry for use as a relative href ("?" and "#" must not end the path).
std::string HrefFor(std::string_view name) {
  // Letters, digits and "-_.~$&+,/:;=@" pass unchanged; every other byte becomes %XX, so "a b#"
  // gives "a%20b%23".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  // A first segment holding ":" would read as a scheme.
  size_t colon = out.find(':');
  // For example "c:d" becomes "./c:d", while "a/b:c" is left as it is.
  if (colon != std::string::npos && out.find('/') > colon) out = "./" + out;
  return out;
}

void DirList(ResponseWriter& w, const std::string& dir) {
  std::vector<std::pair<std::string, bool>> entries;
  std::error_code ec;
  // An error while iterating ends the listing with a 500. An is_directory error is read as "not a
  // directory", since ec2 is ignored.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    entries.emplace_back(it->path().filename().string(), it->is_directory(ec2));
  }
  if (ec) {
    ErrorResponse(w, "Error reading directory", 500);
    return;
  }
  // Entries are sorted by name bytes; directories get a trailing "/" in both the link and the
  // text.
  std::sort(entries.begin(), entries.end());
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  std::string body = "<pre>\n";
  for (auto& [name, isDir] : entries) {
    std::string n = isDir ? name + "/" : name;
    body += "<a href=\"" + HrefFor(n) + "\">" + HTMLEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  (void)w.Write(body);
}
}  // namespace

// The end is inclusive: start 10 and length 5 of 100 gives "bytes 10-14/100".
std::string ByteRange::ContentRange(int64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size);
}

// An empty header gives no ranges, and the "bytes=" prefix is required. Each comma part is "-N"
// for the last N bytes capped at size, "S-" for S to the end, or "S-E" with E capped at size-1;
// empty parts are skipped. Zero suffixes and starts at or past the end are dropped, and if every
// range was dropped that way the result is "failed to overlap". With size 1000, "bytes=0-99,-100"
// gives {0,100} and {900,100}, while "bytes=2000-" fails to overlap.
Result<std::vector<ByteRange>> ParseRange(std::string_view s, int64_t size) {
  std::vector<ByteRange> ranges;
  if (s.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  if (s.substr(0, kPrefix.size()) != kPrefix) return Error("invalid range");
  s.remove_prefix(kPrefix.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = Trim(s.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return Error("invalid range");
      std::string_view start = Trim(ra.substr(0, dash));
      std::string_view end = Trim(ra.substr(dash + 1));
      ByteRange r;
      bool skip = false;
      if (start.empty()) {
        int64_t i = 0;
        if (end.empty() || end.front() == '-' || !ParseInt64(end, i) || i < 0) return Error("invalid range");
        if (i == 0) {
          // An empty suffix selects nothing.
          noOverlap = true;
          skip = true;
        } else {
          if (i > size) i = size;
          r.start = size - i;
          r.length = size - r.start;
        }
      } else {
        int64_t i = 0;
        if (!ParseInt64(start, i) || i < 0) return Error("invalid range");
        if (i >= size) {
          noOverlap = true;
          skip = true;
        } else {
          r.start = i;
          if (end.empty()) {
            r.length = size - r.start;
          } else {
            int64_t e = 0;
            // A start after the end, as in "5-3", is malformed.
            if (!ParseInt64(end, e) || r.start > e) return Error("invalid range");
            if (e >= size) e = size - 1;
            r.length = e - r.start + 1;
          }
        }
      }
      if (!skip) ranges.push_back(r);
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && ranges.empty()) return Error("invalid range: failed to overlap");
  return ranges;
}

namespace {
void ServeContentFrom(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                      const ContentSource& content, const std::shared_ptr<const ContentSource>& shared) {
  SetLastModified(w, modtime);
  std::string rangeHeader;
  if (CheckPreconditions(w, r, modtime, rangeHeader)) return;

  int code = 200;
  std::string ctype;
  // A Content-Type the caller already set is kept. The extension is used only when the last dot
  // comes after the last slash.
  if (!w.Header().Has("Content-Type")) {
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
      ctype = TypeByExtension(name.substr(dot));
    }
    if (ctype.empty()) {
      std::string head;
      (void)content.ReadAt(0, size_t(std::min<int64_t>(512, content.Size())), head);
      ctype = std::string(DetectContentType(head));
    }
    w.Header().Set("Content-Type", ctype);
  } else {
    ctype = std::string(w.Header().Get("Content-Type"));
  }

  int64_t size = content.Size();
  int64_t sendSize = size;
  auto parsed = ParseRange(rangeHeader, size);
  std::vector<ByteRange> ranges;
  if (!parsed) {
    const std::string msg = parsed.error().message();
    // These checks compare message text, so they must match the strings ParseRange returns.
    if (msg == "invalid range: failed to overlap" && size == 0) {
      // Some clients send a Range with every request; an empty file is simply sent whole.
    } else {
      if (msg == "invalid range: failed to overlap") {
        w.Header().Set("Content-Range", "bytes */" + std::to_string(size));
      }
      ErrorResponse(w, msg, 416);
      return;
    }
  } else {
    ranges = std::move(*parsed);
  }
  int64_t sum = 0;
  for (const auto& ra : ranges) sum += ra.length;
  // More bytes asked than exist, overlapping or too many ranges: send the whole content once.
  if (sum > size || AbusiveRanges(ranges)) ranges.clear();

  std::string boundary;
  // A single range gives a 206 with Content-Range and only that range's length.
  if (ranges.size() == 1) {
    sendSize = ranges[0].length;
    code = 206;
    w.Header().Set("Content-Range", ranges[0].ContentRange(size));
  } else if (ranges.size() > 1) {
    boundary = RandomBoundary();
    sendSize = 0;
    // The multipart length is computed ahead of writing from the same PartHead strings plus the
    // closing boundary, so Content-Length matches the bytes written.
    for (size_t i = 0; i < ranges.size(); ++i) {
      sendSize += int64_t(PartHead(boundary, i == 0, ranges[i], ctype, size).size()) + ranges[i].length;
    }
    sendSize += int64_t(("\r\n--" + boundary + "--\r\n").size());
    code = 206;
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.Header().Set("Accept-Ranges", "bytes");
  // No Content-Length is set when a Content-Encoding is present, since sendSize counts the bytes
  // before encoding.
  if (w.Header().Get("Content-Encoding").empty()) {
    w.Header().Set("Content-Length", std::to_string(sendSize));
  }
  w.WriteHeader(code);
  // HEAD receives the headers and status only.
  if (r.Method == "HEAD") return;

  if (ranges.empty()) {
    CopyRange(w, content, shared, 0, size);
  } else if (ranges.size() == 1) {
    CopyRange(w, content, shared, ranges[0].start, ranges[0].length);
  } else {
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (w.Write(PartHead(boundary, i == 0, ranges[i], ctype, size))) return;
      if (!CopyRange(w, content, shared, ranges[i].start, ranges[i].length)) return;
    }
    (void)w.Write("\r\n--" + boundary + "--\r\n");
  }
}
}  // namespace

void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                  const ContentSource& content) {
  ServeContentFrom(w, r, name, modtime, content, nullptr);
}

// Sources reached through a shared pointer can be handed to WriteContent whole instead of being
// copied.
void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                  std::shared_ptr<const ContentSource> content) {
  ServeContentFrom(w, r, name, modtime, *content, content);
}

void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                  std::shared_ptr<const std::string> content) {
  // The SharedStringSource keeps the string alive for as long as the writer holds the source.
  ServeContent(w, r, name, modtime, std::make_shared<const SharedStringSource>(std::move(content)));
}

void ServeContent(ResponseWriter& w, Request& r, std::string_view name, Clock::time_point modtime,
                  std::string_view content) {
  // The temporary StringSource lives only for the call, and with no shared pointer the content is
  // copied out in pieces.
  ServeContent(w, r, name, modtime, StringSource(content));
}

void ServeFile(ResponseWriter& w, Request& r, const std::string& path) {
  // urlPath drives the ".." check and the redirects, while path names the file on disk.
  std::string urlPath = r.Path();
  if (ContainsDotDot(urlPath)) {
    ErrorResponse(w, "invalid URL path", 400);
    return;
  }
  constexpr std::string_view kIndex = "/index.html";
  // A URL such as "/x/index.html" is redirected to "./", the directory itself.
  if (urlPath.size() >= kIndex.size() && urlPath.compare(urlPath.size() - kIndex.size(), kIndex.size(), kIndex) == 0) {
    LocalRedirect(w, r, "./");
    return;
  }
  std::string file = path;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    ErrorForErrno(w, errno);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // A directory URL without a trailing slash redirects to its last segment plus "/": "/docs"
    // gives "docs/".
    if (urlPath.empty() || urlPath.back() != '/') {
      std::string base = CleanPath(urlPath);
      base = base.substr(base.rfind('/') + 1);
      LocalRedirect(w, r, base + "/");
      return;
    }
    std::string index = file;
    while (!index.empty() && index.back() == '/') index.pop_back();
    index += kIndex;
    struct stat ist {};
    // index.html is served when it exists and is readable; otherwise the directory is listed.
    if (::stat(index.c_str(), &ist) == 0 && ::access(index.c_str(), R_OK) == 0) {
      file = index;
      st = ist;
    }
  }
  if (S_ISDIR(st.st_mode)) {
    // A directory listing honours only If-Modified-Since among the conditional headers.
    if (CheckIfModifiedSince(r, ModTime(st)) == Cond::False) {
      WriteNotModified(w);
      return;
    }
    SetLastModified(w, ModTime(st));
    DirList(w, file);
    return;
  }
  auto src = std::make_shared<FileSource>(file, int64_t(st.st_size));
  if (!src->ok()) {
    // A failed open maps its errno to a status, using EACCES when errno is 0.
    ErrorForErrno(w, errno ? errno : EACCES);
    return;
  }
  ServeContent(w, r, fs::path(file).filename().string(), ModTime(st), std::shared_ptr<const ContentSource>(src));
}

}  // namespace tavro::http

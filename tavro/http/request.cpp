/*
 * Implements Request on top of boost::urls parsing and the form and multipart parsers. A request
 * target is parsed as sent, and only after that fails is it parsed again with disallowed bytes
 * escaped. The body is read from either the Body string or BodyFile; ParseMultipartForm maps a
 * file-held body to parse it in place. Form parsing is lazy and runs once: formParsed_ and
 * postFormParsed_ record that a pass has run. FormValue, PostFormValue and FormFile call
 * ParseMultipartForm with kDefaultMaxMemory when their form is not parsed yet.
 */
#include "tavro/http/request.h"

#include <sys/mman.h>

#include <algorithm>
#include <boost/url/parse.hpp>

#include "tavro/http/media_type.h"

namespace tavro::http {

namespace {
// Rejects controls, space, DEL, every non-ASCII byte and the listed delimiters; EscapeTarget
// percent-escapes them.
bool AllowedInTarget(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Browsers send characters such as "|", "{" or "[" unescaped; escape them so the target parses.
// Brackets stay as they are in an absolute URI, where they delimit an IPv6 host.
std::string EscapeTarget(std::string_view t) {
  const bool originForm = !t.empty() && t.front() == '/';
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // "%41" is kept as it is; "%zz" or a "%4" at the end has its '%' escaped to "%25".
    bool validEscape = c == '%' && i + 2 < t.size() && IsHex(t[i + 1]) && IsHex(t[i + 2]);
    bool strayPercent = c == '%' && !validEscape;
    bool bracket = originForm && (c == '[' || c == ']');
    // '#' is escaped too, so "/a b#c" becomes "/a%20b%23c" and the fragment mark no longer splits
    // the target.
    if (AllowedInTarget(c) && !strayPercent && !bracket && c != '#') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// A read-only mapping of a whole file, unmapped on destruction.
class MappedFile {
 public:
  // An empty file is not mapped (mmap rejects length 0) and gives an empty View.
  static Result<std::unique_ptr<MappedFile>> Map(int fd, uint64_t size) {
    if (size == 0) return std::make_unique<MappedFile>(nullptr, 0);
    void* p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return Error("cannot map request body");
    return std::make_unique<MappedFile>(p, size_t(size));
  }
  MappedFile(void* p, size_t n) : p_(p), n_(n) {}
  ~MappedFile() {
    if (p_) ::munmap(p_, n_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view View() const { return {static_cast<const char*>(p_), n_}; }

 private:
  void* p_;
  size_t n_;
};

// "/..." is parsed as origin-form, "*" becomes a url whose path is "*", and anything else must be
// an absolute URI.
Result<boost::urls::url> ParseOnce(std::string_view t) {
  if (!t.empty() && t.front() == '/') {
    auto r = boost::urls::parse_origin_form(t);
    if (r) return boost::urls::url(*r);
    return Error("invalid request URI");
  }
  if (t == "*") {
    boost::urls::url u;
    u.set_encoded_path("*");
    return u;
  }
  auto r = boost::urls::parse_absolute_uri(t);
  if (r) return boost::urls::url(*r);
  return Error("invalid request URI");
}
}  // namespace

Result<boost::urls::url> ParseRequestTarget(std::string_view target) {
  if (target.empty()) return Error("empty request URI");
  auto u = ParseOnce(target);
  if (u) return u;
  // Escaping is tried only after a failure, so targets that already parse keep their exact bytes.
  return ParseOnce(EscapeTarget(target));
}

uint64_t Request::BodySize() const { return BodyFile ? BodyFile->Size() : Body.size(); }

Result<std::string> Request::ReadBody(uint64_t limit) const {
  // Both branches yield at most limit bytes; the file is read from offset 0.
  if (!BodyFile) return Body.size() > limit ? Body.substr(0, size_t(limit)) : Body;
  std::string out;
  if (Error e = BodyFile->ReadAt(0, size_t(std::min(limit, BodyFile->Size())), out)) return e;
  return out;
}

std::string Request::Path() const {
  // Without escapes the decoded path is the encoded one: no decoding pass needed.
  auto encoded = URL.encoded_path();
  if (encoded.find('%') == boost::core::string_view::npos) return std::string(encoded.data(), encoded.size());
  return std::string(URL.path());
}

std::string_view Request::RawQuery() const {
  auto q = URL.encoded_query();
  return {q.data(), q.size()};
}

// Both flags are set before parsing, so a repeated call reports no error even if the first one
// failed. A missing Content-Type counts as octet-stream, so such a body is not parsed. Form is a
// copy of PostForm with the query values appended after it, and a body error wins over a query
// error.
Error Request::ParseForm() {
  Error err;
  if (!postFormParsed_) {
    postFormParsed_ = true;
    if (Method == "POST" || Method == "PUT" || Method == "PATCH") {
      std::string_view ct = Header.Get("Content-Type");
      std::string type = MediaTypeOnly(ct.empty() ? std::string_view("application/octet-stream") : ct);
      if (type == "application/x-www-form-urlencoded") {
        // The size is checked before any read; PostForm stays empty.
        if (int64_t(BodySize()) > MaxFormSize) {
          err = Error("http: POST too large");
        } else if (BodyFile) {
          auto body = ReadBody(BodySize());
          err = body ? ParseQueryInto(*body, PostForm) : body.error();
        } else {
          err = ParseQueryInto(Body, PostForm);
        }
      }
    }
  }
  if (!formParsed_) {
    formParsed_ = true;
    Form = PostForm;
    Error e = ParseQueryInto(RawQuery(), Form);
    if (!err) err = e;
  }
  return err;
}

Error Request::ParseMultipartForm(int64_t maxMemory) {
  Error parseFormErr;
  // The ParseForm error is returned only when the multipart parse succeeds; multipart errors take
  // precedence.
  if (!formParsed_) parseFormErr = ParseForm();
  // A second call does nothing and reports success.
  if (MultipartForm) return {};
  std::string_view ct = Header.Get("Content-Type");
  auto mt = ParseMediaType(ct);
  if (!mt || mt->Type != "multipart/form-data") {
    return Error("request Content-Type isn't multipart/form-data");
  }
  auto boundary = mt->Params.find("boundary");
  if (boundary == mt->Params.end() || boundary->second.empty()) {
    return Error("no multipart boundary param in Content-Type");
  }
  // A body on disk is mapped, not read: its pages stay file-backed and reclaimable.
  std::string_view body = Body;
  // The mapping lives until this function returns.
  std::unique_ptr<MappedFile> mapped;
  if (BodyFile) {
    auto m = MappedFile::Map(BodyFile->Fd(), BodyFile->Size());
    if (!m) return m.error();
    mapped = std::move(*m);
    body = mapped->View();
  }
  auto form = http::ParseMultipartForm(body, boundary->second, maxMemory);
  if (!form) return form.error();
  // Multipart text values go into both maps; in Form they follow the URL query values already
  // there.
  for (const auto& [k, list] : (*form)->Value) {
    for (const auto& v : list) {
      Form.Add(k, v);
      PostForm.Add(k, v);
    }
  }
  MultipartForm = std::move(*form);
  return parseFormErr;
}

std::string Request::FormValue(std::string_view key) {
  // Only an unparsed Form triggers parsing, so after a plain ParseForm call a multipart body is
  // never parsed here.
  if (!formParsed_) (void)ParseMultipartForm(kDefaultMaxMemory);
  return std::string(Form.Get(key));
}

std::string Request::PostFormValue(std::string_view key) {
  if (!postFormParsed_) (void)ParseMultipartForm(kDefaultMaxMemory);
  return std::string(PostForm.Get(key));
}

Result<Request::FormFileResult> Request::FormFile(std::string_view key) {
  if (!MultipartForm) {
    // An error is returned only when no form came of it; a ParseForm error that comes with a
    // parsed form is ignored.
    if (auto err = ParseMultipartForm(kDefaultMaxMemory); err && !MultipartForm) return err;
  }
  if (MultipartForm) {
    auto it = MultipartForm->File.find(key);
    if (it != MultipartForm->File.end() && !it->second.empty()) {
      // The first file only; Header points into MultipartForm and stays valid only while that form
      // is unchanged.
      const FileHeader& fh = it->second.front();
      auto f = fh.Open();
      if (!f) return f.error();
      return FormFileResult{std::move(*f), &fh};
    }
  }
  return Error(std::string(kErrMissingFile));
}

Result<http::Cookie> Request::Cookie(std::string_view name) const {
  // The first cookie with that name is returned.
  auto list = ReadCookies(Header, name);
  if (list.empty()) return Error("http: named cookie not present");
  return list.front();
}

}  // namespace tavro::http

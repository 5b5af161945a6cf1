/*
 * Parses a whole multipart/form-data body held in one contiguous view, turning text parts into
 * form values and file parts into FileHeaders. MultipartParser walks the body from one boundary to
 * the next and reads each part's headers. It charges headers and text values against a byte budget
 * and keeps small file contents in memory. File parts larger than the remaining maxMemory are
 * appended to one spill file shared by the whole form, each recording its offset. FileHeader::Open
 * and ReadAll read either the in-memory copy or that part's stretch of the spill file, and
 * MultipartForm::RemoveAll deletes the file.
 */
#include "tavro/http/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "tavro/http/media_type.h"

namespace tavro::http {

namespace {
// Reads one part's stretch of the shared spill file and nothing beyond it.
class PartStream : public std::istream {
 public:
  // A spill file that cannot be opened shows as failbit on the stream, which Open turns into an
  // error.
  PartStream(const std::string& path, int64_t off, int64_t size) : std::istream(&buf_), buf_(path, off, size) {
    if (!buf_.ok()) setstate(std::ios::failbit);
  }

 private:
  class Buf : public std::streambuf {
   public:
    Buf(const std::string& path, int64_t off, int64_t size) : f_(path, std::ios::binary), left_(size) {
      f_.seekg(off);
    }
    bool ok() const { return bool(f_); }

   protected:
    // Refills chunk_ with at most left_ bytes, so reading stops at the part's end even though the
    // shared file goes on with later parts; a short read ends the stream early.
    int_type underflow() override {
      if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
      if (left_ <= 0) return traits_type::eof();
      f_.read(chunk_, std::streamsize(std::min<int64_t>(left_, sizeof chunk_)));
      std::streamsize got = f_.gcount();
      if (got <= 0) return traits_type::eof();
      left_ -= got;
      setg(chunk_, chunk_, chunk_ + got);
      return traits_type::to_int_type(*gptr());
    }

   private:
    std::ifstream f_;
    int64_t left_;
    char chunk_[64 * 1024];
  };
  Buf buf_;
};
}  // namespace

// In-memory parts get a stream over content_; spilled parts get a PartStream that starts at
// offset_ and yields at most Size bytes.
Result<std::unique_ptr<std::istream>> FileHeader::Open() const {
  if (tmpfile_.empty()) {
    return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(content_));
  }
  auto f = std::make_unique<PartStream>(tmpfile_, offset_, Size);
  if (!*f) return Error("open " + tmpfile_ + ": no such file or directory");
  return std::unique_ptr<std::istream>(std::move(f));
}

// Reads exactly Size bytes from offset_; a file holding fewer bytes there is an error, not a short
// result.
Result<std::string> FileHeader::ReadAll() const {
  if (tmpfile_.empty()) return content_;
  std::ifstream f(tmpfile_, std::ios::binary);
  if (!f) return Error("open " + tmpfile_ + ": no such file or directory");
  f.seekg(offset_);
  std::string out(size_t(Size), '\0');
  f.read(out.data(), std::streamsize(Size));
  if (f.gcount() != std::streamsize(Size)) return Error("read " + tmpfile_ + ": unexpected EOF");
  return out;
}

// Spilled parts share one path, so the same file is removed once per part; later attempts fail
// quietly through the error_code.
void MultipartForm::RemoveAll() {
  for (auto& [name, files] : File) {
    for (auto& fh : files) {
      if (!fh.TempFile().empty()) {
        std::error_code ec;
        std::filesystem::remove(fh.TempFile(), ec);
      }
    }
  }
}

// Walks the body part by part; a friend of FileHeader to fill its storage.
class MultipartParser {
  // Per-body limits: parts counted (skipped ones included), header lines and bytes per part, and a
  // fixed charge per part against the value budget.
  static constexpr size_t kMaxParts = 1000;
  static constexpr size_t kMaxHeaderLines = 100;
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr int64_t kPartOverhead = 256;

 public:
  MultipartParser(std::string_view body, std::string_view boundary)
      : body_(body), dash_("--" + std::string(boundary)), nlDash_("\r\n--" + std::string(boundary)) {}

  Result<std::unique_ptr<MultipartForm>> Parse(int64_t maxMemory) {
    auto form = std::make_unique<MultipartForm>();
    // Headers and text values may use maxMemory plus 10 MiB. When that sum is not positive, a
    // negative maxMemory leaves no budget (-20 MiB gives 0) and any other gives no limit.
    int64_t maxValueBytes = maxMemory + (int64_t(10) << 20);
    if (maxValueBytes <= 0) maxValueBytes = maxMemory < 0 ? 0 : std::numeric_limits<int64_t>::max();
    size_t pos;
    size_t parts = 0;
    // A preamble before the first delimiter is skipped; pos is then placed past its CRLF so that,
    // at the top of the loop, pos always sits on "--boundary".
    if (body_.substr(0, dash_.size()) == dash_) {
      pos = 0;
    } else {
      size_t at = body_.find(nlDash_);
      if (at == std::string_view::npos) return Error("multipart: NextPart: EOF");
      pos = at + 2;
    }
    while (true) {
      // pos is at "--boundary"
      pos += dash_.size();
      // Anything after the closing delimiter is ignored.
      if (body_.substr(pos, 2) == "--") break;  // closing delimiter
      while (pos < body_.size() && (body_[pos] == ' ' || body_[pos] == '\t')) ++pos;
      // The delimiter line may end in CRLF or a bare LF.
      if (body_.substr(pos, 2) == "\r\n") {
        pos += 2;
      } else if (body_.substr(pos, 1) == "\n") {
        pos += 1;
      } else {
        return Error("multipart: NextPart: malformed boundary line");
      }
      if (++parts > kMaxParts) return Error("multipart: too many parts");
      Header partHeader;
      size_t headStart = pos;
      if (auto err = ReadHeaders(pos, partHeader)) return err;
      // Each part costs its headers and bookkeeping, whatever it holds.
      int64_t overhead = int64_t(pos - headStart) + kPartOverhead;
      // A part whose headers took 80 bytes costs 336 bytes of budget.
      if (overhead > maxValueBytes) return Error("multipart: message too large");
      maxValueBytes -= overhead;
      // The CRLF before the next delimiter belongs to the delimiter, not the content; pos = end +
      // 2 lands on "--boundary" again.
      size_t end = body_.find(nlDash_, pos);
      if (end == std::string_view::npos) return Error("multipart: NextPart: unexpected EOF");
      std::string_view content = body_.substr(pos, end - pos);
      pos = end + 2;

      auto disp = ParseMediaType(partHeader.Get("Content-Disposition"));
      // Parts that are not form-data or have no name are dropped; their headers have already been
      // charged.
      if (!disp || disp->Type != "form-data") continue;
      auto nameIt = disp->Params.find("name");
      if (nameIt == disp->Params.end() || nameIt->second.empty()) continue;
      const std::string& name = nameIt->second;
      auto fileIt = disp->Params.find("filename");
      // Only the last path element of the filename is kept; a missing or empty filename makes the
      // part a text value.
      std::string filename = fileIt == disp->Params.end() ? "" : BaseName(fileIt->second);
      if (filename.empty()) {
        if (int64_t(content.size()) > maxValueBytes) return Error("multipart: message too large");
        maxValueBytes -= int64_t(content.size());
        form->Value.Add(name, content);
        continue;
      }
      FileHeader fh;
      fh.Filename = std::move(filename);
      fh.Header = std::move(partHeader);
      fh.Size = int64_t(content.size());
      // With maxMemory at 1 MiB, a 600 KiB file stays in memory and leaves 424 KiB; a following
      // 500 KiB file then spills.
      if (int64_t(content.size()) > maxMemory) {
        auto off = Spill(content);
        if (!off) {
          // The failing call leaves no form to own the spill file, so it is unlinked here.
          if (!spillPath_.empty()) ::unlink(spillPath_.c_str());
          return off.error();
        }
        fh.tmpfile_ = spillPath_;
        fh.offset_ = *off;
      } else {
        fh.content_.assign(content);
        maxMemory -= int64_t(content.size());
        maxValueBytes -= int64_t(content.size());
      }
      form->File[name].push_back(std::move(fh));
    }
    return form;
  }

 private:
  // Reads header lines up to the blank line and leaves pos just after it. At most 100 header lines
  // plus that blank line are accepted, and at most 16 KiB counted from the first line, line ends
  // included.
  Error ReadHeaders(size_t& pos, Header& h) {
    size_t start = pos;
    for (size_t lines = 0;; ++lines) {
      if (lines > kMaxHeaderLines) return Error("multipart: too many header lines in a part");
      size_t eol = body_.find('\n', pos);
      if (eol == std::string_view::npos) return Error("multipart: NextPart: unexpected EOF");
      std::string_view line = body_.substr(pos, eol - pos);
      pos = eol + 1;
      if (pos - start > kMaxHeaderBytes) return Error("multipart: part header too large");
      // Strips the CR so that LF-only lines parse the same.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) return {};
      size_t colon = line.find(':');
      // A line without a colon, or with an empty name, fails the whole body.
      if (colon == std::string_view::npos || colon == 0) {
        return Error("multipart: NextPart: malformed MIME header line: " + std::string(line));
      }
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      h.Add(line.substr(0, colon), value);
    }
  }

  // Trailing slashes are dropped before taking the last element: "a/b/" gives "b", while "/" stays
  // "/". Only '/' is treated as a separator.
  static std::string BaseName(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    size_t slash = name.rfind('/');
    if (slash != std::string_view::npos && name.size() > 1) name = name.substr(slash + 1);
    return std::string(name);
  }

  // Appends a part to the form's one spill file (made on first use); where it starts.
  Result<int64_t> Spill(std::string_view content) {
    // The file is made in the system temp directory with close-on-exec and stays on disk after the
    // parser closes its descriptor.
    if (spillFd_ < 0) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "multipart-XXXXXX").string();
      spillFd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
      if (spillFd_ < 0) return Error("multipart: cannot create temporary file");
      spillPath_ = tmpl;
    }
    int64_t start = spillSize_;
    size_t off = 0;
    while (off < content.size()) {
      // Retries on EINTR and continues after partial writes; a write of zero bytes counts as a
      // failure.
      ssize_t n = ::write(spillFd_, content.data() + off, content.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error("multipart: cannot write temporary file");
      off += size_t(n);
    }
    spillSize_ += int64_t(content.size());
    return start;
  }

 public:
  // Only the descriptor is closed here; deleting the file is left to the form.
  ~MultipartParser() {
    if (spillFd_ >= 0) ::close(spillFd_);
  }

 private:
  int spillFd_ = -1;
  std::string spillPath_;
  int64_t spillSize_ = 0;
  // A view, so the body must outlive the parser.
  std::string_view body_;
  std::string dash_, nlDash_;
};

// The parser is a temporary, so the spill descriptor is closed before the form is returned.
Result<std::unique_ptr<MultipartForm>> ParseMultipartForm(std::string_view body,
                                                          std::string_view boundary,
                                                          int64_t maxMemory) {
  return MultipartParser(body, boundary).Parse(maxMemory);
}

}  // namespace tavro::http

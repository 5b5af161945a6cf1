#include "tavro/http/multipart.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "tavro/http/media_type.h"

namespace tavro::http {

Result<std::unique_ptr<std::istream>> FileHeader::Open() const {
  if (tmpfile_.empty()) {
    return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(content_));
  }
  auto f = std::make_unique<std::ifstream>(tmpfile_, std::ios::binary);
  if (!*f) return Error("open " + tmpfile_ + ": no such file or directory");
  return std::unique_ptr<std::istream>(std::move(f));
}

Result<std::string> FileHeader::ReadAll() const {
  if (tmpfile_.empty()) return content_;
  std::ifstream f(tmpfile_, std::ios::binary);
  if (!f) return Error("open " + tmpfile_ + ": no such file or directory");
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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
 public:
  MultipartParser(std::string_view body, std::string_view boundary)
      : body_(body), dash_("--" + std::string(boundary)), nlDash_("\r\n--" + std::string(boundary)) {}

  Result<std::unique_ptr<MultipartForm>> Parse(int64_t maxMemory) {
    auto form = std::make_unique<MultipartForm>();
    int64_t maxValueBytes = maxMemory + (int64_t(10) << 20);
    if (maxValueBytes <= 0) maxValueBytes = maxMemory < 0 ? 0 : std::numeric_limits<int64_t>::max();
    size_t pos;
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
      if (body_.substr(pos, 2) == "--") break;  // closing delimiter
      while (pos < body_.size() && (body_[pos] == ' ' || body_[pos] == '\t')) ++pos;
      if (body_.substr(pos, 2) == "\r\n") {
        pos += 2;
      } else if (body_.substr(pos, 1) == "\n") {
        pos += 1;
      } else {
        return Error("multipart: NextPart: malformed boundary line");
      }
      Header partHeader;
      if (auto err = ReadHeaders(pos, partHeader)) return err;
      size_t end = body_.find(nlDash_, pos);
      if (end == std::string_view::npos) return Error("multipart: NextPart: unexpected EOF");
      std::string_view content = body_.substr(pos, end - pos);
      pos = end + 2;

      auto disp = ParseMediaType(partHeader.Get("Content-Disposition"));
      if (!disp || disp->Type != "form-data") continue;
      auto nameIt = disp->Params.find("name");
      if (nameIt == disp->Params.end() || nameIt->second.empty()) continue;
      const std::string& name = nameIt->second;
      auto fileIt = disp->Params.find("filename");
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
      if (int64_t(content.size()) > maxMemory) {
        auto path = WriteTemp(content);
        if (!path) return path.error();
        fh.tmpfile_ = *path;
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
  Error ReadHeaders(size_t& pos, Header& h) {
    while (true) {
      size_t eol = body_.find('\n', pos);
      if (eol == std::string_view::npos) return Error("multipart: NextPart: unexpected EOF");
      std::string_view line = body_.substr(pos, eol - pos);
      pos = eol + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) return {};
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        return Error("multipart: NextPart: malformed MIME header line: " + std::string(line));
      }
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      h.Add(line.substr(0, colon), value);
    }
  }

  static std::string BaseName(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    size_t slash = name.rfind('/');
    if (slash != std::string_view::npos && name.size() > 1) name = name.substr(slash + 1);
    return std::string(name);
  }

  static Result<std::string> WriteTemp(std::string_view content) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "multipart-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return Error("multipart: cannot create temporary file");
    size_t off = 0;
    while (off < content.size()) {
      ssize_t n = ::write(fd, content.data() + off, content.size() - off);
      if (n <= 0) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return Error("multipart: cannot write temporary file");
      }
      off += size_t(n);
    }
    ::close(fd);
    return tmpl;
  }

  std::string_view body_;
  std::string dash_, nlDash_;
};

Result<std::unique_ptr<MultipartForm>> ParseMultipartForm(std::string_view body,
                                                          std::string_view boundary,
                                                          int64_t maxMemory) {
  return MultipartParser(body, boundary).Parse(maxMemory);
}

}  // namespace tavro::http

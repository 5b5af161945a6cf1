#pragma once
// multipart/form-data bodies: text fields in memory, file parts in memory up to a limit and in
// temporary files beyond it. The temporary files live as long as the MultipartForm.
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/http/header.h"
#include "tavro/http/values.h"

namespace tavro::http {

// One uploaded file of a form.
class FileHeader {
 public:
  std::string Filename;  // the client's file name (last path element)
  http::Header Header;   // the part's own headers
  int64_t Size = 0;      // bytes of content

  // A fresh reader over the content (from memory or from the temporary file).
  Result<std::unique_ptr<std::istream>> Open() const;
  // The whole content.
  Result<std::string> ReadAll() const;
  // Path of the temporary file holding the content (one per form, shared by its spilled parts),
  // "" when it is held in memory.
  const std::string& TempFile() const { return tmpfile_; }

 private:
  friend class MultipartParser;
  std::string content_;
  std::string tmpfile_;  // shared by every spilled part of the form
  int64_t offset_ = 0;   // where this part starts in tmpfile_
};

class MultipartForm {
 public:
  MultipartForm() = default;
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
  ~MultipartForm() { RemoveAll(); }

  Values Value;                                                     // text fields
  std::map<std::string, std::vector<FileHeader>, std::less<>> File;  // file fields

  // Deletes the temporary files (also done by the destructor).
  void RemoveAll();
};

// Parses a whole multipart body with the given boundary. File parts are kept in memory while the
// total of in-memory file bytes stays within maxMemory; larger ones go to temporary files. Text
// fields may use maxMemory plus 10 MiB in total, else "multipart: message too large".
Result<std::unique_ptr<MultipartForm>> ParseMultipartForm(std::string_view body,
                                                          std::string_view boundary,
                                                          int64_t maxMemory);

}  // namespace tavro::http

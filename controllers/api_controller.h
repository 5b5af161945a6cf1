#pragma once
// Small requests of probes and of the article editor: health, Markdown preview, image upload.
#include <boost/describe/class.hpp>

#include "controllers/base_controller.h"
#include "tavro/tmpl/value.h"

namespace controllers {

class ApiController : public BaseController {
 public:
  // "ok".
  void Health();
  // Ajax only: {"success": true, "preview": html} for action "preview" and field "content".
  void Markdown();
  // Stores the file part "image" below static/uploads when it is a PNG, JPEG, GIF, WebP or AVIF
  // image by its content that decodes, sent by the administrator from the blog's own pages, without
  // its metadata and with its variants (controllers/photo_upload.h):
  // {"success": true, "link": "/static/uploads/..."} or {"success": false}, nothing written; a
  // refused image's answer also carries "message", saying why.
  void Upload();

 private:
  // The upload's JSON answer; every way out of the upload goes through it.
  tavro::tmpl::Map uploadAnswer();

  BOOST_DESCRIBE_CLASS(ApiController, (BaseController), (Health, Markdown, Upload), (), ())
};

// The largest image the upload stores.
inline constexpr int64_t kMaxUploadBytes = int64_t{20} << 20;

// The directory and file name an upload goes to, given the "savepath" field and the client's
// file name as sent (before any cutting to its last element); empty when the target would leave
// static/uploads/ or either text holds "..", a NUL or another control character, or the name a
// slash or backslash.
std::string UploadTarget(std::string_view savepath, std::string_view filename);

}  // namespace controllers

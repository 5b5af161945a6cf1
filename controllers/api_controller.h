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
  // Stores the file part "image" below static/uploads (the administrator only):
  // {"success": true, "link": "/static/uploads/..."} or {"success": false}.
  void Upload();

 private:
  // The upload's JSON answer; every way out of the upload goes through it.
  tavro::tmpl::Map uploadAnswer();

  BOOST_DESCRIBE_CLASS(ApiController, (BaseController), (Health, Markdown, Upload), (), ())
};

// The directory and file name an upload goes to, given the "savepath" field and the client's
// file name; empty when the target would leave static/uploads/.
std::string UploadTarget(std::string_view savepath, std::string_view filename);

}  // namespace controllers

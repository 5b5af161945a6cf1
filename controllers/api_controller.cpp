#include "controllers/api_controller.h"

#include <string>

#include "g/markdown.h"
#include "tavro/logs/log.h"
#include "tavro/tmpl/value.h"
#include "util/filetool.h"

namespace controllers {

namespace {

constexpr std::string_view kUploadRoot = "static/uploads/";

// Whether any "/"-separated element of the path is "..".
bool HasParentElement(std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view elem = path.substr(0, slash);
    if (elem == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace

std::string UploadTarget(std::string_view savepath, std::string_view filename) {
  std::string dir = savepath.empty() ? std::string("static/uploads/usercontents/editor/")
                                     : "static/uploads" + std::string(savepath) + "/";
  if (dir.compare(0, kUploadRoot.size(), kUploadRoot) != 0 || HasParentElement(dir)) return {};
  if (filename.empty() || filename == "." || filename == ".." ||
      filename.find_first_of(std::string_view("/\\", 2)) != std::string_view::npos) {
    return {};
  }
  // A NUL would cut the path short inside the system call.
  if (dir.find('\0') != std::string::npos || filename.find('\0') != std::string_view::npos) return {};
  return dir + std::string(filename);
}

void ApiController::Health() { Reply("ok"); }

void ApiController::Markdown() {
  if (!IsAjax()) {
    // Nothing to answer, and no template to render either.
    EnableRender = false;
    return;
  }
  tavro::tmpl::Map answer;
  answer["success"] = false;
  if (GetString("action") == "preview") {
    answer["preview"] = g::RenderMarkdown(GetString("content"));
    answer["success"] = true;
  }
  Data["json"] = tavro::tmpl::Value(std::move(answer));
  ServeJSON();
}

void ApiController::Upload() {
  Data["json"] = tavro::tmpl::Value(uploadAnswer());
  ServeJSON();
}

tavro::tmpl::Map ApiController::uploadAnswer() {
  tavro::tmpl::Map answer;
  answer["success"] = false;
  // Files served from the blog's own origin: only the administrator may place them.
  if (!IsAdmin) return answer;
  auto file = GetFile("image");
  if (!file) return answer;
  std::string target = UploadTarget(GetString("savepath"), file->Header->Filename);
  if (target.empty()) return answer;
  (void)util::filetool::InsureDir(target.substr(0, target.rfind('/') + 1));
  // The answer only says it failed; the reason (a full disk, say) goes to the log.
  if (tavro::Error err = SaveToFile("image", target)) {
    tavro::logs::Error("upload failed:", err.message());
    return answer;
  }
  answer["link"] = "/" + target;
  answer["success"] = true;
  return answer;
}

}  // namespace controllers

#include "controllers/api_controller.h"

#include <filesystem>
#include <string>

#include "controllers/photo_upload.h"
#include "g/markdown.h"
#include "tavro/base/sprintf.h"
#include "tavro/http/media_type.h"
#include "tavro/http/multipart.h"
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

bool HasControl(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The file name exactly as the client sent it: the form reader keeps only its last element,
// and a name that tried to climb out of the folder is refused rather than cut.
std::string SentFileName(const tavro::http::FileHeader& file) {
  auto disposition = tavro::http::ParseMediaType(file.Header.Get("Content-Disposition"));
  if (!disposition) return file.Filename;
  auto it = disposition->Params.find("filename");
  return it == disposition->Params.end() ? file.Filename : it->second;
}

}  // namespace

std::string UploadTarget(std::string_view savepath, std::string_view filename) {
  std::string dir = savepath.empty() ? std::string("static/uploads/usercontents/editor/")
                                     : "static/uploads" + std::string(savepath) + "/";
  if (dir.compare(0, kUploadRoot.size(), kUploadRoot) != 0 || HasParentElement(dir)) return {};
  if (filename.empty() || filename == "." || filename.find("..") != std::string_view::npos ||
      filename.find_first_of(std::string_view("/\\", 2)) != std::string_view::npos) {
    return {};
  }
  // A NUL would cut the path short inside the system call; other control characters make names
  // that cannot be typed, shown or linked safely.
  if (HasControl(savepath) || HasControl(filename) || savepath.find("..") != std::string_view::npos) return {};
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
  // Files served from the blog's own origin: only the administrator may place them, and only
  // from the blog's own pages, as with every other change.
  if (!IsAdmin || FromAnotherSite()) return answer;
  auto file = GetFile("image");
  if (!file) return answer;
  const tavro::http::FileHeader& part = *file->Header;
  std::string target = UploadTarget(GetString("savepath"), SentFileName(part));
  if (target.empty() || target != UploadTarget(GetString("savepath"), part.Filename)) {
    tavro::logs::Warn("upload refused: the file name or savepath is not a plain name inside static/uploads");
    return answer;
  }
  if (part.Size <= 0 || part.Size > kMaxUploadBytes) {
    tavro::logs::Warn("upload refused: empty or larger than", kMaxUploadBytes, "bytes");
    answer["message"] = part.Size <= 0 ? std::string("the file is empty")
                                       : tavro::Sprintf("the file is larger than %d bytes", kMaxUploadBytes);
    return answer;
  }
  const std::filesystem::path dir = target.substr(0, target.rfind('/'));
  const std::filesystem::path created = util::filetool::MakeDirs(dir);
  // Only pictures, whatever the name says (a page or script stored here would be served from the
  // blog's origin), and only what decodes: each is stored afresh, without its metadata.
  util::photo::Outcome stored = StorePhoto(part, target);
  if (!stored.ok()) {
    util::filetool::RemoveDirs(dir, created);
    if (!stored.refused.empty()) {
      tavro::logs::Warn("upload refused:", stored.refused);
      answer["message"] = stored.refused;
    } else {
      // The answer only says it failed; the reason (a full disk, say) goes to the log.
      tavro::logs::Error("upload failed:", stored.failure.message());
      answer["message"] = "the image could not be stored";
    }
    return answer;
  }
  answer["link"] = "/" + target;
  answer["success"] = true;
  return answer;
}

}  // namespace controllers

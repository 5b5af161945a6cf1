#include "controllers/api_controller.h"

#include <filesystem>
#include <istream>
#include <string>

#include "g/markdown.h"
#include "tavro/http/media_type.h"
#include "tavro/http/multipart.h"
#include "tavro/logs/log.h"
#include "tavro/tmpl/value.h"
#include "util/filetool.h"
#include "util/image_kind.h"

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

// The kind of image the part holds, judged by its first bytes.
util::image::Kind JudgeUpload(std::istream& content) {
  char head[util::image::kHeadBytes];
  content.read(head, sizeof head);
  return util::image::Judge(std::string_view(head, static_cast<std::size_t>(content.gcount())));
}

// Makes the directory with its missing parents; returns the topmost one it had to create ("" when
// it existed), so a failed upload can take them away again.
std::filesystem::path MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path top;
  for (auto p = dir; !p.empty() && !util::filetool::IsExist(p.string()); p = p.parent_path()) top = p;
  (void)util::filetool::InsureDir(dir.string());
  return top;
}

// Removes the directories MakeDirs created below and including `top`, if they are still empty.
void RemoveDirs(std::filesystem::path dir, const std::filesystem::path& top) {
  if (top.empty()) return;
  std::error_code ec;
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (!std::filesystem::remove(dir, ec)) break;
    if (dir == top) break;
  }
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
    return answer;
  }
  // Only pictures, whatever the name says: a page or script stored here would be served from the
  // blog's origin.
  if (!file->File || JudgeUpload(*file->File) == util::image::Kind::None) {
    tavro::logs::Warn("upload refused: not a PNG, JPEG, GIF, WebP or AVIF image");
    return answer;
  }
  const std::filesystem::path dir = target.substr(0, target.rfind('/'));
  const std::filesystem::path created = MakeDirs(dir);
  // The answer only says it failed; the reason (a full disk, say) goes to the log.
  if (tavro::Error err = SaveToFile("image", target)) {
    tavro::logs::Error("upload failed:", err.message());
    RemoveDirs(dir, created);
    return answer;
  }
  answer["link"] = "/" + target;
  answer["success"] = true;
  return answer;
}

}  // namespace controllers

#include "controllers/response_headers.h"

#include <algorithm>
#include <filesystem>

#include "g/g.h"
#include "tavro/http/mime_types.h"
#include "tavro/http/responses.h"
#include "tavro/staticfile.h"
#include "util/filetool.h"
#include "util/photo_files.h"

namespace controllers {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCsp = "Content-Security-Policy";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string DirectiveName(std::string_view directive) {
  return Lower(directive.substr(0, directive.find_first_of(" \t")));
}

void AddCsp(tavro::context::Context& ctx, std::string_view directive) {
  auto& h = ctx.ResponseWriter.Header();
  std::string_view policy = h.Get(kCsp);
  if (policy.empty()) {
    h.Set(kCsp, directive);  // the usual case: nothing to merge with
  } else {
    h.Set(kCsp, WithCspDirective(policy, directive));
  }
}

// Whether `file` lies inside the uploads folder, however the request spelled its way there (any
// static prefix, dot segments): decided on the file the static step would serve. Paths are made
// absolute against the working directory of the first call: the process keeps it while it serves.
bool InUploads(std::string_view file) {
  static const std::string cwd = fs::current_path().string();
  static const std::string uploads = tavro::http::CleanPath(cwd + "/static/uploads");
  std::string p = tavro::http::CleanPath(file.starts_with('/') ? std::string(file) : cwd + "/" + std::string(file));
  return p.starts_with(uploads) && (p.size() == uploads.size() || p[uploads.size()] == '/');
}

// An uploaded image stored with a WebP version (util/photo_files.h) is answered with that version
// when the browser accepts WebP: the request is pointed at it before the static step looks the
// file up. Both answers vary with Accept, so caches keep them apart.
void OfferWebP(tavro::context::Context& ctx, const std::string& file) {
  const std::string webp = util::photo::WebPPath(file);
  if (util::filetool::Ext(file) == ".webp" || !util::filetool::IsExist(webp)) return;
  ctx.ResponseWriter.Header().Add("Vary", "Accept");
  auto& req = *ctx.Request;
  if (!util::photo::AcceptsWebP(req.Header.Get("Accept"))) return;
  // The file's name is the cleaned path's last element, so the same change names the version.
  req.URL.set_path(util::photo::WebPPath(tavro::http::CleanPath(req.Path())));
}

// Uploaded files are the administrator's pictures, but a file may have been put there by hand
// or before uploads were checked: never let one run as a page of the blog's origin.
void UploadRules(tavro::context::Context& ctx) {
  const auto& req = *ctx.Request;
  if (req.Method != "GET" && req.Method != "HEAD") return;
  // Most answers could not come from the uploads folder whatever exists: no look-up for them.
  const std::string path = req.Path();
  const auto candidates = tavro::staticCandidates(path);
  if (std::none_of(candidates.begin(), candidates.end(), [](const std::string& f) { return InUploads(f); })) return;
  tavro::StaticSearch found = tavro::searchFile(path);
  if (found.err || !InUploads(found.filePath)) return;
  auto& h = ctx.ResponseWriter.Header();
  h.Set("X-Content-Type-Options", "nosniff");
  // Shown, if at all, as a document of no origin: no scripts, no forms, no access to the blog.
  AddCsp(ctx, "sandbox");
  if (found.info.isDir || !IsPlainImageName(found.filePath)) {
    h.Set("Content-Disposition", "attachment");
    return;
  }
  OfferWebP(ctx, found.filePath);
}

}  // namespace

std::string WithCspDirective(std::string_view policy, std::string_view directive) {
  const std::string name = DirectiveName(directive);
  std::string out;
  while (!policy.empty()) {
    std::size_t semi = policy.find(';');
    std::string_view part = Trim(policy.substr(0, semi));
    policy.remove_prefix(semi == std::string_view::npos ? policy.size() : semi + 1);
    if (part.empty() || DirectiveName(part) == name) continue;
    out.append(part).append("; ");
  }
  out.append(directive);
  return out;
}

bool IsAdminPath(std::string_view cleanPath) {
  std::string p = Lower(cleanPath);
  auto under = [&](std::string_view root) {
    return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/');
  };
  return under("/me") || under("/login") || under("/logout") || under("/api");
}

bool IsPlainImageName(std::string_view fileName) {
  std::string type = tavro::http::TypeByExtension(util::filetool::Ext(fileName));
  return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp" ||
         type == "image/avif";
}

void DenyFraming(tavro::context::Context& ctx) {
  ctx.ResponseWriter.Header().Set("X-Frame-Options", "DENY");
  AddCsp(ctx, "frame-ancestors 'none'");
}

void ResponseHeaders(tavro::context::Context& ctx) {
  ctx.ResponseWriter.Header().Set("Referrer-Policy", "strict-origin-when-cross-origin");
  UploadRules(ctx);
  if (!g::AllowEmbedding || IsAdminPath(tavro::http::CleanPath(ctx.Request->Path()))) DenyFraming(ctx);
}

}  // namespace controllers

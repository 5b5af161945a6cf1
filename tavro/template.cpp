#include "tavro/template.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

#include <re2/re2.h>

#include "tavro/config.h"
#include "tavro/context/panic.h"
#include "tavro/logs/log.h"
#include "tavro/templatefunc.h"
#include "tavro/tmpl/template.h"

namespace tavro {

namespace {

namespace fs = std::filesystem;

// Size and modification time of one file a set was compiled from.
struct FileStamp {
  std::string path;
  std::uintmax_t size = 0;
  fs::file_time_type mtime;
};

// What a compiled set depends on: the files read while compiling it and the neighbour list.
struct BuildStamp {
  std::vector<FileStamp> files;
  std::vector<std::string> neighbours;
  fs::file_time_type taken;  // clock reading just before the first file was examined
};

struct CompiledSet {
  std::shared_ptr<const tmpl::Set> set;
  BuildStamp stamp;
  // The room the last output needed, reserved before the next: a page grows its text once
  // instead of doubling and copying its way up to size.
  std::shared_ptr<std::atomic<size_t>> sizeHint = std::make_shared<std::atomic<size_t>>(0);
};

using ViewTemplates = std::map<std::string, CompiledSet, std::less<>>;

// View path -> template name -> compiled set. The outer map changes only before the view paths
// are locked; the inner maps are written under templatesLock.
std::map<std::string, ViewTemplates, std::less<>> zelViewPathTemplates;
std::shared_mutex templatesLock;
bool zelViewPathTemplateLocked = false;

// Modification times closer than this to the moment a set was compiled are not trusted to
// reveal a later edit (coarse file-system clocks), so such files are always recompiled.
constexpr auto kStampMargin = std::chrono::seconds(2);

bool isDev() { return BConfig.RunMode == "dev"; }

// The scan state of one directory walk: template names per directory (relative to root, "."
// for the top level), in walk order.
struct templateFile {
  std::string root;
  std::map<std::string, std::vector<std::string>> files;

  // Walks dir (relative name rel) in name order, not following symbolic links.
  Error visit(const fs::path& dir, const std::string& rel) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) return Error("open " + dir.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const fs::path& p : entries) {
      fs::file_status st = fs::symlink_status(p, ec);
      if (ec) return Error("lstat " + p.string() + ": " + ec.message());
      std::string name = p.filename().string();
      std::string child = rel.empty() ? name : rel + "/" + name;
      if (fs::is_symlink(st)) continue;
      if (fs::is_directory(st)) {
        if (Error err = visit(p, child)) return err;
        continue;
      }
      if (!HasTemplateExt(name)) continue;
      files[rel.empty() ? "." : rel].push_back(child);
    }
    return {};
  }
};

// Reads a whole file; false when it cannot be opened or read.
bool readFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Every name in double quotes after "<left delim> blanks <word> blanks".
std::vector<std::string> actionNames(const RE2& re, std::string_view text) {
  std::vector<std::string> names;
  re2::StringPiece in(text.data(), text.size());
  std::string name;
  while (RE2::FindAndConsume(&in, re, &name)) names.push_back(name);
  return names;
}

// The patterns of template and define actions for the configured left delimiter.
struct ActionPatterns {
  RE2 templateRef;
  RE2 defineRef;
  explicit ActionPatterns(const std::string& left)
      : templateRef(RE2::QuoteMeta(left) + "[ ]*template[ ]+\"([^\"]+)\""),
        defineRef(RE2::QuoteMeta(left) + "[ ]*define[ ]+\"([^\"]+)\"") {}
};

// Compiles one set: the file, the files it names, and the neighbours that define what it misses.
class SetBuilder {
 public:
  SetBuilder(std::string root, const ActionPatterns& patterns, std::vector<std::string> others)
      : root_(std::move(root)),
        patterns_(patterns),
        others_(std::move(others)),
        set_(std::make_shared<tmpl::Set>(tmpl::Options{tmpl::Mode::HTML, BConfig.WebConfig.TemplateLeft,
                                                       BConfig.WebConfig.TemplateRight})) {
    set_->funcs(tavroTplFuncMap());
    stamp_.taken = fs::file_time_type::clock::now();
    stamp_.neighbours = others_;
  }

  // getTemplate: the set named after `file`, or the first parse error.
  Result<CompiledSet> build(const std::string& file) {
    auto refs = getTplDeep(file, "");
    if (!refs) return refs.error();
    resolveMissing(*refs);
    return CompiledSet{std::move(set_), std::move(stamp_)};
  }

 private:
  // Loads `file` into the set and, recursively, every file with a template extension that it
  // names and the set does not define yet. Returns the names it refers to.
  Result<std::vector<std::string>> getTplDeep(const std::string& file, const std::string& parent) {
    std::string rParent = file;
    if (file.starts_with("../")) {
      rParent = (fs::path(parent).parent_path() / file).lexically_normal().generic_string();
    }
    std::string text;
    if (!readRecorded(rParent, text)) throw context::Panic("can't find template file:" + file);
    if (Error err = set_->parse(file, text)) return err;
    std::vector<std::string> refs = actionNames(patterns_.templateRef, text);
    for (const std::string& ref : refs) {
      if (set_->has(ref) || !HasTemplateExt(ref)) continue;
      auto sub = getTplDeep(ref, rParent);
      if (!sub) return sub.error();
    }
    return refs;
  }

  // For each name still missing: the neighbour of exactly that name, then every neighbour that
  // defines it. Failures here are only traced; what stays missing shows at execution.
  void resolveMissing(const std::vector<std::string>& refs) {
    for (const std::string& ref : refs) {
      if (set_->has(ref)) continue;
      for (const std::string& other : others_) {
        if (other != ref) continue;
        loadNeighbour(other);
        break;
      }
      for (const std::string& other : others_) {
        // A neighbour loaded once already holds all it defines; loading it again could only
        // repeat the same search forever (a "define" the scan sees but the parser does not).
        if (definersLoaded_.count(other) > 0) continue;
        std::string text;
        if (!readRecorded(other, text)) {
          logs::Trace("template parse file err:", "can't read " + (fs::path(root_) / other).string());
          continue;
        }
        auto defined = actionNames(patterns_.defineRef, text);
        if (std::find(defined.begin(), defined.end(), ref) == defined.end()) continue;
        definersLoaded_.insert(other);
        loadNeighbour(other);
      }
    }
  }

  void loadNeighbour(const std::string& other) {
    auto sub = getTplDeep(other, "");
    if (!sub) {
      logs::Trace("template parse file err:", sub.error().message());
      return;
    }
    if (!sub->empty()) resolveMissing(*sub);
  }

  // Reads root/name, recording its size and modification time (taken before the read, so an
  // edit during the read shows as a change later).
  bool readRecorded(const std::string& name, std::string& text) {
    fs::path path = fs::path(root_) / name;
    std::error_code ec;
    FileStamp fileStamp{path.string(), fs::file_size(path, ec), {}};
    if (!ec) fileStamp.mtime = fs::last_write_time(path, ec);
    if (ec || !readFile(path, text)) return false;
    stamp_.files.push_back(std::move(fileStamp));
    return true;
  }

  std::string root_;
  const ActionPatterns& patterns_;
  std::vector<std::string> others_;
  std::shared_ptr<tmpl::Set> set_;
  BuildStamp stamp_;
  std::set<std::string> definersLoaded_;
};

// Whether the set compiled for `name` was built from exactly what is on disk now.
bool upToDate(const ViewTemplates& views, const std::string& name, const std::vector<std::string>& neighbours) {
  std::shared_lock lock(templatesLock);
  auto it = views.find(name);
  if (it == views.end()) return false;
  const BuildStamp& stamp = it->second.stamp;
  if (stamp.neighbours != neighbours) return false;
  for (const FileStamp& f : stamp.files) {
    if (f.mtime >= stamp.taken - kStampMargin) return false;
    std::error_code ec;
    auto size = fs::file_size(f.path, ec);
    if (ec || size != f.size) return false;
    auto mtime = fs::last_write_time(f.path, ec);
    if (ec || mtime != f.mtime) return false;
  }
  return true;
}

Error buildTemplate(const std::string& dir, const std::vector<std::string>& files) {
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return Error("dir open err");

  auto vp = zelViewPathTemplates.find(dir);
  if (vp == zelViewPathTemplates.end()) throw context::Panic("Unknown view path: " + dir);
  if (!fs::is_directory(st)) return {};

  templateFile self{dir, {}};
  if (Error err = self.visit(dir, "")) {
    std::printf("filepath.Walk() returned %s\n", err.message().c_str());
    std::fflush(stdout);
    return err;
  }

  const ActionPatterns patterns(BConfig.WebConfig.TemplateLeft);
  for (const auto& [subDir, names] : self.files) {
    for (const std::string& file : names) {
      if (!files.empty()) {
        if (std::find(files.begin(), files.end(), file) == files.end()) continue;
        if (upToDate(vp->second, file, names)) continue;
      }
      auto built = SetBuilder(self.root, patterns, names).build(file);
      if (!built) {
        logs::Error("parse template err:", file, built.error().message());
        return built.error();
      }
      std::unique_lock lock(templatesLock);
      vp->second.insert_or_assign(file, std::move(*built));
    }
  }
  return {};
}

}  // namespace

const std::vector<std::string>& zelTemplateExt() {
  static const std::vector<std::string> exts{"tpl", "html"};
  return exts;
}

bool HasTemplateExt(std::string_view path) {
  for (const std::string& ext : zelTemplateExt()) {
    if (path.size() > ext.size() && path.ends_with(ext) && path[path.size() - ext.size() - 1] == '.') return true;
  }
  return false;
}

Error AddViewPath(const std::string& viewPath) {
  if (zelViewPathTemplateLocked) {
    if (zelViewPathTemplates.count(viewPath) > 0) return {};
    throw context::Panic("Can not add new view paths after tavro.Run()");
  }
  {
    std::unique_lock lock(templatesLock);
    zelViewPathTemplates[viewPath].clear();
  }
  return BuildTemplate(viewPath);
}

Error BuildTemplate(const std::string& dir) { return buildTemplate(dir, {}); }

Error BuildTemplate(const std::string& dir, const std::vector<std::string>& files) { return buildTemplate(dir, files); }

Error ExecuteViewPathTemplate(std::string& out, const std::string& name, const std::string& viewPath,
                              const tmpl::Value& data) {
  std::shared_lock lock(templatesLock, std::defer_lock);
  if (isDev()) lock.lock();
  auto vp = zelViewPathTemplates.find(viewPath);
  if (vp == zelViewPathTemplates.end()) throw context::Panic("Unknown view path:" + viewPath);
  auto it = vp->second.find(name);
  if (it == vp->second.end()) throw context::Panic("can't find templatefile in the path:" + viewPath + "/" + name);
  std::atomic<size_t>& hint = *it->second.sizeHint;
  out.reserve(out.size() + hint.load(std::memory_order_relaxed));
  const size_t before = out.size();
  Error err = it->second.set->execute(out, name, data);
  if (err) logs::Trace("template Execute err:", err.message());
  const size_t made = out.size() - before;
  hint.store(made + made / 8, std::memory_order_relaxed);
  return err;
}

Error ExecuteViewPathTemplate(std::string& out, const std::string& name, const std::string& viewPath,
                              const context::DataMap& data) {
  // The execution only reads the data, and it ends before the data can change.
  return ExecuteViewPathTemplate(out, name, viewPath, tmpl::Value::borrowed(data));
}

void lockViewPaths() { zelViewPathTemplateLocked = true; }

Error registerTemplate() {
  Error err;
  try {
    err = AddViewPath(BConfig.WebConfig.ViewsPath);
  } catch (const context::Panic& p) {
    // A missing file named by a template stops the start like a syntax error does.
    err = Error(p.what());
  }
  lockViewPaths();
  if (err && isDev()) logs::Warn(err.message());
  return err;
}

}  // namespace tavro

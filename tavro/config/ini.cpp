/*
 * Reads INI text into a container of sections of keys, along with the comments found above each
 * section and key, and answers lookups, Set and SaveConfigFile on it. IniConfig::Parse and
 * ParseData start an IniParser, which splits the input into lines, lower-cases section names and
 * keys, strips quotes, expands "${...}" values and merges included files into the same container.
 * Lookups resolve "section::key" to a section and key, using the "default" section for bare keys,
 * under a shared lock; Set and the parse take it exclusively. SaveConfigFile writes the default
 * section first without a header, then the others, each with its comments.
 */
#include "tavro/config/ini.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tavro/config/convert.h"
#include "tavro/config/osfile.h"

namespace fs = std::filesystem;

namespace tavro::config {

namespace {

// Bare keys and lines before the first header land here; SaveConfigFile writes this section
// without a header.
constexpr std::string_view kDefaultSection = "default";
// UTF-8 byte order mark, skipped only at the very start of the input.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A key resolved to its section: "Sec::Key" names key "key" of section "sec"; a bare key lives
// in the default section. Pieces after the second are ignored.
struct SectionKey {
  std::string section;
  std::string key;
};

// Example: "Dev::HTTPPort" gives section "dev" and key "httpport"; "a::b::c" gives "a" and "b";
// "::x" gives the empty section name.
SectionKey ResolveKey(std::string_view key) {
  std::string lower = ToLower(key);
  size_t sep = lower.find("::");
  if (sep == std::string::npos) return {std::string(kDefaultSection), std::move(lower)};
  std::string section = lower.substr(0, sep);
  std::string_view rest = std::string_view(lower).substr(sep + 2);
  size_t next = rest.find("::");
  return {std::move(section), std::string(rest.substr(0, next))};
}

// Splits data into the lines the parser sees: a line ends at "\n" (a "\r" before it is dropped),
// and a line that does not fit the read buffer comes in pieces of at most kIniLinePiece bytes
// (a piece never ends in a "\r", which is left for the next piece).
template <class Fn>
Error ForEachLinePiece(std::string_view data, Fn&& handle) {
  // Each pass takes one line; text after the last "\n" is handled only when non-empty, so a final
  // "\n" adds no extra empty line.
  while (!data.empty()) {
    size_t nl = data.find('\n');
    bool hasNewline = nl != std::string_view::npos;
    std::string_view rest = hasNewline ? data.substr(0, nl) : data;
    data.remove_prefix(hasNewline ? nl + 1 : data.size());
    // The buffer holds kIniLinePiece bytes; the "\n" itself must fit for the line to end there.
    while (rest.size() >= kIniLinePiece) {
      // With a piece size of N, a line of exactly N bytes yields one N-byte piece and then an
      // empty one; a "\r" at byte N-1 is held back so the end-of-line trim can still drop it if it
      // ends the line.
      size_t n = rest[kIniLinePiece - 1] == '\r' ? kIniLinePiece - 1 : kIniLinePiece;
      if (Error err = handle(rest.substr(0, n))) return err;
      rest.remove_prefix(n);
    }
    // Only a "\r" directly before "\n" is dropped; one at the end of unterminated data stays.
    if (hasNewline && !rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    if (hasNewline || !rest.empty()) {
      if (Error err = handle(rest)) return err;
    }
  }
  return {};
}

// Splits at runs of ASCII white space.
std::vector<std::string_view> Fields(std::string_view s) {
  // Used to split the lower-cased include line into its words.
  std::vector<std::string_view> out;
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t i = 0;
  while (true) {
    i = s.find_first_not_of(kSpace, i);
    if (i == std::string_view::npos) break;
    size_t e = s.find_first_of(kSpace, i);
    out.push_back(s.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i));
    if (e == std::string_view::npos) break;
    i = e;
  }
  return out;
}

// Strips every repetition, so "\"\"a\"" becomes "a".
std::string_view TrimChar(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string CurrentUserName() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // Uses the reentrant lookup with a fixed buffer; any failure, or an entry too large for it,
  // gives "", which makes the directory plain "tavro".
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_name) {
    return found->pw_name;
  }
  return {};
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR means /tmp.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Creates dir and its missing parents with the given mode (before the umask).
Error MakeDirs(const fs::path& dir, mode_t mode) {
  fs::path partial;
  // Creates each prefix in turn, e.g. "/", "/tmp", "/tmp/tavro-u"; EEXIST is accepted for each
  // because leading parts usually exist already.
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return Error("mkdir " + partial.string() + ": " + SystemErrorText(errno));
    }
  }
  struct stat st {};
  // EEXIST is also reported when a plain file has the name, so the final stat confirms a
  // directory.
  if (::stat(dir.c_str(), &st) != 0) return Error("mkdir " + dir.string() + ": " + SystemErrorText(errno));
  if (!S_ISDIR(st.st_mode)) return Error("mkdir " + dir.string() + ": not a directory");
  return {};
}

}  // namespace

// The line-by-line INI reader; one instance per file so includes get their own state.
class IniParser {
 public:
  // `chain` holds the files being parsed, outermost first, so an include loop is caught.
  static Result<std::shared_ptr<IniConfigContainer>> ParseFile(const fs::path& file,
                                                               std::vector<fs::path>& chain) {
    // Compares canonical paths, so the same file reached through "..", "." or a symlink counts as
    // one.
    fs::path identity = Identity(file);
    if (std::find(chain.begin(), chain.end(), identity) != chain.end()) {
      return Error("include cycle: " + file.string());
    }
    auto data = ReadFile(file.string());
    if (!data) return data.error();
    // The path stays in the chain only while this file's lines run, so a file included twice from
    // siblings is allowed; only a file that includes itself, directly or through others, fails.
    chain.push_back(identity);
    auto parsed = ParseBytes(*data, file.parent_path(), chain);
    chain.pop_back();
    return parsed;
  }

  static Result<std::shared_ptr<IniConfigContainer>> ParseBytes(std::string_view data, const fs::path& dir,
                                                                std::vector<fs::path>& chain) {
    auto cfg = std::make_shared<IniConfigContainer>();
    IniParser parser(*cfg, dir, chain);
    // The lock on the new container is held for the whole parse; an included file is parsed into
    // its own container with its own mutex, so nesting does not block.
    std::unique_lock lock(cfg->mu_);
    if (data.substr(0, kBom.size()) == kBom) data.remove_prefix(kBom.size());
    Error err = ForEachLinePiece(data, [&](std::string_view line) { return parser.HandleLine(line); });
    if (err) return err;
    return cfg;
  }

 private:
  IniParser(IniConfigContainer& cfg, fs::path dir, std::vector<fs::path>& chain)
      : cfg_(cfg), dir_(std::move(dir)), chain_(chain) {}

  // When resolution fails, the lexically normalised path still matches repeats written the same
  // way.
  static fs::path Identity(const fs::path& file) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(file, ec);
    return ec ? file.lexically_normal() : p;
  }

  // Consecutive comment lines join with "\n" until a section header or key line claims them.
  void AppendComment(std::string_view text) {
    if (!comment_.empty()) comment_ += '\n';
    comment_.append(text);
  }

  Error HandleLine(std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty()) return {};
    // All repeated leading markers go, so "## note" stores " note" with its space, and a line of
    // only "#" adds an empty comment line.
    if (line[0] == '#' || line[0] == ';') {
      size_t n = line.find_first_not_of(line[0]);
      AppendComment(n == std::string_view::npos ? std::string_view() : line.substr(n));
      return {};
    }
    // The section is created even when no keys follow, so GetSection and DIY find it.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section_ = ToLower(line.substr(1, line.size() - 2));
      if (!comment_.empty()) {
        cfg_.sectionComment_[section_] = std::move(comment_);
        comment_.clear();
      }
      cfg_.data_.try_emplace(section_);
      return {};
    }
    // Creates the current section, which stays the default one until a header appears.
    auto& keys = cfg_.data_.try_emplace(section_).first->second;
    size_t eq = line.find('=');
    std::string key = ToLower(TrimSpace(line.substr(0, eq)));
    if (eq == std::string_view::npos) {
      // Without "=", the whole line was lower-cased as the key, so the included name reaches
      // Include lower-cased; only exactly two words with "include" first are accepted, anything
      // else is an error.
      if (key.starts_with("include")) {
        auto words = Fields(key);
        if (words.size() == 2 && words[0] == "include") return Include(TrimChar(words[1], '"'));
      }
      return Error("read the content error: \"" + std::string(line) + "\", should key = val");
    }
    std::string_view value = TrimSpace(line.substr(eq + 1));
    // Quotes are stripped only when the value starts with one, and then all repeated quotes go
    // from both ends; "${...}" expansion runs on the unquoted text.
    if (!value.empty() && value.front() == '"') value = TrimChar(value, '"');
    // A repeated key in one section keeps the last value.
    keys[key] = ExpandValueEnv(value);
    if (!comment_.empty()) {
      // Indexed as "section.key", the same id KeyComment and SaveConfigFile build.
      cfg_.keyComment_[section_ + "." + key] = std::move(comment_);
      comment_.clear();
    }
    return {};
  }

  // Merges another file into this one; its values replace ones of the same section and key.
  Error Include(std::string_view name) {
    fs::path other(name);
    // A relative name is taken from the including file's directory, or for ParseData from the
    // per-user temporary one.
    if (!other.is_absolute()) other = (dir_ / other).lexically_normal();
    auto parsed = ParseFile(other, chain_);
    if (!parsed) return parsed.error();
    IniConfigContainer& inc = **parsed;
    // Included values replace earlier ones of the same section and key, and lines after the
    // include replace them in turn; the current section stays the including file's.
    for (auto& [section, keys] : inc.data_) {
      auto& into = cfg_.data_.try_emplace(section).first->second;
      for (auto& [k, v] : keys) into[k] = v;
    }
    for (auto& [section, text] : inc.sectionComment_) cfg_.sectionComment_[section] = text;
    for (auto& [k, text] : inc.keyComment_) cfg_.keyComment_[k] = text;
    return {};
  }

  IniConfigContainer& cfg_;
  fs::path dir_;
  std::vector<fs::path>& chain_;
  std::string section_{kDefaultSection};
  std::string comment_;
};

Result<ConfigerPtr> IniConfig::Parse(const std::string& filename) const {
  std::vector<fs::path> chain;
  // A fresh chain per top-level parse, so earlier parses never look like cycles.
  auto parsed = IniParser::ParseFile(filename, chain);
  if (!parsed) return parsed.error();
  return ConfigerPtr(std::move(*parsed));
}

Result<ConfigerPtr> IniConfig::ParseData(std::string_view data) const {
  std::string user = CurrentUserName();
  // Relative includes in in-memory data resolve against "$TMPDIR/tavro-<user>", created when
  // missing; the parse fails if it cannot be created.
  fs::path dir = fs::path(TempDir()) / (user.empty() ? std::string("tavro") : "tavro-" + user);
  if (Error err = MakeDirs(dir, 0777)) return err;
  std::vector<fs::path> chain;
  auto parsed = IniParser::ParseBytes(data, dir, chain);
  if (!parsed) return parsed.error();
  return ConfigerPtr(std::move(*parsed));
}

// ---- lookups ----

std::string IniConfigContainer::Get(std::string_view key) const {
  // An empty key returns "" without resolving or locking.
  if (key.empty()) return {};
  SectionKey sk = ResolveKey(key);
  std::shared_lock lock(mu_);
  auto sec = data_.find(sk.section);
  if (sec == data_.end()) return {};
  auto it = sec->second.find(sk.key);
  return it == sec->second.end() ? std::string() : it->second;
}

std::string IniConfigContainer::String(std::string_view key) const { return Get(key); }

// Splits exactly as FakeConfigContainer does: pieces kept untrimmed, empty ones included.
std::vector<std::string> IniConfigContainer::Strings(std::string_view key) const {
  std::string v = Get(key);
  std::vector<std::string> out;
  if (v.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t sep = v.find(';', start);
    out.push_back(v.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return out;
}

Result<bool> IniConfigContainer::Bool(std::string_view key) const {
  std::string v = Get(key);
  return ParseBool(std::string_view(v));
}

// An absent key yields "" and so an invalid-syntax error, naming "strconv.Atoi" here and
// "strconv.ParseInt" for Int64.
Result<int64_t> IniConfigContainer::Int(std::string_view key) const { return ParseInt(Get(key), "strconv.Atoi"); }

Result<int64_t> IniConfigContainer::Int64(std::string_view key) const { return ParseInt(Get(key)); }

Result<double> IniConfigContainer::Float(std::string_view key) const { return ParseFloat(Get(key)); }







// The key names a whole section, lower-cased with no "::" resolution, and the section's keys and
// values are converted to JSON.
Result<nlohmann::json> IniConfigContainer::DIY(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto sec = data_.find(ToLower(key));
  if (sec == data_.end()) return Error("key not find");
  return nlohmann::json(sec->second);
}

// Returns a copy, so the caller keeps nothing that points into the locked data.
Result<std::map<std::string, std::string>> IniConfigContainer::GetSection(std::string_view section) const {
  std::shared_lock lock(mu_);
  auto sec = data_.find(ToLower(section));
  if (sec == data_.end()) return Error("not exist section");
  return std::map<std::string, std::string>(sec->second.begin(), sec->second.end());
}

std::optional<std::string> IniConfigContainer::SectionComment(std::string_view section) const {
  std::shared_lock lock(mu_);
  auto it = sectionComment_.find(ToLower(section));
  if (it == sectionComment_.end()) return std::nullopt;
  return it->second;
}

// Looks up the "section.key" id the parser built from lower-cased parts.
std::optional<std::string> IniConfigContainer::KeyComment(std::string_view section, std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = keyComment_.find(ToLower(section) + "." + ToLower(key));
  if (it == keyComment_.end()) return std::nullopt;
  return it->second;
}

// ---- writing ----

Error IniConfigContainer::Set(std::string_view key, std::string_view value) {
  // Unlike values read from a file, the value is stored as given, with no quote stripping or
  // "${...}" expansion, and no comment is recorded.
  if (key.empty()) return Error("key is empty");
  SectionKey sk = ResolveKey(key);
  std::unique_lock lock(mu_);
  data_[sk.section][sk.key] = std::string(value);
  return {};
}

Error IniConfigContainer::SaveConfigFile(const std::string& filename) const {
  std::string out;
  {
    // The text is built under the shared lock and the file written after it is released, so
    // writers wait only for the formatting.
    std::shared_lock lock(mu_);
    // A stored comment goes before its line; an empty one still marks the spot with "#".
    auto writeComment = [&](const std::map<std::string, std::string, std::less<>>& comments,
                            const std::string& id) {
      auto it = comments.find(id);
      if (it == comments.end()) return;
      if (TrimSpace(it->second).empty()) {
        out += "#\n";
        return;
      }
      out += '#';
      // A multi-line comment "a\nb" becomes "#a\n#b\n", which the parser reads back as the same
      // two lines.
      for (char c : it->second) {
        out += c;
        if (c == '\n') out += '#';
      }
      out += '\n';
    };
    auto writeKeys = [&](const std::string& section, const Section& keys) {
      for (const auto& [k, v] : keys) {
        if (k == " ") continue;
        writeComment(keyComment_, section + "." + k);
        out += k;
        out += '=';
        out += v;
        out += '\n';
      }
      out += '\n';
    };
    // The default section comes first with no header and no section comment; the others follow in
    // map order, each after its comment and "[name]", and every section ends with a blank line.
    if (auto def = data_.find(kDefaultSection); def != data_.end()) writeKeys(def->first, def->second);
    for (const auto& [section, keys] : data_) {
      if (section == kDefaultSection) continue;
      writeComment(sectionComment_, section);
      out += '[' + section + "]\n";
      writeKeys(section, keys);
    }
  }
  return WriteFile(filename, out);
}

}  // namespace tavro::config

// Query set scripts, one operation per line with '|' between fields, turned into SQL:
//   F|expr|args...   Filter          X|expr|args...   Exclude
//   O|expr|args...   Or              Q|expr|args...   OrNot
//   (                open a nested condition
//   )  )X  )O  )Q    close it, joined with AND, AND NOT, OR, OR NOT
//   S|expr...        OrderBy         G|expr...        GroupBy        L|limit|offset
// Arguments: i<int> u<uint> f<float> b1/b0 n (null) s<text>; anything else is text.
#include <boost/describe.hpp>
#include <date/tz.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/entries.h"
#include "tavro/orm/orm.h"

namespace fuzzmodels {
// Columns of each kind the query builder renders: integer, text, float, bool, nullable integer,
// date and timestamp; OrmTags marks Day as a date and Maybe as nullable.
struct FuzzRecord {
  int64_t Id = 0;
  std::string Name;
  double Score = 0;
  bool Flag = false;
  std::optional<int64_t> Maybe;
  tavro::orm::Time Day{};
  tavro::orm::Time Stamp{};
  static tavro::orm::Tags OrmTags() { return {{"Day", "type(date)"}, {"Maybe", "null"}}; }
};
BOOST_DESCRIBE_STRUCT(FuzzRecord, (), (Id, Name, Score, Flag, Maybe, Day, Stamp))
}  // namespace fuzzmodels

namespace tavro::fuzz {
namespace {

// Keeps the statements the query set sends; answers with no rows.
class Recorder final : public orm::Querier {
 public:
  // Filled by every call; OrmCondition compares each query's '?' count with its argument count.
  std::vector<std::pair<std::string, size_t>> sent;  // query text, argument count

  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override {
    sent.emplace_back(std::string(q), a.size());
    return sql::ExecResult{0, 0};
  }
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override {
    sent.emplace_back(std::string(q), a.size());
    return sql::Rows{};
  }
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    sent.emplace_back(std::string(q), a.size());
    // Single-row reads get one column holding 0.
    return std::optional<std::vector<sql::Value>>(std::vector<sql::Value>{sql::Value(int64_t{0})});
  }
};

Recorder& Target() {
  // Built once per process: registers FuzzRecord, then the "default" alias with the mysql driver
  // over the recorder; if this throws, the static stays unset and the next call tries again.
  static std::shared_ptr<Recorder> rec = [] {
    auto r = std::make_shared<Recorder>();
    orm::RegisterModel(fuzzmodels::FuzzRecord{});
    auto a = orm::addAliasWthDB("default", "mysql", r, date::locate_zone("Europe/Berlin"));
    if (!a) throw std::runtime_error(a.error().message());
    return r;
  }();
  return *rec;
}

// Empty fields are kept and a line with no '|' is one field, so f[0] always exists: "F|a||i1"
// gives "F", "a", "", "i1".
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    size_t bar = line.find('|');
    out.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return out;
}

template <class T>
std::optional<T> Number(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "12x" or "" gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "i12" becomes integer 12, "s12" the text "12", "n" null; "ix" is no number and stays the text
// "ix".
sql::Value Arg(std::string_view a) {
  if (a == "n") return sql::Value();
  if (a == "b1" || a == "b0") return sql::Value(a == "b1");
  if (!a.empty()) {
    std::string_view rest = a.substr(1);
    if (a[0] == 'i') {
      if (auto v = Number<int64_t>(rest)) return sql::Value(*v);
    } else if (a[0] == 'u') {
      if (auto v = Number<uint64_t>(rest)) return sql::Value(*v);
    } else if (a[0] == 'f') {
      if (auto v = Number<double>(rest)) return sql::Value(*v);
    } else if (a[0] == 's') {
      return sql::Value(std::string(rest));
    }
  }
  return sql::Value(std::string(a));
}

// Counts every '?', also one inside quoted text in an expression.
size_t Placeholders(std::string_view query) {
  size_t n = 0;
  for (char c : query) n += c == '?';
  return n;
}

void RunScript(std::string_view data, orm::QuerySeter qs) {
  // stack[0] is the top-level condition; each '(' pushes a fresh one, up to 32 levels, and each
  // ')' pops the top and joins it into the one below, so a ')' with nothing open is ignored.
  std::vector<orm::Condition> stack(1);
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    std::vector<std::string_view> f = Fields(line);
    std::string_view op = f[0];
    std::vector<sql::Value> args;
    // Arguments start at the third field; the second is the expression, empty when missing.
    for (size_t i = 2; i < f.size(); ++i) args.push_back(Arg(f[i]));
    std::string_view expr = f.size() > 1 ? f[1] : std::string_view();
    orm::Condition& top = stack.back();
    if (op == "F") top = top.And(expr, args);
    else if (op == "X") top = top.AndNot(expr, args);
    else if (op == "O") top = top.Or(expr, args);
    else if (op == "Q") top = top.OrNot(expr, args);
    else if (op == "(" && stack.size() < 32) stack.emplace_back();
    else if (op.starts_with(")") && stack.size() > 1) {
      // Any text starting with ')' other than ")X", ")O" and ")Q" joins with AND, like ")".
      orm::Condition inner = std::move(stack.back());
      stack.pop_back();
      orm::Condition& outer = stack.back();
      if (op == ")X") outer = outer.AndNotCond(inner);
      else if (op == ")O") outer = outer.OrCond(inner);
      else if (op == ")Q") outer = outer.OrNotCond(inner);
      else outer = outer.AndCond(inner);
    } else if (op == "S" && f.size() > 1) {
      qs = f.size() > 2 ? qs.OrderBy(f[1], f[2]) : qs.OrderBy(f[1]);
    } else if (op == "G" && f.size() > 1) {
      qs = qs.GroupBy(f[1]);
    } else if (op == "L" && f.size() > 2) {
      // An unparsable limit or offset becomes 0.
      qs = qs.Limit(Number<int64_t>(f[1]).value_or(0), Number<int64_t>(f[2]).value_or(0));
    }
  }
  // Groups still open at the end of the script are closed with AND.
  while (stack.size() > 1) {
    orm::Condition inner = std::move(stack.back());
    stack.pop_back();
    stack.back() = stack.back().AndCond(inner);
  }
  qs = qs.SetCond(stack.back());
  std::vector<fuzzmodels::FuzzRecord> list;
  (void)qs.All(&list);
  (void)qs.Count();
  // Delete runs only with a non-empty condition.
  if (!stack.back().IsEmpty()) (void)qs.Delete();
}

}  // namespace

void OrmCondition(std::string_view data) {
  static std::mutex mu;  // the recorder is shared
  std::lock_guard lock(mu);
  Recorder& rec = Target();
  // Cleared so only this run's statements are checked.
  rec.sent.clear();
  orm::Ormer o = orm::NewOrm();
  try {
    RunScript(data, o.QueryTable("fuzz_record"));
  } catch (const orm::FatalError&) {
    // Unknown fields, wrong argument counts and empty expressions are programming errors.
  }
  // Each statement sent, including those before a FatalError, must carry exactly as many arguments
  // as '?' marks.
  for (const auto& [query, args] : rec.sent) {
    Require(Placeholders(query) == args, "placeholders and arguments differ in: " + query);
  }
}

}  // namespace tavro::fuzz

/*
 * Writes the mapper's log lines and the statement log. Log builds each line from prefix, optional
 * stamp and message, and writes it whole under its mutex. DebugLog creates one standard-output
 * logger on first use. dbQueryLog and txQueryLog forward each call to the wrapped querier, timing
 * it with steady_clock. They pass the outcome to debugLogQueies, which formats one line with
 * LogArgText for each argument. Begin wraps the transaction it returns, so later statements and
 * the commit or rollback are logged too.
 */
#include "tavro/orm/log.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <iostream>

#include "tavro/orm/db_alias.h"

namespace tavro::orm {

bool Debug = false;

void Log::Println(std::string_view message) {
  std::string line;
  // 20 is the width of a full stamp, "2009/01/23 01:23:23 ".
  line.reserve(prefix_.size() + 20 + message.size() + 1);
  std::lock_guard lk(mu_);
  line += prefix_;
  if (flags_ & (Ldate | Ltime)) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's tm rather than a shared buffer.
    localtime_r(&now, &tm);
    if (flags_ & Ldate) line += fmt::format("{:04}/{:02}/{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (flags_ & Ltime) line += fmt::format("{:02}:{:02}:{:02} ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  line += message;
  // An empty message with an empty prefix still writes a bare line feed.
  if (line.empty() || line.back() != '\n') line += '\n';
  if (out_) {
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    out_->flush();  // write errors of the output are ignored
  }
}

void Log::SetOutput(std::ostream* out) {
  std::lock_guard lk(mu_);
  out_ = out;
}
void Log::SetPrefix(std::string prefix) {
  std::lock_guard lk(mu_);
  prefix_ = std::move(prefix);
}
void Log::SetFlags(int flags) {
  std::lock_guard lk(mu_);
  flags_ = flags;
}
std::string Log::Prefix() const {
  std::lock_guard lk(mu_);
  return prefix_;
}
int Log::Flags() const {
  std::lock_guard lk(mu_);
  return flags_;
}

std::unique_ptr<Log> NewLog(std::ostream* out) { return std::make_unique<Log>(out, "[ORM]", Log::LstdFlags); }

Log& DebugLog() {
  static std::unique_ptr<Log> log = NewLog(&std::cout);
  return *log;
}

namespace {

// Shortest text that reads back the same; exponent form below 1e-4 and from 1e21 on.
std::string FloatText(double d) {
  // Text forms for special values come first, because to_chars would spell NaN and infinity
  // differently.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // Reads the exponent from the scientific text: "1.5e-05" gives -5, which selects exponent form.
  // 0.0001 gives -4 and stays fixed as "0.0001".
  int exp = std::stoi(s.substr(s.find('e') + 1));
  if (exp < -4 || exp >= 21) {
    // 1e+21, 1.5e-05: at least two exponent digits, sign always written.
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    // to_chars may write "1e+21" or "1.5e-05"; this rebuilds the exponent with an explicit sign
    // and at least two digits.
    return fmt::format("{}e{}{:02}", mant, exp < 0 ? '-' : '+', std::abs(exp));
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string TimeText(sql::Time t) {
  const date::time_zone* z = DefaultTimeLoc();
  // The offset and abbreviation are those in force at that instant, so daylight-saving changes
  // show per timestamp.
  auto info = z->get_info(date::floor<std::chrono::seconds>(t));
  std::string s = sql::FormatTime(t, z);
  auto off = info.offset.count();
  char sign = off < 0 ? '-' : '+';
  off = std::abs(off);
  // An offset of -19800 seconds gives "-0530": 19800/3600 = 5 hours and 1800/60 = 30 minutes.
  return fmt::format("{} {}{:02}{:02} {}", s, sign, off / 3600, off % 3600 / 60, info.abbrev);
}

}  // namespace

std::string LogArgText(const sql::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "<nil>";
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, double>) return FloatText(x);
        else if constexpr (std::is_same_v<T, sql::Time>) return TimeText(x);
        else return std::to_string(x);
      },
      v.storage());
}

void debugLogQueies(const alias& a, std::string_view operation, std::string_view query,
                    std::chrono::steady_clock::time_point start, const Error& err,
                    std::span<const sql::Value> args) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  // Integer division first truncates to tenths of a millisecond. For example, 12,345,678 ns gives
  // 123, which becomes 12.3ms.
  double elapsed = static_cast<double>(ns / 100000) / 10;
  // The operation is right-aligned in 11 columns, the length of "db.QueryRow", so the columns line
  // up.
  std::string line = fmt::format(" -[Queries/{}] - [{} / {:>11} / {:7.1f}ms] - [{}]", a.Name, err ? "FAIL" : "  OK",
                                 operation, elapsed, query);
  if (!args.empty()) {
    line += " - ";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) line += ", ";
      line += '`';
      line += LogArgText(args[i]);
      line += '`';
    }
  }
  if (err) {
    line += " - ";
    line += err.message();
  }
  DebugLog().Println(line);
}

namespace {

// The logged forms of the three statement operations, shared by the pool's log and a
// transaction's.
Result<sql::ExecResult> LoggedExec(const alias& a, Querier& db, std::string_view query,
                                   std::span<const sql::Value> args) {
  // The clock starts before the call, so the logged time covers the whole round trip to the
  // database.
  auto start = std::chrono::steady_clock::now();
  auto r = db.Exec(query, args);
  debugLogQueies(a, "db.Exec", query, start, r.error(), args);
  return r;
}

Result<sql::Rows> LoggedQuery(const alias& a, Querier& db, std::string_view query, std::span<const sql::Value> args) {
  auto start = std::chrono::steady_clock::now();
  auto r = db.Query(query, args);
  debugLogQueies(a, "db.Query", query, start, r.error(), args);
  return r;
}

Result<std::optional<std::vector<sql::Value>>> LoggedQueryRow(const alias& a, Querier& db, std::string_view query,
                                                              std::span<const sql::Value> args) {
  auto start = std::chrono::steady_clock::now();
  auto r = db.QueryRow(query, args);
  // The outcome of a single-row query is decided before its row is read: always "  OK".
  debugLogQueies(a, "db.QueryRow", query, start, Error(), args);
  return r;
}

// A transaction begun through the statement log: its statements and its end are logged too.
class txQueryLog final : public TxQuerier {
 public:
  // The alias is borrowed and must outlive the transaction; the wrapped transaction is owned.
  txQueryLog(const alias* a, std::unique_ptr<TxQuerier> tx) : alias_(a), tx_(std::move(tx)) {}
  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override {
    return LoggedExec(*alias_, *tx_, q, a);
  }
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override {
    return LoggedQuery(*alias_, *tx_, q, a);
  }
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    return LoggedQueryRow(*alias_, *tx_, q, a);
  }
  Error Commit() override { return end("tx.Commit", "COMMIT", [this] { return tx_->Commit(); }); }
  Error Rollback() override { return end("tx.Rollback", "ROLLBACK", [this] { return tx_->Rollback(); }); }

 private:
  template <class F>
  Error end(std::string_view operation, std::string_view text, F&& f) {
    auto start = std::chrono::steady_clock::now();
    Error err = f();
    debugLogQueies(*alias_, operation, text, start, err, {});
    return err;
  }
  const alias* alias_;
  std::unique_ptr<TxQuerier> tx_;
};

}  // namespace

Result<sql::ExecResult> dbQueryLog::Exec(std::string_view query, std::span<const sql::Value> args) {
  return LoggedExec(*alias_, *db_, query, args);
}

Result<sql::Rows> dbQueryLog::Query(std::string_view query, std::span<const sql::Value> args) {
  return LoggedQuery(*alias_, *db_, query, args);
}

Result<std::optional<std::vector<sql::Value>>> dbQueryLog::QueryRow(std::string_view query,
                                                                   std::span<const sql::Value> args) {
  return LoggedQueryRow(*alias_, *db_, query, args);
}

Result<std::unique_ptr<TxQuerier>> dbQueryLog::Begin() {
  auto start = std::chrono::steady_clock::now();
  auto tx = db_->Begin();
  debugLogQueies(*alias_, "db.Begin", "START TRANSACTION", start, tx.error(), {});
  // A failed begin is logged and its error returned without a wrapper.
  if (!tx) return tx.error();
  return std::unique_ptr<TxQuerier>(std::make_unique<txQueryLog>(alias_, std::move(*tx)));
}

}  // namespace tavro::orm

#pragma once
// A statement target that records what the mapper sends and answers from a script.
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "tavro/orm/querier.h"

namespace tavro::orm::testing {

struct Statement {
  std::string op;  // "Exec", "Query", "QueryRow"
  std::string query;
  std::vector<sql::Value> args;
};

// Rows for a scripted answer: column names and row values.
inline sql::Rows MakeRows(std::vector<std::string> cols, std::vector<std::vector<sql::Value>> rows) {
  sql::Rows r;
  if (cols.empty() && !rows.empty())
    for (size_t i = 0; i < rows[0].size(); ++i) cols.push_back("c" + std::to_string(i));
  r.mutable_columns() = std::move(cols);
  for (auto& row : rows)
    for (auto& v : row) r.mutable_cells().push_back(std::move(v));
  return r;
}

class RecordingQuerier final : public Querier {
 public:
  using Answer = std::variant<Error, sql::ExecResult, sql::Rows>;

  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override {
    Answer ans = Record("Exec", q, a, sql::ExecResult{1, 1});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    return std::get<sql::ExecResult>(ans);
  }
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override {
    Answer ans = Record("Query", q, a, sql::Rows{});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    return std::get<sql::Rows>(ans);
  }
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    Answer ans = Record("QueryRow", q, a, sql::Rows{});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    const auto& rows = std::get<sql::Rows>(ans);
    if (rows.empty()) return std::optional<std::vector<sql::Value>>();
    auto r = rows[0];
    return std::optional<std::vector<sql::Value>>(std::vector<sql::Value>(r.begin(), r.end()));
  }

  // The next statement gets this answer instead of the default (no rows, 1 row affected, id 1).
  void Then(Answer a) {
    std::lock_guard lk(mu_);
    script_.push_back(std::move(a));
  }
  std::vector<Statement> Take() {
    std::lock_guard lk(mu_);
    auto out = std::move(sent_);
    sent_.clear();
    script_.clear();
    return out;
  }

 private:
  Answer Record(const char* op, std::string_view q, std::span<const sql::Value> a, Answer fallback) {
    std::lock_guard lk(mu_);
    sent_.push_back({op, std::string(q), std::vector<sql::Value>(a.begin(), a.end())});
    if (script_.empty()) return fallback;
    Answer ans = std::move(script_.front());
    script_.pop_front();
    return ans;
  }
  std::mutex mu_;
  std::vector<Statement> sent_;
  std::deque<Answer> script_;
};

}  // namespace tavro::orm::testing

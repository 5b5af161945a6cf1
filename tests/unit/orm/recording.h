/*
 * Stands in for a database connection in unit tests. Every Exec, Query and QueryRow is appended to
 * one shared list of Statement records, whether it is sent directly or through a transaction from
 * Begin. Each call is answered by taking the front of a queue of scripted answers, or a fixed
 * default when the queue is empty. Tests queue answers with Then before the code under test runs,
 * and read back what was sent with Take, which also empties the queue. RecordingTx holds a
 * reference to its RecordingQuerier and goes through its private Record, so transaction statements
 * interleave with direct ones in one order under one mutex.
 */
#pragma once
// A statement target that records what the mapper sends and answers from a script.
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "tavro/orm/querier.h"
#include "tavro/orm/types.h"

namespace tavro::orm::testing {

// One recorded call: query is the text as passed and args an owned copy of the bound values,
// because the span handed to the call does not outlive it.
struct Statement {
  std::string op;  // "Exec", "Query", "QueryRow"
  std::string query;
  std::vector<sql::Value> args;
};

// Rows for a scripted answer: column names and row values.
inline sql::Rows MakeRows(std::vector<std::string> cols, std::vector<std::vector<sql::Value>> rows) {
  sql::Rows r;
  // Without column names, placeholder names are made from the width of the first row: two values
  // per row give c0 and c1. With neither names nor rows the column list stays empty.
  if (cols.empty() && !rows.empty())
    for (size_t i = 0; i < rows[0].size(); ++i) cols.push_back("c" + std::to_string(i));
  r.mutable_columns() = std::move(cols);
  // Cells are stored row after row in one flat list, so two rows of three values become six cells.
  for (auto& row : rows)
    for (auto& v : row) r.mutable_cells().push_back(std::move(v));
  return r;
}

class RecordingQuerier final : public Querier {
 public:
  using Answer = std::variant<Error, sql::ExecResult, sql::Rows>;

  // Returns the next scripted answer, or an ExecResult of {1, 1} when nothing is scripted; a
  // scripted Error becomes the failing result. A scripted Rows reaching here makes std::get throw
  // std::bad_variant_access, so an Exec must be scripted with an Error or an ExecResult.
  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override {
    Answer ans = Record("Exec", q, a, sql::ExecResult{1, 1});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    return std::get<sql::ExecResult>(ans);
  }
  // Same scheme with an empty Rows as the default; a scripted ExecResult reaching here makes
  // std::get throw.
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override {
    Answer ans = Record("Query", q, a, sql::Rows{});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    return std::get<sql::Rows>(ans);
  }
  // Reads the answer as Rows and hands back only the first row's values. With no rows the result
  // is an empty optional, meaning no match, not an error.
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    Answer ans = Record("QueryRow", q, a, sql::Rows{});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    const auto& rows = std::get<sql::Rows>(ans);
    if (rows.empty()) return std::optional<std::vector<sql::Value>>();
    auto r = rows[0];
    return std::optional<std::vector<sql::Value>>(std::vector<sql::Value>(r.begin(), r.end()));
  }

  // A transaction whose statements are recorded here as "tx.Exec", "tx.Query" and "tx.QueryRow";
  // its start and end as "Begin", "Commit" and "Rollback" (each may be answered with an Error).
  Result<std::unique_ptr<TxQuerier>> Begin() override;

  // The next statement gets this answer instead of the default (no rows, 1 row affected, id 1).
  void Then(Answer a) {
    // The queue is shared by direct statements, transaction statements and Begin, Commit and
    // Rollback, and is consumed in call order. The first Then therefore answers the first recorded
    // call of any kind.
    std::lock_guard lk(mu_);
    script_.push_back(std::move(a));
  }
  // The statements recorded since the last Take; drops the rest of the script.
  std::vector<Statement> Take() {
    std::lock_guard lk(mu_);
    // Clearing the script as well keeps answers queued for calls that never came from leaking into
    // the next step of a test.
    auto out = std::move(sent_);
    // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared explicitly.
    sent_.clear();
    script_.clear();
    return out;
  }

 private:
  // RecordingTx needs the private Record so its statements share this log and script.
  friend class RecordingTx;
  // Copies the text and arguments into the log, then pops the front answer, or returns fallback
  // when the script is empty. One lock covers both steps, so concurrent callers each get a
  // distinct answer in the order they were recorded.
  Answer Record(const char* op, std::string_view q, std::span<const sql::Value> a, Answer fallback) {
    std::lock_guard lk(mu_);
    sent_.push_back({op, std::string(q), std::vector<sql::Value>(a.begin(), a.end())});
    if (script_.empty()) return fallback;
    Answer ans = std::move(script_.front());
    script_.pop_front();
    return ans;
  }
  // Guards both sent_ and script_.
  std::mutex mu_;
  std::vector<Statement> sent_;
  std::deque<Answer> script_;
};

class RecordingTx final : public TxQuerier {
 public:
  explicit RecordingTx(RecordingQuerier& rec) : rec_(rec) {}
  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override {
    auto ans = rec_.Record("tx.Exec", q, a, sql::ExecResult{1, 1});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    return std::get<sql::ExecResult>(ans);
  }
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override {
    auto ans = rec_.Record("tx.Query", q, a, sql::Rows{});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    return std::get<sql::Rows>(ans);
  }
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    auto ans = rec_.Record("tx.QueryRow", q, a, sql::Rows{});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    const auto& rows = std::get<sql::Rows>(ans);
    if (rows.empty()) return std::optional<std::vector<sql::Value>>();
    auto r = rows[0];
    return std::optional<std::vector<sql::Value>>(std::vector<sql::Value>(r.begin(), r.end()));
  }
  Error Commit() override { return end("Commit", "COMMIT"); }
  Error Rollback() override { return end("Rollback", "ROLLBACK"); }

 private:
  // Shared by Commit and Rollback: only the first of them is recorded, with the given text and no
  // arguments. Any later call returns ErrTxDone without recording or using up a scripted answer.
  // done_ is set before Record, so the transaction counts as ended even when the scripted answer
  // is an Error.
  Error end(const char* op, std::string_view text) {
    if (done_) return ErrTxDone;
    done_ = true;
    auto ans = rec_.Record(op, text, {}, sql::ExecResult{});
    if (auto e = std::get_if<Error>(&ans)) return *e;
    return {};
  }
  // A reference, so the RecordingQuerier must outlive every transaction it hands out.
  RecordingQuerier& rec_;
  bool done_ = false;
};

// Records the start as Begin with no arguments. A scripted Error fails Begin and no transaction is
// made. Any other scripted answer is used up and ignored, and a RecordingTx bound to this recorder
// is returned.
inline Result<std::unique_ptr<TxQuerier>> RecordingQuerier::Begin() {
  auto ans = Record("Begin", "START TRANSACTION", {}, sql::ExecResult{});
  if (auto e = std::get_if<Error>(&ans)) return *e;
  return std::unique_ptr<TxQuerier>(std::make_unique<RecordingTx>(*this));
}

}  // namespace tavro::orm::testing

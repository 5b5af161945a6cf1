#pragma once
// The statement target of the mapper: the alias's pool, the statement log over it, or (in
// tests) a recorder; and a transaction on one of its connections. Values are always bound as
// parameters.
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/sql/pool.h"

namespace tavro::orm {

class TxQuerier;

// The calling request changed data: its later reads go to the primary (see replicas.h).
void NoteWrite();

class Querier {
 public:
  virtual ~Querier() = default;
  virtual Result<sql::ExecResult> Exec(std::string_view query, std::span<const sql::Value> args) = 0;
  virtual Result<sql::Rows> Query(std::string_view query, std::span<const sql::Value> args) = 0;
  // The first row, or nullopt when there is none.
  virtual Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view query,
                                                                 std::span<const sql::Value> args) = 0;
  // Starts a transaction on a connection of its own ("START TRANSACTION"); an error for a
  // target that has no connections to give.
  virtual Result<std::unique_ptr<TxQuerier>> Begin();
};

// An open transaction: statements go to its one connection until Commit or Rollback ends it;
// after that every call fails with ErrTxDone.
class TxQuerier : public Querier {
 public:
  // "COMMIT" / "ROLLBACK"; either ends the transaction, failed or not.
  virtual Error Commit() = 0;
  virtual Error Rollback() = 0;
  // Transactions do not nest: ErrTxHasBegan.
  Result<std::unique_ptr<TxQuerier>> Begin() override;
};

// Sends statements to a connection pool.
class PoolQuerier final : public Querier {
 public:
  explicit PoolQuerier(std::shared_ptr<sql::Pool> pool) : pool_(std::move(pool)) {}
  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override {
    NoteWrite();
    return pool_->Exec(q, a);
  }
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override { return pool_->Query(q, a); }
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    return pool_->QueryRow(q, a);
  }
  Result<std::unique_ptr<TxQuerier>> Begin() override;

 private:
  std::shared_ptr<sql::Pool> pool_;
};

}  // namespace tavro::orm

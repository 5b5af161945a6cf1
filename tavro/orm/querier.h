#pragma once
// The statement target of the mapper: the alias's pool, the statement log over it, or (in
// tests) a recorder. Values are always bound as parameters.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavro/base/error.h"
#include "tavro/sql/pool.h"

namespace tavro::orm {

class Querier {
 public:
  virtual ~Querier() = default;
  virtual Result<sql::ExecResult> Exec(std::string_view query, std::span<const sql::Value> args) = 0;
  virtual Result<sql::Rows> Query(std::string_view query, std::span<const sql::Value> args) = 0;
  // The first row, or nullopt when there is none.
  virtual Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view query,
                                                                 std::span<const sql::Value> args) = 0;
};

// Sends statements to a connection pool.
class PoolQuerier final : public Querier {
 public:
  explicit PoolQuerier(std::shared_ptr<sql::Pool> pool) : pool_(std::move(pool)) {}
  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override { return pool_->Exec(q, a); }
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override { return pool_->Query(q, a); }
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    return pool_->QueryRow(q, a);
  }

 private:
  std::shared_ptr<sql::Pool> pool_;
};

}  // namespace tavro::orm

// Transactions on one pooled connection.
#include "tavro/orm/querier.h"
#include "tavro/orm/types.h"

namespace tavro::orm {
namespace {

// Retries of START TRANSACTION on another connection when the first one turned out dead before
// anything reached the server (a server restart leaves several such in the idle list).
constexpr int kBeginRetries = 2;

class PoolTx final : public TxQuerier {
 public:
  PoolTx(std::shared_ptr<sql::Pool> pool, sql::Conn conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}
  // A transaction left open must not reach the next user of the connection.
  ~PoolTx() override {
    if (conn_) (void)Rollback();
  }

  Result<sql::ExecResult> Exec(std::string_view q, std::span<const sql::Value> a) override {
    if (!conn_) return ErrTxDone;
    return counted(conn_->Exec(q, a));
  }
  Result<sql::Rows> Query(std::string_view q, std::span<const sql::Value> a) override {
    if (!conn_) return ErrTxDone;
    return counted(conn_->Query(q, a));
  }
  Result<std::optional<std::vector<sql::Value>>> QueryRow(std::string_view q, std::span<const sql::Value> a) override {
    if (!conn_) return ErrTxDone;
    return counted(conn_->QueryRow(q, a));
  }
  Error Commit() override { return end("COMMIT"); }
  Error Rollback() override { return end("ROLLBACK"); }

 private:
  Error end(std::string_view statement) {
    if (!conn_) return ErrTxDone;
    auto r = counted(conn_->Exec(statement));
    // After a failed end the server may still hold the transaction open on this session: the
    // connection is closed (the server then rolls back) rather than handed to someone else.
    if (r.ok()) conn_.Release();
    else conn_.Discard();
    return r.error();
  }
  // The pool's error figure covers the statements of transactions too.
  template <class R>
  R counted(R r) {
    if (!r.ok()) pool_->CountStatementError();
    return r;
  }
  std::shared_ptr<sql::Pool> pool_;
  sql::Conn conn_;
};

}  // namespace

Result<std::unique_ptr<TxQuerier>> Querier::Begin() {
  return Error("<Ormer.Begin> this database target cannot start a transaction");
}

Result<std::unique_ptr<TxQuerier>> TxQuerier::Begin() { return ErrTxHasBegan; }

Result<std::unique_ptr<TxQuerier>> PoolQuerier::Begin() {
  NoteWrite();  // a transaction is there to write, and its reads must see the primary
  for (int attempt = 0;; ++attempt) {
    auto conn = pool_->Acquire();
    if (!conn) {
      pool_->CountStatementError();
      return conn.error();
    }
    auto started = (*conn)->Exec("START TRANSACTION");
    if (started.ok()) return std::unique_ptr<TxQuerier>(std::make_unique<PoolTx>(pool_, std::move(*conn)));
    if (!(*conn)->broken() || !(*conn)->failed_before_sending() || attempt >= kBeginRetries) {
      pool_->CountStatementError();
      return started.error();
    }
  }
}

}  // namespace tavro::orm

#pragma once
// One transaction on one pooled connection. The connection is held from `begin` until the object
// ends; every exit path that did not commit rolls back before the connection goes back to the
// pool, and a connection whose rollback fails is closed instead of returned, so the next borrower
// never works inside someone else's open transaction. Not thread-safe: one caller at a time.
#include "db/pool.h"
#include "db/sql.h"
#include "util/result.h"

namespace zorvyn::db {

class Transaction final {
 public:
  // Borrows a connection and begins (PostgreSQL BEGIN, MySQL START TRANSACTION, SQLite BEGIN
  // IMMEDIATE, which takes the write lock up front instead of upgrading later and failing busy).
  // Errors: the pool's or the server's text.
  static Result<Transaction> begin(Pool& pool);

  Result<ResultSet> execute(const Statement& statement);
  // On failure the transaction stays open and is rolled back when the object ends.
  Result<void> commit();

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

 private:
  Transaction(Lease lease, DbKind kind) : lease_(std::move(lease)), kind_(kind) {}
  Lease lease_;
  DbKind kind_;
  bool open_ = true;
};

}  // namespace zorvyn::db

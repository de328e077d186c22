#include "db/transaction.h"

namespace zorvyn::db {

Result<Transaction> Transaction::begin(Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error());
  std::string_view sql = pool.kind() == DbKind::Postgres ? "BEGIN"
                         : pool.kind() == DbKind::MySql  ? "START TRANSACTION"
                                                         : "BEGIN IMMEDIATE";
  if (auto r = (*lease)->execute(sql, {}); !r) return std::unexpected(r.error());
  return Transaction(std::move(*lease), pool.kind());
}

Transaction::Transaction(Transaction&& other) noexcept
    : lease_(std::move(other.lease_)), kind_(other.kind_), open_(other.open_) {
  other.open_ = false;
}

Result<ResultSet> Transaction::execute(const Statement& statement) {
  return lease_->execute(statement.text(), statement.params());
}

Result<void> Transaction::commit() {
  auto r = lease_->execute("COMMIT", {});
  if (!r) return std::unexpected(r.error());
  open_ = false;
  return {};
}

Transaction::~Transaction() {
  if (!open_) return;
  // A connection in an unknown state is worth less than a new one: close it, and the pool drops it.
  if (lease_->is_broken() || !lease_->execute("ROLLBACK", {})) (void)lease_->close();
}

}  // namespace zorvyn::db

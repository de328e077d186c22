/*
 * Wraps one SQLite connection, its prepared statements and its transactions in owning objects,
 * turning SQLite failures into Result errors. A failed prepare surfaces only at the first step(),
 * since binds on such a statement do nothing. Column getters read the current row, so call them
 * only after step() returned true. The connection is opened without SQLite's own mutex, so callers
 * must serialize its use.
 */
#include "notes/sqlite_db.h"

#include <fmt/format.h>

namespace zorvyn::notes::internal {

Stmt::Stmt(Db& db, std::string_view sql) : db_(db) {
  prepare_rc_ = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (prepare_rc_ != SQLITE_OK) stmt_ = nullptr;
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt& Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die before step().
  if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::bind(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

Result<bool> Stmt::step() {
  if (!stmt_) return fail(db_.error_text());
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_.error_text());
}

Result<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Stmt::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bound values; clearing them makes a parameter not bound again NULL.
  sqlite3_clear_bindings(stmt_);
}

std::string Stmt::text(int col) const {
  // Fetch the text before its byte count: the fetch may convert the value and change its length.
  const auto* p = sqlite3_column_text(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
           : std::string();
}

std::optional<std::string> Stmt::text_or_null(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return text(col);
}

int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(stmt_, col); }

Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the check because a failed open can still return a handle that needs closing
  // and holds the error text.
  std::unique_ptr<Db> db(new Db(raw));
  if (rc != SQLITE_OK) return fail(db->error_text());
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

Db::~Db() { sqlite3_close_v2(db_); }

std::string Db::error_text() const {
  if (db_ == nullptr) return "error returned from database: (code: 7) out of memory";
  return fmt::format("error returned from database: (code: {}) {}", sqlite3_extended_errcode(db_),
                     sqlite3_errmsg(db_));
}

Result<void> Db::exec(std::string_view sql) {
  const std::string s(sql);
  if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error_text());
  return {};
}

Transaction::~Transaction() {
  if (open_) (void)db_.exec("ROLLBACK");
}

Result<void> Transaction::begin() {
  // Takes the write lock up front, so waiting for another writer happens here, not midway.
  auto r = db_.exec("BEGIN IMMEDIATE");
  if (r) open_ = true;
  return r;
}

Result<void> Transaction::commit() {
  auto r = db_.exec("COMMIT");
  // After a failed COMMIT open_ stays true, so the destructor rolls back.
  if (r) open_ = false;
  return r;
}

}  // namespace zorvyn::notes::internal

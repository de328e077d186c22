#pragma once
// Internal: a thin RAII layer over one SQLite connection. Error texts take the form
// "error returned from database: (code: N) message", N being SQLite's extended result code.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zorvyn::notes::internal {

class Db;

class Stmt final {
 public:
  Stmt(Db& db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, int64_t value);
  Stmt& bind_null(int index);
  // SQLITE_ROW → true, SQLITE_DONE → false, error → Error.
  Result<bool> step();
  Result<void> run();  // steps to the end
  void reset();

  std::string text(int col) const;
  std::optional<std::string> text_or_null(int col) const;
  int64_t int64(int col) const;
  double real(int col) const;

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
  int prepare_rc_ = SQLITE_OK;
};

class Db final {
 public:
  static Result<std::unique_ptr<Db>> open(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() { return db_; }
  std::string error_text() const;
  Result<void> exec(std::string_view sql);

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Runs statements inside BEGIN IMMEDIATE … COMMIT; rolls back unless committed.
class Transaction final {
 public:
  explicit Transaction(Db& db) : db_(db) {}
  ~Transaction();
  Result<void> begin();
  Result<void> commit();

 private:
  Db& db_;
  bool open_ = false;
};

}  // namespace zorvyn::notes::internal

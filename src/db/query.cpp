// Free queries, the paged table view and the listings. The user's SQL enters a statement only in
// db_execute_query (the whole text, which is the command's job) and db_query_table (a checked
// condition in parentheses and a checked, quoted sort column, run as exactly one statement).
#include "db/query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>

#include <fmt/format.h>

#include "db/cells.h"
#include "db/columns.h"
#include "db/metadata_cache.h"
#include "db/registry.h"
#include "db/settings.h"
#include "util/unicode.h"

namespace zorvyn::db {

using json = nlohmann::json;

namespace {

// Bytes from 0x80 up count as name characters, which keeps a UTF-8 name in one piece without
// decoding it. The cast to unsigned char is required: std::isalnum is undefined for negative
// values other than EOF.
bool is_ident_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}
bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The text with quoted literals and comments replaced by one blank each, lexed as the driver's
// server lexes it: MySQL strings take backslash escapes and "--" needs a blank after it, PostgreSQL
// has E'' strings, dollar quotes and nested comments. Quoted names in backticks (MySQL, SQLite) and
// square brackets (SQLite) are kept, so their contents are checked too.
struct Blanked {
  std::string text;
  bool unterminated = false;
  bool executable_comment = false;  // MySQL /*! ... */ and /*M! ... */: run by the server
};

// A single pass from left to right in which each branch consumes one whole token and moves i past
// it. Branch order decides what a character means: a comment sign inside a string is never seen as
// a comment, because the string branch has already skipped it. On an unterminated token it returns
// early, with text holding only what came before that token.
Blanked blank_sql(DbKind kind, std::string_view s) {
  Blanked b;
  b.text.reserve(s.size());
  const std::size_t n = s.size();
  int executable_open = 0;
  std::size_t i = 0;
  // Reads past the end yield a NUL, so the look-ahead tests below need no bounds checks of their
  // own.
  auto at = [&](std::size_t k) { return k < n ? s[k] : '\0'; };
  while (i < n) {
    const char c = s[i];
    if (c == '\'' || (c == '"' && kind == DbKind::MySql)) {
      // In PostgreSQL a backslash escapes only in E'' strings, and the E must stand alone. In
      // E'a\'b' the middle quote is escaped; in nameE'a\' the E ends a longer word, so the quote
      // after the backslash closes the string.
      bool backslash = kind == DbKind::MySql ||
                       (kind == DbKind::Postgres && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                        (i < 2 || !is_ident_char(s[i - 2])));
      std::size_t j = i + 1;
      while (j < n) {
        if (backslash && s[j] == '\\') {
          // May step past n when the backslash is the last character; the j >= n test below then
          // reports the string as unterminated.
          j += 2;
        } else if (s[j] == c) {
          // A doubled quote is a literal quote inside the string, so 'it''s' is one token and not
          // two.
          if (at(j + 1) == c) {
            j += 2;
          } else {
            break;
          }
        } else {
          ++j;
        }
      }
      if (j >= n) {
        b.unterminated = true;
        return b;
      }
      // The blank keeps the neighbours apart: without it, a'x'b would turn into the single word
      // ab.
      b.text += ' ';
      i = j + 1;
    } else if (c == '"') {  // PostgreSQL and SQLite quoted name
      // The loop steps two characters over a doubled quote and one over anything else, so "a""b"
      // is read as one name.
      std::size_t j = i + 1;
      while (j < n && !(s[j] == '"' && at(j + 1) != '"')) j += s[j] == '"' ? 2 : 1;
      if (j >= n) {
        b.unterminated = true;
        return b;
      }
      b.text += ' ';
      i = j + 1;
    } else if ((c == '`' && kind != DbKind::Postgres) || (c == '[' && kind == DbKind::Sqlite)) {
      // Only a backtick can be doubled inside its name; a bracketed name ends at the first closing
      // bracket.
      const char close = c == '`' ? '`' : ']';
      std::size_t j = i + 1;
      while (j < n && !(s[j] == close && !(close == '`' && at(j + 1) == '`')))
        j += (s[j] == '`' && close == '`') ? 2 : 1;
      if (j >= n) {
        b.unterminated = true;
        return b;
      }
      // Copied with its delimiters, so a semicolon, parenthesis or keyword inside such a name
      // still counts in the checks made on the text.
      b.text.append(s.substr(i, j + 1 - i));
      i = j + 1;
    } else if (c == '$' && kind == DbKind::Postgres && (i == 0 || !is_ident_char(s[i - 1])) &&
               !std::isdigit(static_cast<unsigned char>(at(i + 1)))) {
      // Reached only when the dollar sign does not continue a name (as in a$b) and is not followed
      // by a digit (as in the parameter $1). The scan excludes '$' explicitly because
      // is_ident_char accepts it.
      std::size_t j = i + 1;
      while (j < n && is_ident_char(s[j]) && s[j] != '$') ++j;
      // Without a second dollar sign this opens no quote, so the character is kept as ordinary
      // text.
      if (at(j) != '$') {
        b.text += c;
        ++i;
        continue;
      }
      // The tag includes both dollar signs. For $fn$ at i = 0 the scan stops at j = 3 and the tag
      // is four characters long. Only the same tag closes the body, so a $$ inside it is plain
      // content.
      std::string_view tag = s.substr(i, j + 1 - i);
      std::size_t close = s.find(tag, j + 1);
      if (close == std::string_view::npos) {
        b.unterminated = true;
        return b;
      }
      b.text += ' ';
      i = close + tag.size();
    } else if ((c == '-' && at(i + 1) == '-' &&
                (kind != DbKind::MySql || i + 2 >= n || static_cast<unsigned char>(s[i + 2]) <= 0x20)) ||
               (c == '#' && kind == DbKind::MySql)) {
      // To the end of the line; a comment without one ends with the text (the statements built
      // around user text always put a line feed after it).
      std::size_t nl = s.find('\n', i);
      // The line feed is consumed along with the comment, and this blank takes its place as the
      // separator. In MySQL, 5--3 does not get here, since the character after the dashes is no
      // blank.
      b.text += ' ';
      i = nl == std::string_view::npos ? n : nl + 1;
    } else if (c == '/' && at(i + 1) == '*') {
      if (kind == DbKind::MySql && (at(i + 2) == '!' || (at(i + 2) == 'M' && at(i + 3) == '!'))) {
        // The server runs what is inside: lex it as code.
        b.executable_comment = true;
        ++executable_open;
        i += at(i + 2) == '!' ? 3 : 4;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        b.text += ' ';
        continue;
      }
      int depth = 1;
      std::size_t j = i + 2;
      while (j < n && depth > 0) {
        if (s[j] == '*' && at(j + 1) == '/') {
          --depth;
          j += 2;
        } else if (kind == DbKind::Postgres && s[j] == '/' && at(j + 1) == '*') {
          ++depth;
          j += 2;
        } else {
          ++j;
        }
      }
      if (depth > 0) {
        b.unterminated = true;
        return b;
      }
      b.text += ' ';
      i = j;
    } else if (c == '*' && at(i + 1) == '/' && executable_open > 0) {
      --executable_open;
      b.text += ' ';
      i += 2;
    } else {
      b.text += c;
      ++i;
    }
  }
  return b;
}

std::vector<std::string> lower_words(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_ident_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && is_ident_char(s[j])) ++j;
    std::string w(s.substr(i, j - i));
    for (auto& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    words.push_back(std::move(w));
    i = j;
  }
  return words;
}

// Judges one statement by its words from index k on. The index exists for EXPLAIN, which calls
// this again at the start of the statement it explains.
bool destructive_words(const std::vector<std::string>& w, std::size_t k) {
  if (k >= w.size()) return false;
  const std::string& a = w[k];
  // A missing second word becomes an empty string, which equals none of the words compared below.
  const std::string b = k + 1 < w.size() ? w[k + 1] : "";
  for (std::string_view one :
       {"drop", "truncate", "delete", "grant", "revoke", "vacuum", "reindex", "cluster", "copy"}) {
    if (a == one) return true;
  }
  // ALTER and CREATE are decided by the word directly after them, unlike the words above, which
  // are enough by themselves.
  if (a == "alter") return b == "table" || b == "schema";
  if (a == "create") {
    return b == "table" || b == "index" || b == "schema" || b == "database" || b == "view";
  }
  if (a == "explain") {
    // EXPLAIN ANALYZE runs the statement it explains.
    bool analyze = false;
    // Moves j over the option words to the explained statement. For explain (analyze, verbose)
    // delete from t, the loop stops at index 3 with analyze set, and the word delete makes the
    // answer true. Without analyze the answer is false, since the statement is only planned.
    std::size_t j = k + 1;
    for (; j < w.size(); ++j) {
      if (w[j] == "analyze" || w[j] == "analyse") {
        analyze = true;
        continue;
      }
      bool option = false;
      for (std::string_view o :
           {"verbose", "costs", "buffers", "timing", "summary", "settings", "wal", "format", "true", "false",
            "on", "off", "text", "json", "xml", "yaml", "tree", "traditional"}) {
        option = option || w[j] == o;
      }
      if (!option) break;
    }
    return analyze && destructive_words(w, j);
  }
  return false;
}

// Trimmed text lower-cased byte-wise starts with one of the driver's row-statement words.
bool is_row_statement(DbKind kind, std::string_view stmt) {
  // Eight characters are enough, as the longest word compared, explain, has seven. substr shortens
  // the count by itself when the statement is shorter.
  std::string head(stmt.substr(0, 8));
  for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto starts = [&](std::string_view p) { return std::string_view(head).starts_with(p); };
  switch (kind) {
    case DbKind::Postgres:
      return starts("select") || starts("explain");
    case DbKind::MySql:
      return starts("select") || starts("explain") || starts("show");
    case DbKind::Sqlite:
      return starts("select") || starts("pragma");
  }
  return false;
}

// Whole milliseconds with the fraction cut off, so anything under one millisecond reports 0.
std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The reported type name of every result column. PostgreSQL types outside the built-in table are
// named by the server (once per distinct OID of the result); a failed lookup names the OID.
std::vector<std::string> type_names(DbKind kind, const ResultSet& rs, Connection& conn) {
  // The names are in column order, one for each entry of rs.columns. The conversions to JSON index
  // both lists with the same i.
  std::vector<std::string> names;
  names.reserve(rs.columns.size());
  // Remembers the fallback name too, so an OID whose lookup failed is not asked for again in the
  // same result.
  std::vector<std::pair<std::uint32_t, std::string>> looked_up;
  for (const auto& c : rs.columns) {
    switch (kind) {
      case DbKind::Sqlite:
        names.push_back(sqlite_type_name(c.declared_type));
        break;
      case DbKind::MySql:
        names.push_back(mysql_type_name(c));
        break;
      case DbKind::Postgres: {
        if (auto builtin = postgres_builtin_type_name(c.type_id)) {
          names.push_back(*builtin);
          break;
        }
        auto hit = std::find_if(looked_up.begin(), looked_up.end(),
                                [&](const auto& e) { return e.first == c.type_id; });
        if (hit == looked_up.end()) {
          // The fallback is set first and replaced only when the lookup returns a non-null first
          // cell. A failed lookup therefore costs the type name but not the query result.
          std::string name = fmt::format("OID {}", c.type_id);
          Param oid = UntypedText{std::to_string(c.type_id)};
          if (auto r = conn.execute(postgres_regtype_query(), std::span(&oid, 1));
              r && !r->rows.empty() && !r->rows[0].empty() && !r->rows[0][0].is_null()) {
            name = r->rows[0][0].data;
          }
          hit = looked_up.insert(looked_up.end(), {c.type_id, std::move(name)});
        }
        names.push_back(hit->second);
        break;
      }
    }
  }
  return names;
}

// The common answer of free queries and table pages. totalCount stays null because neither caller
// counts rows beyond those it fetched.
json result_json(json columns, json rows, std::uint64_t ms, std::string sql) {
  json out = json::object();
  out["columns"] = std::move(columns);
  out["rows"] = std::move(rows);
  out["totalCount"] = nullptr;
  out["executionTimeMs"] = ms;
  out["executedSql"] = std::move(sql);
  return out;
}

json column_json(std::string_view name, std::string_view type) {
  json c = json::object();
  c["name"] = name;
  c["dataType"] = type;
  return c;
}

// Row objects keyed by column name (a later column of the same name wins, as in the map order).
json rows_json(DbKind kind, const ResultSet& rs, const std::vector<std::string>& types) {
  json rows = json::array();
  // The JSON type offers no reserve of its own, so the underlying array is reached directly to
  // avoid repeated growth on large results.
  rows.get_ref<json::array_t&>().reserve(rs.rows.size());
  for (const auto& row : rs.rows) {
    json obj = json::object();
    // The loop stops at the shorter of the row and the column list. types has no such guard and
    // must hold an entry for each column, so a truncated result, whose types stay empty, must be
    // turned away before this.
    for (std::size_t i = 0; i < row.size() && i < rs.columns.size(); ++i) {
      obj[rs.columns[i].name] = cell_to_json(kind, types[i], row[i]);
    }
    rows.push_back(std::move(obj));
  }
  return rows;
}

json result_columns_json(const ResultSet& rs, const std::vector<std::string>& types) {
  json cols = json::array();
  for (std::size_t i = 0; i < rs.columns.size(); ++i)
    cols.push_back(column_json(rs.columns[i].name, types[i]));
  return cols;
}

// types runs parallel to rs.columns, except for a truncated result, where it is left empty.
struct Fetched {
  ResultSet rs;
  std::vector<std::string> types;
  std::uint64_t ms = 0;
};

// Runs one row statement on a borrowed connection: the time covers borrowing, running and
// receiving; the connection goes back before the rows are converted. A paged query runs exactly
// one statement; a free query any text, read no further than kMaxQueryRows rows.
enum class FetchMode { Single, Capped };
Result<Fetched> fetch(const DbPool& pool, const std::string& sql, FetchMode mode, std::uint64_t timeout_ms) {
  // Overwritten on purpose: the limit set on the session and the number shown in the time-out
  // message below must be the same effective value.
  timeout_ms = effective_query_timeout(timeout_ms);
  auto start = Clock::now();
  auto lease = pool.pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  // The session keeps the limit: this sends nothing unless the setting changed since it was set.
  if (auto set = (*lease)->set_query_timeout(std::chrono::milliseconds(timeout_ms)); !set)
    return fail("could not apply the query time-out: ", set.error());
  auto rs = mode == FetchMode::Single ? (*lease)->execute_single(sql)
                                      : (*lease)->execute_capped(sql, kMaxQueryRows);
  Fetched f;
  // Taken before type_names runs, so the extra catalogue lookups for unknown PostgreSQL types do
  // not count towards the reported time.
  f.ms = elapsed_ms(start);
  if (!rs && rs.error().is(ErrorKind::Cancelled)) {
    // Keeps the Cancelled kind, so callers can still tell a time-out from other failures, and puts
    // the applied limit in front of the server's own message.
    return fail(ErrorKind::Cancelled,
                fmt::format("stopped after {} ms by the query time-out (\"Query Timeout\" in the database "
                            "settings): ",
                            timeout_ms),
                rs.error().message);
  }
  if (!rs) return std::unexpected(rs.error());
  f.rs = std::move(*rs);
  // Must happen while the lease is held, because type_names may send queries over this connection.
  // It is skipped for a truncated result, which db_execute_query refuses without reading the
  // types.
  if (!f.rs.truncated) f.types = type_names(pool.kind, f.rs, **lease);
  return f;
}

}  // namespace

// Turns curly quotes into straight ones only where they delimit a string. Outside a string, ‘abc’
// becomes 'abc'; inside a plainly quoted string such as 'a’b' the curly character is data and
// stays. Bytes that are not valid UTF-8 are copied as they are.
std::string normalize_smart_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  enum class State { Outside, Plain, Curly } state = State::Outside;
  char quote = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    UChar32 cp = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, text.size(), cp);
    std::string_view raw = text.substr(start, i - start);
    const bool curly_single = cp == 0x2018 || cp == 0x2019;
    const bool curly_double = cp == 0x201C || cp == 0x201D;
    switch (state) {
      case State::Outside:
        if (cp == '\'' || cp == '"') {
          state = State::Plain;
          quote = static_cast<char>(cp);
          out += raw;
        } else if (curly_single || curly_double) {
          // Remembers the straight counterpart, which is written now and again at the closing
          // quote, so both ends match.
          state = State::Curly;
          quote = curly_single ? '\'' : '"';
          out += quote;
        } else {
          out += raw;
        }
        break;
      case State::Plain:
        out += raw;
        // A doubled quote needs no special case: the first one leaves the string and the second
        // enters it again at once.
        if (cp == quote) state = State::Outside;
        break;
      case State::Curly:
        // Either curly form of the same kind closes the string, so text typed with two left-hand
        // quotes is handled too. A curly quote of the other kind is content.
        if ((quote == '\'' && curly_single) || (quote == '"' && curly_double)) {
          out += quote;
          state = State::Outside;
        } else {
          out += raw;
        }
        break;
    }
  }
  return out;
}

// Tests each statement of the text separately. For select 1; drop table t the first part passes
// and the second begins with drop, so the answer is true. Blanking comes first so that a semicolon
// inside a literal does not split a statement.
bool is_destructive_sql(DbKind kind, std::string_view text) {
  Blanked b = blank_sql(kind, text);
  std::string_view rest = b.text;
  while (true) {
    std::size_t semi = rest.find(';');
    // With no semicolon left, semi is npos and substr returns the whole remainder, so the last
    // statement is tested before the loop ends. An empty part yields no words and counts as
    // harmless.
    if (destructive_words(lower_words(rest.substr(0, semi)), 0)) return true;
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  // A text the lexer could not finish is judged by what it read; an unterminated tail is inert.
  return false;
}

// ASCII is answered directly; beyond it, ICU's alphabetic property or one of three number
// categories decides. Callers must filter out the negative value that U8_NEXT gives for malformed
// input before converting to char32_t.
bool char_is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<char>(c));
  auto t = u_charType(static_cast<UChar32>(c));
  return u_isUAlphabetic(static_cast<UChar32>(c)) || t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER ||
         t == U_OTHER_NUMBER;
}

Result<void> validate_filter(DbKind kind, std::string_view filter) {
  static constexpr std::string_view kKeywords[] = {
      "union",  "select", "insert", "update", "delete",  "drop", "truncate",          "alter",
      "create", "grant",  "revoke", "exec",   "execute", "call", "information_schema"};
  // The checks below work on the blanked text, so status = 'drop; now' passes although the literal
  // holds a keyword and a semicolon.
  Blanked b = blank_sql(kind, filter);
  if (b.executable_comment) return fail("Filter must not contain executable comments (/*! ... */).");
  // Has to come before the text checks: after an unterminated token b.text ends early, and they
  // would judge only part of the filter.
  if (b.unterminated) return fail("Filter has an unterminated quote, quoted name or comment.");
  if (b.text.find(';') != std::string::npos) {
    return fail("Filter must not contain semicolons (multi-statement queries are not allowed).");
  }
  std::string low = b.text;
  for (auto& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (std::string_view kw : kKeywords) {
    for (std::size_t at = low.find(kw); at != std::string::npos; at = low.find(kw, at + 1)) {
      // A keyword counts only with no ASCII letter or digit on either side. updated_at passes
      // because a d follows update, but an underscore is a boundary, so last_update is refused.
      bool before = at == 0 || !is_ascii_alnum(low[at - 1]);
      bool after = at + kw.size() >= low.size() || !is_ascii_alnum(low[at + kw.size()]);
      if (before && after) {
        return fail(
            fmt::format("Filter contains disallowed SQL keyword: '{}'. Only simple WHERE "
                        "conditions (column = value, AND/OR) are allowed.",
                        kw));
      }
    }
  }
  // The condition is written inside parentheses: it must not close them and go on outside.
  int depth = 0;
  for (char c : b.text) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    // Stopping at the first negative depth catches a = 1) OR (b = 2, whose parentheses add up to
    // zero although the first one closes the surrounding pair.
    if (depth < 0) break;
  }
  if (depth != 0) return fail("Filter has unbalanced parentheses.");
  return {};
}

Result<json> db_execute_query(std::string_view config_id, std::string_view database, std::string_view sql,
                              bool allow_ddl) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(config_id, database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  // Quotes are normalised before the check, so the text that is judged is the very text that is
  // run and reported as executedSql.
  const std::string text = normalize_smart_quotes(sql);
  const std::string stmt(util::trim_unicode(text));
  if (!allow_ddl && is_destructive_sql(pool->kind, stmt)) return fail(std::string(kDestructiveText));
  // Only chooses the error wording and whether cached metadata is dropped. Whether rows are
  // returned is decided later by the columns that come back.
  const bool row_statement = is_row_statement(pool->kind, stmt);
  const char* failed = row_statement ? "query failed: " : "execute failed: ";

  auto f = fetch(*pool, stmt, FetchMode::Capped, settings.query_timeout_ms);
  if (!f) return fail(failed, f.error());
  // A statement that is not a plain read may have created, altered or dropped objects: the
  // connection's cached listings and columns would hide that for minutes.
  if (!row_statement) metadata_cache_invalidate_prefix(fmt::format("{}::", config_id));
  // Whatever returns a result set answers its rows (WITH, VALUES, TABLE, SHOW, RETURNING, ...).
  if (!f->rs.columns.empty()) {
    // Reading stopped at the cap, so the true count is unknown: the text says only what is known.
    if (f->rs.truncated)
      return fail(fmt::format("result too large (more than {} rows); add a LIMIT", kMaxQueryRows));
    // Safe to index the types here, since the truncated case has returned above.
    json rows = rows_json(pool->kind, f->rs, f->types);
    return result_json(result_columns_json(f->rs, f->types), std::move(rows), f->ms, stmt);
  }
  // Without result columns the answer is an empty column list and a single row holding
  // affected_rows.
  json row = json::object();
  row["affected_rows"] = f->rs.affected_rows;
  json rows = json::array();
  rows.push_back(std::move(row));
  return result_json(json::array(), std::move(rows), f->ms, stmt);
}

Result<std::string> build_table_query(DbKind kind, const TableQuery& q, std::int64_t default_page,
                                      const ColumnNamesFn& column_names) {
  // The default page size goes through the same clamp as a requested limit, so a limit of 0
  // becomes 1 and nothing exceeds kMaxPageRows.
  std::int64_t limit = std::clamp<std::int64_t>(q.limit.value_or(default_page), 1, kMaxPageRows);
  std::int64_t offset = q.offset && *q.offset > 0 ? *q.offset : 0;
  const std::string filter = q.filter ? normalize_smart_quotes(*q.filter) : "";
  const std::string order = q.order_by ? normalize_smart_quotes(*q.order_by) : "";
  const std::string_view filter_trim = util::trim_unicode(filter);
  std::string_view sort_name = util::trim_unicode(order);
  std::string_view direction;

  if (!sort_name.empty()) {
    // The matched word keeps its leading blank, so it can be appended as it is after the quoted
    // name. A spelling such as Desc is not matched; it stays in the name, where the blank makes
    // the character check fail.
    for (std::string_view d : {" ASC", " DESC", " asc", " desc"}) {
      if (sort_name.ends_with(d)) {
        direction = d;
        sort_name.remove_suffix(d.size());
        break;
      }
    }
    sort_name = util::trim_unicode(sort_name);
    auto invalid = [&] {
      return fail(
          fmt::format("ORDER BY value '{}' is not a valid column name. Only plain column names "
                      "(letters, digits, underscores) are allowed.",
                      sort_name));
    };
    for (std::size_t i = 0; i < sort_name.size();) {
      UChar32 cp = 0;
      U8_NEXT(reinterpret_cast<const std::uint8_t*>(sort_name.data()), i, sort_name.size(), cp);
      if (cp < 0 || !(cp == '.' || cp == '_' || char_is_alphanumeric(static_cast<char32_t>(cp))))
        return invalid();
    }
    // Only the part after the last dot is compared with the column names: t.name is looked up as
    // name. The comparison is exact, including case.
    std::string_view column =
        sort_name.substr(sort_name.rfind('.') == std::string_view::npos ? 0 : sort_name.rfind('.') + 1);
    // Called only when a sort column is given, so a request without one needs no column lookup
    // here.
    auto names = column_names();
    if (!names) return std::unexpected(names.error());
    if (std::find(names->begin(), names->end(), column) == names->end()) {
      std::string list = fmt::format("{}", fmt::join(*names, ", "));
      if (kind == DbKind::Sqlite) {
        return fail(fmt::format("ORDER BY column '{}' does not exist in {}. Valid columns: {}", column,
                                q.table, list));
      }
      return fail(fmt::format("ORDER BY column '{}' does not exist in {}.{}. Valid columns: {}", column,
                              q.schema, q.table, list));
    }
  }
  if (!filter_trim.empty()) {
    if (auto ok = validate_filter(kind, filter_trim); !ok) return std::unexpected(ok.error());
  }

  std::string sql = "SELECT * FROM ";
  // SQLite statements name the table alone; the other drivers get the schema in front.
  if (kind != DbKind::Sqlite) sql += quote_ident_for(kind, q.schema) + ".";
  sql += quote_ident_for(kind, q.table);
  // Parentheses keep an OR inside the condition, and a line feed ends a trailing line comment
  // before the ORDER BY and LIMIT that follow.
  if (!filter_trim.empty()) sql += " WHERE (" + filter + "\n)";
  if (!sort_name.empty()) {
    sql += " ORDER BY ";
    std::string_view rest = sort_name;
    // Quotes each part between dots separately, so the dots stay separators instead of becoming
    // part of one long name.
    while (true) {
      std::size_t dot = rest.find('.');
      sql += quote_ident_for(kind, rest.substr(0, dot));
      if (dot == std::string_view::npos) break;
      sql += '.';
      rest.remove_prefix(dot + 1);
    }
    sql += direction;
  }
  sql += fmt::format(" LIMIT {} OFFSET {}", limit, offset);
  return sql;
}

// Builds the statement, runs it and converts the page. The column names for the sort check come
// from get_columns through the callback, so its errors surface as errors of build_table_query.
Result<json> db_query_table(const TableQuery& q) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(q.config_id, q.database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  auto sql =
      build_table_query(pool->kind, q, settings.default_page_size, [&]() -> Result<std::vector<std::string>> {
        auto cols = get_columns(*pool, q.config_id, q.database, q.schema, q.table);
        if (!cols) return std::unexpected(cols.error());
        std::vector<std::string> names;
        for (const auto& c : *cols) names.push_back(c.name);
        return names;
      });
  if (!sql) return std::unexpected(sql.error());

  auto f = fetch(*pool, *sql, FetchMode::Single, settings.query_timeout_ms);
  if (!f) return fail("query failed: ", f.error());
  // Stays an empty array if the page has no rows and the catalogue lookup fails as well; an empty
  // page is still a successful answer.
  json columns = json::array();
  if (f->rs.rows.empty()) {
    // The catalogue's own list, with the declared types as it spells them.
    if (auto cols = get_columns(*pool, q.config_id, q.database, q.schema, q.table)) {
      for (const auto& c : *cols) columns.push_back(column_json(c.name, c.data_type));
    }
  } else {
    columns = result_columns_json(f->rs, f->types);
  }
  json rows = rows_json(pool->kind, f->rs, f->types);
  return result_json(std::move(columns), std::move(rows), f->ms, *sql);
}

// --- listings --------------------------------------------------------------------------------------

namespace {

// A cached listing: a JSON array of objects whose listed members are all strings.
std::optional<json> cached_list(const std::string& key, std::initializer_list<const char*> fields) {
  // An absent, unparsable or wrongly shaped entry all return nullopt, so the callers simply query
  // the server again. The last argument of json::parse turns off exceptions and yields a discarded
  // value instead.
  auto text = metadata_cache_get(key);
  if (!text) return std::nullopt;
  auto v = json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return std::nullopt;
  for (const auto& e : v) {
    if (!e.is_object()) return std::nullopt;
    for (const char* f : fields) {
      auto it = e.find(f);
      if (it == e.end() || !it->is_string()) return std::nullopt;
    }
  }
  return v;
}

// A short row or a NULL becomes an error, so a listing fails as a whole instead of showing an
// entry without a name.
Result<std::string> text_cell(const Row& row, std::size_t i) {
  if (i >= row.size() || row[i].is_null()) return fail("unexpected NULL in a catalogue column");
  return row[i].data;
}

// These member names must match the fields db_list_objects asks cached_list for; otherwise each
// cached listing would be rejected on reading.
json object_json(std::string name, std::string_view schema, std::string_view type) {
  json o = json::object();
  o["name"] = std::move(name);
  o["schema"] = schema;
  o["objectType"] = type;
  return o;
}

}  // namespace

Result<json> db_list_schemas(std::string_view config_id, std::string_view database) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(config_id, database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  auto one = [](std::string_view name) {
    json list = json::array();
    list.push_back(json{{"name", name}});
    return list;
  };
  // SQLite and MySQL answer without a query or the cache: SQLite with one fixed name, MySQL with
  // the database itself, which is the same thing as a schema there.
  if (pool->kind == DbKind::Sqlite) return one("public");
  if (pool->kind == DbKind::MySql) return one(database);

  // The key starts with the config id and two colons, the prefix db_execute_query clears after a
  // statement that is not a plain read.
  const std::string key = fmt::format("{}::{}::schemas", config_id, database);
  if (auto hit = cached_list(key, {"name"})) return *hit;
  // The underscore is escaped: a user schema such as "pgdata" is no system schema.
  auto rs = pool->pool->execute(
      "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT LIKE 'pg\\_%' "
      "AND schema_name != 'information_schema' ORDER BY schema_name");
  if (!rs) return fail("query failed: ", rs.error());
  json list = json::array();
  for (const auto& row : rs->rows) {
    auto name = text_cell(row, 0);
    if (!name) return fail("query failed: ", name.error());
    list.push_back(json{{"name", *name}});
  }
  // The replace handler substitutes invalid UTF-8; the default one would throw from dump.
  metadata_cache_put(key, list.dump(-1, ' ', false, json::error_handler_t::replace));
  return list;
}

Result<json> db_list_objects(std::string_view config_id, std::string_view database, std::string_view schema,
                             bool refresh) {
  const auto settings = get_db_client_settings();
  auto pool = get_pool(config_id, database, settings.max_pool_size_per_connection);
  if (!pool) return std::unexpected(pool.error());
  const std::string key = fmt::format("{}::{}::{}::objects", config_id, database, schema);
  // A refresh drops the entry and skips the cache lookup, so control goes on to the queries below
  // and the new listing is stored under the same key.
  if (refresh)
    metadata_cache_invalidate_prefix(key);
  else if (auto hit = cached_list(key, {"name", "schema", "objectType"}))
    return *hit;

  json list = json::array();
  // Each statement appends its rows; `typed` names the object type from the second column.
  auto collect = [&](std::string_view sql, bool bind_schema, std::string_view label,
                     const std::function<std::string(const Row&)>& type_of) -> Result<void> {
    // Built for every call but passed on only when bind_schema is set; the SQLite statement has no
    // placeholder for it.
    Param p = std::string(schema);
    auto rs = bind_schema ? pool->pool->execute(sql, std::span(&p, 1)) : pool->pool->execute(sql);
    if (!rs) return fail(fmt::format("query failed{}: ", label), rs.error());
    for (const auto& row : rs->rows) {
      auto name = text_cell(row, 0);
      if (!name) return fail(fmt::format("query failed{}: ", label), name.error());
      list.push_back(object_json(std::move(*name), schema, type_of(row)));
    }
    return {};
  };
  // Only the exact value VIEW gives a view. BASE TABLE and any other type, a NULL or a missing
  // second column is listed as a table.
  auto table_or_view = [](const Row& row) -> std::string {
    return row.size() > 1 && !row[1].is_null() && row[1].data == "VIEW" ? "view" : "table";
  };
  auto fixed = [](std::string t) { return [t](const Row&) { return t; }; };
  Result<void> ok;
  switch (pool->kind) {
    case DbKind::Postgres:
      ok = collect(
          "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = $1 "
          "AND table_type IN ('BASE TABLE','VIEW') ORDER BY table_name",
          true, " (tables)", table_or_view);
      // Each step runs only if the previous one succeeded, so the first failure ends the chain and
      // its label tells which query it was. Rows are appended in this order: tables and views,
      // materialised views, functions, sequences.
      if (ok) {
        ok = collect("SELECT matviewname FROM pg_matviews WHERE schemaname = $1 ORDER BY matviewname", true,
                     " (matviews)", fixed("matview"));
      }
      if (ok) {
        // DISTINCT merges overloaded functions, which share one name and would otherwise appear
        // several times.
        ok = collect(
            "SELECT DISTINCT routine_name FROM information_schema.routines WHERE routine_schema = $1 "
            "ORDER BY routine_name",
            true, " (routines)", fixed("function"));
      }
      if (ok) {
        ok = collect(
            "SELECT sequence_name FROM information_schema.sequences WHERE sequence_schema = $1 "
            "ORDER BY sequence_name",
            true, " (sequences)", fixed("sequence"));
      }
      break;
    case DbKind::MySql:
      ok = collect(
          "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
          "ORDER BY TABLE_NAME",
          true, " (tables)", table_or_view);
      break;
    case DbKind::Sqlite:
      // Escaped underscore: a user table such as "SQLiteData" is not SQLite's own.
      ok = collect(
          "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') "
          "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
          false, "", [](const Row& row) { return row.size() > 1 ? row[1].data : std::string(); });
      break;
  }
  // Returning before the cache is written means a listing cut short by an error is never stored as
  // if it were complete.
  if (!ok) return std::unexpected(ok.error());
  metadata_cache_put(key, list.dump(-1, ' ', false, json::error_handler_t::replace));
  return list;
}

}  // namespace zorvyn::db

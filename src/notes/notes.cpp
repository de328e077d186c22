/*
 * Keeps a folder of Markdown notes and an SQLite index of them (metadata, full text, backlinks,
 * tag counts) in step. A change goes to the files first, then the rows follow inside a
 * transaction, and a reindex brings the index back in line with what is on disk. Every use of the
 * database goes through index(), which opens it on first need, with mutex_ held. A reindex also
 * holds reindex_mutex_, taken before mutex_; index_locked, remove_locked and meta_locked rely on
 * the caller's mutex_, while reindex_locked takes it batch by batch. Saving, reindexing and
 * renaming all resolve links through LinkCache.
 */
#include "notes/notes.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "notes/note_paths.h"
#include "notes/note_text.h"
#include "notes/sqlite_db.h"
#include "platform/atomic_file.h"
#include "platform/data_dirs.h"
#include "platform/file_ops.h"
#include "platform/local_fs.h"
#include "platform/owned_temp.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::notes {
namespace fs = std::filesystem;
using internal::Db;
using internal::Stmt;
using internal::Transaction;

namespace {

// The column order is a contract with meta_from_row, which reads by position 0 to 7. backlinks()
// spells out the same eight columns with a table prefix, so a change here has to be made there and
// in meta_from_row too.
constexpr std::string_view kMetaColumns =
    "SELECT path, slug, title, size, created_at, updated_at, tags, excerpt";
// Key in db_meta whose value is "1" once each full-text row has the rowid of its note row. migrate
// writes it in the same transaction as the re-keying, so the mark and the data cannot disagree.
constexpr std::string_view kFtsKeyedMarker = "fts_rowid_keyed";
// "running" from the start of a reindex until its end, then "done".
constexpr std::string_view kReindexStateKey = "reindex_state";

// Wall-clock milliseconds since the Unix epoch, so two calls may give the same value and a clock
// change may give a smaller one. attach_write copes with equal values by numbering its file names.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads the JSON array stored in the tags column, all or nothing: ["a","b"] gives two tags, but
// ["a",1] gives none, as does text that is not JSON.
std::vector<std::string> parse_tags_text(const std::string& text) {
  std::vector<std::string> out;
  // The last argument turns exceptions off: text that does not parse becomes a discarded value,
  // which fails the is_array test below.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return {};
  for (const auto& e : j) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Works on the row that `s` stands on, so it may be called only after a step that gave a row. The
// excerpt column can be NULL and keeps that difference; the others are read as plain values.
NoteMeta meta_from_row(const Stmt& s) {
  return NoteMeta{
      s.text(0),        s.text(1), s.text(2), s.int64(3), s.int64(4), s.int64(5), parse_tags_text(s.text(6)),
      s.text_or_null(7)};
}

// Every row of `s` through `row_fn`; a failing step gives "{label}{SQL error}".
template <typename T, typename RowFn>
Result<std::vector<T>> collect_rows(Stmt& s, std::string_view label, RowFn row_fn) {
  // Rows gathered before a failing step are dropped with the error, so a caller gets the whole
  // answer or none of it.
  std::vector<T> out;
  for (;;) {
    auto row = s.step();
    if (!row) return fail(label, row.error());
    if (!*row) return out;
    out.push_back(row_fn(s));
  }
}

std::string os_text(const std::error_code& ec) { return util::os_error_text(ec.value()); }

Result<void> make_dirs(const fs::path& dir) { return platform::ensure_private_dir(dir); }

// Reads a note as UTF-8 text; FIFOs and devices are refused instead of blocking. With `lossy`,
// bytes that are not UTF-8 become U+FFFD instead of failing the read.
Result<std::string> read_note_text(const fs::path& full, std::string_view shown, bool lossy = false) {
  std::string out;
  auto r = platform::read_regular_file(full, kMaxNoteBytes, out);
  if (!r) return fail(fmt::format("failed to read note '{}': ", shown), r.error());
  if (*r == platform::ReadOutcome::NotRegular)
    return fail(fmt::format("failed to read note '{}': not a regular file", shown));
  if (*r == platform::ReadOutcome::TooLarge)
    return fail(fmt::format("failed to read note '{}': file too large", shown));
  // Checked after the whole file is in memory. Indexing and link rewriting leave `lossy` off, so a
  // file with bad bytes gives an error there instead of having replacement characters stored or
  // written back; read() turns it on so the note can still be shown.
  if (!util::is_valid_utf8(out)) {
    if (lossy) return util::utf8_lossy(out);
    return fail(fmt::format("failed to read note '{}': stream did not contain valid UTF-8", shown));
  }
  return out;
}

// The file name without its last extension: "a/b.c.md" gives "b.c". A dot in first place starts no
// extension, so ".md" stays ".md". The result feeds the slug and is the last resort for the title.
std::string file_stem(std::string_view key) {
  const size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

// Brings the schema to version 2 and reports through `fts_keyed` whether full-text rows may be
// addressed by rowid. Table creation and the slug column must succeed or the open fails; the
// re-keying at the end is optional, and its failure still returns success with `fts_keyed` false.
Result<void> migrate(Db& db, bool& fts_keyed) {
  auto step = [&](std::string_view sql, std::string_view label) -> Result<void> {
    if (auto r = db.exec(sql); !r) return fail(fmt::format("{}: ", label), r.error());
    return {};
  };
  if (auto r = step("CREATE TABLE IF NOT EXISTS db_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                    "migration error");
      !r)
    return r;
  // Stays 0 when the row is absent, which is how a new database is recognised below.
  int64_t version = 0;
  {
    Stmt s(db, "SELECT CAST(value AS INTEGER) FROM db_meta WHERE key = 'schema_version'");
    auto row = s.step();
    if (!row) return fail("migration error: ", row.error());
    if (*row) version = s.int64(0);
  }
  // Any failure to read counts as "not keyed". That is the slower but still correct choice, since
  // deletes by path work for either layout.
  auto read_marker = [&]() {
    Stmt s(db, "SELECT value FROM db_meta WHERE key = ?1");
    s.bind(1, kFtsKeyedMarker);
    auto row = s.step();
    return row && *row && s.text(0) == "1";
  };
  if (version >= 2) {
    fts_keyed = read_marker();
  } else {
    // Version 1 databases have their tables already and need just the slug column, its index and
    // the new version number; version 0 gets the tables first and then takes the same path.
    const bool fresh = version <= 0;
    if (fresh) {
      // The notes table is an ordinary rowid table although its primary key is text. That hidden
      // rowid is what the full-text rows are later keyed by, so the table must not become WITHOUT
      // ROWID.
      const std::pair<std::string_view, std::string_view> creates[] = {
          {"CREATE TABLE IF NOT EXISTS notes (path TEXT PRIMARY KEY, title TEXT NOT NULL, size INTEGER NOT "
           "NULL "
           "DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, tags TEXT NOT NULL DEFAULT "
           "'[]', "
           "frontmatter TEXT, content_hash TEXT NOT NULL DEFAULT '', excerpt TEXT)",
           "migration error (notes table)"},
          {"CREATE INDEX IF NOT EXISTS idx_notes_updated ON notes(updated_at DESC)", "migration error (idx)"},
          {"CREATE TABLE IF NOT EXISTS tags_count (name TEXT PRIMARY KEY, count INTEGER NOT NULL DEFAULT 0)",
           "migration error (tags table)"},
          {"CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(path UNINDEXED, title, body, "
           "tokenize='porter unicode61')",
           "migration error (fts)"},
          {"CREATE TABLE IF NOT EXISTS backlinks (from_path TEXT NOT NULL, to_path TEXT NOT NULL, "
           "PRIMARY KEY (from_path, to_path))",
           "migration error (backlinks)"},
          {"CREATE INDEX IF NOT EXISTS idx_backlinks_to ON backlinks(to_path)",
           "migration error (backlinks idx)"},
      };
      for (const auto& [sql, label] : creates)
        if (auto r = step(sql, label); !r) return r;
    }
    (void)db.exec("ALTER TABLE notes ADD COLUMN slug TEXT NOT NULL DEFAULT ''");  // may exist already
    if (auto r =
            step("CREATE INDEX IF NOT EXISTS idx_notes_slug ON notes(slug)", "migration error (slug idx)");
        !r)
      return r;
    // Written after the schema steps, so a run cut short before this point repeats them next time.
    // Repeating is harmless because the creates say IF NOT EXISTS and a failed column add is
    // ignored.
    if (auto r = step("INSERT OR REPLACE INTO db_meta (key, value) VALUES ('schema_version', 2)",
                      "migration error (version write)");
        !r)
      return r;
    fts_keyed = read_marker();
  }
  if (fts_keyed || version > 2) return {};
  // Key full-text rows by their note row's rowid, so saving a note deletes its old full-text row
  // by key instead of scanning the whole table. Older files are re-keyed once; if that fails the
  // index keeps working with deletes by path.
  Transaction tx(db);
  // From here on every early return leaves `fts_keyed` as it was, and index_locked and
  // remove_locked then delete by path.
  if (!tx.begin()) return {};
  // The join drops full-text rows that have no note, and GROUP BY n.rowid keeps one row per note,
  // so the insert by rowid cannot meet the same key twice. The copy has to exist before the
  // DELETE, as it is the only source of the bodies in this step.
  const std::string_view rekey[] = {
      "CREATE TEMP TABLE fts_rekey AS SELECT n.rowid AS rid, f.path AS path, f.title AS title, f.body AS "
      "body "
      "FROM notes_fts f JOIN notes n ON n.path = f.path GROUP BY n.rowid",
      "DELETE FROM notes_fts",
      "INSERT INTO notes_fts (rowid, path, title, body) SELECT rid, path, title, body FROM fts_rekey",
      "DROP TABLE fts_rekey",
      "INSERT OR REPLACE INTO db_meta (key, value) VALUES ('fts_rowid_keyed', '1')",
  };
  for (auto sql : rekey)
    if (!db.exec(sql)) return {};
  // Set only after the commit: claiming keyed rows that were not stored would make later deletes
  // hit the wrong full-text rows.
  if (tx.commit()) fts_keyed = true;
  return {};
}

// A missing key and a failed read both give an empty string, so callers can only test for a value
// they expect, as the "running" checks do.
std::string meta_value(Db& db, std::string_view key) {
  Stmt s(db, "SELECT value FROM db_meta WHERE key = ?1");
  s.bind(1, key);
  auto row = s.step();
  return row && *row ? s.text(0) : std::string();
}

Result<void> set_reindex_state(Db& db, std::string_view state) {
  Stmt s(db, "INSERT OR REPLACE INTO db_meta (key, value) VALUES (?1, ?2)");
  s.bind(1, kReindexStateKey).bind(2, state);
  return s.run();
}

// Removes the temporaries a killed save left in `folder` and below (links are not followed).
void sweep_abandoned_temps(const fs::path& folder) {
  // A folder that cannot be listed is passed over, since clearing leftovers is no condition for
  // opening the notes. Whether a file really is abandoned is left to remove_if_abandoned; the name
  // alone only makes it a candidate.
  std::vector<platform::DirEntry> entries;
  if (!platform::list_dir(folder, entries)) return;
  for (const auto& e : entries) {
    if (e.kind == platform::EntryKind::Directory)
      sweep_abandoned_temps(folder / e.name);
    else if (e.kind == platform::EntryKind::File && platform::is_owned_temp_name(e.name))
      (void)platform::remove_if_abandoned(folder, e.name);
  }
}

// Recounts from the notes table instead of adjusting single counts, so a tag that no note uses any
// more disappears. The table is empty for a moment, which is why callers run this inside their
// transaction. A tag listed twice in one note counts twice: ["a","a"] adds 2.
Result<void> rebuild_tags_count(Db& db) {
  if (auto r = db.exec("DELETE FROM tags_count"); !r) return fail("tags clear error: ", r.error());
  std::map<std::string, int64_t> counts;
  {
    // Tags are stored as JSON text, so the counting is done here and not in SQL. The filter skips
    // untagged notes without parsing them.
    Stmt s(db, "SELECT tags FROM notes WHERE tags != '[]'");
    for (;;) {
      auto row = s.step();
      if (!row) return fail("tags fetch error: ", row.error());
      if (!*row) break;
      for (auto& t : parse_tags_text(s.text(0))) ++counts[t];
    }
  }
  Stmt ins(db, "INSERT OR REPLACE INTO tags_count (name, count) VALUES (?1, ?2)");
  for (const auto& [name, n] : counts) {
    // A statement that has run must be reset before new values can be bound; the same pattern
    // stands in the backlinks insert.
    ins.reset();
    ins.bind(1, name).bind(2, n);
    if (auto r = ins.run(); !r) return fail("tags insert error: ", r.error());
  }
  return {};
}

// A folder the page names ("a/b"): its key and its path below the notes folder. `step` sees each
// level as it is added and may refuse it.
struct FolderPath {
  // Always joined with "/", in the form of the note keys, so a prefix of it can be compared with
  // the path column.
  std::string rel;
  fs::path full;
};

// Grows the path one part at a time: for "a/b" `step` is called with "a" and then with "a/b", and
// the first refusal ends the walk. An empty path is an error, which keeps remove_dir from being
// pointed at the notes folder itself.
template <typename Step>
Result<FolderPath> resolve_folder(const fs::path& notes_dir, std::string_view dir_path, Step&& step) {
  auto parts = split_folder_path(dir_path);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return fail("directory path must not be empty");
  FolderPath out{{}, notes_dir};
  for (const auto& p : *parts) {
    out.rel += (out.rel.empty() ? "" : "/") + p;
    out.full /= p;
    if (auto r = step(out); !r) return std::unexpected(r.error());
  }
  // A last check on the finished path, after the parts were checked singly by split_folder_path.
  if (!relative_note_path(notes_dir, out.full)) return fail("path escapes notes directory");
  return out;
}

}  // namespace

// Link resolution reads every row's path and slug. A reindex loads them once and keeps them in
// step with its own inserts; a single save loads them when the note has links.
struct Notes::LinkCache {
  // The two maps hold positions in this vector, so rows may be added or dropped at the end only;
  // removing one in the middle would shift what the maps point to.
  std::vector<std::pair<std::string, std::string>> rows;  // (path, slug) in database order
  std::unordered_map<std::string, size_t> by_slug;        // lower-cased slug → first row
  std::unordered_map<std::string, size_t> by_path;        // lower-cased path → first row
  std::set<std::string> paths;

  // Adds a row once per path and ignores a path it already knows. When two notes share a slug,
  // emplace leaves the first one in place: with "a/plan.md" before "b/plan.md", the slug "plan"
  // keeps leading to "a/plan.md".
  void add(std::string path, std::string slug) {
    if (!paths.insert(path).second) return;
    // rows.size() is the position the new row is about to get, so both maps must be filled before
    // the row is appended. The strings are moved last for the same reason: they are still read
    // here.
    by_slug.emplace(util::lower_full(slug), rows.size());
    by_path.emplace(util::lower_full(path), rows.size());
    rows.emplace_back(std::move(path), std::move(slug));
  }

  Result<void> load(Db& db) {
    Stmt s(db, "SELECT path, slug FROM notes");
    for (;;) {
      auto row = s.step();
      if (!row) return fail("backlinks fetch error: ", row.error());
      if (!*row) return {};
      add(s.text(0), s.text(1));
    }
  }

  // Finds the note a link means, or null. The slug is tried first, then the path with and without
  // ".md". The target is only lower-cased and its spaces turned to "-", not slugified: "C++ tips"
  // becomes "c++-tips", misses the slug "c-tips", and is found as the path "c++ tips.md". The
  // pointer leads into `rows` and is good until the next add.
  const std::string* resolve(std::string_view target) const {
    const std::string t = util::lower_full(util::trim_unicode(target));
    std::string as_slug = t;
    std::replace(as_slug.begin(), as_slug.end(), ' ', '-');
    if (auto it = by_slug.find(as_slug); it != by_slug.end()) return &rows[it->second].first;
    auto a = by_path.find(t), b = by_path.find(t + ".md");
    // SIZE_MAX stands for "no match". If both spellings exist, the row that comes first in
    // database order wins, so the choice does not depend on which map lookup ran first.
    size_t best = SIZE_MAX;
    if (a != by_path.end()) best = a->second;
    if (b != by_path.end()) best = std::min(best, b->second);
    return best == SIZE_MAX ? nullptr : &rows[best].first;
  }
};

// Touches neither disk nor database. The folder is made by init(), and the database is opened by
// the first call that needs it.
Notes::Notes(fs::path notes_dir, fs::path db_file)
    : dir_(std::move(notes_dir)), db_file_(std::move(db_file)) {}
Notes::~Notes() = default;

// Called from index() while mutex_ is held. The new thread waits for reindex_mutex_ and then
// mutex_, so it does nothing with the database until that caller is done. At most one such thread
// is started per object.
void Notes::resume_reindex_in_background() {
  if (resume_) return;
  try {
    resume_ = std::make_unique<platform::OwnedThread>([this](const platform::StopSignal& stop) {
      try {
        MutexLock running(reindex_mutex_);
        {
          // A reindex that ran meanwhile has finished the work.
          MutexLock lock(mutex_);
          // index() also runs inside a requested reindex, which then holds reindex_mutex_. This
          // thread waits for it, finds the state "done" and leaves; without the check the same
          // work would be done twice.
          if (!db_ || meta_value(*db_, kReindexStateKey) != "running") return;
        }
        // A stop is not logged as a failure: reindex_locked leaves the state at "running", so the
        // work is taken up again at the next open.
        if (auto r = reindex_locked(&stop); !r && !stop.stopped())
          util::log("notes", "unfinished reindex failed again: {}", r.error().message);
      } catch (const std::exception& e) {
        util::log("notes", "unfinished reindex failed again: {}", e.what());
      } catch (...) {
        util::log("notes", "unfinished reindex failed again: unknown exception");
      }
    });
  } catch (const std::system_error&) {
    // No thread now: the marker stays, and the next start tries again.
  }
}

// Opens the database on the first call and hands out the same connection afterwards. Callers hold
// mutex_ for this call and for as long as they use the pointer, which db_ keeps owning. A failed
// open stores nothing, so the next call tries again from the start.
Result<Db*> Notes::index() {
  if (db_) return db_.get();
  if (auto r = make_dirs(db_file_.parent_path()); !r) return fail("failed to create config dir: ", r.error());
  if (!util::is_valid_utf8(db_file_.string())) return fail("invalid db path");
  auto db = Db::open(db_file_);
  if (!db) return fail("failed to open notes db: ", db.error());
  if (auto r = (*db)->exec("PRAGMA journal_mode=WAL"); !r)
    return fail("failed to open notes db: ", r.error());
  (void)(*db)->exec("PRAGMA synchronous=NORMAL");  // WAL keeps the file consistent at NORMAL
  bool keyed = false;
  if (auto r = migrate(**db, keyed); !r) return std::unexpected(r.error());
  fts_keyed_ = keyed;
  // Stored only after the schema is ready, so no caller gets a half-migrated database. It also has
  // to come before the resume below, whose thread looks at db_.
  db_ = std::move(*db);
  if (meta_value(*db_, kReindexStateKey) == "running") resume_reindex_in_background();
  return db_.get();
}

Result<void> Notes::exec_for_test(std::string_view sql) {
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  return (*db)->exec(sql);
}

// Writes everything the index holds about one note: its row, its full-text row, its outgoing links
// and, if asked, the tag counts. It needs mutex_ and an open transaction, since a failure halfway
// leaves the undoing to the caller. `cache` is null for a single save; a reindex passes its own
// and turns `rebuild_tags` off to count once at the end.
Result<void> Notes::index_locked(Db& db, const std::string& key, std::string_view content, bool force,
                                 LinkCache* cache, bool rebuild_tags) {
  const std::string hash = content_hash(content);
  // Without `force` an unchanged hash ends the work here, which makes a repeated reindex cheap and
  // keeps updated_at. A rename needs `force`: the text is the same, but slug and fallback title
  // come from the new file name.
  if (!force) {
    Stmt s(db, "SELECT content_hash FROM notes WHERE path = ?1");
    s.bind(1, key);
    auto row = s.step();
    if (!row) return fail("db error: ", row.error());
    if (*row && s.text(0) == hash) return {};
  }
  const int64_t now = now_ms();
  // `parts` holds views into `content`, so the caller's text must outlive this call. A
  // front-matter block that cannot be parsed gives no title or tags, yet it is still kept raw in
  // the row and stays out of the searchable body.
  const NoteParts parts = split_front_matter(content);
  const auto fm = parts.front_matter ? parse_front_matter(*parts.front_matter) : std::nullopt;
  const std::string stem = file_stem(key);
  const std::string slug = slugify(stem);
  const std::string title = note_title(fm, parts.body, stem);
  nlohmann::json tags_json = nlohmann::json::array();
  if (fm && fm->tags)
    for (const auto& t : *fm->tags) tags_json.push_back(t);
  // The `replace` handler puts U+FFFD in place of bytes that are not UTF-8; the default handler
  // would throw on them.
  const std::string tags_text = tags_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string excerpt = make_excerpt(parts.body);

  // An upsert and not INSERT OR REPLACE: the latter would delete the old row and give the new one
  // another rowid, cutting the tie to the full-text row. The update part also leaves created_at
  // alone, so the first indexing time survives; ?5 fills both times for a new note.
  int64_t rowid = 0;
  {
    Stmt up(db,
            "INSERT INTO notes (path, slug, title, size, created_at, updated_at, tags, frontmatter, "
            "content_hash, "
            "excerpt) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(path) DO UPDATE SET "
            "slug = excluded.slug, title = excluded.title, size = excluded.size, updated_at = "
            "excluded.updated_at, "
            "tags = excluded.tags, frontmatter = excluded.frontmatter, content_hash = excluded.content_hash, "
            "excerpt = excluded.excerpt RETURNING rowid");
    up.bind(1, key).bind(2, slug).bind(3, title).bind(4, static_cast<int64_t>(content.size())).bind(5, now);
    up.bind(6, tags_text);
    if (parts.front_matter)
      up.bind(7, *parts.front_matter);
    else
      up.bind_null(7);
    up.bind(8, hash).bind(9, excerpt);
    auto row = up.step();
    if (!row) return fail("db upsert error: ", row.error());
    rowid = up.int64(0);
    // The step above took the one row that RETURNING gives; running on completes the statement and
    // brings up any error still to come.
    if (auto rest = up.run(); !rest) return fail("db upsert error: ", rest.error());
  }
  {
    Stmt del(db,
             fts_keyed_ ? "DELETE FROM notes_fts WHERE rowid = ?1" : "DELETE FROM notes_fts WHERE path = ?1");
    // The value bound must fit the SQL chosen above, and delete and insert must use the same
    // keying. Deleting first is needed because a full-text table takes no upsert, and a second row
    // would make the note show up twice in searches.
    if (fts_keyed_)
      del.bind(1, rowid);
    else
      del.bind(1, key);
    if (auto r = del.run(); !r) return fail("fts delete error: ", r.error());
    Stmt ins(db, fts_keyed_ ? "INSERT INTO notes_fts (rowid, path, title, body) VALUES (?4, ?1, ?2, ?3)"
                            : "INSERT INTO notes_fts (path, title, body) VALUES (?1, ?2, ?3)");
    ins.bind(1, key).bind(2, title).bind(3, parts.body);
    if (fts_keyed_) ins.bind(4, rowid);
    if (auto r = ins.run(); !r) return fail("fts insert error: ", r.error());
  }
  {
    // Old links are cleared even if the note has none now; otherwise a removed link would live on
    // as a backlink.
    Stmt clear(db, "DELETE FROM backlinks WHERE from_path = ?1");
    clear.bind(1, key);
    if (auto r = clear.run(); !r) return fail("backlinks clear error: ", r.error());
    const auto targets = link_targets(parts.body);
    // Added before links are resolved, so later notes in the same reindex can link to this one.
    // For a path already loaded this does nothing.
    if (cache) cache->add(key, slug);
    if (!targets.empty()) {
      LinkCache local;
      if (!cache) {
        // Loaded after the upsert and inside the same transaction, so the note's own row is among
        // the candidates. Notes without links never pay for this read of the whole table.
        if (auto r = local.load(db); !r) return r;
        cache = &local;
      }
      Stmt ins(db, "INSERT OR IGNORE INTO backlinks (from_path, to_path) VALUES (?1, ?2)");
      for (const auto& t : targets) {
        const std::string* found = cache->resolve(t);
        // Links that lead nowhere or to the note itself are not stored. Two links to one note,
        // such as [[plan]] and [[plan.md]], end as one pair through INSERT OR IGNORE.
        if (!found || *found == key) continue;
        ins.reset();
        ins.bind(1, key).bind(2, *found);
        if (auto r = ins.run(); !r) return fail("backlinks insert error: ", r.error());
      }
    }
  }
  if (rebuild_tags) return rebuild_tags_count(db);
  return {};
}

// Reads a note from disk and indexes it in a transaction of its own. The file is read before
// mutex_ is taken, so a slow disk does not hold up other database calls. It takes mutex_ itself,
// so write, create, rename and relink call it with the lock released.
Result<void> Notes::index_note(std::string_view path, bool force) {
  auto full = validate_note_path(dir_, path);
  if (!full) return std::unexpected(full.error());
  // The key is the path relative to the notes folder, so different spellings of one file share a
  // row. The given text is used only if no relative path can be made.
  const std::string key = relative_note_path(dir_, *full).value_or(std::string(path));
  auto content = read_note_text(*full, path);
  if (!content) return std::unexpected(content.error());
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  Transaction tx(**db);
  if (auto r = tx.begin(); !r) return fail("db error: ", r.error());
  if (auto r = index_locked(**db, key, *content, force, nullptr, true); !r) return r;
  if (auto r = tx.commit(); !r) return fail("db error: ", r.error());
  return {};
}

// Removes the note's row, its full-text row and the links in both directions. A key with no row is
// not an error, which lets rename clear the target path without looking first. Tag counts are left
// to the caller, and so is the transaction.
Result<void> Notes::remove_locked(Db& db, const std::string& key) {
  // Taken from the deleted row by RETURNING, because after the delete there is nothing left to
  // look it up from.
  std::optional<int64_t> rowid;
  {
    Stmt del(db, "DELETE FROM notes WHERE path = ?1 RETURNING rowid");
    del.bind(1, key);
    auto row = del.step();
    if (!row) return fail("db delete error: ", row.error());
    if (*row) rowid = del.int64(0);
    if (auto rest = del.run(); !rest) return fail("db delete error: ", rest.error());
  }
  {
    // With no note row there is no rowid to go by, so the delete falls back to the path and still
    // clears a stray full-text row.
    const bool by_rowid = fts_keyed_ && rowid;
    Stmt del(db,
             by_rowid ? "DELETE FROM notes_fts WHERE rowid = ?1" : "DELETE FROM notes_fts WHERE path = ?1");
    if (by_rowid)
      del.bind(1, *rowid);
    else
      del.bind(1, key);
    if (auto r = del.run(); !r) return fail("fts delete error: ", r.error());
  }
  Stmt del(db, "DELETE FROM backlinks WHERE from_path = ?1 OR to_path = ?1");
  del.bind(1, key);
  if (auto r = del.run(); !r) return fail("backlinks delete error: ", r.error());
  return {};
}

// Three outcomes: an error if the query failed, an empty optional if the note is not indexed,
// otherwise its metadata. write treats the middle one as an error, while load_note_content passes
// it on as absent metadata.
Result<std::optional<NoteMeta>> Notes::meta_locked(Db& db, const std::string& key) {
  Stmt s(db, std::string(kMetaColumns) + "\n         FROM notes WHERE path = ?1");
  s.bind(1, key);
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<NoteMeta>{};
  return std::optional<NoteMeta>(meta_from_row(s));
}

Result<void> Notes::init() {
  if (auto r = make_dirs(dir_); !r) return fail("failed to create notes directory: ", r.error());
  // exchange makes the sweep happen once per object even when two threads call init together. It
  // runs before mutex_ is taken because it walks the whole folder tree.
  if (!swept_.exchange(true)) sweep_abandoned_temps(dir_);
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  return {};
}

Result<std::vector<NoteMeta>> Notes::list() {
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  Stmt s(**db, std::string(kMetaColumns) + "\n         FROM notes ORDER BY updated_at DESC");
  return collect_rows<NoteMeta>(s, "db list error: ", meta_from_row);
}

Result<int64_t> Notes::count() {
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  // Counts notes directly in the notes folder only: "plan.md" counts, "work/plan.md" does not.
  Stmt s(**db, "SELECT COUNT(*) FROM notes WHERE path NOT LIKE '%/%'");
  auto row = s.step();
  if (!row) return fail("db count error: ", row.error());
  return s.int64(0);
}

namespace {

// Lists one folder and calls itself for those below. The tree comes from disk, not from the index,
// so notes that are not indexed yet appear too. A folder that cannot be listed shows as empty, and
// links are left out altogether.
std::vector<TreeNode> build_notes_tree(const fs::path& notes_dir, const fs::path& folder) {
  std::vector<platform::DirEntry> entries;
  if (!platform::list_dir(folder, entries)) return {};
  // Sort key worked out once per entry. false sorts before true, so folders come first, then names
  // without regard to case: "b" (folder), "A.md", "c.md". `entry` points into `entries`, which
  // must not grow while these keys are in use.
  struct Keyed {
    bool not_dir;
    std::string lowered;
    platform::DirEntry* entry;
  };
  std::vector<Keyed> keyed;
  for (auto& e : entries)
    keyed.push_back(
        {e.kind != platform::EntryKind::Directory, util::lower_full(util::utf8_lossy(e.name)), &e});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.not_dir, a.lowered) < std::tie(b.not_dir, b.lowered);
  });
  std::vector<TreeNode> out;
  for (const auto& k : keyed) {
    const platform::DirEntry& e = *k.entry;
    // The readable name is for show and for the tests on it; the real bytes in e.name are used for
    // the path, since a name that is not UTF-8 would no longer be found after replacement.
    const std::string name = util::utf8_lossy(e.name);
    if (name.starts_with('.')) continue;
    if (e.kind == platform::EntryKind::File && platform::is_owned_temp_name(e.name)) {
      (void)platform::remove_if_abandoned(folder, e.name);
      continue;
    }
    const fs::path full = folder / e.name;
    auto rel = relative_note_path(notes_dir, full);
    if (!rel) continue;
    // Empty folders are kept as nodes. For a note the name drops ".md" while the path keeps it, so
    // "work/plan.md" is shown as "plan" and opened by its full key.
    if (e.kind == platform::EntryKind::Directory) {
      out.push_back(TreeNode{name, *rel, true, build_notes_tree(notes_dir, full)});
    } else if (e.kind != platform::EntryKind::Symlink && name.ends_with(".md")) {
      out.push_back(TreeNode{name.substr(0, name.size() - 3), *rel, false, {}});
    }
  }
  return out;
}

// Gathers the keys a reindex works through, in directory order. Unlike the tree it takes regular
// files only, so a pipe or device named like a note never gets into the index. Anything starting
// with "." is skipped, hidden folders with all they hold.
void collect_markdown_files(const fs::path& notes_dir, const fs::path& folder,
                            std::vector<std::string>& out) {
  std::vector<platform::DirEntry> entries;
  if (!platform::list_dir(folder, entries)) return;
  for (const auto& e : entries) {
    if (util::utf8_lossy(e.name).starts_with('.')) continue;
    const fs::path full = folder / e.name;
    if (e.kind == platform::EntryKind::Directory) {
      collect_markdown_files(notes_dir, full, out);
    } else if (e.kind == platform::EntryKind::File && e.name.ends_with(".md")) {
      if (auto rel = relative_note_path(notes_dir, full)) out.push_back(std::move(*rel));
    }
  }
}

}  // namespace

Result<std::vector<TreeNode>> Notes::tree() {
  if (auto r = make_dirs(dir_); !r) return fail("failed to create notes directory: ", r.error());
  return build_notes_tree(dir_, dir_);
}

// Joins the file's text with its indexed metadata. The text is read first and without the lock. A
// note that is not indexed, or whose lookup fails, still opens without metadata, but a database
// that cannot be opened fails the call. The answer carries the path as the caller wrote it, not
// the key.
Result<NoteContent> Notes::load_note_content(std::string_view path, bool lossy) {
  auto full = validate_note_path(dir_, path);
  if (!full) return std::unexpected(full.error());
  auto text = read_note_text(*full, path, lossy);
  if (!text) return std::unexpected(text.error());
  const std::string key = relative_note_path(dir_, *full).value_or(std::string(path));
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  auto meta = meta_locked(**db, key);  // a failed lookup answers the text without metadata
  NoteContent out;
  out.path = std::string(path);
  out.content = std::move(*text);
  if (meta) out.meta = std::move(*meta);
  return out;
}

Result<NoteContent> Notes::read(std::string_view path) { return load_note_content(path, true); }

// Saves an existing note and returns its fresh metadata. The file is written before it is indexed,
// so an indexing error means the text is already on disk and only the index is behind.
Result<NoteMeta> Notes::write(std::string_view path, std::string_view content) {
  auto full = validate_note_path(dir_, path);
  if (!full) return std::unexpected(full.error());
  // A save never brings a note into being: a late save for a note that was renamed or deleted
  // would otherwise recreate it under the old path.
  if (!platform::exists_no_follow(*full))
    return fail(fmt::format("note no longer exists at '{}' (write ignored)", path));
  if (auto r = platform::write_file_atomic(*full, content); !r)
    return fail(fmt::format("failed to write note '{}': ", path), r.error());
  // Forced so that saving identical text still moves updated_at, which list() sorts by.
  if (auto r = index_note(path, true); !r) return std::unexpected(r.error());
  const std::string key = relative_note_path(dir_, *full).value_or(std::string(path));
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  auto meta = meta_locked(**db, key);
  if (!meta) return fail("db list error: ", meta.error());
  if (!*meta) return fail("note indexed but not found in list");
  return std::move(**meta);
}

// The name may contain folders: with dir "a" and name "b/c" the note becomes "a/b/c.md". Names are
// checked before anything is written, then the first free number is taken, and the note is indexed
// and read back for the answer.
Result<NoteContent> Notes::create(const CreateNoteInput& input) {
  std::vector<std::string> pieces;
  {
    size_t i = 0;
    const std::string_view name = input.name;
    // "<=" lets a trailing "/" yield a last empty piece: "work/" gives "work" and "", which is
    // refused below as an empty note name. An empty name gives one empty piece, so pieces.back()
    // always has something to return.
    while (i <= name.size()) {
      size_t j = name.find('/', i);
      if (j == std::string_view::npos) j = name.size();
      pieces.emplace_back(util::trim_unicode(name.substr(i, j - i)));
      i = j + 1;
    }
  }
  const std::string note_name = pieces.back();
  pieces.pop_back();
  if (note_name.empty()) return fail("note name must not be empty");
  for (const auto& part : pieces) {
    if (part.empty()) return fail("folder name must not be empty (check for consecutive '/')");
    if (auto r = validate_folder_name(part); !r) return std::unexpected(r.error());
  }
  if (auto r = validate_note_name(note_name); !r) return std::unexpected(r.error());
  std::vector<std::string> folders;
  if (input.dir) {
    auto d = split_folder_path(*input.dir);
    if (!d) return std::unexpected(d.error());
    folders = std::move(*d);
  }
  folders.insert(folders.end(), pieces.begin(), pieces.end());
  std::string folder_text;
  for (const auto& f : folders) folder_text += (folder_text.empty() ? "" : "/") + f;
  // The first try has no number: "plan.md", then "plan (2).md", "plan (3).md" and so on. Only the
  // file name changes between tries, which is why the folder has to be made just once.
  auto candidate = [&](int n) {
    const std::string file = n == 1 ? note_name + ".md" : fmt::format("{} ({}).md", note_name, n);
    return folder_text.empty() ? file : folder_text + "/" + file;
  };
  std::string text;
  if (input.content) {
    text = *input.content;
  } else {
    // DEL and C1 controls cannot stand in YAML: escape them so the title still reads back.
    std::string title;
    size_t i = 0;
    while (i < note_name.size()) {
      const size_t start = i;
      // next_code_point moves `i` past the character, so start to i is its byte range. U+0085
      // becomes \x85, an escape that double-quoted YAML understands; other characters are copied
      // byte for byte.
      const char32_t cp = util::next_code_point(note_name, i);
      if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
        title += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
      else
        title.append(note_name, start, i - start);
    }
    text = "---\ntitle: \"" + title + "\"\ntags: []\n---\n\n";
  }
  bool dirs_made = false;
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const std::string rel = candidate(n);
    auto full = validate_note_path(dir_, rel);
    if (!full || platform::exists_no_follow(*full)) continue;
    // Folders are made only once a free name is found, so a call that finds none leaves no new
    // folders behind.
    if (!dirs_made) {
      if (auto r = make_dirs(full->parent_path()); !r) return fail("failed to create directory: ", r.error());
      dirs_made = true;
    }
    // Created only where nothing exists: a note that appeared since the check is kept and the
    // next number is tried.
    auto w = platform::write_file_new(*full, text);
    if (!w) {
      if (w.error().is_os(EEXIST)) continue;
      return fail("failed to create note: ", w.error());
    }
    if (auto r = index_note(rel, true); !r) return std::unexpected(r.error());
    return load_note_content(rel);
  }
  return fail("too many notes with the same name");
}

Result<void> Notes::create_dir(std::string_view dir_path) {
  // No level needs checking here, so the step accepts each one; levels that do not exist yet are
  // what the call is for.
  auto folder = resolve_folder(dir_, dir_path, [](const FolderPath&) -> Result<void> { return {}; });
  if (!folder) return std::unexpected(folder.error());
  if (auto r = make_dirs(folder->full); !r)
    return fail(fmt::format("failed to create directory '{}': ", folder->rel), r.error());
  return {};
}

// Moves the file first, then its rows, then re-indexes it and looks after the notes that link to
// it. Once the file has moved, an index error is returned without moving it back. Trouble with a
// linking note does not fail the call; it is listed in the answer.
Result<NoteContent> Notes::rename(std::string_view old_path, std::string_view new_name,
                                  const std::optional<std::string>& new_dir, bool update_links) {
  auto old_full = validate_note_path(dir_, old_path);
  if (!old_full) return std::unexpected(old_full.error());
  if (auto r = validate_note_name(new_name); !r) return std::unexpected(r.error());
  const std::string file = std::string(new_name) + ".md";
  std::string folder;
  // A given folder replaces the old one, and one that splits into no parts means the notes folder
  // itself. Without it the note stays where it was: "work/plan.md" renamed to "ideas" becomes
  // "work/ideas.md".
  if (new_dir) {
    auto parts = split_folder_path(*new_dir);
    if (!parts) return std::unexpected(parts.error());
    for (const auto& p : *parts) folder += (folder.empty() ? "" : "/") + p;
  } else {
    const size_t sep = old_path.find_last_of("/\\");
    if (sep != std::string_view::npos) folder = std::string(old_path.substr(0, sep));
  }
  const std::string new_rel = folder.empty() ? file : folder + "/" + file;
  auto new_full = validate_note_path(dir_, new_rel);
  if (!new_full) return std::unexpected(new_full.error());
  if (platform::exists_no_follow(*new_full)) return fail("a note already exists at: " + new_rel);
  if (auto r = make_dirs(new_full->parent_path()); !r)
    return fail("failed to create target directory: ", r.error());
  // The check above gives the plain answer in the common case; this call decides if another file
  // takes the name in between, and then the same message is returned.
  if (auto r = platform::rename_no_replace(*old_full, *new_full); !r) {
    if (r.error().is_os(EEXIST)) return fail("a note already exists at: " + new_rel);
    return fail("failed to rename note: ", r.error());
  }
  const std::string old_key = relative_note_path(dir_, *old_full).value_or(std::string(old_path));
  const std::string new_key = relative_note_path(dir_, *new_full).value_or(new_rel);
  // What the links resolved to before the rename, and the notes whose links found this one.
  LinkCache before;
  std::vector<std::string> sources;
  {
    MutexLock lock(mutex_);
    auto db = index();
    if (!db) return std::unexpected(db.error());
    // Both this snapshot and the list of sources must be read before the updates below: afterwards
    // the old path is gone from the tables and nothing tells which links used to find the note.
    if (auto r = before.load(**db); !r) return std::unexpected(r.error());
    Stmt from(
        **db,
        "SELECT DISTINCT from_path FROM backlinks WHERE to_path = ?1 AND from_path <> ?1 ORDER BY from_path");
    from.bind(1, old_key);
    for (;;) {
      auto row = from.step();
      if (!row) return fail("backlinks query error: ", row.error());
      if (!*row) break;
      sources.push_back(from.text(0));
    }
    Transaction tx(**db);
    if (auto r = tx.begin(); !r) return fail("db rename error: ", r.error());
    // Rows still keyed by the target path belong to a file that is gone (it was checked above).
    if (auto r = remove_locked(**db, new_key); !r) return std::unexpected(r.error());
    // Updating the path in place keeps the note's rowid, so its full-text row stays matched, and
    // keeps created_at. OR REPLACE lets a renamed link pair take the place of an equal one instead
    // of failing on the primary key.
    const std::pair<std::string_view, std::string_view> updates[] = {
        {"UPDATE notes SET path = ?1 WHERE path = ?2", "db rename error: "},
        {"UPDATE notes_fts SET path = ?1 WHERE path = ?2", "fts rename error: "},
        {"UPDATE OR REPLACE backlinks SET from_path = ?1 WHERE from_path = ?2", "backlinks rename error: "},
        {"UPDATE OR REPLACE backlinks SET to_path = ?1 WHERE to_path = ?2", "backlinks rename error: "},
    };
    for (const auto& [sql, label] : updates) {
      Stmt s(**db, sql);
      s.bind(1, new_key).bind(2, old_key);
      if (auto r = s.run(); !r) return fail(label, r.error());
    }
    if (auto r = tx.commit(); !r) return fail("db rename error: ", r.error());
  }
  // Slug and fallback title depend on the file name, so the row is rebuilt although the text did
  // not change. This must come before relink, whose second snapshot needs the new slug.
  if (auto r = index_note(new_key, true); !r) return std::unexpected(r.error());
  auto answer = load_note_content(new_rel);
  if (!answer) return answer;
  relink(before, sources, old_key, new_key, update_links, *answer);
  return answer;
}

// Goes through the notes that linked to the renamed one, rewrites links that would stop finding it
// if `update_links` is set, and indexes each again in either case. One failing note adds an error
// and the others go on. Called without mutex_, since index_note takes it.
void Notes::relink(const LinkCache& before, const std::vector<std::string>& sources,
                   const std::string& old_key, const std::string& new_key, bool update_links,
                   NoteContent& answer) {
  if (sources.empty()) return;
  LinkCache after;
  {
    MutexLock lock(mutex_);
    auto db = index();
    if (!db || !after.load(**db)) {
      for (const auto& s : sources) answer.relink_errors.push_back(s + ": the index could not be read");
      return;
    }
  }
  // Wiki links get the full path without ".md", for instance "work/ideas"; note links get the key
  // with it. Both are forms that LinkCache::resolve finds.
  const std::string wiki_target = new_key.ends_with(".md") ? new_key.substr(0, new_key.size() - 3) : new_key;
  // Changes a link only if it led to the note before and no longer does. After "work/plan.md"
  // moves to "home/plan.md", [[plan]] still finds it by slug and stays as written; after a rename
  // to "work/ideas.md" it becomes [[work/ideas]].
  const LinkReplacer replace = [&](std::string_view target, LinkForm form) -> std::optional<std::string> {
    const std::string* was = before.resolve(target);
    if (!was || *was != old_key) return std::nullopt;
    if (const std::string* now = after.resolve(target); now && *now == new_key) return std::nullopt;
    return form == LinkForm::Wiki ? wiki_target : new_key;
  };
  for (const auto& source : sources) {
    auto full = validate_note_path(dir_, source);
    // A strict read: with replaced bytes the rewritten file would lose what stood there, so such a
    // note gets an error entry and is left alone.
    auto text = full ? read_note_text(*full, source) : Result<std::string>(std::unexpected(full.error()));
    if (!text) {
      answer.relink_errors.push_back(source + ": " + text.error().message);
      continue;
    }
    if (update_links) {
      const NoteParts parts = split_front_matter(*text);
      // `body` is a view into `text`, so the pointer difference is where the body starts.
      // Everything before it is copied back unchanged, which keeps the front matter and its fences
      // byte for byte. `text` must not change before that copy.
      const size_t body_at = static_cast<size_t>(parts.body.data() - text->data());
      std::string body = rewrite_link_targets(parts.body, replace);
      // Without this test a note whose links all still work would be written anew and reported as
      // relinked.
      if (body != parts.body) {
        const std::string content = text->substr(0, body_at) + body;
        if (auto w = platform::write_file_atomic(*full, content); !w) {
          answer.relink_errors.push_back(source + ": " + w.error().message);
        } else {
          answer.relinked.push_back(source);
        }
      }
    }
    // Rewritten or not, the note's links are resolved again against the renamed note.
    if (auto r = index_note(source, true); !r)
      answer.relink_errors.push_back(source + ": " + r.error().message);
  }
}

// Deletes the file and then its rows. If the index cannot be updated the file is gone all the
// same, and the rows stay until a later reindex finds them stale.
Result<void> Notes::remove(std::string_view path) {
  auto full = validate_note_path(dir_, path);
  if (!full) return std::unexpected(full.error());
  std::error_code ec;
  // symlink_status looks at the entry itself, so a note that is a link is judged and deleted as
  // the link, not as what it points to. A directory is refused here because fs::remove would
  // delete an empty one.
  const auto st = fs::symlink_status(*full, ec);
  if (ec || !fs::exists(st)) return fail(fmt::format("note not found: {}", path));
  if (fs::is_directory(st))
    return fail(fmt::format("failed to delete note '{}': {}", path, util::os_error_text(EISDIR)));
  if (!fs::remove(*full, ec)) return fail(fmt::format("failed to delete note '{}': {}", path, os_text(ec)));
  const std::string key = relative_note_path(dir_, *full).value_or(std::string(path));
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  Transaction tx(**db);
  if (auto r = tx.begin(); !r) return fail("db delete error: ", r.error());
  if (auto r = remove_locked(**db, key); !r) return r;
  // remove_locked leaves the counts alone, so the note's tags would still be counted without this.
  // It sits in the same transaction, so row and counts change together.
  if (auto r = rebuild_tags_count(**db); !r) return r;
  if (auto r = tx.commit(); !r) return fail("db delete error: ", r.error());
  return {};
}

// Deletes a folder with everything in it, then the rows of its notes. A failed delete does not end
// the call: the rows of files that did go are still removed, and the disk error is returned after
// the commit.
Result<void> Notes::remove_dir(std::string_view dir_path) {
  // Every step must be a real folder: through a link, the delete would reach outside the notes.
  auto folder = resolve_folder(dir_, dir_path, [](const FolderPath& f) -> Result<void> {
    std::error_code ec;
    const auto st = fs::symlink_status(f.full, ec);
    if (ec || !fs::exists(st)) return fail(fmt::format("folder not found: {}", f.rel));
    if (!fs::is_directory(st))
      return fail(fmt::format("failed to delete folder '{}': {}", f.rel, util::os_error_text(ENOTDIR)));
    return {};
  });
  if (!folder) return std::unexpected(folder.error());
  const std::string& rel = folder->rel;
  std::error_code ec;
  fs::remove_all(folder->full, ec);  // removes links inside as links
  const std::string removed_error = ec ? os_text(ec) : std::string();

  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  // The keys are collected before any row goes, so the statement is finished when deleting from
  // the same table begins.
  std::vector<std::string> keys;
  {
    // A prefix compare, not LIKE: "%" and "_" are ordinary characters in folder names.
    Stmt s(**db, "SELECT path FROM notes WHERE substr(path, 1, ?2) = ?1");
    // The closing "/" keeps "work" from also matching "workshop/plan.md".
    const std::string prefix = rel + "/";
    s.bind(1, prefix).bind(2, static_cast<int64_t>(prefix.size()));
    auto rows = collect_rows<std::string>(s, "db delete error: ", [](const Stmt& r) { return r.text(0); });
    if (!rows) return std::unexpected(rows.error());
    keys = std::move(*rows);
  }
  Transaction tx(**db);
  if (auto r = tx.begin(); !r) return fail("db delete error: ", r.error());
  for (const auto& key : keys) {
    // After a partial failure the notes that are still on disk keep their rows.
    if (!removed_error.empty() && platform::exists_no_follow(dir_ / key)) continue;
    if (auto r = remove_locked(**db, key); !r) return r;
  }
  if (auto r = rebuild_tags_count(**db); !r) return r;
  if (auto r = tx.commit(); !r) return fail("db delete error: ", r.error());
  if (!removed_error.empty())
    return fail(fmt::format("failed to delete folder '{}': {}", rel, removed_error));
  return {};
}

// Stores a file in "attachments" beside the note and returns its path relative to the notes
// folder. Only the note's folder is used; whether the note exists is not asked. The data is
// decoded before any folder is made, so bad base64 leaves nothing behind.
Result<std::string> Notes::attach_write(std::string_view note_path, std::string_view original_name,
                                        std::string_view data_base64) {
  auto full = validate_note_path(dir_, note_path);
  if (!full) return std::unexpected(full.error());
  auto bytes = decode_base64_strict(data_base64);
  if (!bytes) return fail("invalid base64: ", bytes.error());
  std::string_view last = original_name;
  // Both separators count on every platform, so from "C:\pics\My Photo.PNG" only "My Photo.PNG"
  // remains. It is stored as the time in milliseconds followed by "-my-photo.PNG": the stem is
  // slugified, the extension kept as it is.
  if (const size_t sep = last.find_last_of("/\\"); sep != std::string_view::npos) last = last.substr(sep + 1);
  std::string_view stem = last, ext;
  // A leading dot starts no extension: ".env" is all stem and, with the default extension, ends in
  // "-env.bin". "photo." has an empty extension and gets "bin" as well.
  if (const size_t dot = last.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = last.substr(0, dot);
    ext = last.substr(dot + 1);
  }
  if (ext.empty()) ext = "bin";
  const std::string slug = slugify(stem.empty() ? std::string_view("file") : stem);
  const int64_t ms = now_ms();
  const fs::path folder = full->parent_path() / "attachments";
  if (auto r = make_dirs(folder); !r) return fail("failed to create attachments directory: ", r.error());
  // The same name within one millisecond gets "-2", "-3", … before the extension.
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const std::string name =
        n == 1 ? fmt::format("{}-{}.{}", ms, slug, ext) : fmt::format("{}-{}-{}.{}", ms, slug, n, ext);
    const fs::path target = folder / name;
    auto w = platform::write_file_new(target, *bytes);
    if (!w) {
      // write_file_new refuses an existing name, so an earlier attachment is never overwritten;
      // any other error ends the attempt at once, as another number would not help.
      if (w.error().is_os(EEXIST)) continue;
      return fail("failed to write attachment: ", w.error());
    }
    auto rel = relative_note_path(dir_, target);
    if (!rel) return fail("failed to compute relative path");
    return *rel;
  }
  return fail("failed to write attachment: " + util::os_error_text(EEXIST));
}

Result<std::vector<SearchResult>> Notes::search(std::string_view query) {
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  // A blank query answers with no results; with just "*" appended it would be no valid full-text
  // query.
  if (util::trim_unicode(query).empty()) return std::vector<SearchResult>{};
  // A short query matches most notes: rank them all, but build snippets only for the page that
  // is kept. The outer scan must not look rows up by rowid (the "+" keeps the IN a plain filter),
  // since FTS5 would run the whole match again for each one. Equal scores keep the order a
  // single ranked scan gives them: both sorts see the rows in the same order.
  Stmt s(**db,
         fmt::format("WITH top(id) AS MATERIALIZED (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?1 "
                     "ORDER BY bm25(notes_fts) LIMIT {}) "
                     "SELECT f.path, f.title, snippet(notes_fts, 2, '<mark>', '</mark>', '\u2026', {}) AS "
                     "excerpt, bm25(notes_fts) AS rank FROM notes_fts f WHERE notes_fts MATCH ?1 "
                     "AND +f.rowid IN (SELECT id FROM top) ORDER BY rank",
                     kSearchLimit, kSnippetTokens));
  // The star turns the last word into a prefix, so "proj pla" finds a note with "project"-free
  // text only if it has "proj" itself and a word such as "plan". The rest is read as FTS5 query
  // syntax. bm25 gives better matches smaller numbers, so the ascending order puts the best first.
  s.bind(1, std::string(query) + "*");
  return collect_rows<SearchResult>(s, "fts search error: ", [](const Stmt& r) {
    return SearchResult{r.text(0), r.text(1), r.text(2), r.real(3)};
  });
}

// Answers from links stored at indexing time, without opening a file. The path is compared as
// given and so has to be in the form of a note key. The join leaves out links from notes that have
// no row.
Result<std::vector<NoteMeta>> Notes::backlinks(std::string_view path) {
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  Stmt s(**db,
         "SELECT n.path, n.slug, n.title, n.size, n.created_at, n.updated_at, n.tags, n.excerpt FROM "
         "backlinks b "
         "JOIN notes n ON n.path = b.from_path WHERE b.to_path = ?1 ORDER BY n.updated_at DESC");
  s.bind(1, path);
  return collect_rows<NoteMeta>(s, "backlinks query error: ", meta_from_row);
}

Result<std::vector<TagCount>> Notes::tags() {
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  // The name breaks ties, so tags with equal counts keep a steady order between calls.
  Stmt s(**db, "SELECT name, count FROM tags_count ORDER BY count DESC, name ASC");
  return collect_rows<TagCount>(s, "tags list error: ", [](const Stmt& r) {
    return TagCount{r.text(0), r.int64(1)};
  });
}

Result<ReindexResult> Notes::reindex() {
  MutexLock running(reindex_mutex_);
  return reindex_locked();
}

// Brings the index in line with the files: marks the run, lists the files, indexes them in
// batches, then drops rows without a file and marks it done. The caller holds reindex_mutex_ but
// not mutex_, which is released between batches so other calls get their turn. Errors of single
// notes are collected in the result; a return before the end leaves the mark at "running".
Result<ReindexResult> Notes::reindex_locked(const platform::StopSignal* stop) {
  {
    MutexLock lock(mutex_);
    auto db = index();
    if (!db) return std::unexpected(db.error());
    // Without the mark a killed run would leave the index short with nothing to tell.
    (void)set_reindex_state(**db, "running");
  }
  if (auto r = make_dirs(dir_); !r) return fail("failed to create notes dir: ", r.error());
  std::vector<std::string> paths;
  collect_markdown_files(dir_, dir_, paths);
  ReindexResult result;
  LinkCache cache;
  bool cache_loaded = false;
  bool changed = false;
  // Files are read outside the lock; each batch is one transaction and each note a savepoint in
  // it, so a failing note rolls back alone and stays unmarked for the next reindex.
  for (size_t start = 0; start < paths.size(); start += kReindexBatch) {
    // Closing the notes must not wait for thousands of files: the mark stays "running".
    if (stop && stop->stopped()) return fail("reindex stopped before it finished");
    const size_t end = std::min(paths.size(), start + kReindexBatch);
    // Entry i - start belongs to paths[i], so a path that fails validation must still add its
    // error here; skipping it would pair later texts with the wrong notes.
    std::vector<Result<std::string>> texts;
    for (size_t i = start; i < end; ++i) {
      auto full = validate_note_path(dir_, paths[i]);
      if (!full) {
        texts.push_back(std::unexpected(full.error()));
        continue;
      }
      texts.push_back(read_note_text(*full, paths[i]));
    }
    MutexLock lock(mutex_);
    auto db = index();
    if (!db) return std::unexpected(db.error());
    // Loaded once, under the first batch's lock; index_locked then adds each new note to it.
    // Loading it again for every batch would read the whole table each time.
    if (!cache_loaded) {
      if (auto r = cache.load(**db); !r) return std::unexpected(r.error());
      cache_loaded = true;
    }
    Transaction tx(**db);
    if (auto r = tx.begin(); !r) return fail("db error: ", r.error());
    std::vector<size_t> ok_in_batch;
    for (size_t i = start; i < end; ++i) {
      const auto& text = texts[i - start];
      if (!text) {
        result.errors.push_back(paths[i] + ": " + text.error().message);
        continue;
      }
      (void)(*db)->exec("SAVEPOINT note");
      const size_t rows_before = cache.rows.size();
      // Not forced, so a note whose hash is unchanged returns early; it still counts as indexed in
      // the result. Tag counts wait for the end of the run.
      auto r = index_locked(**db, paths[i], *text, false, &cache, false);
      if (!r) {
        (void)(*db)->exec("ROLLBACK TO note");
        // Forget the row this note added to the link cache: it was rolled back.
        while (cache.rows.size() > rows_before) {
          auto& [p, s] = cache.rows.back();
          cache.paths.erase(p);
          cache.by_slug.erase(util::lower_full(s));
          cache.by_path.erase(util::lower_full(p));
          cache.rows.pop_back();
        }
        result.errors.push_back(paths[i] + ": " + r.error().message);
      } else {
        ok_in_batch.push_back(i);
        changed = true;
      }
      (void)(*db)->exec("RELEASE note");
    }
    // A failed commit loses the whole batch, so the notes that had gone well are reported as
    // errors and not counted. The next batch is tried all the same.
    if (auto r = tx.commit(); !r) {
      for (size_t i : ok_in_batch) result.errors.push_back(paths[i] + ": db error: " + r.error().message);
      continue;
    }
    result.indexed += ok_in_batch.size();
  }
  MutexLock lock(mutex_);
  auto db = index();
  if (!db) return std::unexpected(db.error());
  // Collected first and deleted afterwards, so the table is not changed while it is being read.
  std::vector<std::string> stale;
  {
    const std::set<std::string> on_disk(paths.begin(), paths.end());
    Stmt s(**db, "SELECT path FROM notes");
    for (;;) {
      auto row = s.step();
      if (!row) return fail("reindex cleanup query error: ", row.error());
      if (!*row) break;
      if (!on_disk.contains(s.text(0))) stale.push_back(s.text(0));
    }
  }
  Transaction tx(**db);
  // Clean-up and the "done" mark share one transaction: if it does not begin or commit, the mark
  // remains "running" and the next open resumes the reindex. The result is returned either way,
  // because the batches above are already stored.
  if (tx.begin()) {
    for (const auto& p : stale) {
      (void)(*db)->exec("SAVEPOINT gone");
      // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE after it is
      // needed in both cases. A stale row that cannot be removed stays without holding back the
      // others.
      if (!remove_locked(**db, p)) (void)(*db)->exec("ROLLBACK TO gone");
      (void)(*db)->exec("RELEASE gone");
    }
    // Counted once for the whole run: the same table as recounting after every note.
    if (changed || !stale.empty()) (void)rebuild_tags_count(**db);
    (void)set_reindex_state(**db, "done");
    (void)tx.commit();
  }
  return result;
}

// The keys are what the receiver of the JSON reads, in camel case where the fields use
// underscores. A missing excerpt is written as null, so the key is always there.
Json to_json(const NoteMeta& m) {
  Json j;
  j["path"] = m.path;
  j["slug"] = m.slug;
  j["title"] = m.title;
  j["size"] = m.size;
  j["createdAt"] = m.created_at;
  j["updatedAt"] = m.updated_at;
  j["tags"] = m.tags;
  j["excerpt"] = m.excerpt ? Json(*m.excerpt) : Json(nullptr);
  return j;
}

Json to_json(const std::vector<NoteMeta>& metas) {
  Json arr = Json::array();
  for (const auto& m : metas) arr.push_back(to_json(m));
  return arr;
}

// "meta" is null for a note that is not indexed. The two relink lists appear only when they hold
// something, so a plain read has just three keys.
Json to_json(const NoteContent& c) {
  Json j;
  j["path"] = c.path;
  j["content"] = c.content;
  j["meta"] = c.meta ? to_json(*c.meta) : Json(nullptr);
  if (!c.relinked.empty()) j["relinked"] = c.relinked;
  if (!c.relink_errors.empty()) j["relinkErrors"] = c.relink_errors;
  return j;
}

// Calls itself for the children, so the JSON nests as deep as the folders. A note has an empty
// "children" array and not a missing one.
Json to_json(const std::vector<TreeNode>& nodes) {
  Json arr = Json::array();
  for (const auto& n : nodes) {
    Json j;
    j["name"] = n.name;
    j["path"] = n.path;
    j["isDir"] = n.is_dir;
    j["children"] = to_json(n.children);
    arr.push_back(std::move(j));
  }
  return arr;
}

Json to_json(const std::vector<SearchResult>& results) {
  Json arr = Json::array();
  // A braced list of pairs that each start with a string becomes a JSON object, so every result is
  // an object and not an array of arrays.
  for (const auto& r : results)
    arr.push_back({{"path", r.path}, {"title", r.title}, {"excerpt", r.excerpt}, {"rank", r.rank}});
  return arr;
}

Json to_json(const std::vector<TagCount>& tags) {
  Json arr = Json::array();
  for (const auto& t : tags) arr.push_back({{"name", t.name}, {"count", t.count}});
  return arr;
}

Json to_json(const ReindexResult& r) {
  Json j;
  j["indexed"] = r.indexed;
  j["skipped"] = r.skipped;
  j["errors"] = r.errors;
  return j;
}

// One shared instance, built by the first call; C++ makes that initialisation happen once even
// with several threads. It is never deleted, so the reference holds until the process ends and the
// destructor does not run at exit.
Notes& process_notes() {
  static Notes* notes = [] {
    const fs::path data = platform::DataDirs::data_dir();
    return new Notes(data / "notes", data / "metadata.db");
  }();
  return *notes;
}

}  // namespace zorvyn::notes

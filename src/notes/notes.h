#pragma once
// Markdown notes in one folder, indexed in SQLite (FTS5 full text, tags, backlinks).
//
// A `Notes` owns one notes folder and one index file; the program uses `process_notes()` (the data
// folder's "notes" and "metadata.db"), tests make their own. The index is one connection behind one
// lock, opened and migrated on first use (a failed open is retried by the next call). Every
// indexing of a note is one transaction, so a failing statement never leaves a note half-indexed
// or marked as indexed. Every path from the caller goes through validate_note_path; files are
// created and renamed without ever replacing an existing one, and saves are atomic.
//
// A reindex records in the index that it began and that it finished. When the index is first
// opened and the last reindex never finished (the program was killed), it runs again in the
// background, so the count and search become whole without the user. Temporaries of saves that a
// killed program left in the notes folder are removed by the first init() and by every tree().
//
// All functions block (file and database work): call them from the blocking pool. Thread-safe.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/owned_thread.h"
#include "util/mutex.h"
#include "util/result.h"

namespace zorvyn::notes {

using Json = nlohmann::ordered_json;

struct NoteMeta {
  std::string path, slug, title;
  int64_t size = 0, created_at = 0, updated_at = 0;
  std::vector<std::string> tags;
  std::optional<std::string> excerpt;
};

struct NoteContent {
  std::string path;  // as the caller gave it
  std::string content;
  std::optional<NoteMeta> meta;
  // A rename: the notes whose links to it were rewritten, and "{path}: {error}" for those that
  // could not be.
  std::vector<std::string> relinked;
  std::vector<std::string> relink_errors;
};

struct TreeNode {
  std::string name, path;
  bool is_dir = false;
  std::vector<TreeNode> children;
};

struct SearchResult {
  std::string path, title, excerpt;
  double rank = 0;
};

struct TagCount {
  std::string name;
  int64_t count = 0;
};

struct ReindexResult {
  uint64_t indexed = 0;
  uint64_t skipped = 0;
  std::vector<std::string> errors;  // "{path}: {error}" in visiting order
};

struct CreateNoteInput {
  std::string name;
  std::optional<std::string> dir;
  std::optional<std::string> content;
};

Json to_json(const NoteMeta& m);
Json to_json(const NoteContent& c);
Json to_json(const std::vector<TreeNode>& nodes);
Json to_json(const std::vector<SearchResult>& results);
Json to_json(const std::vector<TagCount>& tags);
Json to_json(const ReindexResult& r);
Json to_json(const std::vector<NoteMeta>& metas);

inline constexpr int kSearchLimit = 50;
inline constexpr int kSnippetTokens = 30;
inline constexpr int kMaxNumberedNames = 999;  // "Plan (2)" … "Plan (999)"
inline constexpr size_t kReindexBatch = 512;   // notes per transaction in a reindex
inline constexpr size_t kMaxNoteBytes = 256 * 1024 * 1024;

namespace internal {
class Db;
}

class Notes final {
 public:
  Notes(std::filesystem::path notes_dir, std::filesystem::path db_file);
  // Waits for a background reindex.
  ~Notes();
  Notes(const Notes&) = delete;
  Notes& operator=(const Notes&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  Result<void> init();
  Result<std::vector<NoteMeta>> list();
  Result<int64_t> count();
  Result<std::vector<TreeNode>> tree();
  // Bytes that are not UTF-8 are shown as U+FFFD: a damaged note still opens with the rest of its
  // text (the index, which needs exact text, skips such a note until it is saved).
  Result<NoteContent> read(std::string_view path);
  Result<NoteMeta> write(std::string_view path, std::string_view content);
  Result<NoteContent> create(const CreateNoteInput& input);
  Result<void> create_dir(std::string_view dir_path);
  // No `new_dir` keeps the note's folder; "" (or only blanks and "/") is the notes folder itself.
  // With `update_links` the notes that link to the note have those links rewritten to its new
  // path (a link that still finds it by name is left alone); either way they are indexed again,
  // so their backlinks say what their files hold.
  Result<NoteContent> rename(std::string_view old_path, std::string_view new_name,
                             const std::optional<std::string>& new_dir, bool update_links = true);
  Result<void> remove(std::string_view path);
  // Deletes a folder below the notes folder with everything in it, and the index rows of its
  // notes. Symbolic links are removed, never followed; the notes folder itself is refused.
  Result<void> remove_dir(std::string_view dir_path);
  Result<std::string> attach_write(std::string_view note_path, std::string_view original_name,
                                   std::string_view data_base64);
  Result<std::vector<SearchResult>> search(std::string_view query);
  Result<std::vector<NoteMeta>> backlinks(std::string_view path);
  Result<std::vector<TagCount>> tags();
  Result<ReindexResult> reindex();

  // Indexes one note (relative path); without `force` an unchanged content hash skips it.
  Result<void> index_note(std::string_view path, bool force);

  // Runs `sql` on the index connection (tests inspect and damage the index with it).
  Result<void> exec_for_test(std::string_view sql);

 private:
  struct LinkCache;
  Result<internal::Db*> index() REQUIRES(mutex_);
  Result<void> index_locked(internal::Db& db, const std::string& key, std::string_view content, bool force,
                            LinkCache* cache, bool rebuild_tags) REQUIRES(mutex_);
  Result<void> remove_locked(internal::Db& db, const std::string& key) REQUIRES(mutex_);
  Result<std::optional<NoteMeta>> meta_locked(internal::Db& db, const std::string& key) REQUIRES(mutex_);
  Result<NoteContent> load_note_content(std::string_view path, bool lossy = false);
  // `stop`, when given, ends the run between batches, leaving it marked unfinished for the next start.
  Result<ReindexResult> reindex_locked(const platform::StopSignal* stop = nullptr) REQUIRES(reindex_mutex_);
  void resume_reindex_in_background() REQUIRES(mutex_);
  void relink(const LinkCache& before, const std::vector<std::string>& sources, const std::string& old_key,
              const std::string& new_key, bool update_links, NoteContent& answer);

  const std::filesystem::path dir_;
  const std::filesystem::path db_file_;
  std::atomic<bool> swept_{false};  // the first init() removed abandoned temporaries
  Mutex reindex_mutex_;             // one reindex at a time; taken before mutex_
  Mutex mutex_;
  std::unique_ptr<internal::Db> db_ GUARDED_BY(mutex_);
  bool fts_keyed_ GUARDED_BY(mutex_) = false;  // full-text rows share their note row's rowid
  // Last: it is joined before the index it uses goes.
  std::unique_ptr<platform::OwnedThread> resume_ GUARDED_BY(mutex_);
};

// The program's notes: DataDirs::data_dir() / "notes" and / "metadata.db".
Notes& process_notes();

}  // namespace zorvyn::notes

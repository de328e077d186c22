/*
 * Checks the notes store against real files and a real SQLite index in a temporary folder. A case
 * usually puts files on disk behind the store's back, lets it index them singly or in a full run,
 * then compares three views: what the store answers, what the files hold, and what a second
 * database connection reads. Indexing order matters, since a link gets a row only if its target is
 * already known; that is why several cases index the linking note again. Failures are provoked
 * with renamed tables, triggers, size limits and killed child processes, to show that files and
 * rows stay consistent.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "notes/notes.h"

namespace zorvyn::notes {
namespace {
namespace fs = std::filesystem;

// Gives each case its own folder, with notes under "notes" and the index in "metadata.db" beside
// it. The helpers reach both directly, so a check does not depend on the code it tests.
class NotesFixture : public ::testing::Test {
 protected:
  // Constructing the store does not settle the schema yet: a case may still write its own
  // metadata.db before the first call, as the upgrade case does.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zorvyn-notes-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    notes_ = std::make_unique<Notes>(root_ / "notes", root_ / "metadata.db");
  }
  void TearDown() override {
    // The store goes first, so its connection and any background indexing have ended before the
    // folder is removed under them.
    notes_.reset();
    fs::remove_all(root_);
  }
  // Writes the bytes as given and creates missing folders. The index learns nothing of it until
  // index_note or reindex runs, which lets a case set up a file and its row in different states.
  void put(const std::string& rel, std::string_view text) {
    const fs::path p = root_ / "notes" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Returns the raw bytes, without the character replacement that a read through the store
  // applies. A file that cannot be opened gives an empty string.
  std::string file(const std::string& rel) {
    std::ifstream in(root_ / "notes" / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // One column of one statement, run on a separate connection.
  std::vector<std::string> query(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open((root_ / "metadata.db").c_str(), &db);
    std::vector<std::string> out;
    // The callback is a plain function pointer and cannot capture, so the vector travels through
    // the void pointer. Returning 0 keeps the rows coming. A statement that fails adds no more
    // rows, so a missing table gives an empty list, which the killed reindex case counts as zero.
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int, char** v, char**) {
          static_cast<std::vector<std::string>*>(o)->push_back(v[0] ? v[0] : "NULL");
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }
  std::vector<std::string> paths_of(const std::vector<NoteMeta>& ms) {
    std::vector<std::string> out;
    for (auto& m : ms) out.push_back(m.path);
    return out;
  }
  // Success becomes "<ok>", so a call that should have been refused fails the comparison with a
  // readable text instead of touching an absent error.
  std::string error_of(const auto& r) { return r ? "<ok>" : r.error().message; }
  std::vector<std::string> names_in_notes() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / "notes")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs `work` in a child process and kills it (SIGKILL) once `ready` holds.
  template <typename Work, typename Ready>
  void kill_child_when(Work work, Ready ready) {
    // A real process is needed because SIGKILL runs no destructors and no rollback code, which is
    // the state a crash leaves. The work must build its own Notes in the child, as an SQLite
    // connection must not be carried across a fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      work();
      ::_exit(0);
    }
    // The child is killed when the deadline passes too, so this helper does not prove that the
    // condition was met; the caller has to check where the kill landed. Waiting for the child
    // afterwards ensures its locks and open files are gone.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ready() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }

  fs::path root_;
  std::unique_ptr<Notes> notes_;
};

// The names are checked on a second connection, so the schema has to be committed, not just
// visible to the store.
TEST_F(NotesFixture, FreshIndexHasTheSchemaAtVersionTwo) {
  ASSERT_TRUE(notes_->init());
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                  "('db_meta','notes','tags_count','notes_fts','backlinks') ORDER BY name"),
            (std::vector<std::string>{"backlinks", "db_meta", "notes", "notes_fts", "tags_count"}));
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"idx_backlinks_to", "idx_notes_slug", "idx_notes_updated"}));
  EXPECT_EQ(query("SELECT value FROM db_meta WHERE key='schema_version'"), std::vector<std::string>{"2"});
  // WAL mode is stored in the database file itself, which is why another connection reports it.
  EXPECT_EQ(query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_TRUE(fs::is_directory(root_ / "notes"));
}

// Covers both directions: an older file is migrated on first use, and a newer one is left as it
// is, even if later calls then fail.
TEST_F(NotesFixture, VersionOneFileIsUpgradedAndVersionThreeUsedAsIs) {
  {
    sqlite3* db = nullptr;
    sqlite3_open((root_ / "metadata.db").c_str(), &db);
    // This layout has no slug column and no extra indexes. The full-text row has rowid 77 while
    // the first row of notes gets rowid 1, so the upgrade has to rekey it before the two can be
    // joined by rowid.
    sqlite3_exec(
        db,
        "CREATE TABLE db_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO db_meta VALUES('schema_version','1');"
        "CREATE TABLE notes (path TEXT PRIMARY KEY, title TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0,"
        " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, tags TEXT NOT NULL DEFAULT '[]',"
        " frontmatter TEXT, content_hash TEXT NOT NULL DEFAULT '', excerpt TEXT);"
        "CREATE TABLE tags_count (name TEXT PRIMARY KEY, count INTEGER NOT NULL DEFAULT 0);"
        "CREATE VIRTUAL TABLE notes_fts USING fts5(path UNINDEXED, title, body, tokenize='porter unicode61');"
        "CREATE TABLE backlinks (from_path TEXT NOT NULL, to_path TEXT NOT NULL, PRIMARY KEY(from_path, "
        "to_path));"
        "INSERT INTO notes VALUES('old.md','Old',1,5,5,'[]',NULL,'h',NULL);"
        "INSERT INTO notes_fts(rowid, path, title, body) VALUES(77, 'old.md','Old','ancient words');",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto list = notes_->list();
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  // The added column has no value for old rows, so the slug stays empty until the note is indexed
  // again.
  EXPECT_EQ((*list)[0].slug, "");
  EXPECT_EQ((*list)[0].excerpt, std::nullopt);
  EXPECT_EQ(query("SELECT value FROM db_meta WHERE key='schema_version'"), std::vector<std::string>{"2"});
  // Old full-text rows still answer searches after being keyed by their note's row.
  auto hits = notes_->search("ancient");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].path, "old.md");

  Notes v3(root_ / "notes3", root_ / "v3.db");
  {
    sqlite3* db = nullptr;
    sqlite3_open((root_ / "v3.db").c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE db_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "INSERT INTO db_meta VALUES('schema_version','3');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // init succeeds on the newer version because the schema is not touched. The missing table shows
  // up at the first query instead.
  ASSERT_TRUE(v3.init());
  auto l3 = v3.list();
  ASSERT_FALSE(l3);  // used unchanged: it has no notes table
  EXPECT_EQ(
      l3.error().message.rfind("db list error: error returned from database: (code: 1) no such table", 0),
      0u);
}

TEST_F(NotesFixture, IndexingReadsFrontMatterTagsExcerptAndSkipsUnchanged) {
  ASSERT_TRUE(notes_->init());
  put("p.md", "---\ntitle: Plan\ntags: [a, b, a]\n---\n# Heading\nText\n");
  // The same note with CRLF endings must give the same title, tags and excerpt, so line endings
  // may not leak into the parsed values.
  put("crlf.md", "---\r\ntitle: Plan\r\ntags: [a, b, a]\r\n---\r\n# Heading\r\nText\r\n");
  put("notes/Weekly Review.md", "just text");
  // The tags are a single word where a list is expected. That spoils the whole block, so even its
  // valid title is ignored and the heading is used.
  put("scalar.md", "---\ntitle: Good\ntags: word\n---\n# From heading\n");
  for (auto p : {"p.md", "crlf.md", "notes/Weekly Review.md", "scalar.md"})
    ASSERT_TRUE(notes_->index_note(p, false)) << p;
  // value() throws when the note has no row, so this may be called only after the note was
  // indexed.
  auto read = [&](const std::string& p) { return notes_->read(p)->meta.value(); };
  for (auto p : {"p.md", "crlf.md"}) {
    const NoteMeta m = read(p);
    EXPECT_EQ(m.title, "Plan");
    EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(m.excerpt, "Heading Text");
  }
  // The block is stored without its "---" fences and without the last line break.
  EXPECT_EQ(query("SELECT frontmatter FROM notes WHERE path='p.md'"),
            std::vector<std::string>{"title: Plan\ntags: [a, b, a]"});
  // With neither front matter nor a heading, the title comes from the file name without folder or
  // extension. The slug is the lower-case form with a hyphen for the space.
  EXPECT_EQ(read("notes/Weekly Review.md").title, "Weekly Review");
  EXPECT_EQ(read("notes/Weekly Review.md").slug, "weekly-review");
  EXPECT_EQ(read("scalar.md").title, "From heading");  // an unreadable block gives no title
  EXPECT_TRUE(read("scalar.md").tags.empty());
  auto tags = notes_->tags();
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].name, "a");
  // Repeated tags count each time they are listed: p.md and crlf.md both name "a" twice, which
  // makes 2 + 2 = 4.
  EXPECT_EQ((*tags)[0].count, 4);

  const NoteMeta before = read("p.md");
  // Without a pause the two timestamps could be equal, and the later check for a greater value
  // would fail by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(notes_->index_note("p.md", false));
  EXPECT_EQ(read("p.md").updated_at, before.updated_at);  // same hash: nothing touched
  // The second argument forces the work despite an equal hash. The update time moves on, while the
  // creation time of the existing row is kept.
  ASSERT_TRUE(notes_->index_note("p.md", true));
  EXPECT_GT(read("p.md").updated_at, before.updated_at);
  EXPECT_EQ(read("p.md").created_at, before.created_at);
}

TEST_F(NotesFixture, FailedFullTextInsertLeavesTheNoteUnmarkedAndReindexRepairsIt) {
  ASSERT_TRUE(notes_->init());
  put("a.md", "first words");
  ASSERT_TRUE(notes_->index_note("a.md", false));
  const auto hash_before = query("SELECT content_hash FROM notes WHERE path='a.md'");
  put("a.md", "second words");
  // FTS5 tables take no triggers: make the full-text step fail, after the row upsert has run, by
  // moving the table away.
  ASSERT_TRUE(notes_->exec_for_test("ALTER TABLE notes_fts RENAME TO notes_fts_away"));
  auto r = notes_->index_note("a.md", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("fts delete error: ", 0), 0u) << r.error().message;
  // The row upsert was rolled back with the failed step. Had the new hash stayed, a later unforced
  // index_note would take the note as unchanged and search would keep the old words.
  EXPECT_EQ(query("SELECT content_hash FROM notes WHERE path='a.md'"), hash_before);
  ASSERT_TRUE(notes_->exec_for_test("ALTER TABLE notes_fts_away RENAME TO notes_fts"));
  auto re = notes_->reindex();
  ASSERT_TRUE(re);
  EXPECT_EQ(re->indexed, 1u);
  auto hits = notes_->search("second");
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);
  // The old words must be gone as well: the repair replaces the full-text row and does not add a
  // second one.
  EXPECT_TRUE(notes_->search("first")->empty());
}

TEST_F(NotesFixture, LinksResolveBySlugAndPathAndFollowRenames) {
  ASSERT_TRUE(notes_->init());
  put("Weekly Review.md", "target one");
  put("projects/plan.md", "target two");
  // Five links give two rows. The wiki link and the "#note:" link name the same target, the link
  // to itself is not recorded, and "missing" has no note to point at.
  put("src.md",
      "[[Weekly Review]] [[projects/plan|the plan]] [x](#note:Weekly%20Review) [[src]] [[missing]]");
  ASSERT_TRUE(notes_->reindex());
  ASSERT_TRUE(notes_->index_note("src.md", true));  // links to notes indexed after it resolve now
  EXPECT_EQ(query("SELECT to_path FROM backlinks WHERE from_path='src.md' ORDER BY to_path"),
            (std::vector<std::string>{"Weekly Review.md", "projects/plan.md"}));
  auto bl = notes_->backlinks("Weekly Review.md");
  ASSERT_TRUE(bl);
  EXPECT_EQ(paths_of(*bl), std::vector<std::string>{"src.md"});
  // Slugs ignore case when a link is resolved, but a path given to backlinks must match exactly.
  EXPECT_TRUE(notes_->backlinks("weekly review.md")->empty());

  // A file moves to another folder and gets another name in one call. Backlink rows are keyed by
  // path, so they have to move with it.
  auto moved = notes_->rename("Weekly Review.md", "Retro", std::string("archive"));
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->path, "archive/Retro.md");
  EXPECT_EQ(moved->meta->title, "Retro");
  EXPECT_EQ(paths_of(*notes_->backlinks("archive/Retro.md")), std::vector<std::string>{"src.md"});
  EXPECT_TRUE(notes_->backlinks("Weekly Review.md")->empty());
  // The old spelling "./" keys the same rows.
  ASSERT_TRUE(notes_->rename("./archive/Retro.md", "Retro2", std::nullopt));
  EXPECT_EQ(paths_of(*notes_->backlinks("archive/Retro2.md")), std::vector<std::string>{"src.md"});
  // Had "./archive/Retro.md" been used as a key unchanged, the rename would have missed the old
  // row and the count would not stay at three.
  EXPECT_EQ(query("SELECT COUNT(*) FROM notes"), std::vector<std::string>{"3"});
}

// A rename rewrites the links that found the note in the notes that hold them, byte for byte
// elsewhere; declined, the links stay and the backlinks say they are dead. Either way the index
// says what the files hold.
TEST_F(NotesFixture, RenameRewritesLinksToTheNoteAndTheIndexAgrees) {
  ASSERT_TRUE(notes_->init());
  // The front matter holds text that looks like a link to the renamed note. It must come through
  // every rename below unchanged, since only the body is rewritten.
  const std::string beta_head = "---\ntitle: \"Beta [[Walk Alpha]]\"\n---\n";
  put("Walk Alpha.md", "alpha");
  put("Other.md", "other");
  // One link by path, one by name in other letter case with a label, and one to another note. The
  // CRLF at the end shows whether the rewrite keeps line endings.
  put("Beta.md", beta_head + "[Walk Alpha](#note:Walk%20Alpha.md) [[walk alpha|a]] [[Other]]\r\n");
  put("Self.md", "[[Self]]");
  ASSERT_TRUE(notes_->reindex());
  ASSERT_TRUE(notes_->index_note("Beta.md", true));
  ASSERT_EQ(paths_of(*notes_->backlinks("Walk Alpha.md")), std::vector<std::string>{"Beta.md"});

  auto renamed = notes_->rename("Walk Alpha.md", "Walk Gamma", std::nullopt);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->relinked, std::vector<std::string>{"Beta.md"});
  EXPECT_TRUE(renamed->relink_errors.empty());
  // Only the targets change: the visible text "Walk Alpha" and the label "a" belong to the writer
  // and stay.
  EXPECT_EQ(file("Beta.md"),
            beta_head + "[Walk Alpha](#note:Walk%20Gamma.md) [[Walk Gamma|a]] [[Other]]\r\n");
  EXPECT_EQ(paths_of(*notes_->backlinks("Walk Gamma.md")), std::vector<std::string>{"Beta.md"});
  EXPECT_EQ(paths_of(*notes_->backlinks("Other.md")), std::vector<std::string>{"Beta.md"});
  EXPECT_EQ(to_json(*renamed)["relinked"], Json::array({"Beta.md"}));

  // Moved to a folder: the wiki link still finds it by name and stays; the path link follows.
  auto moved = notes_->rename("Walk Gamma.md", "Walk Gamma", std::string("walks"));
  ASSERT_TRUE(moved) << moved.error().message;
  // The slash in the new path is written as %2F inside the link, in the same way as spaces are
  // written as %20.
  EXPECT_EQ(file("Beta.md"),
            beta_head + "[Walk Alpha](#note:walks%2FWalk%20Gamma.md) [[Walk Gamma|a]] [[Other]]\r\n");
  EXPECT_EQ(paths_of(*notes_->backlinks("walks/Walk Gamma.md")), std::vector<std::string>{"Beta.md"});

  // Declined: Beta keeps its text, and the index no longer claims Beta links to the note.
  const std::string before = file("Beta.md");
  // The last argument turns link rewriting off. The row from Beta must then be dropped, because
  // its text still names "Walk Gamma", which no longer resolves.
  auto kept = notes_->rename("walks/Walk Gamma.md", "Walk Delta", std::nullopt, false);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_TRUE(kept->relinked.empty());
  EXPECT_FALSE(to_json(*kept).contains("relinked"));
  EXPECT_EQ(file("Beta.md"), before);
  EXPECT_TRUE(notes_->backlinks("walks/Walk Delta.md")->empty());
  EXPECT_EQ(query("SELECT to_path FROM backlinks WHERE from_path='Beta.md' ORDER BY to_path"),
            std::vector<std::string>{"Other.md"});

  // A note that links to itself is not a note to rewrite.
  auto self = notes_->rename("Self.md", "Self2", std::nullopt);
  ASSERT_TRUE(self);
  // The link inside the moved note keeps its old text, and the note is not reported as relinked.
  EXPECT_TRUE(self->relinked.empty());
  EXPECT_EQ(file("Self2.md"), "[[Self]]");
}

TEST_F(NotesFixture, ReindexForgetsTheLinkTargetOfANoteThatFailed) {
  ASSERT_TRUE(notes_->init());
  put("target.md", "plain");
  ASSERT_TRUE(notes_->reindex());
  // A reindex takes the files in the order the folder lists them: the first of the two new notes
  // fails after joining the link table, the second links to it.
  put("one.md", "");
  put("two.md", "");
  // The listing order depends on the file system, so both files are created empty first and their
  // roles are assigned from the order found. Filling them afterwards keeps the names in place.
  std::vector<std::string> order;
  for (const auto& e : fs::directory_iterator(root_ / "notes"))
    if (e.path().filename() != "target.md") order.push_back(e.path().filename().string());
  ASSERT_EQ(order.size(), 2u);
  const std::string failing = order[0], linking = order[1];
  put(failing, "[[target]]");
  // The extension is cut off to form a wiki link: a failing note "one.md" is linked as [[one]].
  // The second link, to a valid target, shows that the rest of this note is still indexed.
  put(linking, "[[" + failing.substr(0, failing.size() - 3) + "]] [[target]]");
  ASSERT_TRUE(
      notes_->exec_for_test("CREATE TRIGGER refuse BEFORE INSERT ON backlinks WHEN NEW.from_path = '" +
                            failing + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto r = notes_->reindex();
  // One bad note does not fail the run: the call succeeds and lists the error, prefixed with the
  // note's path.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_EQ(r->errors[0].rfind(failing + ": backlinks insert error: ", 0), 0u) << r->errors[0];
  // The failed note's row was rolled back: no link may point at it.
  EXPECT_EQ(query("SELECT to_path FROM backlinks WHERE from_path='" + linking + "'"),
            std::vector<std::string>{"target.md"});
  EXPECT_TRUE(query("SELECT from_path FROM backlinks WHERE to_path='" + failing + "'").empty());
  EXPECT_EQ(query("SELECT COUNT(*) FROM notes WHERE path='" + failing + "'"), std::vector<std::string>{"0"});
}

TEST_F(NotesFixture, RenameNeverReplacesAndRefusesExistingNames) {
  ASSERT_TRUE(notes_->init());
  put("a/x.md", "x");
  put("a/y.md", "y");
  EXPECT_EQ(error_of(notes_->rename("a/x.md", "y", std::nullopt)), "a note already exists at: a/y.md");
  // A note's own name counts as taken too, so renaming to the same place is an error and not a
  // silent success.
  EXPECT_EQ(error_of(notes_->rename("a/x.md", "x", std::nullopt)), "a note already exists at: a/x.md");
  EXPECT_EQ(file("a/y.md"), "y");
  // An empty folder means the notes folder itself, while no folder means the note's present one.
  // Mixing them up would leave this note in "a".
  ASSERT_TRUE(notes_->rename("a/x.md", "top", std::string("")));
  EXPECT_TRUE(fs::exists(root_ / "notes" / "top.md"));
  EXPECT_EQ(error_of(notes_->rename("gone.md", "z", std::nullopt)).rfind("failed to rename note: ", 0), 0u);
}

TEST_F(NotesFixture, CreateNumbersNamesAndNeverOverwrites) {
  ASSERT_TRUE(notes_->init());
  auto first = notes_->create({"Plan", std::nullopt, std::nullopt});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->path, "Plan.md");
  EXPECT_EQ(first->content, "---\ntitle: \"Plan\"\ntags: []\n---\n\n");
  // The size counts bytes: 4 for the fence, 14 for the title line, 9 for the tags line, 4 for the
  // fence and 1 for the blank line make 32.
  EXPECT_EQ(first->content.size(), 32u);
  EXPECT_EQ(first->meta->title, "Plan");
  EXPECT_EQ(notes_->create({"Plan", std::nullopt, std::nullopt})->path, "Plan (2).md");
  // This file gets a number in its name, but its title comes from the template, which is filled
  // with the name as asked for.
  EXPECT_EQ(notes_->create({"Plan", std::nullopt, std::nullopt})->meta->title, "Plan");

  // The cases show an uneven rule: blanks around each part are trimmed, and empty parts of the
  // folder argument are skipped ("x//y/" gives "x/y"), but an empty part inside the name is
  // refused.
  struct Case {
    std::string name;
    std::optional<std::string> dir;
    std::string want;
  } cases[] = {
      {"  a / b  ", {}, "a/b.md"},
      {"n", "x//y/", "x/y/n.md"},
      {"y/m", "x", "x/y/m.md"},
      {"a//b", {}, "folder name must not be empty (check for consecutive '/')"},
      {"a/", {}, "note name must not be empty"},
      {"n", "../x", "folder name '..' is not allowed"},
      {"what?", {}, "note name contains invalid character '?'"},
  };
  for (const auto& c : cases) {
    auto r = notes_->create({c.name, c.dir, std::nullopt});
    EXPECT_EQ(r ? r->path : r.error().message, c.want) << c.name;
  }
  // Empty content is not the same as no content: the file is created with no bytes instead of the
  // template.
  auto empty = notes_->create({"Empty", std::nullopt, std::string("")});
  ASSERT_TRUE(empty);
  EXPECT_EQ(file("Empty.md"), "");
  auto del = notes_->create({"Odd\x7F", std::nullopt, std::nullopt});
  ASSERT_TRUE(del);
  EXPECT_EQ(del->meta->title, "Odd\x7F");  // escaped in the template, read back as written
}

TEST_F(NotesFixture, CreateGivesUpAfterNineHundredNinetyNine) {
  ASSERT_TRUE(notes_->init());
  put("Plan.md", "");
  // The plain name and the numbers 2 to 999 make 999 taken files. They exist only on disk, so the
  // search for a free name has to look there and not in the index.
  for (int i = 2; i <= 999; ++i) put("Plan (" + std::to_string(i) + ").md", "");
  EXPECT_EQ(error_of(notes_->create({"Plan", std::nullopt, std::nullopt})),
            "too many notes with the same name");
}

// The threads share one store and ask for the same name at once. Checking for a free name and then
// opening it would let both choose the same file, so the claim on the name has to be a single
// step.
TEST_F(NotesFixture, ConcurrentCreatesOfOneNameGetTwoFiles) {
  ASSERT_TRUE(notes_->init());
  for (int round = 0; round < 10; ++round) {
    const std::string name = "Race" + std::to_string(round);
    std::string a, b;
    std::thread t1([&] { a = notes_->create({name, std::nullopt, std::string("one")})->path; });
    std::thread t2([&] { b = notes_->create({name, std::nullopt, std::string("two")})->path; });
    t1.join();
    t2.join();
    EXPECT_NE(a, b);
    // The two texts differ, so finding both shows that neither thread wrote over the other's file.
    EXPECT_EQ(std::set<std::string>({file(a), file(b)}), (std::set<std::string>{"one", "two"}));
  }
}

TEST_F(NotesFixture, WriteIsAtomicAndNeverCreates) {
  ASSERT_TRUE(notes_->init());
  put("a.md", "old content");
  // A note that was deleted while open elsewhere must not come back through a late save, so
  // writing requires that the file still exists.
  EXPECT_EQ(error_of(notes_->write("nope.md", "x")), "note no longer exists at 'nope.md' (write ignored)");
  EXPECT_FALSE(fs::exists(root_ / "notes" / "nope.md"));
  auto m = notes_->write("./a.md", "new content");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->path, "a.md");
  // "./a.md" and "a.md" are one key; the write returns the short form and leaves a single row.
  EXPECT_EQ(query("SELECT COUNT(*) FROM notes"), std::vector<std::string>{"1"});
  // A write that runs out of space keeps the old text whole.
  struct rlimit old_limit {};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // By default the signal for exceeding the file size limit ends the process. Ignored, the write
  // fails with an error that the store can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Four bytes are too few for the new text, so the write stops part-way. Writing straight into
  // the note would have destroyed the old content by then.
  small.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &small);
  auto failed = notes_->write("a.md", "a much longer text that does not fit");
  // The limit holds for the whole process, so it is lifted before any check that could return
  // early or write output.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("failed to write note 'a.md': File too large", 0), 0u);
  EXPECT_EQ(file("a.md"), "new content");
}

// A save killed mid-way leaves the old note or the new one whole; its temporary goes at the next
// start (init) or listing (tree) of another process, and a look-alike of the user's stays.
TEST_F(NotesFixture, KilledSaveLeavesAWholeNoteAndItsTemporaryGoesAtTheNextStartOrListing) {
  put("victim.md", "old");
  put("victim.md.tmp.5525.0", "the user's own");
  // Sixteen mebibytes keep a save busy long enough for a poll every millisecond to catch its
  // temporary file.
  const std::string big(16u << 20, 'n');
  for (const char* next : {"init", "tree"}) {
    SCOPED_TRACE(next);
    kill_child_when(
        [&] {
          Notes writer(root_ / "notes", root_ / "metadata.db");
          for (;;) (void)writer.write("victim.md", big);
        },
        [&] { return names_in_notes().size() > 2; });
    // Two files exist from the start, and a third is the temporary of the interrupted save.
    // Without it the kill came between saves and the case would prove nothing.
    ASSERT_EQ(names_in_notes().size(), 3u) << "the kill landed outside a save";
    const std::string text = file("victim.md");
    // In the second round the note may already hold the large text from the first, so both whole
    // texts are accepted each time.
    EXPECT_TRUE(text == "old" || text == big) << text.size() << " bytes";
    Notes again(root_ / "notes", root_ / "metadata.db");
    if (std::string_view(next) == "init")
      ASSERT_TRUE(again.init());
    else
      ASSERT_TRUE(again.tree());
    // The look-alike has a similar name but was not made by a save, so cleaning up by a loose name
    // pattern would delete a user's file.
    EXPECT_EQ(names_in_notes(), (std::vector<std::string>{"victim.md", "victim.md.tmp.5525.0"}));
  }
}

// A reindex killed part-way is marked unfinished; the next start runs it again in the background
// until the count and search are whole.
TEST_F(NotesFixture, KilledReindexIsRunAgainByTheNextStart) {
  // Four batches leave about three still to do when the child is killed after the first one is
  // committed.
  constexpr int kNotes = 4 * static_cast<int>(kReindexBatch);
  for (int i = 0; i < kNotes; ++i) put(fmt::format("n{:05}.md", i), fmt::format("# Note {}\nword{}\n", i, i));
  // Counts through the separate connection, so it sees committed rows only. Before the child has
  // created the table the query gives nothing, which reads as zero.
  const auto indexed = [&] {
    auto n = query("SELECT COUNT(*) FROM notes");
    return n.empty() ? 0 : std::stoi(n[0]);
  };
  kill_child_when(
      [&] {
        Notes indexer(root_ / "notes", root_ / "metadata.db");
        (void)indexer.reindex();
      },
      [&] { return indexed() >= static_cast<int>(kReindexBatch); });
  ASSERT_LT(indexed(), kNotes) << "the reindex finished before the kill";

  // Closed while the resumed run works, the notes stop it between batches instead of waiting
  // for the whole run, and it stays marked for the next start.
  {
    Notes closed_early(root_ / "notes", root_ / "metadata.db");
    // Any call that opens the index resumes the marked run; count is enough. The store is
    // destroyed right after, at the end of the block.
    ASSERT_TRUE(closed_early.count());
  }
  EXPECT_LT(indexed(), kNotes);
  EXPECT_EQ(query("SELECT value FROM db_meta WHERE key='reindex_state'"),
            std::vector<std::string>{"running"});

  Notes again(root_ / "notes", root_ / "metadata.db");
  auto count = again.count();  // opens the index: the unfinished run starts again behind it
  ASSERT_TRUE(count) << count.error().message;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  // The count must keep working while the background run writes, so each poll checks for an error
  // as well as the number.
  while (*count < kNotes && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    count = again.count();
    ASSERT_TRUE(count) << count.error().message;
  }
  EXPECT_EQ(*count, kNotes);
  // The last word is searched as a prefix. The highest number is not the start of another note's
  // number, so exactly one hit is right, and it shows that the last note was reached.
  auto found = again.search(fmt::format("word{}", kNotes - 1));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->size(), 1u);
}

TEST_F(NotesFixture, ReadRefusesFifosAndReportsMissingNotes) {
  ASSERT_TRUE(notes_->init());
  // Opening a FIFO to read normally blocks until a writer appears, so the file type has to be
  // found out without such a wait or the call would hang.
  ASSERT_EQ(::mkfifo((root_ / "notes" / "x.md").c_str(), 0600), 0);
  EXPECT_EQ(error_of(notes_->read("x.md")), "failed to read note 'x.md': not a regular file");
  EXPECT_EQ(error_of(notes_->read("none.md")),
            "failed to read note 'none.md': No such file or directory (os error 2)");
  put("plain.md", "hello");
  auto c = notes_->read("plain.md");
  ASSERT_TRUE(c);
  // Reading works from the file alone. A note without a row has no metadata, which becomes null in
  // the JSON.
  EXPECT_EQ(c->meta, std::nullopt);  // never indexed
  EXPECT_EQ(to_json(*c).dump(), R"({"path":"plain.md","content":"hello","meta":null})");
}

TEST_F(NotesFixture, DeleteRemovesRowsAndKeepsThemWhenTheFileIsGone) {
  ASSERT_TRUE(notes_->init());
  put("a.md", "---\ntags: [t]\n---\n[[b]] uniqueword");
  put("b.md", "[[a]]");
  ASSERT_TRUE(notes_->reindex());
  // The two notes link to each other, and whichever was indexed first could not resolve its link.
  // Indexing a.md again makes sure that its row to b.md exists.
  ASSERT_TRUE(notes_->index_note("a.md", true));
  fs::remove(root_ / "notes" / "b.md");
  EXPECT_EQ(error_of(notes_->remove("b.md")), "note not found: b.md");
  // The file is gone, but a failed removal leaves the index alone; b.md's row stays until a
  // reindex.
  EXPECT_EQ(query("SELECT COUNT(*) FROM notes"), std::vector<std::string>{"2"});
  ASSERT_TRUE(notes_->remove("a.md"));
  EXPECT_EQ(query("SELECT path FROM notes"), std::vector<std::string>{"b.md"});
  // Links in both directions go: those from the removed note and those that pointed to it.
  EXPECT_EQ(query("SELECT COUNT(*) FROM backlinks"), std::vector<std::string>{"0"});
  EXPECT_TRUE(notes_->tags()->empty());
  EXPECT_TRUE(notes_->search("uniqueword")->empty());
}

TEST_F(NotesFixture, ReadShowsBytesThatAreNotUtf8AsReplacementCharacters) {
  ASSERT_TRUE(notes_->init());
  put("latin1.md", "---\ntitle: x\n---\ncaf\xE9 au lait\r\n\xFF");
  auto c = notes_->read("latin1.md");
  ASSERT_TRUE(c) << c.error().message;
  // Each byte that is not valid UTF-8 becomes one replacement character, while the CRLF stays.
  // This is for display; indexing such a file is an error instead.
  EXPECT_EQ(c->content, "---\ntitle: x\n---\ncaf\uFFFD au lait\r\n\uFFFD");
  EXPECT_EQ(file("latin1.md"), "---\ntitle: x\n---\ncaf\xE9 au lait\r\n\xFF");  // reading changes nothing
}

TEST_F(NotesFixture, RemoveDirDeletesTheFolderAndItsRowsOnly) {
  ASSERT_TRUE(notes_->init());
  put("a_b/one.md", "---\ntags: [gone]\n---\n[[keep]] uniqueword");
  put("a_b/sub/two.md", "two");
  put("a_b/attachments/1-x.png", "png");
  // In a LIKE pattern the underscore matches any character, so an unescaped 'a_b/%' would also
  // delete the rows of "axb". This note must survive.
  put("axb/kept.md", "---\ntags: [kept]\n---\nsibling whose name LIKE 'a_b/%' would match");
  put("keep.md", "[[one]]");
  ASSERT_TRUE(notes_->reindex());
  ASSERT_TRUE(notes_->index_note("keep.md", true));
  ASSERT_EQ(query("SELECT to_path FROM backlinks WHERE from_path='keep.md'"),
            std::vector<std::string>{"a_b/one.md"});

  ASSERT_TRUE(notes_->remove_dir(" a_b / ")) << "blanks and a trailing slash name the same folder";
  EXPECT_FALSE(fs::exists(root_ / "notes" / "a_b"));
  EXPECT_EQ(query("SELECT path FROM notes ORDER BY path"),
            (std::vector<std::string>{"axb/kept.md", "keep.md"}));
  // keep.md linked into the folder and one.md linked out of it, so rows in both directions have to
  // go although keep.md remains.
  EXPECT_EQ(query("SELECT COUNT(*) FROM backlinks"), std::vector<std::string>{"0"});
  EXPECT_EQ(query("SELECT name FROM tags_count"), std::vector<std::string>{"kept"});
  EXPECT_TRUE(notes_->search("uniqueword")->empty());
}

TEST_F(NotesFixture, RemoveDirRefusesTheRootFilesMissingFoldersAndLinks) {
  ASSERT_TRUE(notes_->init());
  put("note.md", "n");
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "victim.md") << "v";
  fs::create_directory_symlink(outside, root_ / "notes" / "link");
  fs::create_directories(root_ / "notes" / "real");
  fs::create_directory_symlink(outside, root_ / "notes" / "real" / "inner-link");

  const std::pair<std::string, std::string> refused[] = {
      {"", "directory path must not be empty"},
      {" / ", "directory path must not be empty"},
      {"../outside", "folder name '..' is not allowed"},
      {"missing", "folder not found: missing"},
      {"note.md", "failed to delete folder 'note.md': Not a directory (os error 20)"},
      {"link", "failed to delete folder 'link': Not a directory (os error 20)"},
      {"link/deep", "failed to delete folder 'link': Not a directory (os error 20)"},
  };
  // For "link/deep" the message names "link": the path is refused at the link itself, so it is not
  // followed even when a real folder lies behind it.
  for (const auto& [dir, text] : refused) EXPECT_EQ(error_of(notes_->remove_dir(dir)), text) << dir;
  EXPECT_TRUE(fs::exists(outside / "victim.md"));
  EXPECT_TRUE(fs::exists(root_ / "notes" / "note.md"));

  // A link inside the folder goes as a link; what it points to stays.
  ASSERT_TRUE(notes_->remove_dir("real"));
  // Deleting recursively through the inner link would have emptied the outside folder, which the
  // next two checks rule out.
  EXPECT_FALSE(fs::exists(root_ / "notes" / "real"));
  EXPECT_TRUE(fs::exists(outside / "victim.md"));
  EXPECT_TRUE(fs::is_directory(outside / "deep"));
}

TEST_F(NotesFixture, ReindexDropsGoneAndHiddenNotesAndReportsBadOnes) {
  ASSERT_TRUE(notes_->init());
  put("keep.md", "k");
  put("gone.md", "g");
  ASSERT_TRUE(notes_->reindex());
  fs::remove(root_ / "notes" / "gone.md");
  put(".trash/old.md", "hidden");
  put("upper.MD", "ignored");
  put("bad.md", "\xFF\xFE");
  auto r = notes_->reindex();
  ASSERT_TRUE(r);
  // Of all the files only keep.md counts. It is unchanged but still reported as indexed, not
  // skipped; hidden folders and the extension in capitals are left out without an error.
  EXPECT_EQ(r->indexed, 1u);
  EXPECT_EQ(r->errors, std::vector<std::string>{
                           "bad.md: failed to read note 'bad.md': stream did not contain valid UTF-8"});
  EXPECT_EQ(query("SELECT path FROM notes"), std::vector<std::string>{"keep.md"});
  EXPECT_EQ(to_json(*r).dump().rfind(R"({"indexed":1,"skipped":0,"errors":[)", 0), 0u);
}

TEST_F(NotesFixture, SearchQueriesHighlightsAndErrors) {
  ASSERT_TRUE(notes_->init());
  put("p.md", "# Roadmap\nThe project plan for alpha and beta releases.");
  put("q.md", "# Solitary alpha\n");
  put("r.md", "---\ntitle: Titled\n---\nplain body words only");
  put("zzpathword/x.md", "nothing here");
  ASSERT_TRUE(notes_->reindex());
  // Turns an answer into a set of paths, or a failure into one entry that starts with "error: ",
  // so both kinds of result can be compared in one way.
  auto hits = [&](const std::string& q) {
    auto r = notes_->search(q);
    std::set<std::string> out;
    if (!r) return std::set<std::string>{"error: " + r.error().message};
    for (auto& h : *r) out.insert(h.path);
    return out;
  };
  EXPECT_EQ(hits("proj"), std::set<std::string>{"p.md"});
  // All words must occur, and the last may be a prefix: "bet" finds "beta" in p.md, while q.md has
  // "alpha" but no such word.
  EXPECT_EQ(hits("alpha bet"), std::set<std::string>{"p.md"});
  EXPECT_EQ(hits("\"plan for\""), std::set<std::string>{"p.md"});
  EXPECT_EQ(hits("title:roadmap"), std::set<std::string>{"p.md"});
  // The path column is not indexed, so a folder name alone gives no hit.
  EXPECT_EQ(hits("zzpathword"), std::set<std::string>{});
  // A query of blanks, here including a wide Unicode one, is answered with no hits instead of
  // being passed to FTS5.
  EXPECT_EQ(hits("  \xE3\x80\x80 "), std::set<std::string>{});
  // Query syntax is handed to FTS5 as typed, so incomplete or unquoted special characters come
  // back as its errors and are not quietly repaired.
  for (const auto& bad : {"what's", "note.md", "alpha OR", "\"unbalanced"})
    EXPECT_EQ(
        hits(bad).begin()->rfind("error: fts search error: error returned from database: (code: 1) ", 0), 0u)
        << bad;
  auto r = notes_->search("project");
  ASSERT_TRUE(r && r->size() == 1);
  EXPECT_NE((*r)[0].excerpt.find("<mark>project</mark>"), std::string::npos);
  // FTS5's bm25 gives negative scores, and a lower one is a better match, so ascending order puts
  // the best first.
  EXPECT_LT((*r)[0].rank, 0);

  // Sixty notes match where one page holds fifty, so the cut is exercised.
  for (int i = 0; i < 60; ++i)
    put("many/" + std::to_string(i) + ".md", std::string(i % 5 + 1, 'x') + " zebra " + std::string(i, 'y'));
  std::string long_body = "start";
  // The filler puts "needle" more than eighty words in, too far for a snippet to reach back to the
  // first word.
  for (int i = 0; i < 80; ++i) long_body += " filler";
  long_body += " needle end";
  put("long.md", long_body);
  ASSERT_TRUE(notes_->reindex());
  auto z = notes_->search("zebra");
  ASSERT_TRUE(z);
  ASSERT_EQ(z->size(), 50u);
  for (size_t i = 1; i < z->size(); ++i) EXPECT_LE((*z)[i - 1].rank, (*z)[i].rank);
  auto n = notes_->search("needle");
  ASSERT_TRUE(n && n->size() == 1);
  EXPECT_EQ((*n)[0].excerpt.rfind("\xE2\x80\xA6", 0), 0u);  // cut at the start
  auto t = notes_->search("Titled");
  ASSERT_TRUE(t && t->size() == 1);
  // The excerpt is taken from the body, so a match in the title leaves it without a mark.
  EXPECT_EQ((*t)[0].excerpt.find("<mark>"), std::string::npos);  // matched by title only
}

// Snippets are built only for the kept page: the page must be the one a single ranked scan
// gives, ties and the cut at the limit included.
TEST_F(NotesFixture, SearchPageIsTheSingleRankedScansPage) {
  ASSERT_TRUE(notes_->init());
  for (int i = 0; i < 90; ++i) {
    // Thirty groups of three notes with equal scores, so ties meet the cut at 50.
    std::string body = "lead words " + std::string(static_cast<size_t>(i / 3 + 1), 'w');
    // The padding makes each group's text longer than the one before, so scores differ between
    // groups and tie within them.
    for (int k = 0; k < i / 3; ++k) body += " pad";
    put("tie/" + std::to_string(i) + ".md", body + " orbit filler text\n");
  }
  ASSERT_TRUE(notes_->reindex());
  // One query that matches every note, one of two words, and one limited to a column. With titles
  // taken from file names, "title:1" finds 1 and 10 to 19, eleven notes.
  for (const std::string q : {"orbit", "lead wo", "title:1"}) {
    auto r = notes_->search(q);
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> got;
    for (const auto& h : *r)
      got.push_back(h.path + "|" + h.title + "|" + h.excerpt + "|" + std::to_string(h.rank));
    // The reference is one plain statement that ranks and builds snippets together. The star
    // repeats the store's prefix rule for the last word. Only the first column is kept, so each
    // row is joined into one string.
    const auto want = query(
        "SELECT f.path || '|' || f.title || '|' || snippet(notes_fts, 2, '<mark>', '</mark>', 'â¦', 30)"
        " || '|' || bm25(notes_fts) AS line, bm25(notes_fts) AS rank FROM notes_fts f WHERE notes_fts MATCH "
        "'" +
        q + "*' ORDER BY rank LIMIT 50");
    ASSERT_EQ(got.size(), want.size()) << q;
    for (size_t i = 0; i < got.size(); ++i) {
      // std::to_string keeps six decimals; SQLite prints more: compare up to the rank.
      EXPECT_EQ(got[i].substr(0, got[i].rfind('|')), want[i].substr(0, want[i].rfind('|'))) << q << " #" << i;
    }
    if (q == "orbit") {
      EXPECT_EQ(got.size(), 50u);
    }
  }
}

TEST_F(NotesFixture, TagsOrderByCountThenBytes) {
  ASSERT_TRUE(notes_->init());
  put("1.md", "---\ntags: [alpha, Zeta, common]\n---\n");
  put("2.md", "---\ntags: [common]\n---\n");
  ASSERT_TRUE(notes_->reindex());
  // Equal counts are ordered by byte value, so the capital in "Zeta" comes before the small letter
  // in "alpha".
  EXPECT_EQ(to_json(*notes_->tags()).dump(),
            R"([{"name":"common","count":2},{"name":"Zeta","count":1},{"name":"alpha","count":1}])");
}

TEST_F(NotesFixture, TreeOrderAndCount) {
  ASSERT_TRUE(notes_->init());
  // The mix holds names that must stay out: hidden files and folders, another extension and ".MD"
  // in capitals.
  for (auto f : {"b.md", "A.md", "sub/n.md", ".hidden.md", "x.txt", "Notes.MD", "a b.md", "a.md", "x.md.md",
                 ".git/c.md"})
    put(f, "");
  fs::create_directories(root_ / "notes" / "z");
  fs::create_symlink(root_ / "notes" / "a.md", root_ / "notes" / "link.md");
  auto tree = notes_->tree();
  ASSERT_TRUE(tree);
  std::vector<std::string> names;
  // One ".md" is cut from the shown name, so "x.md.md" appears as "x.md". The added slash tells
  // folders from notes in the comparisons.
  for (auto& n : *tree) names.push_back(n.name + (n.is_dir ? "/" : ""));
  // "a b.md" sorts before "a.md" (space before full stop); "A.md" and "a.md" tie and keep
  // the listing's order.
  ASSERT_EQ(names.size(), 7u);
  // Folders come first, then notes, each group sorted.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"sub/", "z/", "a b"}));
  EXPECT_EQ(std::set<std::string>(names.begin() + 3, names.begin() + 5), (std::set<std::string>{"A", "a"}));
  EXPECT_EQ(std::vector<std::string>(names.begin() + 5, names.end()),
            (std::vector<std::string>{"b", "x.md"}));
  EXPECT_EQ((*tree)[0].children[0].path, "sub/n.md");
  ASSERT_TRUE(notes_->reindex());
  EXPECT_EQ(*notes_->count(), 5);  // the top-level notes; not sub/n.md, links or hidden ones
}

TEST_F(NotesFixture, AttachmentsNamingAndCollisions) {
  ASSERT_TRUE(notes_->init());
  put("work/plan.md", "");
  // Stored names start with a generated part that ends at the first hyphen. Cutting there leaves
  // later hyphens, such as those in "screen-shot-1.PNG", in place.
  auto name_of = [](const std::string& p) { return p.substr(p.find('-') + 1); };
  struct Case {
    std::string note, original, want_suffix;
  } cases[] = {
      {"top.md", "Screen Shot 1.PNG", "screen-shot-1.PNG"},
      {"work/plan.md", "archive.tar.gz", "archive-tar.gz"},
      {"top.md", "", "file.bin"},
      {"top.md", "dir/inner/pic.jpg", "pic.jpg"},
  };
  for (const auto& c : cases) {
    // top.md does not exist, and the call still works: the note's path only decides which folder
    // gets the "attachments" directory.
    auto r = notes_->attach_write(c.note, c.original, "aGk=");
    ASSERT_TRUE(r) << r.error().message;
    const std::string dir = c.note.find('/') == std::string::npos ? "attachments/" : "work/attachments/";
    EXPECT_EQ(r->rfind(dir, 0), 0u) << *r;
    // Only the stem is turned into a slug, so "archive.tar" becomes "archive-tar" and the
    // extension keeps its letter case. Folders in the original name are dropped, and an empty name
    // becomes "file.bin".
    EXPECT_EQ(name_of(r->substr(dir.size())), c.want_suffix);
    EXPECT_EQ(file(*r), "hi");
  }
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) names.insert(*notes_->attach_write("top.md", "same.txt", ""));
  EXPECT_EQ(names.size(), 20u);  // the same millisecond never replaces an earlier file
  EXPECT_EQ(error_of(notes_->attach_write("top.md", "x", "a!k=")).rfind("invalid base64: ", 0), 0u);
  EXPECT_EQ(error_of(notes_->attach_write("../x.md", "x", "")), "path traversal ('..') not allowed");
  EXPECT_FALSE(fs::exists(root_ / "attachments"));
}

TEST_F(NotesFixture, UnopenableIndexIsReportedEvenForEmptyQueries) {
  fs::create_directories(root_ / "blocked.db");  // a folder where the file should be
  Notes broken(root_ / "notes", root_ / "blocked.db");
  // An empty query has no hits, but the index is opened before that is decided, so a broken index
  // does not look like an empty result.
  auto r = broken.search("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("failed to open notes db: ", 0), 0u) << r.error().message;
}

TEST_F(NotesFixture, JsonShapes) {
  // The fields are given by position: path, slug, title, size, created, updated, tags and excerpt.
  // A missing excerpt is written as null and not left out.
  NoteMeta m{"a.md", "a", "A", 3, 1, 2, {"t"}, std::nullopt};
  EXPECT_EQ(
      to_json(m).dump(),
      R"({"path":"a.md","slug":"a","title":"A","size":3,"createdAt":1,"updatedAt":2,"tags":["t"],"excerpt":null})");
  EXPECT_EQ(to_json(std::vector<TreeNode>{{"d", "d", true, {}}}).dump(),
            R"([{"name":"d","path":"d","isDir":true,"children":[]}])");
}

}  // namespace
}  // namespace zorvyn::notes

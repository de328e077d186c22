#include "search/text_search.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "platform/file_ops.h"
#include "util/mutex.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::search {
namespace fs = std::filesystem;

namespace {

// Version-control data and package/build output: never entered.
constexpr std::string_view kSkippedFolders[] = {".git", "node_modules", "target", ".next",
                                                "dist", "build",        "vendor"};

using RegexList = std::vector<std::unique_ptr<RE2>>;

RE2::Options engine_options() {
  RE2::Options o;  // UTF-8, case-sensitive, leftmost-first
  o.set_log_errors(false);
  return o;
}

Result<RegexList> compile_glob_list(const std::optional<std::string>& arg, bool regex,
                                    std::string_view label) {
  const std::string_view text = arg ? std::string_view(*arg) : std::string_view();
  std::vector<std::string> items;
  if (regex) {
    const auto t = util::trim_unicode(text);
    if (!t.empty()) items.emplace_back(t);
  } else {
    items = split_pattern_list(text);
  }
  RegexList out;
  for (const auto& item : items) {
    auto re = std::make_unique<RE2>(regex ? item : glob_to_regex_text(item), engine_options());
    if (!re->ok()) return fail(fmt::format("Invalid {} pattern '{}': {}", label, item, re->error()));
    out.push_back(std::move(re));
  }
  return out;
}

bool any_match(const RegexList& list, std::initializer_list<std::string_view> texts) {
  for (const auto& re : list)
    for (auto t : texts)
      if (RE2::PartialMatch(t, *re)) return true;
  return false;
}

// Whole-buffer regex search is an exact prefilter only when no anchor can tell a line end from
// the end of the text; \b and \B see "\r" and "\n" as they see the end of a line.
bool regex_allows_prefilter(std::string_view pattern) {
  return pattern.find_first_of("^$") == std::string_view::npos &&
         pattern.find("\\A") == std::string_view::npos && pattern.find("\\z") == std::string_view::npos;
}

// A lowered ASCII needle compared without lowering the text: byte | fold == lowered, where fold is
// 0x20 for letters (so "K" and "k" both meet "k") and 0 for every other byte. Candidates come from
// the needle's two rarest bytes, tested sixteen positions at a time; a candidate is then compared
// whole. Bytes of 0x80 and above never meet an ASCII needle byte.
class FoldedNeedle final {
 public:
  FoldedNeedle() = default;
  explicit FoldedNeedle(std::string_view lowered);
  bool empty() const { return low_.empty(); }
  size_t size() const { return low_.size(); }
  // The first start at or after `from` where the needle meets `hay`, or npos.
  size_t find(std::string_view hay, size_t from) const;

 private:
  bool matches_at(const char* p) const {
    for (size_t i = 0; i < low_.size(); ++i)
      if ((p[i] | fold_[i]) != low_[i]) return false;
    return true;
  }
  std::string low_;
  std::string fold_;
  size_t rare1_ = 0, rare2_ = 0;  // offsets of the rarest and second rarest byte
};

// How common a byte is in source and prose (lower: rarer); a letter counts both its cases.
unsigned byte_commonness(unsigned char c) {
  constexpr std::string_view kByMostCommon =
      " \n\tetaoinsrhldcumfpgwyb,._()v;=k*/-\"#:<>{}x0123456789'[]&|!+jqz\\%$@?^~`";
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
  const size_t at = kByMostCommon.find(static_cast<char>(c));
  return at == std::string_view::npos ? 1000u : 1000u - static_cast<unsigned>(kByMostCommon.size() - at);
}

FoldedNeedle::FoldedNeedle(std::string_view lowered) : low_(lowered), fold_(lowered.size(), '\0') {
  for (size_t i = 0; i < low_.size(); ++i)
    if (low_[i] >= 'a' && low_[i] <= 'z') fold_[i] = 0x20;
  // Rarest first; the second pick is another offset holding a different byte where there is one.
  auto score = [&](size_t i) { return byte_commonness(static_cast<unsigned char>(low_[i])); };
  for (size_t i = 1; i < low_.size(); ++i)
    if (score(i) < score(rare1_)) rare1_ = i;
  rare2_ = rare1_;
  bool have2 = false;
  for (size_t i = 0; i < low_.size(); ++i) {
    if (i == rare1_) continue;
    const bool differs = low_[i] != low_[rare1_];
    const bool best_differs = low_[rare2_] != low_[rare1_];
    if (!have2 || (differs && !best_differs) || (differs == best_differs && score(i) < score(rare2_))) {
      rare2_ = i;
      have2 = true;
    }
  }
}

size_t FoldedNeedle::find(std::string_view hay, size_t from) const {
  const size_t n = hay.size(), m = low_.size();
  if (m == 0 || m > n || from > n - m) return std::string_view::npos;
  const char* h = hay.data();
  const size_t last = n - m;  // the last possible start
  size_t s = from;
#ifdef __SSE2__
  const size_t reach = std::max(rare1_, rare2_) + 16;  // bytes a block of sixteen starts reads
  const __m128i v1 = _mm_set1_epi8(low_[rare1_]), f1 = _mm_set1_epi8(fold_[rare1_]);
  const __m128i v2 = _mm_set1_epi8(low_[rare2_]), f2 = _mm_set1_epi8(fold_[rare2_]);
  for (; s + reach <= n; s += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + s + rare1_));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + s + rare2_));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, f1), v1), _mm_cmpeq_epi8(_mm_or_si128(b, f2), v2))));
    while (mask != 0) {
      const size_t c = s + static_cast<size_t>(__builtin_ctz(mask));
      if (c > last) return std::string_view::npos;
      if (matches_at(h + c)) return c;
      mask &= mask - 1;
    }
  }
#endif
  for (; s <= last; ++s)
    if (matches_at(h + s)) return s;
  return std::string_view::npos;
}

struct Matcher {
  bool regex = false;
  std::string lowered_query;  // literal mode
  FoldedNeedle folded;        // literal mode, when the lowered query is ASCII
  std::string pattern;        // regex mode
  bool prefilter = false;
};

struct FileTask {
  std::string full_path;
  std::string rel_path;
  std::vector<SearchMatch> matches;
  bool done = false;
};

// Eight bytes at a time: the hot loops of a search over mostly-ASCII trees.
bool is_ascii(std::string_view s) {
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    acc |= w;
  }
  for (; i < s.size(); ++i) acc |= static_cast<unsigned char>(s[i]);
  return (acc & 0x8080808080808080ULL) == 0;
}

// ASCII upper case to lower case, eight bytes at a time (all bytes below 0x80).
inline uint64_t lower_ascii_word(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t ge_a = w + kOnes * (0x80 - 'A');      // high bit set where byte >= 'A'
  const uint64_t gt_z = w + kOnes * (0x80 - 'Z' - 1);  // high bit set where byte > 'Z'
  const uint64_t upper = ge_a & ~gt_z & (kOnes * 0x80);
  return w | (upper >> 2);
}

// Lower-cases into a reused buffer: word-at-a-time for ASCII text (the common case), the full
// Unicode mapping otherwise.
void lower_into(std::string& dst, std::string_view src, bool ascii) {
  if (!ascii) {
    dst = util::lower_full(src);
    return;
  }
  // libstdc++ 12 may hand the callback its grown capacity instead of the size asked for: use ours.
  const size_t n = src.size();
  dst.resize_and_overwrite(n, [&](char* out, size_t) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, src.data() + i, 8);
      w = lower_ascii_word(w);
      std::memcpy(out + i, &w, 8);
    }
    for (; i < n; ++i) {
      const char c = src[i];
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return n;
  });
}

// Per-thread searching state: a compiled RE2 of its own (a shared RE2 serialises threads on its
// internal cache) and reused buffers.
class FileSearcher {
 public:
  explicit FileSearcher(const Matcher& m) : m_(m) {
    if (m.regex) re_ = std::make_unique<RE2>(m.pattern, engine_options());
  }

  void search(FileTask& task, size_t budget) {
    auto r = platform::read_regular_file(task.full_path, kMaxFileBytes, content_);
    if (!r || *r != platform::ReadOutcome::Ok) return;
    if (std::memchr(content_.data(), 0, content_.size()) != nullptr) return;
    ascii_ = is_ascii(content_);
    if (!ascii_ && !util::is_valid_utf8(content_)) return;
    budget_ = budget;
    out_ = &task.matches;
    rel_ = &task.rel_path;
    if (m_.regex)
      search_regex();
    else
      search_literal();
  }

 private:
  static std::string_view line_at(std::string_view buf, size_t start) {
    const void* nl = std::memchr(buf.data() + start, '\n', buf.size() - start);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) : buf.size();
    std::string_view line = buf.substr(start, end - start);
    if (!line.empty() && line.back() == '\r' && nl) line.remove_suffix(1);
    return line;
  }

  static size_t next_line_start(std::string_view buf, size_t start) {
    const void* nl = std::memchr(buf.data() + start, '\n', buf.size() - start);
    return nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) + 1 : buf.size();
  }

  bool report(uint64_t line_no, size_t column0, std::string_view line) {
    auto text = util::take_code_points(util::trim_unicode(line), kMaxTextChars);
    out_->push_back(SearchMatch{*rel_, line_no, column0 + 1, std::string(text)});
    return out_->size() < budget_;
  }

  void search_literal() {
    const std::string& q = m_.lowered_query;
    if (q.find('\n') != std::string::npos) return;  // lines never hold a line feed
    if (!m_.folded.empty() && (ascii_ || !lowers_to_ascii(content_))) {
      search_folded();
      return;
    }
    // Lowered, an ASCII text is ASCII: a needle with other bytes cannot be in it.
    if (ascii_) return;
    search_lowered();
  }

  // Only U+0130 (to "i" and U+0307) and U+212A (to "k") lower to ASCII bytes: without them, an
  // ASCII needle meets the lowered text exactly where it meets the text with ASCII case folded.
  // find() looks for the lead byte with memchr: memmem takes a slow generic path for needles this short.
  static bool lowers_to_ascii(std::string_view text) {
    return text.find("\xC4\xB0") != std::string_view::npos ||
           text.find("\xE2\x84\xAA") != std::string_view::npos;
  }

  // The text searched as it is; columns count the bytes of the lowered line before the match, as
  // the lowering path's do (lowering keeps the length of ASCII, not of every other character).
  void search_folded() {
    const FoldedNeedle& q = m_.folded;
    const std::string_view buf(content_);
    size_t line_start = 0;
    uint64_t line_no = 1;
    size_t counted_line = std::string_view::npos, counted_to = 0, counted_low = 0;
    size_t pos = 0;
    for (;;) {
      const size_t hit = q.find(buf, pos);
      if (hit == std::string_view::npos) return;
      for (;;) {
        const size_t next = next_line_start(buf, line_start);
        if (next > hit || next == buf.size()) break;
        line_start = next;
        ++line_no;
      }
      const std::string_view line = line_at(buf, line_start);
      if (hit + q.size() > line_start + line.size()) {  // runs into the line's "\r"
        pos = hit + 1;
        continue;
      }
      size_t column = hit - line_start;
      if (!ascii_) {
        if (counted_line != line_start) {
          counted_line = counted_to = line_start;
          counted_low = 0;
        }
        // Hits start on ASCII bytes, so the pieces between them are whole characters.
        const std::string_view piece = buf.substr(counted_to, hit - counted_to);
        counted_low += is_ascii(piece) ? piece.size() : util::lower_full(piece).size();
        counted_to = hit;
        column = counted_low;
      }
      if (!report(line_no, column, line)) return;
      pos = hit + q.size();
    }
  }

  void search_lowered() {
    const std::string& q = m_.lowered_query;
    lower_into(lowered_, content_, ascii_);
    const std::string_view low(lowered_), orig(content_);
    // Lower-casing keeps every "\n" in place, so line k of both buffers is the same line.
    size_t low_line = 0, orig_line = 0;
    uint64_t line_no = 1;
    size_t pos = 0;
    while (pos <= low.size()) {
      const void* hitp = memmem(low.data() + pos, low.size() - pos, q.data(), q.size());
      if (hitp == nullptr) return;
      const size_t hit = static_cast<size_t>(static_cast<const char*>(hitp) - low.data());
      // Move both line cursors to the line holding the hit.
      for (;;) {
        const size_t next = next_line_start(low, low_line);
        if (next > hit || next == low.size()) break;
        low_line = next;
        orig_line = next_line_start(orig, orig_line);
        ++line_no;
      }
      const std::string_view lline = line_at(low, low_line);
      if (hit + q.size() > low_line + lline.size()) {  // runs past the line's end
        pos = hit + 1;
        continue;
      }
      if (!report(line_no, hit - low_line, line_at(orig, orig_line))) return;
      pos = hit + q.size();
    }
  }

  void search_line_regex(std::string_view line, uint64_t line_no, bool& full) {
    size_t s = 0;
    while (s <= line.size()) {
      re2::StringPiece m;
      if (!re_->Match(line, s, line.size(), RE2::UNANCHORED, &m, 1)) return;
      const size_t start = static_cast<size_t>(m.data() - line.data());
      if (!report(line_no, start, line)) {
        full = true;
        return;
      }
      if (!m.empty()) {
        s = start + m.size();
      } else {
        if (start >= line.size()) return;
        size_t i = start;
        util::next_code_point(line, i);
        s = i;
      }
    }
  }

  void search_regex() {
    const std::string_view buf(content_);
    bool full = false;
    size_t line_start = 0;
    uint64_t line_no = 1;
    if (m_.prefilter) {
      // Jump from one whole-buffer hit to the next; a hit's line is then matched on its own.
      while (line_start <= buf.size()) {
        re2::StringPiece m;
        if (!re_->Match(buf, line_start, buf.size(), RE2::UNANCHORED, &m, 1)) return;
        const size_t hit = static_cast<size_t>(m.data() - buf.data());
        for (;;) {
          const size_t next = next_line_start(buf, line_start);
          if (next > hit || next == buf.size()) break;
          line_start = next;
          ++line_no;
        }
        search_line_regex(line_at(buf, line_start), line_no, full);
        if (full) return;
        const size_t next = next_line_start(buf, line_start);
        if (next == buf.size()) return;
        line_start = next;
        ++line_no;
      }
      return;
    }
    while (line_start < buf.size()) {
      search_line_regex(line_at(buf, line_start), line_no, full);
      if (full) return;
      line_start = next_line_start(buf, line_start);
      ++line_no;
    }
    // An empty file still has no line; a file not ending in "\n" had its last line searched above.
  }

  const Matcher& m_;
  std::unique_ptr<RE2> re_;
  std::string content_;
  std::string lowered_;
  bool ascii_ = false;
  size_t budget_ = kMaxMatches;
  std::vector<SearchMatch>* out_ = nullptr;
  const std::string* rel_ = nullptr;
};

// Workers list folders and search files in parallel. Every listed folder keeps its entries in
// the listing's order, so the tree of results has the depth-first walk's order built in; a cursor
// moves through that tree in pre-order as far as the work is finished, collecting matches, and the
// search stops as soon as it holds kMaxMatches. Pending work is a stack that takes a folder's
// entries first-entry-on-top: one thread walks exactly as a plain depth-first walk does, and many
// stay close to the cursor.
class SearchRun {
 public:
  SearchRun(const Matcher& m, const RegexList& inc, const RegexList& exc, unsigned threads,
            const std::atomic<bool>* cancel)
      : m_(m), include_(inc), exclude_(exc), threads_(std::max(1u, threads)), cancel_(cancel) {}

  Result<std::vector<SearchMatch>> run(const fs::path& root) {
    std::string root_dir = root.string();
    if (root_dir.empty() || root_dir.back() != '/') root_dir += '/';
    arenas_.resize(threads_);
    Folder& top = arenas_[0].folders.emplace_back();  // holds the root as its only entry
    top.listed = true;
    Folder& r = arenas_[0].folders.emplace_back();
    r.full = std::move(root_dir);
    r.id = platform::dir_identity(r.full);
    top.entries.push_back({nullptr, &r});
    {
      MutexLock lock(mutex_);
      cursor_.push_back({&top, 0});
      pending_.push_back({nullptr, &r});
    }
    {
      std::vector<std::thread> helpers;
      for (unsigned i = 1; i < threads_; ++i) helpers.emplace_back([this, i] { work(arenas_[i]); });
      work(arenas_[0]);
      for (auto& t : helpers) t.join();
    }
    if (cancelled()) return fail("search cancelled");
    MutexLock lock(mutex_);
    return std::move(out_);
  }

 private:
  struct Folder;
  // One entry of a folder: a file to search or a folder to list.
  struct Entry {
    FileTask* file;
    Folder* folder;
  };
  struct Folder {
    std::string full;        // ends in "/"
    std::string rel_prefix;  // "" at the root, else "a/b/"
    std::optional<std::pair<uint64_t, uint64_t>> id;
    const Folder* parent = nullptr;
    std::vector<Entry> entries;
    bool listed = false;
    bool checked = false;  // the cursor has looked its identity up
    bool dropped = false;  // a folder already searched, reached again through a bind mount
  };
  // Each worker's own records, so that listing needs no lock; deques keep them in place.
  struct Arena {
    std::deque<Folder> folders;
    std::deque<FileTask> files;
  };

  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  void work(Arena& arena) EXCLUDES(mutex_) {
    FileSearcher searcher(m_);
    std::vector<platform::DirEntry> listing;
    MutexLock lock(mutex_);
    for (;;) {
      while (!finished_ && pending_.empty() && !cancelled()) cv_.wait(mutex_);
      if (finished_ || cancelled()) break;
      const Entry e = pending_.back();
      pending_.pop_back();
      if (e.file) {
        const size_t budget = kMaxMatches - out_.size();  // what the files before it left over
        lock.unlock();
        searcher.search(*e.file, budget);
        lock.lock();
        e.file->done = true;
      } else if (!e.folder->dropped) {
        lock.unlock();
        std::vector<Entry> entries;
        list(*e.folder, arena, listing, entries);
        lock.lock();
        e.folder->entries = std::move(entries);
        e.folder->listed = true;
        if (!e.folder->dropped)
          for (auto it = e.folder->entries.rbegin(); it != e.folder->entries.rend(); ++it)
            pending_.push_back(*it);
      }
      advance();
      if (cancelled()) finished_ = true;
      if (finished_ || pending_.size() > 1)
        cv_.notify_all();
      else if (!pending_.empty())
        cv_.notify_one();
    }
    cv_.notify_all();
  }

  // Lists one folder and turns its entries into work, without the lock.
  void list(const Folder& f, Arena& arena, std::vector<platform::DirEntry>& listing,
            std::vector<Entry>& out) {
    listing.clear();
    if (!platform::list_dir(f.full, listing)) return;
    for (const platform::DirEntry& e : listing) {
      if (e.kind == platform::EntryKind::Symlink || e.kind == platform::EntryKind::Other) continue;
      const bool name_ok = util::is_valid_utf8(e.name);
      const std::string_view name = name_ok ? std::string_view(e.name) : std::string_view();
      std::string rel = f.rel_prefix + (name_ok ? e.name : util::utf8_lossy(e.name));
      std::string full = f.full + e.name;
      if (e.kind == platform::EntryKind::Directory) {
        if (!name_ok) continue;
        bool skipped = false;
        for (auto s : kSkippedFolders) skipped |= name == s;
        if (skipped) continue;
        std::string rel_slash = rel + "/";
        if (any_match(exclude_, {rel, rel_slash, name})) continue;
        full += '/';
        auto id = platform::dir_identity(full);
        // A bind mount of a folder inside itself would never end: its copies are not entered.
        bool loops = false;
        for (const Folder* a = &f; id && a && !loops; a = a->parent) loops = a->id == id;
        if (loops) continue;
        Folder& sub = arena.folders.emplace_back();
        sub.full = std::move(full);
        sub.rel_prefix = std::move(rel_slash);
        sub.id = id;
        sub.parent = &f;
        out.push_back({nullptr, &sub});
        continue;
      }
      if (any_match(exclude_, {rel, name})) continue;
      if (!include_.empty() && !any_match(include_, {rel, name})) continue;
      out.push_back(
          {&arena.files.emplace_back(FileTask{std::move(full), std::move(rel), {}, false}), nullptr});
    }
  }

  // Moves the cursor over finished work in walk order, taking the matches (lock held).
  void advance() REQUIRES(mutex_) {
    while (!cursor_.empty() && out_.size() < kMaxMatches) {
      auto& [folder, next] = cursor_.back();
      if (next == folder->entries.size()) {
        cursor_.pop_back();
        continue;
      }
      const Entry e = folder->entries[next];
      if (e.file) {
        if (!e.file->done) return;
        for (auto& match : e.file->matches) {
          if (out_.size() == kMaxMatches) break;
          out_.push_back(std::move(match));
        }
        e.file->matches = {};
        ++next;
        continue;
      }
      Folder* sub = e.folder;
      if (!sub->checked) {
        sub->checked = true;
        // Reached before through another path (a bind mount): searched once, where the walk
        // first met it.
        if (sub->id && !seen_.insert(*sub->id).second) sub->dropped = true;
      }
      if (sub->dropped) {
        ++next;
        continue;
      }
      if (!sub->listed) return;
      ++next;
      cursor_.push_back({sub, 0});  // invalidates folder and next
    }
    finished_ = true;
  }

  const Matcher& m_;
  const RegexList& include_;
  const RegexList& exclude_;
  const unsigned threads_;
  const std::atomic<bool>* cancel_;

  Mutex mutex_;
  CondVar cv_;
  std::vector<Arena> arenas_;  // sized before the workers start; each works in its own
  // The folders' entries and flags are the lock's too.
  std::vector<Entry> pending_ GUARDED_BY(mutex_);
  std::vector<std::pair<Folder*, size_t>> cursor_ GUARDED_BY(mutex_);
  std::set<std::pair<uint64_t, uint64_t>> seen_ GUARDED_BY(mutex_);  // folders the cursor has entered
  std::vector<SearchMatch> out_ GUARDED_BY(mutex_);
  bool finished_ GUARDED_BY(mutex_) = false;
};

}  // namespace

std::vector<std::string> split_pattern_list(std::string_view text) {
  std::vector<std::string> items;
  std::string cur;
  int depth = 0;
  auto finish = [&] {
    auto t = util::trim_unicode(cur);
    if (!t.empty()) items.emplace_back(t);
    cur.clear();
  };
  for (char c : text) {
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      finish();
      continue;
    }
    cur += c;
  }
  finish();
  return items;
}

std::string glob_to_regex_text(std::string_view glob_in) {
  std::string glob(glob_in);
  for (char& c : glob)
    if (c == '\\') c = '/';
  std::string out = "^";
  size_t i = 0;
  while (i < glob.size()) {
    const char c = glob[i];
    if (c == '*') {
      if (i + 1 < glob.size() && glob[i + 1] == '*') {
        if (i + 2 < glob.size() && glob[i + 2] == '/') {
          out += "(?:.*/)?";
          i += 3;
        } else {
          out += ".*";
          i += 2;
        }
      } else {
        out += "[^/]*";
        ++i;
      }
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '/') {
      out += '/';
      ++i;
    } else if (c == '{') {
      const size_t close = glob.find('}', i + 1);
      if (close == std::string::npos) {
        out += "\\{";
        ++i;
        continue;
      }
      out += "(?:";
      const std::string_view inner = std::string_view(glob).substr(i + 1, close - i - 1);
      size_t start = 0;
      for (;;) {
        const size_t comma = inner.find(',', start);
        const auto piece = inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start);
        out += RE2::QuoteMeta(piece);
        if (comma == std::string_view::npos) break;
        out += '|';
        start = comma + 1;
      }
      out += ')';
      i = close + 1;
    } else {
      // Copy one whole UTF-8 character so QuoteMeta never sees a split sequence.
      size_t j = i;
      util::next_code_point(glob, j);
      out += RE2::QuoteMeta(std::string_view(glob).substr(i, j - i));
      i = j;
    }
  }
  out += '$';
  return out;
}

Result<std::vector<SearchMatch>> search_text(const SearchRequest& req, const SearchOptions& options) {
  std::error_code ec;
  if (req.root_path.empty() || !fs::is_directory(req.root_path, ec))
    return fail("Current folder is not available");
  if (util::trim_unicode(req.query).empty()) return std::vector<SearchMatch>{};
  auto include = compile_glob_list(req.include_patterns, req.regex, "include");
  if (!include) return std::unexpected(include.error());
  auto exclude = compile_glob_list(req.exclude_patterns, req.regex, "exclude");
  if (!exclude) return std::unexpected(exclude.error());
  Matcher m;
  m.regex = req.regex;
  if (req.regex) {
    RE2 probe(req.query, engine_options());
    if (!probe.ok()) return fail("Invalid search regex: " + probe.error());
    m.pattern = req.query;
    m.prefilter = regex_allows_prefilter(req.query);
  } else {
    m.lowered_query = util::lower_full(req.query);
    if (is_ascii(m.lowered_query)) m.folded = FoldedNeedle(m.lowered_query);
  }
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  SearchRun run(m, *include, *exclude, threads, options.cancel);
  return run.run(req.root_path);
}

nlohmann::ordered_json to_json(const std::vector<SearchMatch>& matches) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& m : matches)
    arr.push_back({{"path", m.path}, {"line", m.line}, {"column", m.column}, {"text", m.text}});
  return arr;
}

}  // namespace zorvyn::search

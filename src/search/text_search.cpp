#include "search/text_search.h"

#include <re2/re2.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/file_ops.h"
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

struct Matcher {
  bool regex = false;
  std::string lowered_query;  // literal mode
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

// The walk lists files in depth-first pre-order; workers search them in parallel and the first
// kMaxMatches matches of that order are the answer.
class SearchRun {
 public:
  SearchRun(const Matcher& m, const RegexList& inc, const RegexList& exc, unsigned threads,
            const std::atomic<bool>* cancel)
      : m_(m), include_(inc), exclude_(exc), threads_(threads), cancel_(cancel) {}

  Result<std::vector<SearchMatch>> run(const fs::path& root) {
    std::vector<std::thread> workers;
    if (threads_ > 1) {
      for (unsigned i = 0; i < threads_; ++i) workers.emplace_back([this] { work(); });
    }
    walk(root);
    {
      std::lock_guard lock(mutex_);
      walk_done_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers) t.join();
    if (cancelled()) return fail("search cancelled");
    std::vector<SearchMatch> out;
    for (auto& t : tasks_) {
      if (!t.done) break;
      for (auto& match : t.matches) {
        if (out.size() == kMaxMatches) return out;
        out.push_back(std::move(match));
      }
    }
    return out;
  }

 private:
  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  bool should_stop() { return stop_.load(std::memory_order_relaxed) || cancelled(); }

  void add_file(std::string full, std::string rel) {
    if (threads_ <= 1) {
      tasks_.push_back(FileTask{std::move(full), std::move(rel), {}, false});
      FileTask& t = tasks_.back();
      if (!inline_searcher_) inline_searcher_ = std::make_unique<FileSearcher>(m_);
      inline_searcher_->search(t, kMaxMatches - found_);
      t.done = true;
      found_ += t.matches.size();
      if (found_ >= kMaxMatches) stop_ = true;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(FileTask{std::move(full), std::move(rel), {}, false});
    }
    cv_.notify_one();
  }

  void work() {
    FileSearcher searcher(m_);
    for (;;) {
      FileTask* task = nullptr;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return next_ < tasks_.size() || walk_done_ || should_stop(); });
        if (should_stop() || next_ >= tasks_.size()) {
          if (walk_done_ || should_stop()) return;
          continue;
        }
        task = &tasks_[next_++];
      }
      searcher.search(*task, kMaxMatches);
      std::lock_guard lock(mutex_);
      task->done = true;
      // Count only the ordered prefix: later files finishing early must not end the search.
      while (prefix_ < tasks_.size() && tasks_[prefix_].done) {
        found_ += tasks_[prefix_].matches.size();
        ++prefix_;
      }
      if (found_ >= kMaxMatches) {
        stop_ = true;
        cv_.notify_all();
      }
    }
  }

  struct Frame {
    std::string dir;
    std::string rel_prefix;  // "" at the root, else "a/b/"
    std::vector<platform::DirEntry> entries;
    size_t next = 0;
  };

  void walk(const fs::path& root) {
    std::vector<Frame> stack;
    std::set<std::pair<uint64_t, uint64_t>> seen;  // bind mounts can loop without any link
    auto enter = [&](std::string dir, std::string rel_prefix) {
      if (auto id = platform::dir_identity(dir); id && !seen.insert(*id).second) return;
      Frame f{std::move(dir), std::move(rel_prefix), {}, 0};
      if (!platform::list_dir(f.dir, f.entries)) return;
      stack.push_back(std::move(f));
    };
    std::string root_dir = root.string();
    if (root_dir.empty() || root_dir.back() != '/') root_dir += '/';
    enter(root_dir, "");
    while (!stack.empty()) {
      if (should_stop()) return;
      Frame& f = stack.back();
      if (f.next == f.entries.size()) {
        stack.pop_back();
        continue;
      }
      const platform::DirEntry& e = f.entries[f.next++];
      if (e.kind == platform::EntryKind::Symlink || e.kind == platform::EntryKind::Other) continue;
      const bool name_ok = util::is_valid_utf8(e.name);
      const std::string_view name = name_ok ? std::string_view(e.name) : std::string_view();
      std::string rel = f.rel_prefix + (name_ok ? e.name : util::utf8_lossy(e.name));
      std::string full = f.dir + e.name;
      if (e.kind == platform::EntryKind::Directory) {
        if (!name_ok) continue;
        bool skipped = false;
        for (auto s : kSkippedFolders) skipped |= name == s;
        if (skipped) continue;
        const std::string rel_slash = rel + "/";
        if (any_match(exclude_, {rel, rel_slash, name})) continue;
        full += '/';
        enter(std::move(full), rel_slash);  // invalidates f; the loop re-reads stack.back()
        continue;
      }
      if (any_match(exclude_, {rel, name})) continue;
      if (!include_.empty() && !any_match(include_, {rel, name})) continue;
      add_file(std::move(full), std::move(rel));
    }
  }

  const Matcher& m_;
  const RegexList& include_;
  const RegexList& exclude_;
  const unsigned threads_;
  const std::atomic<bool>* cancel_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<FileSearcher> inline_searcher_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<FileTask> tasks_;  // element references stay valid while the walk appends
  size_t next_ = 0;
  size_t prefix_ = 0;
  size_t found_ = 0;
  bool walk_done_ = false;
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

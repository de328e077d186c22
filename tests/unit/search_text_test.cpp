#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "search/text_search.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::search {
namespace {
namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "zorvyn-search-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~TempTree() { fs::remove_all(root_); }
  void write(const std::string& rel, std::string_view bytes) const {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

std::vector<SearchMatch> run(const TempTree& t, std::string query, bool regex = false,
                             std::optional<std::string> inc = {}, std::optional<std::string> exc = {},
                             unsigned threads = 4) {
  SearchRequest r{t.root().string(), std::move(query), std::move(inc), std::move(exc), regex};
  auto res = search_text(r, {threads, nullptr});
  EXPECT_TRUE(res.has_value()) << res.error().message;
  return res ? *res : std::vector<SearchMatch>{};
}

std::vector<uint64_t> columns(const std::vector<SearchMatch>& ms) {
  std::vector<uint64_t> out;
  for (const auto& m : ms) out.push_back(m.column);
  return out;
}

std::set<std::string> paths(const std::vector<SearchMatch>& ms) {
  std::set<std::string> out;
  for (const auto& m : ms) out.insert(m.path);
  return out;
}

TEST(SearchText, ColumnsForLiteralAndRegexMatchesWithinOneLine) {
  struct Case {
    std::string line, query;
    bool regex;
    std::vector<uint64_t> cols;
  } cases[] = {
      {"xxab ab", "ab", true, {3, 6}},
      {"aaaa", "aa", false, {1, 3}},         // occurrences do not overlap
      {"\xC3\xA9x", "x*", true, {1, 3, 4}},  // empty matches step over whole characters
      {"Alpha ALPHA alpha", "ALPHA", false, {1, 7, 13}},
      {"Alpha", "ALPHA", true, {}},   // regex mode is case-sensitive
      {"foofoo", "^foo", true, {1}},  // anchors see the whole line
      {"ab", "^", true, {1}},
      {"x \xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", false, {3}},  // final sigma
  };
  for (const auto& c : cases) {
    TempTree t;
    t.write("f.txt", c.line + "\n");
    EXPECT_EQ(columns(run(t, c.query, c.regex)), c.cols) << c.line << " / " << c.query;
  }
}

// Literal mode as it was first built, kept as the oracle: the whole file lowered with the full
// Unicode mapping, then searched for the lowered query; columns count bytes of the lowered line.
std::vector<SearchMatch> lowered_copy_search(const std::string& path, std::string_view orig,
                                             std::string_view query) {
  std::vector<SearchMatch> out;
  const std::string q = util::lower_full(query);
  if (q.find('\n') != std::string::npos) return out;
  const std::string low = util::lower_full(orig);
  auto line_end = [](std::string_view b, size_t start) {
    const size_t nl = b.find('\n', start);
    size_t end = nl == std::string_view::npos ? b.size() : nl;
    if (nl != std::string_view::npos && end > start && b[end - 1] == '\r') --end;
    return end;
  };
  auto next_start = [](std::string_view b, size_t start) {
    const size_t nl = b.find('\n', start);
    return nl == std::string_view::npos ? b.size() : nl + 1;
  };
  size_t low_line = 0, orig_line = 0, pos = 0;
  uint64_t line_no = 1;
  for (;;) {
    const size_t hit = std::string_view(low).find(q, pos);
    if (hit == std::string_view::npos) return out;
    while (next_start(low, low_line) <= hit && next_start(low, low_line) != low.size()) {
      low_line = next_start(low, low_line);
      orig_line = next_start(orig, orig_line);
      ++line_no;
    }
    if (hit + q.size() > line_end(low, low_line)) {
      pos = hit + 1;
      continue;
    }
    const std::string_view line = orig.substr(orig_line, line_end(orig, orig_line) - orig_line);
    out.push_back({path, line_no, hit - low_line + 1,
                   std::string(util::take_code_points(util::trim_unicode(line), kMaxTextChars))});
    pos = hit + q.size();
  }
}

TEST(SearchText, LiteralModeMatchesTheLoweredCopyOracle) {
  std::vector<std::string> texts = {
      "abc ABC aBc AbCabc\n",
      "no newline at the end: ABC",
      "ABC\r\nabc\r\nab\r\nc\r",  // a "\r" before "\n" is not part of the line; a last one is
      "\xC3\x80"
      "BC abc \xE1\xBA\x9E"
      "abc \xC8\xBA"
      "abc \xE2\x84\xA6"
      "ABC\n",  // lowering resizes these
      "\xE2\x84\xAA"
      "ABC kabc\n",  // the Kelvin sign lowers to "k"
      "\xC4\xB0"
      "abc i\xCC\x87"
      "abc \xC3\xA9\n",  // and dotted capital I to "i" and a combining dot
      "\xCE\xA3\xCE\x91\xCE\xA3 \xCF\x83\xCE\xB1\xCF\x82 ABC\n",  // final sigma
      "stra\xC3\x9F"
      "e STRASSE Stra\xE1\xBA\x9E"
      "e\n",
      "@` [{ ]} ^~ AbC\n\n\n   abc   \n",  // bytes 0x20 apart that are not letters
      "\xC3\xA9"
      "abc\xC3\xA9"
      "ABC\n\xC3\x89"
      "abc\n",
      std::string(3000, 'x') + "ABC" + std::string(3000, 'y') + "abc\n",
  };
  // The needle at every offset of a short buffer and at its very end: the 16-byte blocks' edges.
  for (size_t at = 0; at <= 37; ++at)
    texts.push_back(std::string(at, 'x') + "aBc" + std::string(37 - at, 'x'));
  for (size_t len = 3; len <= 40; ++len) texts.push_back(std::string(len - 3, '.') + "ABC");
  for (size_t at = 0; at <= 20; ++at)
    texts.push_back(std::string(at, 'x') +
                    "\xC3\xA9"
                    "abc\xC3\xA9");
  const std::vector<std::string> queries = {"abc",
                                            "ABC",
                                            "a",
                                            "C",
                                            "k",
                                            "i",
                                            "ss",
                                            "@`",
                                            "[{",
                                            "^~",
                                            " abc ",
                                            "abc\r",
                                            "\xC3\x9F",
                                            "\xCF\x83\xCE\xB1\xCF\x82",
                                            "\xC4\xB0",
                                            "\xE2\x84\xAA",
                                            "i\xCC\x87",
                                            "\xC3\xA9"
                                            "abc",
                                            "xa",
                                            "xab",
                                            "\xC3\x89"};
  TempTree t;
  std::map<std::string, std::string> files;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    t.write(name, texts[i]);
    files[name] = texts[i];
  }
  for (const auto& q : queries) {
    std::map<std::string, std::vector<SearchMatch>> got, want;
    for (const auto& m : run(t, q, false, {}, {}, 2)) got[m.path].push_back(m);
    size_t wanted = 0;
    for (const auto& [name, text] : files) {
      auto ms = lowered_copy_search(name, text, q);
      wanted += ms.size();
      if (!ms.empty()) want[name] = std::move(ms);
    }
    ASSERT_LT(wanted, kMaxMatches) << q;  // below the cap, so every file's matches are back
    EXPECT_EQ(got, want) << "query " << q;
  }
}

// Searching without a lowered copy rests on this: of all characters beyond ASCII, only these two
// lower to text holding ASCII bytes.
TEST(SearchText, OnlyTwoCharactersLowerToAscii) {
  auto has_ascii = [](const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  std::vector<char32_t> found;
  // Lowered a block at a time; a block that shows ASCII is looked at one character at a time.
  constexpr char32_t kBlock = 4096;
  for (char32_t first = 0x80; first <= 0x10FFFF; first += kBlock) {
    std::vector<char32_t> cps;
    std::string block;
    for (char32_t cp = first; cp < first + kBlock && cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      cps.push_back(cp);
      util::append_utf8(block, cp);
    }
    if (!has_ascii(util::lower_full(block))) continue;
    for (char32_t cp : cps) {
      std::string one;
      util::append_utf8(one, cp);
      if (has_ascii(util::lower_full(one))) found.push_back(cp);
    }
  }
  EXPECT_EQ(found, (std::vector<char32_t>{0x130, 0x212A}));
}

TEST(SearchText, LinesCrlfBomTrimAndCut) {
  TempTree t;
  std::string long_line = "  " + std::string(300, 'z') + "  ";
  t.write("a.txt", "\xEF\xBB\xBFneedle first\r\nno\r\n\r\n\t needle four \t\r\nlast needle");
  t.write("b.txt", long_line + "\n");
  auto ms = run(t, "needle", false, "a.txt");
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].line, 1u);
  EXPECT_EQ(ms[0].column, 4u);  // the byte-order mark stays part of line 1
  EXPECT_EQ(ms[1].line, 4u);
  EXPECT_EQ(ms[1].text, "needle four");
  EXPECT_EQ(ms[2].line, 5u);
  EXPECT_EQ(ms[2].text, "last needle");  // last line without "\n", no "\r" kept anywhere
  auto z = run(t, "z", true, "b.txt");
  ASSERT_FALSE(z.empty());
  EXPECT_EQ(z[0].column, 3u);
  EXPECT_EQ(z[0].text, std::string(240, 'z'));
  // A literal query never matches across a line end.
  EXPECT_TRUE(run(t, "first\r", false, "a.txt").empty());
}

TEST(SearchText, FileFiltersSizeZeroByteUtf8) {
  TempTree t;
  t.write("exact.txt", std::string(kMaxFileBytes - 4, 'a') + "hit\n");
  t.write("over.txt", std::string(kMaxFileBytes - 3, 'a') + "hit\n");
  t.write("nul.txt", std::string("hit\0", 4));
  t.write("latin1.txt", "hit \xE9\n");
  t.write("ok.txt", "hit\n");
  EXPECT_EQ(paths(run(t, "hit")), (std::set<std::string>{"exact.txt", "ok.txt"}));
}

TEST(SearchText, SpecialFilesAreSkippedWithoutBlocking) {
  TempTree t;
  t.write("ok.txt", "hit\n");
  ASSERT_EQ(::mkfifo((t.root() / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", t.root() / "zero.txt");
  fs::create_symlink(t.root() / "ok.txt", t.root() / "link.txt");
  auto fut = std::async(std::launch::async, [&] { return run(t, "hit", false, {}, {}, 1); });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(paths(fut.get()), (std::set<std::string>{"ok.txt"}));
}

TEST(SearchText, SkippedFolderNamesAndRootNamedBuild) {
  TempTree t;
  for (auto d : {".git", "node_modules", "target", ".next", "dist", "build", "vendor"})
    t.write(std::string("sub/") + d + "/x.txt", "hit\n");
  t.write("sub/Build/x.txt", "hit\n");
  t.write("sub/.hidden/x.txt", "hit\n");
  EXPECT_EQ(paths(run(t, "hit")), (std::set<std::string>{"sub/Build/x.txt", "sub/.hidden/x.txt"}));
  SearchRequest r{(t.root() / "sub" / "build").string(), "hit", {}, {}, false};
  EXPECT_EQ(search_text(r)->size(), 1u);
}

TEST(SearchText, GlobTranslationAndLists) {
  EXPECT_EQ(split_pattern_list("*.ts, *.tsx"), (std::vector<std::string>{"*.ts", "*.tsx"}));
  EXPECT_EQ(split_pattern_list("{a,b}.md,, c "), (std::vector<std::string>{"{a,b}.md", "c"}));
  EXPECT_EQ(split_pattern_list(" , ,"), std::vector<std::string>{});
  EXPECT_EQ(glob_to_regex_text("**/x.ts"), "^(?:.*/)?x\\.ts$");
  EXPECT_EQ(glob_to_regex_text("a{b"), "^a\\{b$");

  TempTree t;
  for (auto f : {"x.ts", "a/b/x.ts", "src/x.ts", "src/a/x.ts", "a.md", "b.md", "c.md", "*.md", "a{b", "a.tsx",
                 "docs/in.txt", "q/docs", "test/t.txt", "u/test/v/t.txt", "A.TS"})
    t.write(f, "hit\n");
  struct Case {
    std::optional<std::string> inc, exc;
    bool regex;
    std::set<std::string> want;
  } cases[] = {
      {"*.ts, *.tsx", {}, false, {"x.ts", "a/b/x.ts", "src/x.ts", "src/a/x.ts", "a.tsx"}},
      {"src/*.ts", {}, false, {"src/x.ts"}},
      {"**/x.ts", {}, false, {"x.ts", "a/b/x.ts", "src/x.ts", "src/a/x.ts"}},
      {"{a,b}.md", {}, false, {"a.md", "b.md"}},
      {"{*.md}", {}, false, {"*.md"}},
      {"a{b", {}, false, {"a{b"}},
      {"*.TS", {}, false, {"A.TS"}},
      {"**/test/**", {}, false, {"test/t.txt", "u/test/v/t.txt"}},
      {"\\.md$,\\.tsx$", {}, true, {}},  // one expression: the comma is part of it
      {"src", {}, true, {"src/x.ts", "src/a/x.ts"}},
      {"*.txt", "docs", false, {"test/t.txt", "u/test/v/t.txt"}},
      {"*.txt", "docs/", false, {"test/t.txt", "u/test/v/t.txt"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths(run(t, "hit", c.regex, c.inc, c.exc)), c.want)
        << c.inc.value_or("") << " | " << c.exc.value_or("");
  // In the exclude list "docs" also removes the file q/docs.
  EXPECT_FALSE(paths(run(t, "hit", false, {}, "docs")).contains("q/docs"));
}

TEST(SearchText, ErrorsAndTheirOrder) {
  TempTree t;
  t.write("f.txt", "x\n");
  auto err = [&](SearchRequest r) {
    auto res = search_text(r);
    return res ? std::string("<ok>") : res.error().message;
  };
  const std::string root = t.root().string();
  EXPECT_EQ(err({(t.root() / "f.txt").string(), "", {}, {}, false}), "Current folder is not available");
  EXPECT_EQ(err({"", "x", {}, {}, false}), "Current folder is not available");
  EXPECT_EQ(err({root, " \xE3\x80\x80", "(", {}, true}), "<ok>");  // blank query: nothing checked
  EXPECT_EQ(err({root, "x", "(", {}, true}).rfind("Invalid include pattern '(': ", 0), 0u);
  EXPECT_EQ(err({root, "x", {}, " ( ", true}).rfind("Invalid exclude pattern '(': ", 0), 0u);
  EXPECT_EQ(err({root, "(x", {}, {}, true}).rfind("Invalid search regex: ", 0), 0u);
  EXPECT_EQ(err({root, "\\1", {}, {}, true}).rfind("Invalid search regex: ", 0), 0u);
}

TEST(SearchText, CapKeepsTheFirstMatchesInWalkOrderWhateverTheThreadCount) {
  TempTree t;
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 20; ++f) {
      std::string body;
      for (int l = 0; l < 3; ++l) body += "hit line\n";
      t.write("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", body);
    }
  const auto one = run(t, "hit", false, {}, {}, 1);
  ASSERT_EQ(one.size(), kMaxMatches);
  for (unsigned threads : {2u, 8u}) EXPECT_EQ(run(t, "hit", false, {}, {}, threads), one);
  EXPECT_EQ(run(t, "h.t", true, {}, {}, 8), run(t, "h.t", true, {}, {}, 1));
}

TEST(SearchText, ParallelWalkKeepsTheListingsDepthFirstOrder) {
  // Files beside folders at every level, so an order that lists a folder's files before its
  // subfolders (or a level at a time) shows.
  TempTree t;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      const std::string dir = "a" + std::to_string(a) + "/b" + std::to_string(b);
      t.write(dir + ".txt", "hit\nhit\n");
      for (int c = 0; c < 6; ++c) t.write(dir + "/c" + std::to_string(c) + ".txt", "hit\nmiss\nhit\n");
    }
  // The walk's order, from the OS listing itself: pre-order, entries as readdir gives them.
  std::vector<std::pair<std::string, uint64_t>> expected;
  auto walk = [&](auto& self, const fs::path& dir) -> void {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.is_directory()) {
        self(self, e.path());
        continue;
      }
      const std::string rel = fs::relative(e.path(), t.root()).string();
      for (uint64_t line :
           rel.find('/', 3) == std::string::npos ? std::vector<uint64_t>{1, 2} : std::vector<uint64_t>{1, 3})
        expected.emplace_back(rel, line);
    }
  };
  walk(walk, t.root());
  ASSERT_GT(expected.size(), kMaxMatches);
  expected.resize(kMaxMatches);
  for (unsigned threads : {1u, 3u, 8u}) {
    const auto ms = run(t, "hit", false, {}, {}, threads);
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const auto& m : ms) got.emplace_back(m.path, m.line);
    EXPECT_EQ(got, expected) << threads << " threads";
  }
}

TEST(SearchText, DeepTreeDoesNotCrashAndCancelStops) {
  TempTree t;
  {
    // Paths this deep exceed PATH_MAX: build them one relative step at a time.
    const fs::path cwd = fs::current_path();
    fs::current_path(t.root());
    for (int i = 0; i < 3000; ++i) {
      ASSERT_EQ(::mkdir("d", 0700), 0);
      ASSERT_EQ(::chdir("d"), 0);
    }
    fs::current_path(cwd);
  }
  t.write("top.txt", "hit\n");
  t.write("d/d/near.txt", "hit\n");
  EXPECT_EQ(run(t, "hit").size(), 2u);
  ASSERT_EQ(std::system(("rm -rf '" + (t.root() / "d").string() + "'").c_str()), 0);
  std::atomic<bool> cancel{true};
  auto res = search_text({t.root().string(), "hit", {}, {}, false}, {2, &cancel});
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message, "search cancelled");
}

TEST(SearchText, ReusedBuffersFollowFilesOfGrowingSize) {
  // One worker reads files of rising sizes into the same buffers; each must see only its own bytes.
  TempTree t;
  for (int i = 0; i < 12; ++i)
    t.write("d/f" + std::to_string(i) + ".txt", std::string(100 + 37 * i, 'a') + "END");
  auto ms = run(t, "end", false, {}, {}, 1);
  ASSERT_EQ(ms.size(), 12u);
  for (const auto& m : ms) EXPECT_EQ(m.text.size(), std::min<size_t>(kMaxTextChars, m.column + 2)) << m.path;
}

TEST(SearchText, JsonFieldOrder) {
  EXPECT_EQ(to_json({SearchMatch{"a/b.ts", 2, 3, "x"}}).dump(),
            R"([{"path":"a/b.ts","line":2,"column":3,"text":"x"}])");
}

}  // namespace
}  // namespace zorvyn::search

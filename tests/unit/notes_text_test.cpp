/*
 * Checks note handling with tables of inputs and exact expected results, down to the full text of
 * error messages. The path and name tests feed validators that return either a value or an error,
 * and one table turns an accepted path back into its relative form to compare it. The text tests
 * cover front matter, slugs, titles, excerpts, links, hashing and base64 decoding. Link reading,
 * rewriting and percent encoding must agree with each other, so one check encodes a target and
 * reads it back. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "notes/note_paths.h"
#include "notes/note_text.h"

namespace zorvyn::notes {
namespace {
namespace fs = std::filesystem;

// Rows also pin which error wins: ".." reports traversal although it lacks the extension too, and
// ".md" counts as a bare stem with no extension. The NUL row passes length 5 explicitly, because a
// plain literal would stop at the NUL and test "a" instead.
TEST(NotePaths, ValidateTable) {
  const fs::path root = "/data/zorvyn/notes";
  struct Case {
    std::string in, want;  // want: relative result or the error text
  } cases[] = {
      {"a/b.md", "a/b.md"},
      {"./a.md", "a.md"},
      {"a\\b.md", "a/b.md"},
      {"a//b.md", "a/b.md"},
      {"C:\\notes\\a.md", "note path must be relative"},
      {"\\\\server\\share\\a.md", "note path must be relative"},
      {"/a.md", "invalid path component: RootDir"},
      {"\\a.md", "invalid path component: RootDir"},
      {"C:x.md", "invalid path component: Prefix(PrefixComponent { raw: \"C:\", parsed: Disk(67) })"},
      {"a/../b.md", "path traversal ('..') not allowed"},
      {"..", "path traversal ('..') not allowed"},
      {"a.MD", "note files must have a .md extension"},
      {"a.txt", "note files must have a .md extension"},
      {"a", "note files must have a .md extension"},
      {"", "note files must have a .md extension"},
      {".md", "note files must have a .md extension"},
      {std::string("a\0.md", 5), "note path must not contain NUL characters"},
  };
  // One want column serves both outcomes: a path accepted by mistake is compared with the error
  // text and fails, as does a valid path that is rejected.
  for (const auto& c : cases) {
    auto r = validate_note_path(root, c.in);
    if (r)
      EXPECT_EQ(relative_note_path(root, *r).value_or("<none>"), c.want) << c.in;
    else
      EXPECT_EQ(r.error().message, c.want) << c.in;
  }
  // No relative form exists for a path outside the root, nor for one below it whose name is not
  // valid UTF-8.
  EXPECT_FALSE(relative_note_path(root, "/data/zorvyn/other/a.md"));
  EXPECT_FALSE(relative_note_path(root, "/data/zorvyn/notes/\xFF.md"));
}

// An empty want means the name is accepted. Tab is refused as a control character, yet byte 0x7F
// passes.
TEST(NotePaths, NameAndFolderRules) {
  struct Case {
    std::string name, want;
  } notes[] = {
      {"Plan", ""},
      {"a b. c\x7F\xC3\xA9", ""},
      {"", "note name must not be empty"},
      {"..", "note name '..' is not allowed"},
      {"a\\b", "note name must not contain path separators \u2014 use / for folders in the path input"},
      {"a\tb", "note name must not contain control characters"},
      {"what?", "note name contains invalid character '?'"},
      {"say \"hi\"", "note name contains invalid character '\"'"},
  };
  for (const auto& c : notes) {
    auto r = validate_note_name(c.name);
    EXPECT_EQ(r ? "" : r.error().message, c.want) << c.name;
  }
  // Brackets make component boundaries and trimming visible, so " a / b " must give "[a][b]" with
  // no inner spaces.
  auto split = [](std::string_view t) {
    auto r = split_folder_path(t);
    std::string out;
    if (!r) return "error: " + r.error().message;
    for (auto& p : *r) out += "[" + p + "]";
    return out;
  };
  EXPECT_EQ(split("a//b"), "[a][b]");
  EXPECT_EQ(split(" a / b "), "[a][b]");
  // Blank components are dropped, so a path made of nothing else succeeds with an empty list.
  EXPECT_EQ(split(" / "), "");
  EXPECT_EQ(split("../x"), "error: folder name '..' is not allowed");
  EXPECT_EQ(split("a\\b"), "error: folder name must not contain path separators");
}

// The block starts four bytes in, right after "---\n". With CRLF those bytes are "---\r", so the
// block keeps a leading "\n" and a trailing "\r", which the parser has to tolerate.
TEST(NoteText, FrontMatterSplitAndRead) {
  struct Case {
    std::string content;
    std::optional<std::string> block;
    std::string body;
  } splits[] = {
      {"---\ntitle: Plan\n---\nbody", "title: Plan", "body"},
      {"---\r\ntitle: Plan\r\n---\r\nbody", "\ntitle: Plan\r", "body"},
      {"---\ntitle: Plan\n---", std::nullopt, "---\ntitle: Plan\n---"},  // fence at end of file
      {"---\n---\ntitle: x\n---\nbody", "---\ntitle: x", "body"},        // second fence is the first line
      {"no fence", std::nullopt, "no fence"},
  };
  for (const auto& c : splits) {
    auto p = split_front_matter(c.content);
    EXPECT_EQ(p.front_matter ? std::optional<std::string>(*p.front_matter) : std::nullopt, c.block)
        << c.content;
    EXPECT_EQ(p.body, c.body) << c.content;
  }
  // An unreadable block differs from a readable one without a title, and an empty title differs
  // from a missing one: '' gives "", while ~ gives nullopt.
  struct Read {
    std::string block;
    bool readable;
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> tags;
  } reads[] = {
      {"title: Plan\ntags: [a, b, a]", true, "Plan", std::vector<std::string>{"a", "b", "a"}},
      {"\ntitle: Plan\r\ntags:\r\n  - x\r", true, "Plan", std::vector<std::string>{"x"}},
      {"title: ''\nother: {deep: [1, 2]}", true, "", std::nullopt},
      {"title: 2024", true, "2024", std::nullopt},
      {"title: ~\ntags: null", true, std::nullopt, std::nullopt},
      {"", true, std::nullopt, std::nullopt},
      {"title: Plan\ntags: word", false, {}, {}},
      {"title: [a]", false, {}, {}},
      {"title: a\ntitle: b", false, {}, {}},
      {"tags: [a]\ntags: [b]", false, {}, {}},
      {"title: [unclosed", false, {}, {}},
      {"- a\n- b", false, {}, {}},
      {"a: &x [1]\nb: *x\ntitle: ok", true, "ok", std::nullopt},  // aliases elsewhere are not expanded
  };
  for (const auto& c : reads) {
    auto fm = parse_front_matter(c.block);
    // ASSERT ends the test at the first wrong verdict, so later rows do not run. Rows expected to
    // fail have no fields to compare and are skipped next.
    ASSERT_EQ(fm.has_value(), c.readable) << c.block;
    if (!fm) continue;
    EXPECT_EQ(fm->title, c.title) << c.block;
    EXPECT_EQ(fm->tags, c.tags) << c.block;
  }
}

// A run of punctuation and spaces becomes one hyphen, with none left at the ends, so "--" yields
// an empty slug. Underscores and non-ASCII letters or digits survive.
TEST(NoteText, SlugTitleExcerpt) {
  EXPECT_EQ(slugify("Q3 Plan (final)"), "q3-plan-final");
  EXPECT_EQ(slugify("Ideas, part_2!"), "ideas-part_2");
  EXPECT_EQ(slugify("Weekly Review"), "weekly-review");
  EXPECT_EQ(slugify("--"), "");
  EXPECT_EQ(slugify("Z\xC3\xBCrich \xD9\xA3"), "z\xC3\xBCrich-\xD9\xA3");

  // The title comes from front matter, then the first heading, then the stem. A heading needs a
  // space after "#".
  EXPECT_EQ(note_title(std::nullopt, "text\n  # Heading  \n# Second", "stem"), "Heading");
  EXPECT_EQ(note_title(std::nullopt, "#NoSpace", "Weekly Review"), "Weekly Review");
  // A present but empty front matter title still wins over the heading.
  EXPECT_EQ(note_title(FrontMatter{"", std::nullopt}, "# H", "s"), "");

  // Markers are stripped at the start of a line, so the closing "**" stays, and so does the list
  // dash. The blank line adds no second space.
  EXPECT_EQ(make_excerpt("# Heading\r\nText\n> **quote**\n\n- item"), "Heading Text quote** - item");
  std::string many;
  for (int i = 0; i < 100; ++i) many += "word" + std::to_string(i) + "\n";
  const std::string ex = make_excerpt(many);
  EXPECT_GE(ex.size(), kExcerptTargetBytes);
  EXPECT_LE(ex.size(), kExcerptMaxBytes);
  std::string wide;  // one line of three-byte characters: the cut lands before a split one
  for (int i = 0; i < 100; ++i) wide += "\xE2\x82\xAC";
  // 219 bytes are 73 whole characters; a 74th would need 222.
  EXPECT_EQ(make_excerpt(wide).size(), 219u);
}

TEST(NoteText, LinkTargetsInOrder) {
  // Wiki targets come first, then note links, whatever their order in the text. Empty links are
  // skipped, "[[" pairs with the next "]]" even across another "[[", and malformed percent escapes
  // stay as written.
  EXPECT_EQ(link_targets("[[ Weekly Review ]] x [see](#note:Weekly%20Review) [[projects/plan|the plan]] "
                         "[[]] [[a [[b]] [bad](#note:%zz%4)"),
            (std::vector<std::string>{"Weekly Review", "projects/plan", "a [[b", "Weekly Review", "%zz%4"}));
  EXPECT_EQ(link_targets("[x](#note:unclosed"), std::vector<std::string>{});
  // A decoded byte that is not valid UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(link_targets("[x](#note:%FF)"), std::vector<std::string>{"\xEF\xBF\xBD"});
  // Unclosed "[[" end the wiki links but not the note links; a note full of them reads in one pass,
  // not one pass per "[[".
  EXPECT_EQ(link_targets("[[a]] [[b [[c ](#note:t)"), (std::vector<std::string>{"a", "t"}));
  // Four MiB of brackets would make a rescan per "[[" quadratic and the test very slow.
  EXPECT_EQ(link_targets(std::string(4 << 20, '[') + "[x](#note:t)"), std::vector<std::string>{"t"});
}

// Only the targets the replacer answers change; a wiki link keeps its alias, a note link is
// written percent-encoded (parentheses too, or the link would end early).
TEST(NoteText, RewriteLinkTargets) {
  // The replacer sees targets already trimmed and percent-decoded, so "Walk%20Alpha.md" arrives as
  // "Walk Alpha.md". Returning nullopt leaves that link as it was.
  const LinkReplacer to_gamma = [](std::string_view t, LinkForm form) -> std::optional<std::string> {
    if (t != "Walk Alpha" && t != "Walk Alpha.md") return std::nullopt;
    return form == LinkForm::Wiki ? "Walk Gamma (2)" : "dir/Walk Gamma (2).md";
  };
  struct Case {
    std::string body, want;
  };
  const Case cases[] = {
      {"see [[Walk Alpha]].", "see [[Walk Gamma (2)]]."},
      {"[[ Walk Alpha |the walk]]", "[[Walk Gamma (2)|the walk]]"},
      {"[a](#note:Walk%20Alpha.md) then", "[a](#note:dir%2FWalk%20Gamma%20%282%29.md) then"},
      {"[[Other]] [b](#note:Other.md) [[Walk Alpha]]", "[[Other]] [b](#note:Other.md) [[Walk Gamma (2)]]"},
      {"[[Walk Alpha", "[[Walk Alpha"},
      {"[a](#note:Walk%20Alpha.md", "[a](#note:Walk%20Alpha.md"},
      {"caf\xc3\xa9 [[Walk Alpha]]\n[[Walk Alpha]]", "caf\xc3\xa9 [[Walk Gamma (2)]]\n[[Walk Gamma (2)]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_link_targets(c.body, to_gamma), c.want) << c.body;
  EXPECT_EQ(percent_encode_target("a b/\xc3\xa9-_.!~*'()"), "a%20b%2F%C3%A9-_.!~*'%28%29");
  // What it writes reads back as the same target.
  EXPECT_EQ(link_targets("[x](#note:" + percent_encode_target("Plan (2).md") + ")"),
            std::vector<std::string>{"Plan (2).md"});
}

// The optional keeps an empty successful decode apart from a refusal. In "aGl=" three characters
// carry 18 bits for two bytes; "l" is 37, binary 100101, so its last two bits are 01, whereas "k"
// is 36 and ends in 00.
TEST(NoteText, HashAndStrictBase64) {
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb924");
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGVsbG8=", "hello"},
      {"YWJj", "abc"},
      {"aGk", std::nullopt},       // padding required
      {"aGl=", std::nullopt},      // unused bits not zero
      {"a!k=", std::nullopt},      // outside the alphabet
      {"aG==aGk=", std::nullopt},  // padding in the middle
  };
  for (const auto& c : cases) {
    auto r = decode_base64_strict(c.in);
    EXPECT_EQ(r ? std::optional<std::string>(*r) : std::nullopt, c.out) << c.in;
  }
}

}  // namespace
}  // namespace zorvyn::notes

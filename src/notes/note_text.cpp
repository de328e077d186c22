/*
 * Reads and rewrites the text of a note: front matter, title, slug, excerpt, links, content hash
 * and base64 data. split_front_matter cuts the content in two; parse_front_matter then walks the
 * block as a flat run of YAML events, and note_title takes its result together with the body. Link
 * targets come in two forms, "[[target|label]]" and "](#note:target)", the second percent-encoded,
 * and link_targets and rewrite_link_targets must find the same links. The functions share no
 * state, so they can be called in any order.
 */
#include "notes/note_text.h"

#include <openssl/evp.h>
#include <yaml.h>

#include <fmt/format.h>

#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::notes {

// Both parts are views into `content`, which must outlive them. A block that is never closed
// counts as no front matter, and the whole content is then the body.
NoteParts split_front_matter(std::string_view content) {
  if (!content.starts_with("---\n") && !content.starts_with("---\r\n")) return {std::nullopt, content};
  // After a "---\r\n" opening the "\n" stays at the front of the rest, where YAML reads it as a
  // blank line.
  const std::string_view rest = content.substr(4);
  // The "\r\n" fence is looked for when no "\n" one exists. For "---\ntitle: A\n---\nBody" the
  // match is at 8 in the rest, so the block is "title: A" and the body starts at 8 + 5 = 13.
  size_t at = rest.find("\n---\n");
  size_t fence = 5;
  if (at == std::string_view::npos) {
    at = rest.find("\n---\r\n");
    fence = 6;
  }
  if (at == std::string_view::npos) return {std::nullopt, content};
  return {rest.substr(0, at), rest.substr(at + fence)};
}

namespace {

// libyaml event reader: no aliases are expanded and nothing recurses, so a hostile block can
// neither explode in memory nor exhaust the stack.
class YamlParser final {
 public:
  // libyaml keeps the pointer and does not copy the text, so the text must outlive the parser.
  explicit YamlParser(std::string_view text) {
    ok_ = yaml_parser_initialize(&p_) != 0;
    if (ok_)
      yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~YamlParser() {
    if (have_) yaml_event_delete(&ev_);
    if (ok_) yaml_parser_delete(&p_);
  }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  // `have_` tells whether `ev_` owns memory. The old event is freed before the next is read, which
  // is why scalar() returns a copy.
  bool next() {
    if (have_) yaml_event_delete(&ev_);
    have_ = false;
    if (!ok_ || yaml_parser_parse(&p_, &ev_) == 0) return false;
    have_ = true;
    return true;
  }
  yaml_event_type_t type() const { return ev_.type; }
  std::string scalar() const {
    return std::string(reinterpret_cast<const char*>(ev_.data.scalar.value), ev_.data.scalar.length);
  }
  // Valid while a scalar event is current. Quoting matters: a plain null is no value, while "null"
  // in quotes is the text.
  bool is_plain_null() const {
    if (ev_.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string s = scalar();
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
  }
  // Skips the node whose first event is current.
  bool skip_node() {
    if (type() != YAML_SEQUENCE_START_EVENT && type() != YAML_MAPPING_START_EVENT) return true;
    // Counts open collections instead of recursing: for [a, {b: c}] the depth goes 1, 2, 1, 0. It
    // stops on the closing event, so the caller's next() reads what follows the node.
    int depth = 1;
    while (depth > 0) {
      if (!next()) return false;
      if (type() == YAML_SEQUENCE_START_EVENT || type() == YAML_MAPPING_START_EVENT) ++depth;
      if (type() == YAML_SEQUENCE_END_EVENT || type() == YAML_MAPPING_END_EVENT) --depth;
    }
    return true;
  }

 private:
  yaml_parser_t p_{};
  yaml_event_t ev_{};
  bool ok_ = false;
  bool have_ = false;
};

// Starts with the mapping's start event current and ends on its end event. Unknown keys are
// skipped with their values; a wrong type or a repeated "title" or "tags" fails the whole block.
bool read_mapping(YamlParser& y, FrontMatter& fm) {
  bool seen_title = false, seen_tags = false;
  for (;;) {
    if (!y.next()) return false;
    if (y.type() == YAML_MAPPING_END_EVENT) return true;
    // Stays empty when the key is a list or mapping, so its value is skipped like that of an
    // unknown key.
    std::string key;
    if (y.type() == YAML_SCALAR_EVENT) {
      key = y.scalar();
    } else if (!y.skip_node()) {
      return false;
    }
    if (!y.next()) return false;  // the value's first event
    if (key == "title") {
      if (seen_title) return false;
      seen_title = true;
      if (y.type() != YAML_SCALAR_EVENT) return false;
      // Scalars are taken as written, so `title: 2024` gives the text "2024"; a null leaves the
      // title unset.
      if (!y.is_plain_null()) fm.title = y.scalar();
    } else if (key == "tags") {
      if (seen_tags) return false;
      seen_tags = true;
      if (y.type() == YAML_SCALAR_EVENT && y.is_plain_null()) continue;
      if (y.type() != YAML_SEQUENCE_START_EVENT) return false;
      std::vector<std::string> tags;
      for (;;) {
        if (!y.next()) return false;
        if (y.type() == YAML_SEQUENCE_END_EVENT) break;
        // One null or nested entry refuses the whole front matter, not just that tag.
        if (y.type() != YAML_SCALAR_EVENT || y.is_plain_null()) return false;
        tags.push_back(y.scalar());
      }
      fm.tags = std::move(tags);
    } else if (!y.skip_node()) {
      return false;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the "%". A cut-off "%4" or a non-hex "%zz" is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  // Decoded bytes may form broken UTF-8, so the repair has to come after decoding.
  return util::utf8_lossy(out);
}

}  // namespace

// Nothing means the block is not usable front matter; an empty record means it is valid but sets
// neither field, as for a blank block or a lone null. The events must come in the order stream
// start, document start, content, document end, stream end.
std::optional<FrontMatter> parse_front_matter(std::string_view block) {
  YamlParser y(block);
  FrontMatter fm;
  if (!y.next() || y.type() != YAML_STREAM_START_EVENT) return std::nullopt;
  if (!y.next()) return std::nullopt;
  if (y.type() == YAML_STREAM_END_EVENT) return fm;
  if (y.type() != YAML_DOCUMENT_START_EVENT || !y.next()) return std::nullopt;
  if (y.type() == YAML_MAPPING_START_EVENT) {
    if (!read_mapping(y, fm)) return std::nullopt;
  } else if (y.type() != YAML_SCALAR_EVENT || !y.is_plain_null()) {
    return std::nullopt;  // a list or a plain word is not a front-matter record
  }
  if (!y.next() || y.type() != YAML_DOCUMENT_END_EVENT) return std::nullopt;
  if (!y.next() || y.type() != YAML_STREAM_END_EVENT) return std::nullopt;  // one document only
  return fm;
}

std::string slugify(std::string_view text) {
  std::string out;
  bool taken = false;
  size_t i = 0;
  while (i < text.size()) {
    const char32_t cp = util::next_code_point(text, i);
    if (cp == '_' || util::is_alphanumeric(cp)) {
      util::append_utf8(out, util::lower_simple(cp));
      taken = true;
    } else {
      // `taken` makes a run of other characters give one dash and a leading run none: "Hello,
      // World!" becomes "hello-world-", and the loop below cuts the last dash. Text without
      // letters, digits or "_" gives an empty slug.
      if (taken) out += '-';
      taken = false;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// The front matter wins, then the first "# " line, then the file stem. A title quoted as empty
// still counts as set.
std::string note_title(const std::optional<FrontMatter>& fm, std::string_view body,
                       std::string_view file_stem) {
  if (fm && fm->title) return *fm->title;
  size_t i = 0;
  while (i <= body.size()) {
    size_t j = body.find('\n', i);
    if (j == std::string_view::npos) j = body.size();
    const auto line = util::trim_unicode(body.substr(i, j - i));
    // The line is already trimmed, so a bare "# " has become "#" and does not match: a heading
    // found here has text.
    if (line.starts_with("# ")) return std::string(util::trim_unicode(line.substr(2)));
    i = j + 1;
  }
  return std::string(file_stem);
}

std::string make_excerpt(std::string_view body) {
  std::string out;
  size_t i = 0;
  while (i < body.size() && out.size() < kExcerptTargetBytes) {
    size_t j = body.find('\n', i);
    if (j == std::string_view::npos) j = body.size();
    std::string_view line = body.substr(i, j - i);
    i = j + 1;
    // Markers are stripped at the front alone, in a fixed order: spaces, "#" and ">", then "*",
    // then "_". "> **Hi** you" gives "Hi** you", and a line of nothing but stars is dropped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line[0] == ' ' || line[0] == '#' || line[0] == '>')) line.remove_prefix(1);
    while (!line.empty() && line[0] == '*') line.remove_prefix(1);
    while (!line.empty() && line[0] == '_') line.remove_prefix(1);
    line = util::trim_unicode(line);
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  // The loop checks the size between lines, so one long line can carry the text far past the
  // target.
  if (out.size() > kExcerptMaxBytes) {
    out.resize(util::utf8_fit(out, kExcerptMaxBytes));
  }
  return out;
}

// Wiki links come first, then note links, each group in body order; duplicates stay in the list.
std::vector<std::string> link_targets(std::string_view body) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = body.find("[[", pos)) != std::string_view::npos) {
    const size_t start = pos + 2;
    const size_t end = body.find("]]", start);
    // No "]]" after this "[[" closes any later one either: stop, or each "[[" scans to the end.
    if (end == std::string_view::npos) break;
    std::string_view inner = body.substr(start, end - start);
    // Without a "|" find gives npos and the whole text is kept; "[[a/b|Label]]" gives "a/b".
    inner = inner.substr(0, inner.find('|'));
    inner = util::trim_unicode(inner);
    if (!inner.empty()) out.emplace_back(inner);
    pos = end + 2;
  }
  constexpr std::string_view kNoteLink = "](#note:";
  pos = 0;
  while ((pos = body.find(kNoteLink, pos)) != std::string_view::npos) {
    const size_t start = pos + kNoteLink.size();
    const size_t end = body.find(')', start);
    if (end == std::string_view::npos) break;
    std::string target = percent_decode(body.substr(start, end - start));
    if (!target.empty()) out.push_back(std::move(target));
    pos = end + 1;
  }
  return out;
}

// Two passes, the second over the output of the first, so text put in by a wiki replacement is
// scanned for note links too. Where `replace` returns nothing, the link keeps its exact bytes.
std::string rewrite_link_targets(std::string_view body, const LinkReplacer& replace) {
  std::string wiki;
  size_t copied = 0, pos = 0;
  while ((pos = body.find("[[", pos)) != std::string_view::npos) {
    const size_t start = pos + 2;
    const size_t end = body.find("]]", start);
    if (end == std::string_view::npos) break;
    const size_t bar = body.substr(start, end - start).find('|');
    const size_t stop = bar == std::string_view::npos ? end : start + bar;
    const std::string_view target = util::trim_unicode(body.substr(start, stop - start));
    if (!target.empty()) {
      if (auto to = replace(target, LinkForm::Wiki)) {
        // Copies the untouched text up to and including "[[", then the new target, and resumes at
        // `stop`. So "[[ Old |x]]" with "New" becomes "[[New|x]]": the label stays and the spaces
        // round the old target go.
        wiki.append(body.substr(copied, start - copied));
        wiki += *to;
        copied = stop;
      }
    }
    pos = end + 2;
  }
  wiki.append(body.substr(copied));

  constexpr std::string_view kNoteLink = "](#note:";
  std::string out;
  const std::string_view text = wiki;
  copied = pos = 0;
  while ((pos = text.find(kNoteLink, pos)) != std::string_view::npos) {
    const size_t start = pos + kNoteLink.size();
    const size_t end = text.find(')', start);
    if (end == std::string_view::npos) break;
    const std::string target = percent_decode(text.substr(start, end - start));
    if (!target.empty()) {
      if (auto to = replace(target, LinkForm::NoteLink)) {
        out.append(text.substr(copied, start - copied));
        // The replacer gets and returns plain text, so its answer is encoded again; a raw ")" in
        // it would end the link early.
        out += percent_encode_target(*to);
        copied = end;
      }
    }
    pos = end + 1;
  }
  out.append(text.substr(copied));
  return out;
}

// Works byte by byte: "a b(1).md" becomes "a%20b%281%29.md", and "/" becomes "%2F". Parentheses
// must stay out of the kept set, because the link scanners stop at the first ")".
std::string percent_encode_target(std::string_view target) {
  constexpr std::string_view kKept = "-_.!~*'";
  std::string out;
  for (const char ch : target) {
    // A signed char would make bytes from 0x80 up negative and spoil the hex output.
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(ch) != std::string_view::npos)
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string content_hash(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  // Keeps the first 16 of SHA-256's 32 bytes. Hashes stored or compared elsewhere depend on this
  // length.
  return util::hex_lower(std::span<const unsigned char>(digest, 16));
}

// Accepts the standard alphabet with full padding and no white space or line breaks; an empty text
// decodes to nothing.
Result<std::string> decode_base64_strict(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return fail(fmt::format("invalid length {} (padding is required)", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognised in the last group alone; a "=" anywhere else reaches value() and fails
    // as an invalid symbol.
    if (last) pad = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
    uint32_t acc = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<size_t>(k)];
      if (k >= 4 - pad) {
        acc <<= 6;
        continue;
      }
      const int v = value(c);
      if (v < 0) return fail(fmt::format("invalid symbol {:?} at offset {}", c, i + static_cast<size_t>(k)));
      acc = (acc << 6) | static_cast<uint32_t>(v);
    }
    // Refuses leftover bits, so that a given byte string has one accepted spelling. "TWE=" gives
    // acc 0x4D6100 and decodes to "Ma"; "TWF=" gives 0x4D6140, whose low byte is not zero, and
    // fails at offset 2.
    if ((pad == 2 && (acc & 0xFFFF)) || (pad == 1 && (acc & 0xFF)))
      return fail(fmt::format("invalid last symbol at offset {}: unused bits are not zero", i + 3 - pad));
    out += static_cast<char>((acc >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((acc >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(acc & 0xFF);
  }
  return out;
}

}  // namespace zorvyn::notes

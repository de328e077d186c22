/*
 * Reads YAML with libyaml into a flat list of events, gives each scalar a typed value, and checks
 * the resulting tree. Nesting is expressed by indices: an event's end is the index just past its
 * whole subtree, so a reader steps from sibling to sibling without recursion. collect_events does
 * not throw on bad syntax but stores the error and keeps the events read so far. check_tree then
 * walks them in document order and throws the first problem it meets, which may lie before the
 * syntax error. The remaining functions resolve scalar text and word the error messages.
 */
#include "config/yaml_events.h"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "util/text.h"

namespace zorvyn::config::detail {
namespace {

// libyaml expands shorthand such as !!bool to these full names before it delivers an event.
constexpr std::string_view kCoreBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kCoreInt = "tag:yaml.org,2002:int";
constexpr std::string_view kCoreFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kCoreNull = "tag:yaml.org,2002:null";

struct Parser {
  yaml_parser_t p;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// Pass e to yaml_parser_parse before this object dies: that call clears the event first, even when
// it fails, which makes the delete in the destructor valid.
struct EventOwner {
  yaml_event_t e;
  ~EventOwner() { yaml_event_delete(&e); }
};

// libyaml counts lines and columns from zero, and so does Mark; position_text adds the one.
Mark mark_of(const yaml_mark_t& m) {
  return Mark{static_cast<std::uint32_t>(m.line), static_cast<std::uint32_t>(m.column)};
}

std::string syntax_error_text(const yaml_parser_t& p) {
  std::string s = p.problem != nullptr ? p.problem : "unknown YAML error";
  const Mark pm = mark_of(p.problem_mark);
  if (pm != Mark{}) {
    s += position_text(pm);
  } else if (p.problem_offset != 0) {
    s += fmt::format(" at position {}", p.problem_offset);
  }
  if (p.context != nullptr) {
    s += ", ";
    s += p.context;
    const Mark cm = mark_of(p.context_mark);
    if (cm != Mark{} && cm != pm) s += position_text(cm);
  }
  return s;
}

TagClass classify_tag(std::string_view tag) {
  if (tag.empty()) return TagClass::none;
  // A tag the document defines for itself. It leaves the scalar's type alone but becomes part of a
  // mapping key's identity in key_id.
  if (tag.front() == '!') return TagClass::local;
  if (tag == kCoreBool) return TagClass::core_bool;
  if (tag == kCoreInt) return TagClass::core_int;
  if (tag == kCoreFloat) return TagClass::core_float;
  if (tag == kCoreNull) return TagClass::core_null;
  return TagClass::other;
}

Style style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return Style::single_quoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return Style::double_quoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return Style::literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return Style::folded;
    // Plain matters beyond wording: resolve_scalar guesses a type for an untagged scalar only in
    // this style, so a quoted "5" stays a string.
    default:
      return Style::plain;
  }
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base in use, so the single comparison in parse_magnitude rejects letters and
  // signs as well as digits too high for the base, such as 8 in octal.
  return 99;
}

// Digits after the optional sign: 0x / 0o / 0b (lower-case prefix) or decimal without a leading zero.
enum class Digits { none, fits, too_big };
// "0x1F" gives 31 with decimal false, "0" gives 0, while "007" and a bare "0x" give none. The
// value in out is usable only when the result is fits, since it wraps on overflow.
Digits parse_magnitude(std::string_view s, std::uint64_t& out, bool& decimal) {
  out = 0;
  unsigned base = 10;
  decimal = true;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    decimal = false;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return Digits::none;
  }
  if (s.empty()) return Digits::none;
  bool overflow = false;
  for (char c : s) {
    const int d = digit_value(c);
    if (d >= static_cast<int>(base)) return Digits::none;
    // Tests before multiplying whether out * base + d would pass the 64-bit maximum. For
    // 18446744073709551615 the last step has out 1844674407370955161 and the limit is the same
    // number, so it fits; with a final 6 the limit is one lower and the flag is set. The loop
    // carries on so that a bad character further along still yields none.
    if (out > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) overflow = true;
    out = out * base + static_cast<unsigned>(d);
  }
  return overflow ? Digits::too_big : Digits::fits;
}

// Wants at least one mantissa digit and either a dot or an exponent. "1.", ".5" and "1e3" pass;
// "12", "." and "1e" do not.
bool is_float_form(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::size_t i = 0, mantissa = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  bool dot = false, exp = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exp = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
  }
  return i == s.size() && (dot || exp);
}

bool parse_finite_double(std::string_view s, double& out) {
  // std::from_chars accepts a leading minus but not a plus.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  // The whole text must be consumed. A value out of range, such as 1e999, is reported through ec
  // and so fails here.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

}  // namespace

bool is_null_word(std::string_view t) { return t == "~" || t == "null" || t == "Null" || t == "NULL"; }

// When the text is no boolean word, out keeps its old value.
bool parse_bool_word(std::string_view t, bool& out) {
  if (t == "true" || t == "True" || t == "TRUE") return out = true, true;
  if (t == "false" || t == "False" || t == "FALSE") return out = false, true;
  return false;
}

// A minus sign is not stripped, so even "-0" is refused. On false, out may have been overwritten.
bool parse_text_uint(std::string_view text, std::uint64_t& out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  bool decimal = false;
  return parse_magnitude(text, out, decimal) == Digits::fits;
}

// Sign and magnitude are returned apart, without a check against the signed range: "-0" gives
// negative with 0, and a magnitude above 2^63 still succeeds. The caller has to apply its own
// limits.
bool parse_text_int(std::string_view text, bool& negative, std::uint64_t& magnitude) {
  negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  bool decimal = false;
  return parse_magnitude(text, magnitude, decimal) == Digits::fits;
}

// Tries null, boolean, integer, infinity, NaN and float in that order and settles for string.
// Empty text is null. Integers that are not negative become uint and negative ones nint, so a
// given whole number has one representation whatever base it was written in.
Resolved resolve_plain(std::string_view text) {
  Resolved r;
  if (text.empty() || is_null_word(text)) return r;
  if (parse_bool_word(text, r.boolean)) {
    r.kind = Kind::boolean;
    return r;
  }
  std::string_view s = text;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  bool decimal = false;
  const Digits d = parse_magnitude(s, magnitude, decimal);
  constexpr std::uint64_t kNegLimit = std::uint64_t{1} << 63;
  // "-0" is taken here as unsigned 0, which leaves only negative values below zero for the next
  // test.
  if (d == Digits::fits && (!negative || magnitude == 0)) {
    r.kind = Kind::uint;
    r.uint = magnitude;
    return r;
  }
  if (d == Digits::fits && magnitude <= kNegLimit) {
    r.kind = Kind::nint;
    // The magnitude 2^63 does not fit in int64 before negation, so the minimum is given directly
    // instead of being computed.
    r.nint = magnitude == kNegLimit ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    return r;
  }
  // Also reached by negatives below the int64 minimum, such as -9223372036854775809. Hex, octal
  // and binary numbers out of range stay strings.
  if (d != Digits::none) {
    // Beyond 64 bits: a decimal reads as the float it is closest to, like JSON numbers do.
    if (decimal && parse_finite_double(text, r.flt)) {
      r.kind = Kind::flt;
      return r;
    }
    r.kind = Kind::str;
    return r;
  }
  std::string_view rest = text;
  const bool signed_ = rest[0] == '+' || rest[0] == '-';
  const bool minus = rest[0] == '-';
  if (signed_) rest.remove_prefix(1);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    r.kind = Kind::flt;
    r.flt = minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return r;
  }
  // NaN takes no sign: "-.nan" ends up as a string.
  if (!signed_ && (rest == ".nan" || rest == ".NaN" || rest == ".NAN")) {
    r.kind = Kind::flt;
    r.flt = std::numeric_limits<double>::quiet_NaN();
    return r;
  }
  // The form check has to come first, because from_chars alone would also accept bare words such
  // as "inf" and "nan", which are strings here.
  if (is_float_form(text) && parse_finite_double(text, r.flt)) {
    r.kind = Kind::flt;
    return r;
  }
  r.kind = Kind::str;
  return r;
}

// A core tag that does not suit its text is only recorded as a mismatch. TreeChecker raises it
// later, when the path to the value is known.
Resolved resolve_scalar(const YamlEvents& doc, const Event& e) {
  const std::string_view text = doc.text(e);
  switch (e.tag_class) {
    case TagClass::none:
    case TagClass::local:
      if (e.style == Style::plain) return resolve_plain(text);
      return Resolved::of(Kind::str);
    case TagClass::core_bool: {
      Resolved r = Resolved::of(Kind::boolean);
      if (!parse_bool_word(text, r.boolean)) r = Resolved::of(Kind::str, Resolved::Mismatch::boolean);
      return r;
    }
    // The style is not looked at under a core tag, so !!int "5" is the integer 5.
    case TagClass::core_int: {
      Resolved r = resolve_plain(text);
      if (r.kind != Kind::uint && r.kind != Kind::nint)
        r = Resolved::of(Kind::str, Resolved::Mismatch::integer);
      return r;
    }
    case TagClass::core_float: {
      Resolved r = resolve_plain(text);
      // !!float 3 is accepted and widened to 3.0.
      if (r.kind == Kind::uint) r = Resolved::of_float(static_cast<double>(r.uint));
      if (r.kind == Kind::nint) r = Resolved::of_float(static_cast<double>(r.nint));
      if (r.kind != Kind::flt) r = Resolved::of(Kind::str, Resolved::Mismatch::flt);
      return r;
    }
    case TagClass::core_null:
      if (is_null_word(text)) return Resolved{};
      return Resolved::of(Kind::str, Resolved::Mismatch::null);
    // Covers the core string tag too, so !!str 5 stays the text "5".
    case TagClass::other:
      return Resolved::of(Kind::str);
  }
  return Resolved::of(Kind::str);
}

std::string found_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation of the largest or the tiniest double needs fewer than 350 characters, so the
  // conversion cannot run out of room.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Keeps a whole float distinguishable from an integer in messages: 3 becomes "3.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string quote_found_string(std::string_view whole) {
  // A long value is quoted by its first characters: a 10 MB value must not make a 10 MB error.
  const std::string cut = util::quoted_excerpt(whole);
  const std::string_view text = cut;
  std::string s;
  s.reserve(text.size() + 2);
  s += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      case 0:
        s += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          s += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          s += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += '"';
  return s;
}

// With redact set, only the kind of a scalar is named, for values that must not show up in an
// error. The text argument is read for strings alone.
std::string found_text(const Resolved& r, std::string_view text, bool redact) {
  switch (r.kind) {
    case Kind::null:
      return "unit value";
    case Kind::boolean:
      return redact ? "a boolean" : fmt::format("boolean `{}`", r.boolean);
    case Kind::uint:
      return redact ? "an integer" : fmt::format("integer `{}`", r.uint);
    case Kind::nint:
      return redact ? "an integer" : fmt::format("integer `{}`", r.nint);
    case Kind::flt:
      return redact ? "a float" : fmt::format("floating point `{}`", found_float(r.flt));
    case Kind::str:
      return redact ? "a string" : "string " + quote_found_string(text);
    case Kind::seq:
      return "sequence";
    case Kind::map:
      return "map";
  }
  return "map";
}

std::string position_text(const Mark& m) {
  if (m == Mark{}) return {};
  return fmt::format(" at line {} column {}", m.line + 1, m.column + 1);
}

// Key servers, index 2 and key port become "servers[2].port: " in front of the message. An index
// takes no dot, and a segment without a usable name is shown as a question mark.
std::string compose_error(const std::vector<PathSegment>& path, std::string_view message, const Mark& mark) {
  std::string s;
  for (const PathSegment& seg : path) {
    if (seg.type == PathSegment::Type::index) {
      s += fmt::format("[{}]", seg.index);
      continue;
    }
    if (!s.empty()) s += '.';
    if (seg.type == PathSegment::Type::key) {
      s += seg.key;
    } else {
      s += '?';
    }
  }
  if (!s.empty()) s += ": ";
  s += message;
  s += position_text(mark);
  return s;
}

// Reads one document. Callers must look at document_error and more_documents, or use check_tree,
// because a result is returned even when parsing stopped early.
YamlEvents collect_events(std::string_view text) {
  YamlEvents doc;
  Parser parser;
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // UTF-8 only: a UTF-16 byte-order mark is not auto-detected.
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);
  std::unordered_map<std::string, std::uint32_t> anchors;
  std::unordered_map<std::string, std::uint32_t> tag_ids;
  // Indices of the containers that have started but not yet ended, innermost last.
  std::vector<std::uint32_t> open;
  doc.events.reserve(text.size() / 12 + 4);  // about one event per 10 bytes of a typical file
  doc.arena.reserve(text.size());

  // Gives equal tags the same id. Id 0 means no tag and is looked up like the others, so doc.tags
  // must have its first element before the first push.
  auto tag_id = [&](const yaml_char_t* tag) -> std::uint32_t {
    if (tag == nullptr) return 0;
    std::string t(reinterpret_cast<const char*>(tag));
    auto [it, inserted] = tag_ids.try_emplace(t, static_cast<std::uint32_t>(doc.tags.size()));
    if (inserted) doc.tags.push_back(std::move(t));
    return it->second;
  };
  // Returns an index, not a reference, since later pushes may move the events. The end set here is
  // right for a single event; a container's is corrected when it closes. For [a, b] the events are
  // 0 to 3 and the start event's end becomes 4.
  auto push = [&](EventType type, const yaml_event_t& ev, const yaml_char_t* tag, const yaml_char_t* anchor) {
    Event e;
    e.type = type;
    e.mark = mark_of(ev.start_mark);
    e.tag = tag_id(tag);
    e.tag_class = classify_tag(doc.tags[e.tag]);
    const auto index = static_cast<std::uint32_t>(doc.events.size());
    e.end = index + 1;
    // A reused anchor name overwrites the earlier one, so an alias means the latest definition
    // before it. Registering at the start event lets a container hold an alias to itself; the
    // limits in the walk stop that.
    if (anchor != nullptr) anchors[reinterpret_cast<const char*>(anchor)] = index;
    doc.events.push_back(e);
    return index;
  };

  bool done = false;
  while (!done) {
    EventOwner ev;
    if (yaml_parser_parse(&parser.p, &ev.e) == 0) {
      doc.document_error = syntax_error_text(parser.p);
      break;
    }
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        const auto i = push(EventType::scalar, e, e.data.scalar.tag, e.data.scalar.anchor);
        Event& s = doc.events[i];
        s.style = style_of(e.data.scalar.style);
        // An offset rather than a pointer, because the arena may be reallocated as it grows.
        // Offset and length must be set before resolve_scalar, which reads the text through them.
        s.offset = static_cast<std::uint32_t>(doc.arena.size());
        s.length = static_cast<std::uint32_t>(e.data.scalar.length);
        doc.arena.append(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        s.value = resolve_scalar(doc, s);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        open.push_back(
            push(EventType::seq_start, e, e.data.sequence_start.tag, e.data.sequence_start.anchor));
        doc.events[open.back()].value.kind = Kind::seq;
        break;
      case YAML_MAPPING_START_EVENT:
        open.push_back(push(EventType::map_start, e, e.data.mapping_start.tag, e.data.mapping_start.anchor));
        doc.events[open.back()].value.kind = Kind::map;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        const auto i = push(e.type == YAML_SEQUENCE_END_EVENT ? EventType::seq_end : EventType::map_end, e,
                            nullptr, nullptr);
        if (!open.empty()) {
          doc.events[open.back()].end = i + 1;
          open.pop_back();
        }
        break;
      }
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(reinterpret_cast<const char*>(e.data.alias.anchor));
        // libyaml's event interface passes on alias names without checking them, so an undefined
        // one has to be caught here. The flag is needed because break leaves only the switch.
        if (it == anchors.end()) {
          doc.document_error = "unknown anchor" + position_text(mark_of(e.start_mark));
          done = true;
          break;
        }
        const auto i = push(EventType::alias, e, nullptr, nullptr);
        // The target lies before the alias and is never an alias itself, since aliases are pushed
        // without an anchor.
        doc.events[i].target = it->second;
        break;
      }
      case YAML_DOCUMENT_END_EVENT: {
        // One event more is read to tell a clean end from trailing bad syntax or a second
        // document, whose content is not collected.
        EventOwner next;
        if (yaml_parser_parse(&parser.p, &next.e) == 0) {
          doc.document_error = syntax_error_text(parser.p);
        } else if (next.e.type == YAML_DOCUMENT_START_EVENT) {
          doc.more_documents = true;
        }
        done = true;
        break;
      }
      case YAML_STREAM_END_EVENT:
        // Empty input becomes a single null scalar, so that the list has a root. Its mark is
        // cleared to keep positions out of errors about it.
        if (doc.events.empty()) doc.events[push(EventType::scalar, e, nullptr, nullptr)].mark = Mark{};
        done = true;
        break;
      default:
        break;
    }
  }
  // Containers cut off by an error end at the end of the list. A walk then runs off it and reports
  // the stored error.
  for (std::uint32_t i : open) doc.events[i].end = doc.size();
  // Running totals with one extra element, so the text size of events a up to but not including b
  // is bytes_before[b] - bytes_before[a]. Lengths 0, 3, 2, 0 give 0, 0, 3, 5, 5.
  doc.bytes_before.resize(doc.events.size() + 1);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < doc.events.size(); ++i) {
    doc.bytes_before[i] = bytes;
    bytes += doc.events[i].length;
  }
  doc.bytes_before[doc.events.size()] = bytes;
  return doc;
}

// Charges the target's whole span for each use: a target from 2 to 6 costs four events every time.
// Aliases inside it are charged when the walk reaches them, so nested repetition adds up against
// the same totals and is stopped before it is expanded.
std::uint32_t AliasBudget::follow(std::uint32_t alias) {
  const std::uint32_t target = doc_.events[alias].target;
  const std::uint32_t end = std::min(doc_.events[target].end, doc_.size());
  ++followed_;
  copy_events_ += end - target;
  copy_bytes_ += doc_.bytes_before[end] - doc_.bytes_before[target];
  if (followed_ > limit_ || copy_events_ > kMaxAliasCopyEvents || copy_bytes_ > kMaxAliasCopyBytes) {
    throw Error{"repetition limit exceeded"};
  }
  return target;
}

namespace {

// Identity of a mapping key in the tree: kind, local tag, value. Complex keys compare by a canonical
// rendering of their content.
struct KeyId {
  Kind kind = Kind::null;
  std::string_view tag;
  // Both views point into the document or into TreeChecker::owned_, so a KeyId must not outlive
  // them.
  std::string_view text;
  std::uint64_t number = 0;
  bool operator==(const KeyId&) const = default;
};
struct KeyIdHash {
  std::size_t operator()(const KeyId& k) const {
    std::size_t h = std::hash<std::string_view>()(k.text);
    h ^= std::hash<std::string_view>()(k.tag) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint64_t>()(k.number * 31 + static_cast<unsigned>(k.kind));
    return h;
  }
};

class TreeChecker {
 public:
  explicit TreeChecker(const YamlEvents& doc) : doc_(doc), aliases_(doc) {}

  void run() {
    // The walk comes first so that a fault early in the text wins over a syntax error after it.
    // The stored error is still needed below for the case where the root was complete before
    // parsing failed.
    walk(0, 0);
    if (doc_.document_error) throw Error{*doc_.document_error};
    if (doc_.more_documents)
      throw Error{"deserializing from YAML containing more than one document is not supported"};
  }

 private:
  // Reached when the events stop in the middle of a structure, which is normally the work of a
  // syntax error, so that error's text is preferred.
  [[noreturn]] void off_the_end() const {
    throw Error{doc_.document_error.value_or("unexpected end of YAML document")};
  }

  void walk(std::uint32_t i, int depth) {
    if (i >= doc_.size()) off_the_end();
    // Only the local index moves to the target. The caller goes on from the alias event's own end
    // and so keeps its place.
    if (doc_.events[i].type == EventType::alias) i = aliases_.follow(i);
    const Event& e = doc_.events[i];
    switch (e.type) {
      case EventType::scalar: {
        const Resolved& r = doc_.events[i].value;
        if (r.tag_mismatch() != nullptr) {
          throw Error{compose_error(path_,
                                    fmt::format("invalid value: {}, expected {}",
                                                found_text(r, doc_.text(e), false), r.tag_mismatch()),
                                    e.mark)};
        }
        return;
      }
      case EventType::seq_start: {
        enter(e, depth);
        std::uint64_t index = 0;
        for (std::uint32_t j = i + 1;; j = doc_.events[j].end) {
          if (j >= doc_.size()) off_the_end();
          if (doc_.events[j].type == EventType::seq_end) break;
          path_.push_back(PathSegment::of_index(index++));
          walk(j, depth + 1);
          path_.pop_back();
        }
        return;
      }
      case EventType::map_start: {
        enter(e, depth);
        std::vector<KeyId> small;
        std::unordered_set<KeyId, KeyIdHash> large;
        // Small mappings are compared key by key without hashing. The 17th distinct key moves the
        // first 16 into the set, which is used from then on.
        constexpr std::size_t kLinearKeys = 16;
        for (std::uint32_t k = i + 1;;) {
          if (k >= doc_.size()) off_the_end();
          if (doc_.events[k].type == EventType::map_end) break;
          path_.push_back(PathSegment::unknown());
          // The key is checked before key_id is called, because rendering a complex key relies on
          // its depth and aliases having been checked. Its path segment is unknown at this point.
          walk(k, depth + 1);
          path_.pop_back();
          // key looks through aliases to the content, while k stays in this mapping and is used to
          // find the value.
          std::uint32_t key = k;
          while (key < doc_.size() && doc_.events[key].type == EventType::alias)
            key = doc_.events[key].target;
          const KeyId id = key_id(key);
          bool duplicate = false;
          if (large.empty() && small.size() < kLinearKeys) {
            for (const KeyId& other : small) duplicate = duplicate || other == id;
            if (!duplicate) small.push_back(id);
          } else {
            if (large.empty()) large.insert(small.begin(), small.end());
            duplicate = !large.insert(id).second;
          }
          // The position given is the start of the mapping, not that of the repeated key.
          if (duplicate) throw Error{compose_error(path_, "duplicate entry " + describe(key, id), e.mark)};
          const std::uint32_t v = doc_.events[k].end;
          if (v >= doc_.size()) off_the_end();
          if (doc_.events[key].type == EventType::scalar) {
            path_.push_back(PathSegment::of_key(doc_.text(doc_.events[key])));
          } else {
            path_.push_back(PathSegment::unknown());
          }
          walk(v, depth + 1);
          path_.pop_back();
          k = doc_.events[v].end;
        }
        return;
      }
      default:
        off_the_end();
    }
  }

  void enter(const Event& e, int depth) const {
    // Depth also counts containers entered through aliases, so a structure that contains itself
    // cannot recurse without end.
    if (depth >= kDepthBudget) throw Error{"recursion limit exceeded" + position_text(e.mark)};
  }

  // Keys are compared by resolved value: 5 and 0x5 are duplicates, 5 and "5" are not. Core tags
  // are left out of the identity, while a local tag makes an otherwise equal key different.
  KeyId key_id(std::uint32_t i) {
    const Event& e = doc_.events[i];
    KeyId id;
    if (e.tag_class == TagClass::local) id.tag = doc_.tag_of(e);
    if (e.type != EventType::scalar) {
      // Sequences get this kind too; the opening bracket in the rendering tells them apart from
      // mappings.
      id.kind = Kind::map;
      std::string canonical;
      std::uint64_t budget = kMaxAliasCopyEvents;
      render(i, canonical, budget, 0);
      id.text = owned_.emplace_back(std::move(canonical));
      return id;
    }
    const Resolved& r = doc_.events[i].value;
    id.kind = r.kind;
    switch (r.kind) {
      case Kind::str:
        id.text = doc_.text(e);
        break;
      case Kind::boolean:
        id.number = r.boolean ? 1 : 0;
        break;
      case Kind::uint:
        id.number = r.uint;
        break;
      case Kind::nint:
        id.number = static_cast<std::uint64_t>(r.nint);
        break;
      case Kind::flt:
        // Comparing bits makes a repeated NaN key a duplicate, which == on doubles would miss, and
        // keeps 0.0 and -0.0 apart.
        std::memcpy(&id.number, &r.flt, sizeof r.flt);
        break;
      default:
        break;
    }
    return id;
  }

  // Canonical content of a complex key (already walked, so depth and aliases are in bounds).
  void render(std::uint32_t i, std::string& out, std::uint64_t& budget, int depth) {
    // The budget is shared by the whole rendering of one key and drops by one for each node,
    // repeated content included.
    if (budget-- == 0 || depth > kDepthBudget) throw Error{"repetition limit exceeded"};
    while (i < doc_.size() && doc_.events[i].type == EventType::alias) i = doc_.events[i].target;
    if (i >= doc_.size()) off_the_end();
    const Event& e = doc_.events[i];
    out += doc_.tag_of(e);
    // The control characters mark where a tag and a scalar end, so neighbouring pieces do not run
    // together.
    out += '\x01';
    if (e.type == EventType::scalar) {
      const Resolved& r = doc_.events[i].value;
      out += static_cast<char>('0' + static_cast<int>(r.kind));
      out += found_text(r, doc_.text(e), false);
      out += '\x02';
      return;
    }
    out += e.type == EventType::seq_start ? '[' : '{';
    for (std::uint32_t j = i + 1; j < doc_.size() && doc_.events[j].type != EventType::seq_end &&
                                  doc_.events[j].type != EventType::map_end;
         j = doc_.events[j].end) {
      render(j, out, budget, depth + 1);
    }
    out += ']';
  }

  std::string describe(std::uint32_t key, const KeyId& id) const {
    switch (id.kind) {
      case Kind::null:
        return "with null key";
      case Kind::boolean:
        return fmt::format("with key `{}`", id.number != 0);
      case Kind::str:
        return "with key " + quote_found_string(id.text);
      case Kind::seq:
      case Kind::map:
        return "in YAML map";
      default: {
        // Redaction must stay off, as the redacted wording has no backticks to cut at.
        std::string f = found_text(doc_.events[key].value, {}, false);  // "integer `5`" → "5"
        const auto a = f.find('`');
        // In "integer `5`" the first backtick is at 8 and the size is 11, so one character is
        // taken from 9.
        return "with key " + f.substr(a + 1, f.size() - a - 2);
      }
    }
  }

  const YamlEvents& doc_;
  std::vector<PathSegment> path_;
  // A deque, because adding to its end does not move the strings already there, and KeyId::text
  // points into them.
  std::deque<std::string> owned_;
  AliasBudget aliases_;
};

}  // namespace

// Throws an Error at the first fault and returns normally otherwise. Each call uses a new checker,
// so alias totals start from zero.
void check_tree(const YamlEvents& doc) { TreeChecker(doc).run(); }

}  // namespace zorvyn::config::detail

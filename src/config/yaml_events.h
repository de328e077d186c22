#pragma once
// Internal: one YAML document as a flat event array on top of libyaml, the scalar resolver shared by
// readers and writer, and the texts errors are made of. Not part of the component's interface.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zorvyn::config::detail {

// Nesting budget of both YAML forms: 128 levels read, the 129th refused.
inline constexpr int kDepthBudget = 128;
// Aliases followed may not exceed this many times the document's events.
inline constexpr std::uint64_t kAliasFollowFactor = 100;
// Besides the count of aliases, what alias copies may build in one document: the count alone lets a
// 50k-node anchor referenced 50k times build 2.5e9 nodes (memory and time without bound).
inline constexpr std::uint64_t kMaxAliasCopyEvents = 1'000'000;
inline constexpr std::uint64_t kMaxAliasCopyBytes = 16ull << 20;

enum class EventType : std::uint8_t { scalar, seq_start, seq_end, map_start, map_end, alias };
enum class Style : std::uint8_t { plain, single_quoted, double_quoted, literal, folded };
enum class TagClass : std::uint8_t { none, local, core_bool, core_int, core_float, core_null, other };

struct Mark {
  std::uint32_t line = 0;    // 0-based
  std::uint32_t column = 0;  // 0-based, in code points
  bool operator==(const Mark&) const = default;
};

// What a node reads as in the tree form.
enum class Kind : std::uint8_t { null, boolean, uint, nint, flt, str, seq, map };
struct Resolved {
  Kind kind = Kind::null;
  bool boolean = false;
  union {  // by kind: uint, nint, flt
    std::uint64_t uint = 0;
    std::int64_t nint;
    double flt;
  };
  // Set when a core tag's form does not match: "invalid value: string \"x\", expected an integer".
  enum class Mismatch : std::uint8_t { none, boolean, integer, flt, null } mismatch = Mismatch::none;

  const char* tag_mismatch() const {
    constexpr const char* kExpected[] = {nullptr, "a boolean", "an integer", "a float", "null"};
    return kExpected[static_cast<int>(mismatch)];
  }
  static Resolved of(Kind k, Mismatch m = Mismatch::none) {
    Resolved r;
    r.kind = k;
    r.mismatch = m;
    return r;
  }
  static Resolved of_float(double v) {
    Resolved r = of(Kind::flt);
    r.flt = v;
    return r;
  }
};
struct Event {
  EventType type = EventType::scalar;
  Style style = Style::plain;
  TagClass tag_class = TagClass::none;
  std::uint32_t tag = 0;     // index into YamlEvents::tags, 0 = untagged
  std::uint32_t end = 0;     // index just past this node (events.size() when the node never closes)
  std::uint32_t target = 0;  // alias: index of the anchored node
  std::uint32_t offset = 0;  // scalar text in the arena
  std::uint32_t length = 0;
  Mark mark;
  Resolved value;  // what the node reads as in the tree form (computed once, with the event)
};

struct YamlEvents {
  std::string arena;
  std::vector<std::string> tags{std::string()};
  std::vector<Event> events;
  std::vector<std::uint64_t> bytes_before;    // scalar bytes before each event (+1 entry), for the copy cap
  std::optional<std::string> document_error;  // syntax error or unknown anchor, already composed
  bool more_documents = false;

  std::string_view text(const Event& e) const { return {arena.data() + e.offset, e.length}; }
  std::string_view tag_of(const Event& e) const { return tags[e.tag]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(events.size()); }
};

// Collects the first document's events. Never fails: a syntax error is kept in document_error and the
// events before it stay readable. An empty stream gives one empty plain scalar at 1:1.
YamlEvents collect_events(std::string_view text);

Resolved resolve_scalar(const YamlEvents& doc, const Event& e);
// The untagged plain resolution of a text (the writer's quoting choice uses it too).
Resolved resolve_plain(std::string_view text);

// Integer text of the YAML text form: [+]digits / [+]0x.. 0o.. 0b.. (and a single '-' when signed).
// Gives false when the text is no such number or does not fit 64 bits.
bool parse_text_uint(std::string_view text, std::uint64_t& out);
bool parse_text_int(std::string_view text, bool& negative, std::uint64_t& magnitude);

bool is_null_word(std::string_view text);
bool parse_bool_word(std::string_view text, bool& out);

// "unit value", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"", ...
// With redact, scalars are named by kind only ("a string").
std::string found_text(const Resolved& r, std::string_view text, bool redact);
std::string found_float(double value);
std::string quote_found_string(std::string_view text);

std::string position_text(const Mark& m);  // " at line L column C", or "" at 1:1

// One segment of a reading path: a key, a list index, or "?" for a value under a non-scalar key.
struct PathSegment {
  enum class Type : std::uint8_t { key, index, unknown };
  std::string_view key;
  std::uint64_t index = 0;
  Type type = Type::key;

  static PathSegment of_key(std::string_view k) { return PathSegment{k, 0, Type::key}; }
  static PathSegment of_index(std::uint64_t i) { return PathSegment{{}, i, Type::index}; }
  static PathSegment unknown() { return PathSegment{{}, 0, Type::unknown}; }
};
std::string compose_error(const std::vector<PathSegment>& path, std::string_view message, const Mark& mark);

// The readers recurse through every record type and alias with no result to pass up on the way, so
// a failure is thrown as a complete Error (path and position included) and caught at the entry
// points, which return it; no exception leaves them.

// The alias budget of one read of a document: the count of aliases followed (at most
// kAliasFollowFactor x events) and the size their copies build. Throws "repetition limit exceeded".
class AliasBudget {
 public:
  explicit AliasBudget(const YamlEvents& doc) : doc_(doc), limit_(kAliasFollowFactor * doc.size()) {}
  // The anchored node of the alias at `alias`, charged to the budget.
  std::uint32_t follow(std::uint32_t alias);

 private:
  const YamlEvents& doc_;
  std::uint64_t limit_;
  std::uint64_t followed_ = 0;
  std::uint64_t copy_events_ = 0;
  std::uint64_t copy_bytes_ = 0;
};

// The tree form's checks over the whole document (depth, duplicate entries, core tags, aliases, then
// the kept syntax error and a second document). Throws Error with path and position.
void check_tree(const YamlEvents& doc);

}  // namespace zorvyn::config::detail

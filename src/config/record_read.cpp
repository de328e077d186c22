// The reading engine: three sources (YAML text events, the checked YAML tree, JSON) behind one
// generic record / list / optional / enum reader driven by the field tables of record_schema.h.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "config/record_schema.h"
#include "config/records.h"
#include "config/yaml_events.h"

namespace zorvyn::config {
namespace detail {
namespace {

using json = nlohmann::json;

// What record_shape found: entries to read by key, nothing at all (read as a record with no keys,
// so defaults stay and required fields are still reported missing), or a list of values in field
// order, which only the JSON source returns.
enum class Shape : std::uint8_t { map, empty, array };

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

// The width of the target integer picks the name that error texts show as the expected type; a
// std::uint16_t field gives "u16".
template <class T>
constexpr std::string_view uint_name() {
  if constexpr (sizeof(T) == 1) return "u8";
  if constexpr (sizeof(T) == 2) return "u16";
  if constexpr (sizeof(T) == 4) return "u32";
  return "u64";
}

// Kept unsigned so that magnitudes up to 2^64-1 can be compared with it without a signed
// conversion first.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// ---- YAML sources -------------------------------------------------------------------------------------
// kTree = false: the text form (any scalar is text, plain-only numbers, path + position in errors,
// aliases counted and depth budgeted as values are read). kTree = true: the tree form over a document
// that check_tree already accepted (typed nodes, message-only errors).
template <bool kTree>
class YamlSource {
 public:
  using Node = std::uint32_t;
  // Makes read_record drop its array branch at compile time; this class has no array_size or
  // element for that branch to call.
  static constexpr bool kPositional = false;

  YamlSource(const YamlEvents& doc, bool redact) : doc_(doc), redact_(redact), aliases_(doc) {}

  // Every value passes through here before it is read. The bounds check also covers an empty
  // document, whose node 0 does not exist.
  Node resolve(Node n) {
    if (n >= doc_.size()) off_the_end();
    const Event& e = doc_.events[n];
    if (e.type != EventType::alias) return n;
    // The tree form's document was charged in full when it was checked.
    if constexpr (!kTree) return aliases_.follow(n);
    return e.target;
  }

  [[noreturn]] void fail(Node n, std::string_view message) const {
    if constexpr (kTree) {
      throw Error{std::string(message)};
    } else {
      // A node past the end has no event to take a position from, so it gets a default Mark
      // instead of an out-of-range read.
      throw Error{compose_error(path_, message, n < doc_.size() ? doc_.events[n].mark : Mark{})};
    }
  }

  void push_key(std::string_view key) {
    if constexpr (!kTree) path_.push_back(PathSegment::of_key(key));
  }
  void push_index(std::uint64_t i) {
    if constexpr (!kTree) path_.push_back(PathSegment::of_index(i));
  }
  // Not reached when a read throws. The stale path does no harm, because the source is a local of
  // the function that catches the error.
  void pop_path() {
    if constexpr (!kTree) path_.pop_back();
  }

  // The forms differ on null: with `general: null` the tree form yields an empty record, while the
  // text form refuses it and accepts only a missing value, as in `general:`. Optional fields never
  // get here with a null, since is_absent is asked first.
  Shape record_shape(Node n, std::string_view name) {
    const Event& e = ev(n);
    if (e.type == EventType::map_start) return Shape::map;
    if (e.type == EventType::scalar) {
      if constexpr (kTree) {
        if (res(n).kind == Kind::null) return Shape::empty;
      } else {
        if (empty_plain(e)) return Shape::empty;
      }
    }
    fail(n, invalid_type(found(n), fmt::format("struct {}", name)));
  }

  template <class F>
  void for_entries(Node n, F&& f) {
    each_entry(n, [&](Node key, Node v) {
      const Event& ke = ev(key);
      // A key such as `1:` is refused by the tree form even when no field would match it, because
      // its node is an integer. The text form takes the key's text, whatever it looks like.
      if constexpr (kTree) {
        if (ke.type != EventType::scalar || res(key).kind != Kind::str) {
          fail(key, invalid_type(found(key), "field identifier"));
        }
      } else {
        if (ke.type != EventType::scalar) fail(key, invalid_type(found(key), "field identifier"));
      }
      f(doc_.text(ke), v);
    });
  }

  template <class F>
  void for_list(Node n, F&& f) {
    const Event& e = ev(n);
    if (e.type == EventType::scalar) {
      if constexpr (kTree) {
        if (res(n).kind == Kind::null) return;
      } else {
        if (empty_plain(e)) return;
      }
    }
    if (e.type != EventType::seq_start) fail(n, invalid_type(found(n), "a sequence"));
    enter(n);
    std::uint64_t index = 0;
    // `end` is the index just past a node and everything inside it, so a nested list or mapping is
    // stepped over in one move. The bound is tested on each step because events may stop before
    // the closing one when the text has a syntax error.
    for (std::uint32_t j = n + 1;; j = doc_.events[j].end) {
      if (j >= doc_.size()) off_the_end();
      if (doc_.events[j].type == EventType::seq_end) break;
      // Pushed before the item is read so that an error inside it carries its index in the path.
      push_index(index++);
      f(Node{j});
      pop_path();
    }
    leave();
  }

  bool is_absent(Node n) {
    const Event& e = ev(n);
    if (e.type != EventType::scalar) return false;
    if constexpr (kTree) {
      // A locally tagged null is a tagged value, not a null: it reads as an empty record.
      return res(n).kind == Kind::null && e.tag_class != TagClass::local;
    } else {
      // Quoting makes a value present: `""` and `"null"` fill an optional string, while a bare
      // `null` or nothing leaves it unset.
      if (e.style != Style::plain) return false;
      const std::string_view t = doc_.text(e);
      // An explicit null tag on other text is an error here, not a present value, so the optional
      // never goes on to read it as its inner type.
      if (e.tag_class == TagClass::core_null) {
        if (is_null_word(t)) return true;
        fail(n, invalid_value(found_text(Resolved::of(Kind::str), t, redact_), "null"));
      }
      return e.tag_class == TagClass::none && (t.empty() || is_null_word(t));
    }
  }

  void read_string(Node n, std::string& out) {
    const Event& e = ev(n);
    bool ok = e.type == EventType::scalar;
    // An unquoted `22` is the string "22" in the text form, but an integer node that the tree form
    // refuses for a string field.
    if constexpr (kTree) ok = ok && res(n).kind == Kind::str;
    if (!ok) fail(n, invalid_type(found(n), "a string"));
    out.assign(doc_.text(e));
  }

  bool read_bool(Node n) {
    const Event& e = ev(n);
    if constexpr (kTree) {
      if (e.type == EventType::scalar && res(n).kind == Kind::boolean) return res(n).boolean;
    } else {
      bool value = false;
      // A quoted "true" is not a boolean. Block literal text counts only when it also carries the
      // core boolean tag.
      if (e.type == EventType::scalar &&
          (e.style == Style::plain || (e.style == Style::literal && e.tag_class == TagClass::core_bool)) &&
          parse_bool_word(doc_.text(e), value)) {
        return value;
      }
    }
    fail(n, invalid_type(found(n), "a boolean"));
  }

  std::uint64_t read_uint(Node n, std::uint64_t max, std::string_view expect) {
    const Event& e = ev(n);
    if constexpr (kTree) {
      if (e.type == EventType::scalar) {
        const Resolved& r = res(n);
        if (r.kind == Kind::uint && r.uint <= max) return r.uint;
        // A number that does not fit is an invalid value, while anything that is not an integer
        // falls through to invalid type. For a u16 field, 70000 gives "invalid value: integer
        // `70000`, expected u16".
        if (r.kind == Kind::uint || r.kind == Kind::nint) fail(n, invalid_value(found(n), expect));
      }
    } else {
      std::uint64_t value = 0;
      if (int_style(e) && parse_text_uint(doc_.text(e), value)) {
        if (value > max) fail(n, invalid_value(fmt::format("integer `{}`", value), expect));
        return value;
      }
    }
    fail(n, invalid_type(found(n), expect));
  }

  std::int64_t read_int(Node n) {
    const Event& e = ev(n);
    if constexpr (kTree) {
      if (e.type == EventType::scalar) {
        const Resolved& r = res(n);
        if (r.kind == Kind::nint) return r.nint;
        if (r.kind == Kind::uint && r.uint <= kI64Max) return static_cast<std::int64_t>(r.uint);
        if (r.kind == Kind::uint) fail(n, invalid_value(found(n), "i64"));
      }
    } else {
      bool negative = false;
      std::uint64_t magnitude = 0;
      if (int_style(e) && parse_text_int(doc_.text(e), negative, magnitude)) {
        if (!negative && magnitude <= kI64Max) return static_cast<std::int64_t>(magnitude);
        // The negative range reaches one further than the positive, to 2^63. Subtracting in
        // unsigned arithmetic wraps to the right bit pattern, where negating a signed value would
        // overflow at that end: magnitude 5 becomes 2^64-5, which converts to -5.
        if (negative && magnitude <= kI64Max + 1) return static_cast<std::int64_t>(0 - magnitude);
        fail(n, invalid_value(fmt::format("integer `{}{}`", negative ? "-" : "", magnitude), "i64"));
      }
    }
    fail(n, invalid_type(found(n), "i64"));
  }

  // The word of an enumeration value: a local tag names it; otherwise the scalar (text form) or the
  // string node (tree form).
  std::string_view enum_word(Node n) {
    const Event& e = ev(n);
    // The tag is answered whatever the node holds. read_enum matches the word first and only then
    // calls enum_content, so an unknown word is reported ahead of bad content.
    if (e.tag_class == TagClass::local) {
      const std::string_view tag = doc_.tag_of(e);
      // `!abc` gives "abc"; a bare `!` has nothing after the mark and stays as it is, so the error
      // text can show it.
      return tag == "!" ? tag : tag.substr(1);
    }
    if constexpr (kTree) {
      if (e.type != EventType::scalar || res(n).kind != Kind::str) {
        fail(n, invalid_type(found(n), "a Value::Tagged enum"));
      }
    } else {
      if (e.type != EventType::scalar) fail(n, invalid_type(found(n), "a YAML tag starting with '!'"));
    }
    return doc_.text(e);
  }

  // What a tagged enumeration value carries besides its word must be empty.
  void enum_content(Node n) {
    const Event& e = ev(n);
    // Without a local tag the scalar itself was the word, so there is nothing more to check.
    if (e.tag_class != TagClass::local) return;
    if constexpr (kTree) {
      if (e.type != EventType::scalar || res(n).kind != Kind::null) fail(n, invalid_type(found(n), "unit"));
    } else {
      if (e.type != EventType::scalar) fail(n, invalid_type(found(n), "unit"));
      const std::string_view t = doc_.text(e);
      // A quoted empty string is content too: only a plain scalar that is empty or a null word
      // passes.
      if (e.style != Style::plain || !(t.empty() || is_null_word(t)))
        fail(n, invalid_value(found(n), "null"));
    }
  }

  // The opaque `account` object: a mapping converted as it stands; any other value is skipped.
  std::optional<json> read_opaque(Node n) {
    // A wrong type here is not an error: the field is simply left unset, unlike the other readers,
    // which fail.
    if (ev(n).type != EventType::map_start) return std::nullopt;
    return to_json(n);
  }

 private:
  // Unchecked indexing: callers must pass a node that resolve returned or that a loop has already
  // compared with the size.
  const Event& ev(Node n) const { return doc_.events[n]; }

  // The entries of a mapping, each key resolved; values are handed over unresolved so that one whose
  // key names no field is stepped over without following its aliases.
  template <class F>
  void each_entry(Node n, F&& f) {
    // Entries lie flat as key, value, key, value. For `a: [x]` at the root the events are map
    // start 0, key 1, sequence start 2, item 3, sequence end 4 and map end 5: the key's end is 2,
    // where the value starts, and the value's end is 5, where the next key would be.
    enter(n);
    for (std::uint32_t k = n + 1;;) {
      if (k >= doc_.size()) off_the_end();
      if (doc_.events[k].type == EventType::map_end) break;
      const std::uint32_t v = doc_.events[k].end;
      if (v >= doc_.size()) off_the_end();
      f(resolve(k), Node{v});
      k = doc_.events[v].end;
    }
    leave();
  }

  const Resolved& res(Node n) const { return doc_.events[n].value; }

  // Nothing after the colon: an untagged empty plain scalar.
  static bool empty_plain(const Event& e) {
    // Quoted or tagged empty scalars do not count, so `""` is still text where a record or list is
    // expected and is refused.
    return e.style == Style::plain && e.length == 0 && e.tag_class == TagClass::none;
  }

  // Quoted digits are text, not numbers; the exception for block literals needs the core integer
  // tag.
  static bool int_style(const Event& e) {
    return e.type == EventType::scalar &&
           (e.style == Style::plain || (e.style == Style::literal && e.tag_class == TagClass::core_int));
  }

  [[noreturn]] void off_the_end() const {
    // The syntax error that cut the events short explains more than the missing event does, so it
    // is preferred when there is one.
    throw Error{doc_.document_error.value_or("unexpected end of YAML document")};
  }

  // Counts the mappings and lists open around the current node. The readers recurse once per
  // level, so this limit also bounds the call stack; every enter needs its leave, or siblings
  // would add up as if they were nested.
  void enter(Node n) {
    if constexpr (!kTree) {
      if (depth_ >= kDepthBudget) throw Error{"recursion limit exceeded" + position_text(ev(n).mark)};
      ++depth_;
    }
  }
  void leave() {
    if constexpr (!kTree) --depth_;
  }

  std::string found(Node n) const {
    const Event& e = ev(n);
    if (e.type == EventType::seq_start) return "sequence";
    if (e.type == EventType::map_start) return "map";
    const Resolved& r = res(n);
    if constexpr (!kTree) {
      // A core tag whose text does not fit: what the value reads as is itself an error.
      if (r.tag_mismatch() != nullptr)
        fail(n, invalid_value(found_text(r, doc_.text(e), redact_), r.tag_mismatch()));
    }
    return found_text(r, doc_.text(e), redact_);
  }

  json to_json(Node n) {
    // List items and mapping values arrive unresolved from the walkers below, so each recursive
    // call follows its own alias and, in the text form, charges it to the budget.
    n = resolve(n);
    const Event& e = ev(n);
    switch (e.type) {
      case EventType::scalar: {
        const Resolved& r = res(n);
        // Unlike the typed readers, the opaque copy does not fail on a core tag that its text does
        // not fit; it keeps the text.
        if (r.tag_mismatch() != nullptr) return json(doc_.text(e));
        switch (r.kind) {
          case Kind::null:
            return json(nullptr);
          case Kind::boolean:
            return json(r.boolean);
          case Kind::uint:
            return json(r.uint);
          case Kind::nint:
            return json(r.nint);
          // JSON has no infinities or NaN: such a value stays the text it was written as.
          case Kind::flt:
            return std::isfinite(r.flt) ? json(r.flt) : json(doc_.text(e));
          default:
            return json(doc_.text(e));
        }
      }
      case EventType::seq_start: {
        json out = json::array();
        for_list(n, [&](Node item) { out.push_back(to_json(item)); });
        return out;
      }
      case EventType::map_start: {
        json out = json::object();
        each_entry(n, [&](Node key, Node v) {
          // JSON keys must be strings: scalar keys are stored as their text, so `1` becomes "1",
          // and entries whose key is a list or mapping are dropped. A repeated key overwrites the
          // earlier one instead of failing.
          if (ev(key).type == EventType::scalar) out[std::string(doc_.text(ev(key)))] = to_json(v);
        });
        return out;
      }
      default:
        off_the_end();
    }
  }

  // Held by reference: the events must outlive the source, and the views handed out for keys and
  // enumeration words point into the document.
  const YamlEvents& doc_;
  bool redact_;
  std::vector<PathSegment> path_;
  int depth_ = 0;
  AliasBudget aliases_;
};

using TextSource = YamlSource<false>;
using TreeSource = YamlSource<true>;

// ---- JSON source --------------------------------------------------------------------------------------
class JsonSource {
 public:
  using Node = const json*;
  // A JSON array may stand for a record, with its elements taken in field order by
  // read_positional.
  static constexpr bool kPositional = true;

  // JSON has no aliases. Nodes are plain pointers into the caller's value, which must stay
  // unchanged while it is read.
  Node resolve(Node n) const { return n; }
  [[noreturn]] void fail(Node, std::string_view message) const { throw Error{std::string(message)}; }
  void push_key(std::string_view) const {}
  void push_index(std::uint64_t) const {}
  void pop_path() const {}

  static std::string found(Node n) {
    switch (n->type()) {
      case json::value_t::null:
        return "null";
      case json::value_t::boolean:
        return fmt::format("boolean `{}`", n->get<bool>());
      case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", n->get<std::uint64_t>());
      case json::value_t::number_integer:
        return fmt::format("integer `{}`", n->get<std::int64_t>());
      case json::value_t::number_float:
        return fmt::format("floating point `{}`", found_float(n->get<double>()));
      case json::value_t::string:
        return "string " + quote_found_string(n->get_ref<const std::string&>());
      case json::value_t::array:
        return "sequence";
      default:
        return "map";
    }
  }

  Shape record_shape(Node n, std::string_view name) const {
    if (n->is_object()) return Shape::map;
    if (n->is_array()) return Shape::array;
    // Null is refused for a record here, where YAML can take an empty value as one; an optional
    // record catches null earlier through is_absent.
    fail(n, invalid_type(found(n), fmt::format("struct {}", name)));
  }

  template <class F>
  void for_entries(Node n, F&& f) const {
    // The object is a map with unique keys, so the duplicate-field test in read_record cannot fire
    // for JSON.
    for (const auto& [key, value] : n->get_ref<const json::object_t&>())
      f(std::string_view(key), Node{&value});
  }
  static std::size_t array_size(Node n) { return n->size(); }
  static Node element(Node n, std::size_t i) { return &(*n)[i]; }

  template <class F>
  void for_list(Node n, F&& f) const {
    if (!n->is_array()) fail(n, invalid_type(found(n), "a sequence"));
    for (const json& item : *n) f(Node{&item});
  }

  static bool is_absent(Node n) { return n->is_null(); }

  void read_string(Node n, std::string& out) const {
    if (!n->is_string()) fail(n, invalid_type(found(n), "a string"));
    out = n->get_ref<const std::string&>();
  }
  bool read_bool(Node n) const {
    if (!n->is_boolean()) fail(n, invalid_type(found(n), "a boolean"));
    return n->get<bool>();
  }
  std::uint64_t read_uint(Node n, std::uint64_t max, std::string_view expect) const {
    // Parsed non-negative numbers are stored as unsigned, but a value built in code from a signed
    // integer is not, so both kinds are accepted. What reaches the next integer test is negative
    // and is reported as out of range.
    if (n->is_number_unsigned() || (n->is_number_integer() && n->get<std::int64_t>() >= 0)) {
      const auto v = n->get<std::uint64_t>();
      if (v > max) fail(n, invalid_value(found(n), expect));
      return v;
    }
    if (n->is_number_integer()) fail(n, invalid_value(found(n), expect));
    fail(n, invalid_type(found(n), expect));
  }
  std::int64_t read_int(Node n) const {
    // Tested first because is_number_integer is also true for unsigned numbers; a value above the
    // signed maximum would otherwise be converted without the range check.
    if (n->is_number_unsigned()) {
      const auto v = n->get<std::uint64_t>();
      if (v > kI64Max) fail(n, invalid_value(found(n), "i64"));
      return static_cast<std::int64_t>(v);
    }
    if (n->is_number_integer()) return n->get<std::int64_t>();
    fail(n, invalid_type(found(n), "i64"));
  }

  // Two spellings are accepted: the word as a string, or an object whose single key is the word
  // and whose value enum_content then requires to be null.
  std::string_view enum_word(Node n) const {
    if (n->is_string()) return n->get_ref<const std::string&>();
    if (n->is_object()) {
      if (n->size() != 1) fail(n, invalid_value("map", "map with a single key"));
      return n->items().begin().key();
    }
    fail(n, invalid_type(found(n), "string or map"));
  }
  void enum_content(Node n) const {
    if (!n->is_object()) return;
    // Relies on enum_word having run first: it refused objects without exactly one member, so
    // there is a first member to look at.
    const json& value = n->begin().value();
    if (!value.is_null()) fail(&value, invalid_type(found(&value), "unit"));
  }

  std::optional<json> read_opaque(Node n) const {
    if (!n->is_object()) return std::nullopt;
    // Checked before the copy, so a deeply nested value is refused instead of being stored in the
    // record.
    if (too_deep(*n, kDepthBudget)) fail(n, "recursion limit exceeded");
    return *n;
  }

 private:
  static bool too_deep(const json& j, int budget) {
    if (!j.is_structured()) return false;
    // Only containers use up budget. With a budget of 2, [[1]] passes, but the third bracket of
    // [[[1]]] arrives at 0 and is too deep, even if it were empty. The budget also bounds this
    // function's own recursion.
    if (budget == 0) return true;
    for (const json& child : j) {
      if (too_deep(child, budget - 1)) return true;
    }
    return false;
  }
};

// ---- the generic reader -------------------------------------------------------------------------------
template <class S, class T>
void read_value(S& s, typename S::Node n, T& out);

// The field table of a record turned into parallel arrays: index i means the same field in keys,
// presence and readers, and the same bit in read_record's mask. Reordering the schema's fields
// also changes what a JSON array means.
template <class R>
struct Table {
  using Fields = std::remove_cvref_t<decltype(Schema<R>::fields)>;
  static constexpr std::size_t N = kFieldCount<R>;
  static constexpr auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, N>{f.key...}; }, Schema<R>::fields);
  static constexpr auto presence =
      std::apply([](const auto&... f) { return std::array<Presence, N>{f.presence...}; }, Schema<R>::fields);
  // Shifting a 32-bit one by 32 or more is undefined, so a record with more fields needs a wider
  // mask first.
  static_assert(N <= 32, "seen-field mask is 32 bits");

  static int index_of(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == key) return static_cast<int>(i);
    }
    // Unknown keys are a normal result, not an error; read_record skips them.
    return -1;
  }

  template <class S>
  using Reader = void (*)(S&, typename S::Node, R&);

  template <class S, std::size_t... I>
  static constexpr std::array<Reader<S>, N> make_readers(std::index_sequence<I...>) {
    // One function per field, each with its member fixed at compile time, so an index known only
    // at run time can select a member of any type. The plus sign turns the captureless lambda into
    // the plain function pointer the array holds.
    return {+[](S& s, typename S::Node v, R& r) {
      read_value(s, v, r.*(std::tuple_element_t<I, Fields>::member));
    }...};
  }
  template <class S>
  static constexpr std::array<Reader<S>, N> readers = make_readers<S>(std::make_index_sequence<N>());
};

template <class S, class R>
void read_positional(S& s, typename S::Node n, R& out) {
  using T = Table<R>;
  constexpr std::size_t kCount = positional_count<R>();
  const std::size_t size = s.array_size(n);
  for (std::size_t i = 0; i < kCount; ++i) {
    if (i < size) {
      T::template readers<S>[i](s, s.element(n, i), out);
      continue;
    }
    // A short array may leave out only fields of these two kinds; by key, a missing field fails
    // only when it is required. With three positions and an array of one element, a required
    // second field gives "invalid length 1, expected struct ... with 3 elements".
    if (T::presence[i] == Presence::defaulted || T::presence[i] == Presence::optional_default_absent)
      continue;
    s.fail(n,
           fmt::format("invalid length {}, expected struct {} with {} elements", i, Schema<R>::name, kCount));
  }
  // Surplus elements are reported only after the known ones were read, so an error in one of those
  // comes first.
  if (size > kCount) s.fail(n, fmt::format("invalid length {}, expected fewer elements in array", size));
}

template <class S, class R>
void read_record(S& s, typename S::Node n, R& out) {
  using T = Table<R>;
  const Shape shape = s.record_shape(n, Schema<R>::name);
  if (shape == Shape::array) {
    if constexpr (S::kPositional) read_positional(s, n, out);
    return;
  }
  std::uint32_t seen = 0;
  if (shape == Shape::map) {
    s.for_entries(n, [&](std::string_view key, typename S::Node value) {
      const int i = T::index_of(key);
      if (i < 0) return;  // unknown key: its value is stepped over unread
      const std::uint32_t bit = std::uint32_t{1} << i;
      // Tested before the key is pushed, so the path in the message names the record. The key is
      // already resolved, so an alias to the same text counts as a repeat.
      if ((seen & bit) != 0) s.fail(n, fmt::format("duplicate field `{}`", key));
      seen |= bit;
      s.push_key(key);
      T::template readers<S>[static_cast<std::size_t>(i)](s, value, out);
      s.pop_path();
    });
  }
  // Runs after all entries, so a bad value is reported before a missing field, and the first
  // missing one in schema order is named. Absent fields that are not required keep what the record
  // was constructed with.
  for (std::size_t i = 0; i < T::N; ++i) {
    if ((seen & (std::uint32_t{1} << i)) == 0 && T::presence[i] == Presence::required) {
      s.fail(n, fmt::format("missing field `{}`", T::keys[i]));
    }
  }
}

template <class S, class E>
E read_enum(S& s, typename S::Node n) {
  // The position in the table is the enumerator's value: words must follow the order of the
  // enumeration, counting from 0. to_string uses the same table the other way round.
  constexpr auto& words = EnumSchema<E>::words;
  const std::string_view word = s.enum_word(n);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) {
      s.enum_content(n);
      return static_cast<E>(i);
    }
  }
  // Two words read as "`a` or `b`"; any other count as "one of `a`, `b`, `c`".
  std::string expected;
  if (words.size() == 2) {
    expected = fmt::format("`{}` or `{}`", words[0], words[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i)
      expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", words[i]);
  }
  s.fail(n, fmt::format("unknown variant `{}`, expected {}", word, expected));
}

template <class S, class T>
void read_value(S& s, typename S::Node n, T& out) {
  // The readers below expect a real node, so the alias is followed once here. The nested call for
  // an optional resolves again, but the node is no longer an alias by then and costs no budget.
  n = s.resolve(n);
  if constexpr (std::is_same_v<T, std::string>) {
    s.read_string(n, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = s.read_bool(n);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out = s.read_int(n);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_unsigned_v<T>);
    out = static_cast<T>(s.read_uint(n, std::numeric_limits<T>::max(), uint_name<T>()));
  } else if constexpr (std::is_same_v<T, std::optional<json>>) {
    // Must stand before the general optional branch, which would match this type too and try to
    // read the JSON value as a record.
    out = s.read_opaque(n);
  } else if constexpr (is_optional<T>::value) {
    if (s.is_absent(n)) {
      out.reset();
    } else {
      // The optional is filled in place; if the read throws, the half-read record is abandoned
      // with the whole result.
      read_value(s, n, out.emplace());
    }
  } else if constexpr (is_vector<T>::value) {
    // A list in the document replaces the default one; without this, its items would be added to
    // the defaults.
    out.clear();
    s.for_list(n, [&](typename S::Node item) { read_value(s, item, out.emplace_back()); });
  } else if constexpr (std::is_enum_v<T>) {
    out = read_enum<S, T>(s, n);
  } else {
    read_record(s, n, out);
  }
}

template <class R>
Result<R> read_json(const json& value) {
  // Readers report failure by throwing Error, which spares every level a check; it becomes a
  // Result here and does not leave this function. Other exceptions pass through.
  try {
    JsonSource s;
    R out{};
    read_value(s, &value, out);
    return out;
  } catch (Error& e) {
    return std::unexpected(std::move(e));
  }
}

// Text form of a whole document: a value error found first wins over the kept syntax error, which wins
// over a second document.
template <class R>
Result<R> read_text(std::string_view text, bool redact) {
  try {
    // Declared before the source, which keeps a reference to it.
    const YamlEvents doc = collect_events(text);
    TextSource s(doc, redact);
    R out{};
    read_value(s, 0, out);
    // Reading can succeed although the text is broken further on, beyond the last event a reader
    // needed, so the kept error still has to be looked at.
    if (doc.document_error) return fail(*doc.document_error);
    if (doc.more_documents)
      return fail("deserializing from YAML containing more than one document is not supported");
    return out;
  } catch (Error& e) {
    return std::unexpected(std::move(e));
  }
}

}  // namespace
}  // namespace detail

std::string_view to_string(SecurityType value) {
  // The value must be a declared enumerator: it is used as an index without a check.
  return detail::EnumSchema<SecurityType>::words[static_cast<std::size_t>(value)];
}
std::string_view to_string(TunnelKind value) {
  return detail::EnumSchema<TunnelKind>::words[static_cast<std::size_t>(value)];
}

// Gives each listed record its JSON entry point. A new record needs a line below as well as a
// field table; VaultPayload is not listed and is read from YAML text only.
#define ZORVYN_JSON_READER(R) \
  Result<R> R::deserialize_json(const nlohmann::json& value) { return detail::read_json<R>(value); }
ZORVYN_JSON_READER(ConfigConnection)
ZORVYN_JSON_READER(SshConnectionInput)
ZORVYN_JSON_READER(ConfigGroup)
ZORVYN_JSON_READER(KnownHost)
ZORVYN_JSON_READER(AppShortcut)
ZORVYN_JSON_READER(Snippet)
ZORVYN_JSON_READER(GeneralSettings)
ZORVYN_JSON_READER(ConnectionSettings)
ZORVYN_JSON_READER(AuditSettings)
ZORVYN_JSON_READER(McpSettings)
ZORVYN_JSON_READER(DbClientSettings)
ZORVYN_JSON_READER(TerminalSettings)
ZORVYN_JSON_READER(FileTransferSettings)
ZORVYN_JSON_READER(AppearanceSettings)
ZORVYN_JSON_READER(ConfigDbConnection)
ZORVYN_JSON_READER(PortForwardConfig)
ZORVYN_JSON_READER(VaultBlob)
ZORVYN_JSON_READER(ZorvynConfig)
#undef ZORVYN_JSON_READER

ZorvynConfig ZorvynConfig::make_default() { return ZorvynConfig{}; }

Result<ZorvynConfig> ZorvynConfig::deserialize_yaml(std::string_view text) {
  return detail::read_text<ZorvynConfig>(text, false);
}

Result<VaultPayload> VaultPayload::deserialize_yaml(std::string_view text) {
  // The flag goes to found_text, which builds the part of an error message that shows the
  // offending value; the configuration is read without it.
  return detail::read_text<VaultPayload>(text, true);
}

Result<YamlDocument> YamlDocument::parse(std::string_view text) {
  try {
    auto doc = std::make_shared<detail::YamlEvents>(detail::collect_events(text));
    // Has to succeed before a YamlDocument exists, since the tree form neither counts aliases nor
    // limits depth while reading.
    detail::check_tree(*doc);
    return YamlDocument(std::move(doc));
  } catch (Error& e) {
    return std::unexpected(std::move(e));
  }
}

std::optional<std::uint64_t> YamlDocument::root_version() const {
  const detail::YamlEvents& doc = *events_;
  using detail::EventType;
  // A root that is not a mapping has no version; the typed read that follows reports what is wrong
  // with it.
  if (doc.events.empty() || doc.events[0].type != EventType::map_start) return std::nullopt;
  auto resolve = [&](std::uint32_t i) {
    while (doc.events[i].type == EventType::alias) i = doc.events[i].target;
    return i;
  };
  // Walks key to value to next key without bounds checks, relying on parse having accepted the
  // document as complete.
  for (std::uint32_t k = 1; doc.events[k].type != EventType::map_end;) {
    const std::uint32_t v = doc.events[k].end;
    const std::uint32_t key = resolve(k);
    if (doc.events[key].type == EventType::scalar && doc.events[key].value.kind == detail::Kind::str &&
        doc.text(doc.events[key]) == "version") {
      const std::uint32_t value = resolve(v);
      // `version: 3` answers 3. A quoted, negative or otherwise different value answers nothing
      // and is left for the typed read to judge.
      if (doc.events[value].value.kind == detail::Kind::uint && doc.events[value].type == EventType::scalar) {
        return doc.events[value].value.uint;
      }
      return std::nullopt;
    }
    k = doc.events[v].end;
  }
  return std::nullopt;
}

Result<ZorvynConfig> ZorvynConfig::deserialize_yaml_value(const YamlDocument& document) {
  try {
    detail::TreeSource s(document.events(), false);
    ZorvynConfig out{};
    detail::read_value(s, 0, out);
    return out;
  } catch (Error& e) {
    return std::unexpected(std::move(e));
  }
}

Result<ZorvynConfig> read_config_text(std::string_view text, ConfigTextCheck check) {
  // The two forms accept different texts: an unquoted number in a string field passes only the
  // text form, and `null` for a plain record only the tree form. A raw save must satisfy both; the
  // record read here is dropped and only its error matters.
  if (check == ConfigTextCheck::raw_save) {
    if (auto text_form = ZorvynConfig::deserialize_yaml(text); !text_form)
      return std::unexpected(std::move(text_form).error());
  }
  auto document = YamlDocument::parse(text);
  if (!document) return std::unexpected(std::move(document).error());
  // Comes before the tree is read into a record, so a newer file is reported by its version and
  // not by some field this program reads differently. With a maximum of 2, version 3 is refused; a
  // missing version goes on.
  if (const auto version = document->root_version(); version && *version > kConfigVersion) {
    return fail(
        ErrorKind::UnsupportedVersion,
        fmt::format("unsupported config version {} (this app supports up to {})", *version, kConfigVersion));
  }
  return ZorvynConfig::deserialize_yaml_value(*document);
}

}  // namespace zorvyn::config

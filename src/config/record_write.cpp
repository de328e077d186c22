// The two writers over the same field tables: YAML text through libyaml's emitter (it does the block
// layout, flow "[]"/"{}", chomping and quoting fallbacks; we only request the style a text needs to read
// back as itself) and JSON objects in declaration order.
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <type_traits>

#include "config/record_schema.h"
#include "config/records.h"
#include "config/yaml_events.h"

namespace zorvyn::config {
namespace detail {
namespace {

using ojson = nlohmann::ordered_json;

// Text that a plain scalar would not give back as the same text is single-quoted: the null and bool
// words, numbers of any size in any base, digit runs with a leading zero, float forms.
bool needs_quotes(std::string_view s) {
  // Catches whatever the reader's own resolver would not take as a string. The steps below catch
  // digit runs that it does leave as strings, such as 007.
  if (resolve_plain(s).kind != Kind::str) return true;
  std::string_view d = s;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) d.remove_prefix(1);
  // The size test keeps a bare 0x from counting as a prefix with no digits after it. For 0x1F the
  // remaining text is 1F.
  const bool prefixed = d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'o' || d[1] == 'b');
  if (prefixed) d.remove_prefix(2);
  // Reached only by empty text or a lone sign, since a prefix is removed only when something
  // follows it.
  if (d.empty()) return false;
  for (char c : d) {
    // Hex letters are accepted after any of the three prefixes, so 0b2f is quoted too; that costs
    // two quote marks and does not change the text.
    const bool digit =
        (c >= '0' && c <= '9') || (prefixed && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return false;
  }
  return true;
}

yaml_scalar_style_t text_style(std::string_view s) {
  if (s.find('\n') != std::string_view::npos) return YAML_LITERAL_SCALAR_STYLE;  // falls back to "..." itself
  if (needs_quotes(s)) return YAML_SINGLE_QUOTED_SCALAR_STYLE;
  // Lets libyaml choose: plain where the syntax allows it, quoted where it does not, as for text
  // that contains a colon and a space.
  return YAML_ANY_SCALAR_STYLE;
}

std::string float_text(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  // The shortest round-trip form of a double has at most 24 characters, so the conversion fits and
  // its error code need not be tested.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // Keeps a whole number a float when it is read back: 3 becomes 3.0, while 1e+20 already has an
  // exponent and stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Holds a libyaml emitter and the text it produces. The first failure is stored and later calls do
// nothing, so callers send a whole record unchecked and learn the result from finish(). Exactly
// one root value belongs between construction and finish(). Copying is off because libyaml keeps a
// pointer to this object for its output callback.
class Emitter final {
 public:
  Emitter() {
    yaml_emitter_initialize(&e_);
    yaml_emitter_set_output(&e_, &Emitter::write, this);
    yaml_emitter_set_unicode(&e_, 1);
    // A negative width turns line folding off, so long text stays on one line.
    yaml_emitter_set_width(&e_, -1);
    yaml_emitter_set_indent(&e_, 2);
    yaml_emitter_set_break(&e_, YAML_LN_BREAK);
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    emit(ev);
    // The final 1 makes the document start implicit, so no "---" line is written.
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    emit(ev);
  }
  ~Emitter() { yaml_emitter_delete(&e_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void begin_map() {
    yaml_event_t ev;
    yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    emit(ev);
  }
  void end_map() {
    yaml_event_t ev;
    yaml_mapping_end_event_initialize(&ev);
    emit(ev);
  }
  void begin_seq() {
    yaml_event_t ev;
    yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    emit(ev);
  }
  void end_seq() {
    yaml_event_t ev;
    yaml_sequence_end_event_initialize(&ev);
    emit(ev);
  }
  // For number text, fixed words and table keys, which need no quoting check; any other text must
  // go through text().
  void plain(std::string_view v) { scalar(v, YAML_PLAIN_SCALAR_STYLE); }
  void text(std::string_view v) { scalar(v, text_style(v)); }

  // Call once, as the last step: it closes the document and moves the text out. The failure test
  // has to follow both end events, because they flush buffered output and can fail themselves.
  Result<std::string> finish() {
    yaml_event_t ev;
    yaml_document_end_event_initialize(&ev, 1);
    emit(ev);
    yaml_stream_end_event_initialize(&ev);
    emit(ev);
    if (failed_) return fail(error_);
    // A keep-chomped literal as the very last scalar makes libyaml close the document with "...";
    // a single-document stream reads back the same without it.
    constexpr std::string_view kEnd = "\n...\n";
    if (out_.size() >= kEnd.size() && std::string_view(out_).substr(out_.size() - kEnd.size()) == kEnd) {
      // Removes the four characters of the "..." line and keeps the newline before them, which
      // belongs to the last scalar.
      out_.resize(out_.size() - 4);
    }
    return std::move(out_);
  }

 private:
  // Receives the output in chunks, so it appends; returning 1 tells libyaml that the write
  // succeeded.
  static int write(void* self, unsigned char* buffer, size_t size) {
    static_cast<Emitter*>(self)->out_.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  void scalar(std::string_view v, yaml_scalar_style_t style) {
    if (failed_) return;
    yaml_event_t ev;
    // libyaml checks the UTF-8 and copies the text here, so the view need not outlive the call and
    // the const_cast leads to no write. The two 1 arguments allow the tag to be left out for both
    // plain and quoted styles.
    if (yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                     reinterpret_cast<yaml_char_t*>(const_cast<char*>(v.data())),
                                     static_cast<int>(v.size()), 1, 1, style) == 0) {
      failed_ = true;
      error_ = "text is not valid UTF-8";
      return;
    }
    emit(ev);
  }

  // yaml_emitter_emit takes over the event even when it fails, so the event is deleted here only
  // when it is not handed on.
  void emit(yaml_event_t& ev) {
    if (failed_) {
      yaml_event_delete(&ev);
      return;
    }
    if (yaml_emitter_emit(&e_, &ev) == 0) {
      failed_ = true;
      error_ = e_.problem != nullptr ? e_.problem : "YAML emitter error";
    }
  }

  yaml_emitter_t e_;
  std::string out_;
  std::string error_;
  bool failed_ = false;
};

// The if constexpr tests are needed because has_value() and empty() exist only on some member
// types; for the others the line after them decides.
template <class V>
bool should_write(Write rule, const V& v, bool json) {
  switch (rule) {
    case Write::always:
      return true;
    case Write::when_present:
      if constexpr (is_optional<V>::value) return v.has_value();
      return true;
    case Write::when_non_empty:
      if constexpr (is_vector<V>::value) return !v.empty();
      return true;
    case Write::unless_default:
      // Compiled for every member type, whatever its rule, so each one must be
      // default-constructible and comparable with ==.
      return !(v == V{});
    case Write::json_only:
      if constexpr (is_optional<V>::value) return json && v.has_value();
      return json;
  }
  return true;
}

// ---- YAML ----
void yaml_any(Emitter& e, const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      e.plain("null");
      break;
    case nlohmann::json::value_t::boolean:
      e.plain(j.get<bool>() ? "true" : "false");
      break;
    // Kept apart from signed integers so that values above the signed 64-bit maximum, such as
    // 18446744073709551615, are not turned negative.
    case nlohmann::json::value_t::number_unsigned:
      e.plain(std::to_string(j.get<std::uint64_t>()));
      break;
    case nlohmann::json::value_t::number_integer:
      e.plain(std::to_string(j.get<std::int64_t>()));
      break;
    case nlohmann::json::value_t::number_float:
      e.plain(float_text(j.get<double>()));
      break;
    case nlohmann::json::value_t::string:
      e.text(j.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array:
      e.begin_seq();
      for (const auto& item : j) yaml_any(e, item);
      e.end_seq();
      break;
    case nlohmann::json::value_t::object:
      e.begin_map();
      // These keys are free text, unlike the table keys, so they go through text() and a key such
      // as true is quoted. They come out in the sorted order of nlohmann::json.
      for (const auto& [k, v] : j.items()) {
        e.text(k);
        yaml_any(e, v);
      }
      e.end_map();
      break;
    default:
      e.plain("null");
      break;
  }
}

template <class R>
void yaml_record(Emitter& e, const R& r);

// Picks the output form from the member's type at compile time. bool has to be tested before the
// integral types, since it is one of them and would print as 1 or 0. The last branch takes the
// type for a record, so a type with no Schema fails to compile.
template <class T>
void yaml_value(Emitter& e, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    e.text(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    e.plain(v ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    e.plain(std::to_string(v));
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    yaml_any(e, v);
  } else if constexpr (is_optional<T>::value) {
    // An empty optional emits nothing, which after a key would leave the mapping without its
    // value. yaml_record relies on should_write to drop such a field first, so an optional member
    // must not have the rule always.
    if (v) yaml_value(e, *v);
  } else if constexpr (is_vector<T>::value) {
    e.begin_seq();
    for (const auto& item : v) yaml_value(e, item);
    e.end_seq();
  } else if constexpr (std::is_enum_v<T>) {
    e.text(to_string(v));
  } else {
    yaml_record(e, v);
  }
}

// The lambda is called once per field, so its return skips that field alone and the fold goes on.
// The test comes before the key is emitted, because a key once sent needs a value.
template <class R>
void yaml_record(Emitter& e, const R& r) {
  e.begin_map();
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& v = r.*(std::remove_cvref_t<decltype(field)>::member);
              if (!should_write(field.write, v, false)) return;
              e.plain(field.key);
              yaml_value(e, v);
            }(),
            ...);
      },
      Schema<R>::fields);
  e.end_map();
}

template <class R>
Result<std::string> write_yaml(const R& r) {
  Emitter e;
  yaml_record(e, r);
  return e.finish();
}

// ---- JSON ----
template <class R>
ojson json_record(const R& r);

// Mirrors yaml_value branch by branch, so a new kind of member type has to be added to both. An
// empty optional becomes null here.
template <class T>
ojson json_value(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T>) {
    return ojson(v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return ojson(v);
  } else if constexpr (is_optional<T>::value) {
    return v ? json_value(*v) : ojson();
  } else if constexpr (is_vector<T>::value) {
    ojson out = ojson::array();
    // Works on the underlying array so that space can be reserved once for the whole list.
    auto& items = *out.template get_ptr<ojson::array_t*>();
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(json_value(item));
    return out;
  } else if constexpr (std::is_enum_v<T>) {
    return ojson(std::string(to_string(v)));
  } else {
    return json_record(v);
  }
}

template <class R>
ojson json_record(const R& r) {
  ojson out = ojson::object();
  // Keys are unique by construction, so append without ordered_map's linear lookup.
  auto& members = *out.template get_ptr<ojson::object_t*>();
  // An upper bound, since skipped fields leave some of it unused. The append below does not look
  // for duplicates, so a key listed twice in a table would appear twice in the object.
  members.reserve(kFieldCount<R>);
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              const auto& v = r.*(std::remove_cvref_t<decltype(field)>::member);
              // Passing true lets json_only fields through, so a database password that is set
              // appears in this output.
              if (should_write(field.write, v, true))
                members.emplace_back(std::string(field.key), json_value(v));
            }(),
            ...);
      },
      Schema<R>::fields);
  return out;
}

}  // namespace
}  // namespace detail

Result<std::string> ZorvynConfig::serialize_yaml(const ZorvynConfig& config) {
  return detail::write_yaml(config);
}
Result<std::string> VaultPayload::serialize_yaml(const VaultPayload& payload) {
  return detail::write_yaml(payload);
}

nlohmann::ordered_json ZorvynConfig::serialize_json(const ZorvynConfig& config) {
  return detail::json_record(config);
}

// These overloads give the JSON of a single record, in the same form it has inside the whole
// config. The ones for ConfigDbConnection and VaultEntry include the password, when set, and the
// secret.
nlohmann::ordered_json serialize_json(const ConfigConnection& value) { return detail::json_record(value); }
nlohmann::ordered_json serialize_json(const ConfigGroup& value) { return detail::json_record(value); }
nlohmann::ordered_json serialize_json(const KnownHost& value) { return detail::json_record(value); }
nlohmann::ordered_json serialize_json(const AppShortcut& value) { return detail::json_record(value); }
nlohmann::ordered_json serialize_json(const Snippet& value) { return detail::json_record(value); }
nlohmann::ordered_json serialize_json(const ConfigDbConnection& value) { return detail::json_record(value); }
nlohmann::ordered_json serialize_json(const PortForwardConfig& value) { return detail::json_record(value); }
nlohmann::ordered_json serialize_json(const VaultEntry& value) { return detail::json_record(value); }
nlohmann::ordered_json serialize_json(const ZorvynConfig& value) { return detail::json_record(value); }

}  // namespace zorvyn::config

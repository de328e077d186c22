/*
 * Reads one message's text into a JSON value and writes values back as compact text. Reading takes
 * two passes: CheckingSax walks the text without building anything, counts values and nesting and
 * words the fault, and a tree is built from text that passed. Writing is one recursive walk into a
 * PieceWriter, which keeps the whole text or hands it to a callback in pieces. raw_member_text
 * scans the original text, because a parsed number no longer shows how it was written; write_reply
 * can splice such text in as the reply's id.
 */
#include "mcp/json_text.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"

namespace zorvyn::mcp {
namespace {

using nlohmann::json;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Validates without building; tracks the open containers to name the fault the way clients know it.
class CheckingSax final {
 public:
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(json::number_integer_t) { return value(); }
  bool number_unsigned(json::number_unsigned_t) { return value(); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(); }
  bool string(json::string_t&) { return value(); }
  bool binary(json::binary_t&) { return value(); }
  bool key(json::string_t&) { return true; }
  bool start_object(std::size_t) { return value() && open('{'); }
  bool start_array(std::size_t) { return value() && open('['); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The reader calls this for malformed text. The stops made by value() and open() do not come
  // through here, so parse_json_text has to set their position afterwards.
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    position_ = position;
    fault_ = describe(ex.what(), last_token);
    return false;
  }

  std::size_t position() const { return position_; }
  bool too_many_values() const { return values_ > kMaxJsonValues; }
  const std::string& fault() const { return fault_; }
  bool failed() const { return !fault_.empty(); }
  void set_position(std::size_t p) { position_ = p; }

 private:
  bool value() {
    if (++values_ > kMaxJsonValues) {
      fault_ = fmt::format("too many values (more than {})", kMaxJsonValues);
      return false;
    }
    return true;
  }
  // Pushes before it compares, so 128 open containers pass and the 129th is the fault. describe()
  // reads the top of stack_ to say which kind of container the text broke off in.
  bool open(char kind) {
    stack_.push_back(kind);
    if (stack_.size() > static_cast<std::size_t>(kMaxJsonDepth)) {
      fault_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }
  bool close() {
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }

  // Chooses the wording by searching the library's message, so these phrases must match what
  // nlohmann/json writes. The order matters: for the digit 1 followed by a lone quote, the message
  // speaks of a missing closing quote and of an expected end of input, and the first test makes
  // that "trailing characters".
  std::string describe(std::string_view what, std::string_view last_token) const {
    const bool in_string = !last_token.empty() && last_token.front() == '"';
    if (has(what, "; expected end of input")) return "trailing characters";
    if (has(what, "unexpected end of input") || (in_string && has(what, "missing closing quote"))) {
      if (in_string) return "EOF while parsing a string";
      if (stack_.empty()) return "EOF while parsing a value";
      return stack_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    if (in_string) {
      if (has(what, "control character"))
        return "control character (\\u0000-\\u001F) found while parsing a string";
      if (has(what, "surrogate") || has(what, "code point")) return "invalid unicode code point";
      if (has(what, "; expected string literal")) return "key must be a string";
      return "invalid escape";
    }
    if (has(what, "invalid number")) return "invalid number";
    if (has(what, "; expected string literal")) return "key must be a string";
    if (has(what, "; expected ':'")) return "expected `:`";
    if (has(what, "; expected '}'") || has(what, "; expected ',' or '}'")) return "expected `,` or `}`";
    if (has(what, "; expected ']'") || has(what, "; expected ',' or ']'")) return "expected `,` or `]`";
    return "expected value";
  }

  std::vector<char> stack_;
  std::size_t values_ = 0;
  std::size_t position_ = 0;
  std::string fault_;
};

std::string at_position(std::string_view text, std::size_t position, std::string_view fault) {
  // The reader's count can pass the last byte when it meets the end of the text; without the clamp
  // the loop would read beyond the view.
  position = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", fault, line, position - line_start);
}

}  // namespace

Result<json> parse_json_text(std::string_view text) {
  CheckingSax sax;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || sax.failed()) {
    // The stop has no position of its own: the line read so far is the best place to name.
    if (sax.too_many_values()) sax.set_position(text.size());
    if (sax.fault() == "recursion limit exceeded") {
      // The depth stop has no position of its own: point at the bracket that went one level too deep.
      std::size_t depth = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[' || text[i] == '{') {
          if (++depth > static_cast<std::size_t>(kMaxJsonDepth)) {
            sax.set_position(i + 1);
            break;
          }
        }
      }
    }
    return fail(at_position(text, sax.position(), sax.failed() ? sax.fault() : "expected value"));
  }
  try {
    // The value and depth limits need no second check, because the first pass saw the same text.
    // An exception, such as running out of memory, becomes a fault at the end of the text.
    return json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(at_position(text, text.size(), "expected value"));
  }
}

json parse_error_reply(std::string_view description) {
  return json{{"jsonrpc", "2.0"},
              {"id", nullptr},
              {"error", json{{"code", -32700}, {"message", fmt::format("parse error: {}", description)}}}};
}

namespace {

constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skip_space(std::string_view t, std::size_t& i) {
  while (i < t.size() && is_json_space(t[i])) ++i;
}

// Past the string that starts at t[i] (a quote); escapes skipped whole.
void skip_string(std::string_view t, std::size_t& i) {
  // Leaves i one past the closing quote, or beyond t.size() when there is none: for a quote
  // followed by ab, size 3, i ends at 4. raw_member_text tells an unclosed key by that.
  for (++i; i < t.size() && t[i] != '"'; ++i)
    if (t[i] == '\\') ++i;
  ++i;
}

// Past the value that starts at t[i].
void skip_value(std::string_view t, std::size_t& i) {
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    // One counter serves both kinds of bracket, which is enough for valid JSON, where they pair
    // up. Strings are skipped whole, so in [1,"]"] the quoted bracket does not count and i ends at
    // 7.
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i] == '"') {
        skip_string(t, i);
        --i;
      } else if (t[i] == '{' || t[i] == '[') {
        ++depth;
      } else if ((t[i] == '}' || t[i] == ']') && --depth == 0) {
        ++i;
        return;
      }
    }
    return;
  }
  while (i < t.size() && !is_json_space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
}

}  // namespace

// Walks the top-level members; skip_value jumps over nested ones, so an inner "id" is not taken
// for the outer. The result points into `t` and lives no longer than that text. For
// {"id":1.0,"id":1.50} and the name id it is 1.50, spelled as written.
std::optional<std::string_view> raw_member_text(std::string_view t, std::string_view name) {
  std::size_t i = 0;
  skip_space(t, i);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string_view> found;
  for (;;) {
    skip_space(t, i);
    if (i >= t.size() || t[i] != '"') return found;
    const std::size_t key_start = i;
    skip_string(t, i);
    if (i > t.size()) return found;
    // Keys may be written with escapes ("\u0069d"); the JSON reader decides what they say.
    bool same = false;
    try {
      same = json::parse(t.substr(key_start, i - key_start)).get<std::string>() == name;
    } catch (const std::exception&) {
      return found;
    }
    skip_space(t, i);
    if (i >= t.size() || t[i] != ':') return found;
    ++i;
    skip_space(t, i);
    const std::size_t value_start = i;
    if (i >= t.size()) return found;
    skip_value(t, i);
    if (same) found = t.substr(value_start, i - value_start);
    skip_space(t, i);
    if (i >= t.size() || t[i] != ',') return found;
    ++i;
  }
}

namespace {

// Collects what is written and hands it on piece by piece.
class PieceWriter final {
 public:
  // Keeps the address of `out`, so the callback must outlive the writer.
  explicit PieceWriter(const std::function<bool(std::string_view)>& out) : out_(&out) {
    buf_.reserve(kLinePieceBytes);
  }
  // Keeps the whole text in one string (take() hands it over): for small values a 64 KiB piece
  // buffer and a copy out of it would cost more than the text.
  PieceWriter() = default;
  void write(std::string_view text) {
    if (!out_) return (void)buf_.append(text);
    while (!text.empty()) {
      // buf_ is shorter than a piece here, since flush() empties it whenever it fills, so `take`
      // is at least 1 and the loop moves on. With 65,530 bytes held and 10 to write, 6 complete
      // the piece and 4 start the next.
      const std::size_t take = std::min(text.size(), kLinePieceBytes - buf_.size());
      buf_.append(text.data(), take);
      text.remove_prefix(take);
      if (buf_.size() >= kLinePieceBytes) flush();
    }
  }
  bool flush() {
    if (!out_) return true;
    // After a refusal ok_ stays false and `out` is not called again, but the buffer is still
    // emptied: the walk over the value runs to its end without the text piling up.
    if (ok_ && !buf_.empty()) ok_ = (*out_)(buf_);
    buf_.clear();
    return ok_;
  }
  std::string take() { return std::move(buf_); }

 private:
  const std::function<bool(std::string_view)>* out_ = nullptr;
  std::string buf_;
  bool ok_ = true;
};

// A string as the library's compact writer spells it. Runs of bytes that need no escape go out
// whole: a run_command reply carries tens of megabytes in one string.
void write_string(const std::string& s, PieceWriter& w) {
  // The library replaces what is not UTF-8 by its own rule; such strings are rare and short.
  if (!util::is_valid_utf8(s)) return w.write(json(s).dump(-1, ' ', false, json::error_handler_t::replace));
  w.write("\"");
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && !json_needs_escape(static_cast<unsigned char>(s[j]))) ++j;
    w.write(std::string_view(s).substr(i, j - i));
    if (j == s.size()) break;
    // json_escape may return a view into buf, so it must be written before buf goes out of scope;
    // write() copies it.
    char buf[7];
    w.write(json_escape(static_cast<unsigned char>(s[j]), buf));
    i = j + 1;
  }
  w.write("\"");
}

// What json::dump(-1, ' ', false, replace) writes (members in the map's byte order).
void write_json(const json& v, PieceWriter& w) {
  // Recurses once per nesting level. Parsed text is held to kMaxJsonDepth; a value built in code
  // has no such limit here.
  switch (v.type()) {
    case json::value_t::object: {
      w.write("{");
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) w.write(",");
        write_string(it.key(), w);
        w.write(":");
        write_json(it.value(), w);
      }
      return w.write("}");
    }
    case json::value_t::array: {
      w.write("[");
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) w.write(",");
        write_json(*it, w);
      }
      return w.write("]");
    }
    case json::value_t::string:
      return write_string(v.get_ref<const std::string&>(), w);
    default:
      return w.write(v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

// With a raw id, the reply's own "id" and members other than "error" and "result" are left out,
// and *raw_id goes in unescaped, so it must already be valid JSON. A reply with id 1 and result
// {}, given 1.0, becomes {"id":1.0,"jsonrpc":"2.0","result":{}}.
void write_reply(const json& reply, std::optional<std::string_view> raw_id, PieceWriter& w) {
  if (!raw_id) return write_json(reply, w);
  // Members in name order, as compact_json writes them: "error", "id", "jsonrpc", "result".
  w.write("{");
  if (auto e = reply.find("error"); e != reply.end()) {
    w.write("\"error\":");
    write_json(*e, w);
    w.write(",");
  }
  w.write("\"id\":");
  w.write(*raw_id);
  w.write(",\"jsonrpc\":\"2.0\"");
  if (auto r = reply.find("result"); r != reply.end()) {
    w.write(",\"result\":");
    write_json(*r, w);
  }
  w.write("}");
}

}  // namespace

std::string_view json_escape(unsigned char c, char (&buf)[7]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      buf[0] = '\\';
      buf[1] = 'u';
      buf[2] = '0';
      buf[3] = '0';
      buf[4] = kHex[c >> 4];
      buf[5] = kHex[c & 15];
      buf[6] = '\0';
      return {buf, 6};
    }
  }
}

namespace {

std::string written(const std::function<void(PieceWriter&)>& write) {
  PieceWriter w;
  write(w);
  return w.take();
}

}  // namespace

std::string compact_json(const json& value) {
  return written([&](PieceWriter& w) { write_json(value, w); });
}

std::string compact_reply_with_raw_id(const json& reply, std::string_view raw_id) {
  return written([&](PieceWriter& w) { write_reply(reply, raw_id, w); });
}

bool write_reply_line(const json& reply, std::optional<std::string_view> raw_id,
                      const std::function<bool(std::string_view)>& out) {
  PieceWriter w(out);
  write_reply(reply, raw_id, w);
  // The newline shares the buffer with the end of the reply. The final flush sends the remainder,
  // and its result covers the earlier pieces too.
  w.write("\n");
  return w.flush();
}

}  // namespace zorvyn::mcp

// Argument reading: every rejection names the command and the key, in the texts the page shows.
#include <gtest/gtest.h>

#include <string>

#include "app/dispatcher.h"
#include "app/headless_host.h"
#include "unit/test_home.h"
#include "util/json_read.h"

namespace zorvyn::app {
namespace {

// A small record in the two forms records accept: an object read by key (unknown keys ignored,
// fields checked in key byte order, as the sorted object iterates) or an array read positionally.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;

  // Reads either form and returns the first error as bare text. The command and argument names are
  // put in front by the argument reader, giving "invalid args `connection` for command
  // `terminal_create`: missing field `host`".
  static Result<Endpoint> deserialize_json(const Json& j) {
    Endpoint e;
    if (j.is_array()) {
      // The positional form has no optional tail: one element or three are refused before any
      // element is read.
      if (j.size() != 2)
        return fail("invalid length " + std::to_string(j.size()) +
                    ", expected struct Endpoint with 2 elements");
      // The order of the reads decides which error is shown: if both elements are bad, the host is
      // reported.
      auto host = util::read_json<std::string>(j[0]);
      if (!host) return std::unexpected(host.error());
      auto port = util::read_json<std::uint16_t>(j[1]);
      if (!port) return std::unexpected(port.error());
      return Endpoint{*host, *port};
    }
    // Catches everything that is neither array nor object; the text "h:22" gives an invalid type
    // error that expects struct Endpoint.
    if (!j.is_object()) return fail(util::invalid_type_text(j, "struct Endpoint"));
    // Separate flags are needed because the defaults, an empty host and port 0, could also be
    // values that were sent.
    bool have_host = false, have_port = false;
    // Items come in sorted key order, not in the order they were written. For
    // {"port":70000,"host":7} the host is therefore read first, and its type error hides the
    // port's range error.
    for (const auto& [key, value] : j.items()) {
      if (key == "host") {
        auto v = util::read_json<std::string>(value);
        if (!v) return std::unexpected(v.error());
        e.host = *v;
        have_host = true;
      } else if (key == "port") {
        auto v = util::read_json<std::uint16_t>(value);
        if (!v) return std::unexpected(v.error());
        e.port = *v;
        have_port = true;
      }
    }
    // Runs after the loop, so a bad value is reported before a missing field: {"port":70000}
    // complains about the port. If both fields are missing, the host is named.
    if (!have_host) return fail(util::missing_field_text("host"));
    if (!have_port) return fail(util::missing_field_text("port"));
    return e;
  }
};

// Registers small commands whose bodies only read arguments and return what they read, so an
// answer shows directly how a value was understood. Their names and keys appear in the expected
// error texts, so changing one here means changing the table too.
class DispatchArgs : public ::testing::Test {
 protected:
  DispatchArgs() : dispatcher_(runtime::shared_runtime()), host_(dispatcher_) {
    auto S = CommandKind::Sync;
    // Reads its parameters in a fixed order and stops at the first failure. With only sessionId
    // present, cols is reported and rows is never looked at.
    dispatcher_.add({"terminal_resize", S, [](const Args& a) -> Result<Json> {
                       auto id = a.get<std::string>("sessionId");
                       if (!id) return std::unexpected(id.error());
                       auto cols = a.get<std::uint16_t>("cols");
                       if (!cols) return std::unexpected(cols.error());
                       auto rows = a.get<std::uint16_t>("rows");
                       if (!rows) return std::unexpected(rows.error());
                       return Json{{"cols", *cols}, {"rows", *rows}};
                     }});
    // Returns an empty Json on success, which the caller sees as the text "null".
    dispatcher_.add({"set_menu_enabled", S, [](const Args& a) -> Result<Json> {
                       auto v = a.get<bool>("enabled");
                       if (!v) return std::unexpected(v.error());
                       return Json();
                     }});
    dispatcher_.add({"read_file_data", S, [](const Args& a) -> Result<Json> {
                       auto path = a.get<std::string>("path");
                       if (!path) return std::unexpected(path.error());
                       // An optional read has three outcomes: an error, no value, or a value. A
                       // missing key and an explicit null both count as no value, but a value of
                       // the wrong kind is still an error.
                       auto max = a.get_optional<std::uint64_t>("maxBytes");
                       if (!max) return std::unexpected(max.error());
                       return *max ? Json(**max) : Json("none");
                     }});
    // An array payload such as [1] has no keys, so the limit counts as absent and the answer is
    // "none". A bytes payload is an error even for this optional key.
    dispatcher_.add({"audit_log_read", S, [](const Args& a) -> Result<Json> {
                       auto limit = a.get_optional<std::uint32_t>("limit");
                       if (!limit) return std::unexpected(limit.error());
                       return *limit ? Json(**limit) : Json("none");
                     }});
    dispatcher_.add({"transfer_stat_items", S, [](const Args& a) -> Result<Json> {
                       // One bad element fails the whole list: ["a",5] reports the integer 5 as
                       // not being a string.
                       auto paths = a.get<std::vector<std::string>>("paths");
                       if (!paths) return std::unexpected(paths.error());
                       return Json(*paths);
                     }});
    // Ignores its arguments, so a payload that other commands refuse, such as bytes or a bare
    // string, still succeeds.
    dispatcher_.add({"config_read_raw", S, [](const Args&) -> Result<Json> { return Json("raw"); }});
    // Three outcomes again, here for a record: null gives "local", a readable record comes back as
    // an object, and a reading error is passed on.
    dispatcher_.add({"terminal_create", S, [](const Args& a) -> Result<Json> {
                       auto c = a.get_optional<Endpoint>("connection");
                       if (!c) return std::unexpected(c.error());
                       if (!*c) return Json("local");
                       return Json{{"host", (*c)->host}, {"port", (*c)->port}};
                     }});
    // Async body reading its own arguments on its task.
    dispatcher_.add({"git_status", CommandKind::Async, [](const Args& a) -> Result<Json> {
                       auto root = a.get<std::string>("repoRoot");
                       if (!root) return std::unexpected(root.error());
                       return Json(*root);
                     }});
  }

  // Declared before the host because the host is constructed from it; members are destroyed in
  // reverse order, so the host goes first.
  Dispatcher dispatcher_;
  HeadlessHost host_;
};

// One call and its expected outcome. The ok flag says whether the answer text is compared with the
// body or with the error.
struct Case {
  const char* command;
  const char* payload;  // JSON text; "<bytes>" stands for a raw-bytes payload
  bool ok;
  const char* answer;  // the result as JSON text, or the error text
};

TEST_F(DispatchArgs, AnswersEachReaderCaseWithItsText) {
  // A number of the right kind but out of range is an "invalid value", anything else an "invalid
  // type". For a u16, 70000 is the first and "70" the second. A float is refused even when whole,
  // so 80.0 fails, and an integer too large for 64 bits is parsed as a float and shown as 1e20.
  // The limits are tested at the edge: 18446744073709551615 is the largest u64 and passes,
  // 4294967296 is one more than a u32 can hold.
  const Case cases[] = {
      {"terminal_resize", R"({"sessionId":"s","cols":80,"rows":24,"extra":[1]})", true,
       R"({"cols":80,"rows":24})"},
      {"terminal_resize", R"({"sessionId":"s","cols":70000,"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid value: integer `70000`, expected u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":-1,"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid value: integer `-1`, expected u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":"70","rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid type: string \"70\", expected u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":null,"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid type: null, expected u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":1.5,"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid type: floating point `1.5`, expected u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":80.0,"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid type: floating point `80.0`, expected "
       "u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":100000000000000000000,"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid type: floating point `1e20`, expected "
       "u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":true,"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid type: boolean `true`, expected u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":[80],"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid type: sequence, expected u16"},
      {"terminal_resize", R"({"sessionId":"s","cols":{"n":80},"rows":24})", false,
       "invalid args `cols` for command `terminal_resize`: invalid type: map, expected u16"},
      {"terminal_resize", R"({"sessionId":5,"cols":80,"rows":24})", false,
       "invalid args `sessionId` for command `terminal_resize`: invalid type: integer `5`, expected a "
       "string"},
      {"terminal_resize", R"({"sessionId":"s"})", false,  // two missing: the first parameter's key
       "invalid args `cols` for command `terminal_resize`: command terminal_resize missing required key "
       "cols"},
      {"terminal_resize", R"(["s",80,24])", false,  // not an object: every key is missing
       "invalid args `sessionId` for command `terminal_resize`: command terminal_resize missing required key "
       "sessionId"},
      {"terminal_resize", "null", false,
       "invalid args `sessionId` for command `terminal_resize`: command terminal_resize missing required key "
       "sessionId"},
      {"terminal_resize", "<bytes>", false,
       "invalid args `sessionId` for command `terminal_resize`: command terminal_resize expected a value for "
       "key sessionId but the IPC call used a bytes payload"},
      {"terminal_resize", R"({"sessionId":"s","sessionId":"t","cols":1,"rows":2})", true,  // last wins
       R"({"cols":1,"rows":2})"},
      {"set_menu_enabled", R"({"enabled":null})", false,
       "invalid args `enabled` for command `set_menu_enabled`: invalid type: null, expected a boolean"},
      {"set_menu_enabled", R"({"enabled":"true"})", false,
       "invalid args `enabled` for command `set_menu_enabled`: invalid type: string \"true\", expected a "
       "boolean"},
      {"set_menu_enabled", R"({"enabled":true})", true, "null"},
      {"read_file_data", R"({"path":"/p"})", true, R"("none")"},
      {"read_file_data", R"({"path":"/p","maxBytes":null})", true, R"("none")"},
      {"read_file_data", R"({"path":"/p","maxBytes":18446744073709551615})", true, "18446744073709551615"},
      {"read_file_data", R"({"path":"/p","maxBytes":-5})", false,
       "invalid args `maxBytes` for command `read_file_data`: invalid value: integer `-5`, expected u64"},
      {"audit_log_read", "<bytes>", false,  // optional keys look at the payload kind too
       "invalid args `limit` for command `audit_log_read`: command audit_log_read expected a value for key "
       "limit but the IPC call used a bytes payload"},
      {"audit_log_read", R"({"limit":4294967296})", false,
       "invalid args `limit` for command `audit_log_read`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"audit_log_read", R"([1])", true, R"("none")"},
      {"config_read_raw", "<bytes>", true, R"("raw")"},  // no parameters: the payload is never read
      {"config_read_raw", R"("text")", true, R"("raw")"},
      {"transfer_stat_items", R"({"paths":["a","b"]})", true, R"(["a","b"])"},
      {"transfer_stat_items", R"({"paths":["a",5]})", false,
       "invalid args `paths` for command `transfer_stat_items`: invalid type: integer `5`, expected a "
       "string"},
      {"transfer_stat_items", R"({"paths":"a\"b\n\u0001"})", false,
       "invalid args `paths` for command `transfer_stat_items`: invalid type: string \"a\\\"b\\n\\u{1}\", "
       "expected a sequence"},
      {"terminal_create", R"({"connection":null})", true, R"("local")"},
      {"terminal_create", R"({"connection":{"port":22,"host":"h","x":0}})", true,
       R"({"host":"h","port":22})"},
      {"terminal_create", R"({"connection":["h",22]})", true, R"({"host":"h","port":22})"},
      {"terminal_create", R"({"connection":{"port":22}})", false,
       "invalid args `connection` for command `terminal_create`: missing field `host`"},
      {"terminal_create", R"({"connection":{"port":70000,"host":7}})", false,
       "invalid args `connection` for command `terminal_create`: invalid type: integer `7`, expected a "
       "string"},
      {"terminal_create", R"({"connection":"h:22"})", false,
       "invalid args `connection` for command `terminal_create`: invalid type: string \"h:22\", expected "
       "struct Endpoint"},
      {"git_status", R"({})", false,  // accepted, then rejected by its own task with the same form
       "invalid args `repoRoot` for command `git_status`: command git_status missing required key repoRoot"},
      {"git_status", R"({"repoRoot":"/r"})", true, R"("/r")"},
  };
  for (const Case& c : cases) {
    // Adds the command and payload to every failure message below, which would otherwise not say
    // which row failed.
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    Json payload;
    // The view compares characters; comparing the two char pointers directly would compare
    // addresses.
    if (std::string_view(c.payload) == "<bytes>") {
      payload = Json::binary({1, 2, 3});
    } else {
      // Payload text goes through the program's own parser, so number kinds and duplicate keys are
      // handled as in a real call.
      auto parsed = parse_payload(c.payload);
      ASSERT_TRUE(parsed) << parsed.error().message;
      payload = std::move(*parsed);
    }
    const Answer a = host_.call(c.command, std::move(payload));
    EXPECT_EQ(a.ok, c.ok);
    if (c.ok)
      EXPECT_EQ(a.body, c.answer);
    else
      EXPECT_EQ(a.error(), c.answer);
  }
  // Checked once after the loop, so it covers the calls of all rows together.
  EXPECT_EQ(host_.extra_answers(), 0u);
}

TEST_F(DispatchArgs, ValuesBuiltInCodeReadLikeParsedOnes) {
  // Json built from C++ ints stores non-negative numbers as signed: still in range for u16.
  EXPECT_EQ(host_.call("terminal_resize", {{"sessionId", "s"}, {"cols", 0}, {"rows", 65535}}).body,
            R"({"cols":0,"rows":65535})");
  // 65536 is one more than the largest u16, 65535, which the call above accepts. The text must
  // report a range error, as it does for parsed input.
  EXPECT_EQ(
      host_.call("terminal_resize", {{"sessionId", "s"}, {"cols", 1}, {"rows", 65536}}).error(),
      "invalid args `rows` for command `terminal_resize`: invalid value: integer `65536`, expected u16");
  // A negative number is an integer too, so it fails on range and not on type.
  EXPECT_EQ(host_.call("terminal_resize", {{"sessionId", "s"}, {"cols", -3}, {"rows", 1}}).error(),
            "invalid args `cols` for command `terminal_resize`: invalid value: integer `-3`, expected u16");
}

// An error text quotes at most the first 200 characters of an argument, then "…": a 10 MB path
// must not come back as a 10 MB error, wherever the text was built.
TEST(DispatchErrors, QuoteAtMostTheFirst200CharactersOfAnArgument) {
  testing::TestHome home;
  HeadlessHost host;
  // One mebibyte, 1,048,576 characters, far above the length an error may quote.
  const std::string big(1u << 20, 'x');
  const std::string path = "/nonexistent/" + big;
  std::string accents;  // characters, not bytes, are counted: "é" is two bytes
  // 300 characters take 600 bytes. The quote must stop after 200 characters, which is 400 bytes,
  // hence the 400 in this text's row.
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  // Cuts by bytes, so the caller has to pass a length that ends between characters.
  const auto first = [](const std::string& text, size_t bytes) { return text.substr(0, bytes) + "\u2026"; };
  struct Case {
    const char* command;
    Json args;
    // The quoted part as it must appear, ellipsis included. For the long path that is the 13
    // characters of "/nonexistent/" and 187 of the filler. The folder name is sent with spaces
    // around it but expected without them, so it is trimmed before it is quoted.
    std::string shown;
  };
  const Case cases[] = {
      {"config_save_raw",
       {{"raw", "version: 2\nterminalSettings:\n  fontSize: " + big + "\n"}},
       first(big, 200)},
      {"tunnel_start", {{"id", big}}, first(big, 200)},
      {"tunnel_start", {{"id", accents}}, first(accents, 400)},
      {"transfer_read_text_file", {{"path", path}}, first(path, 200)},
      {"transfer_create_dir", {{"parentPath", "/nonexistent"}, {"name", "  " + big + " "}}, first(big, 200)},
      {"transfer_rename_item", {{"path", path}, {"newName", "b"}}, first(path, 200)},
      {"ftp_connect",
       {{"ftpId", "f"}, {"host", "127.0.0.1"}, {"port", big}, {"username", "u"}},
       first(big, 200)},
  };
  for (const auto& c : cases) {
    const Answer a = host.call(c.command, c.args);
    ASSERT_FALSE(a.ok) << c.command;
    const std::string error = a.error();
    // Leaves room for 200 characters of several bytes plus the message around them. A failure
    // prints only the first 300 bytes, to keep the test log short.
    EXPECT_LT(error.size(), 1000u) << c.command << ": " << error.substr(0, 300);
    // In the path rows the prefix fixes where the quote starts, so exactly 200 characters must
    // stand before the ellipsis.
    EXPECT_NE(error.find(c.shown), std::string::npos) << c.command << ": " << error.substr(0, 300);
  }
}

// Pins where the notation changes. 1e15 is written out in full and 1e16 is not; 2.5e-5 is written
// out and 2.5e-6 is not. Whole numbers in plain notation keep ".0", so that they still read as
// floats.
TEST(DispatchFloatText, MatchesTheReadersLayout) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},           {80.0, "80.0"},     {-2.0, "-2.0"},       {0.0, "0.0"},
      {1e20, "1e20"},         {1.5e20, "1.5e20"}, {1e16, "1e16"},       {1e15, "1000000000000000.0"},
      {0.001234, "0.001234"}, {1e-7, "1e-7"},     {123.456, "123.456"}, {2.5e-5, "0.000025"},
      {2.5e-6, "2.5e-6"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(util::format_json_float(v), text) << v;
}

TEST(DispatchPayload, RefusesTooDeepNestingAndBadText) {
  // The brackets are never closed, so this text is malformed as well. The expected message is the
  // one about depth, which means that the limit stops the parse before the end of the text is
  // reached.
  std::string deep(100000, '[');
  auto r = parse_payload(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid payload: nested deeper than 512 levels");
  // Exactly 512 levels are still accepted, so the limit is inclusive.
  EXPECT_TRUE(parse_payload(std::string(512, '[') + std::string(512, ']')));
  auto bad = parse_payload("{\"a\":");
  ASSERT_FALSE(bad);
  // Only the prefix is compared, since the rest of the text describes the particular syntax error.
  EXPECT_TRUE(bad.error().message.starts_with("invalid payload: "));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_payload("{\"a\":\"" + std::string(1000, '[') + "\\\"\"}"));
}

}  // namespace
}  // namespace zorvyn::app

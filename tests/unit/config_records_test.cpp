// Configuration records: the three readers' rules, their exact texts, the writers' form, round trips.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "config/records.h"

namespace zorvyn::config {
namespace {

using nlohmann::json;

// Stands for success, so that a read's outcome, good or bad, becomes one string and a table row
// can be checked with a single equality.
constexpr std::string_view kOk = "OK";

// Runs the form that reads records straight from YAML text. A successful record is thrown away
// here, so a row that expects OK proves only that the text was accepted; the values are checked
// separately through text_read.
std::string text_form(std::string_view yaml) {
  auto r = ZorvynConfig::deserialize_yaml(yaml);
  return r ? std::string(kOk) : r.error().message;
}

// Runs the form that first parses the whole text into a YamlDocument and then reads the record
// from that tree. A parse error returns before the record reader runs. In the tables below, tree
// results for a wrong type or a missing field carry no path or position, while those for duplicate
// keys inside a nested mapping or for too much recursion do.
std::string tree_form(std::string_view yaml) {
  auto doc = YamlDocument::parse(yaml);
  if (!doc) return doc.error().message;
  auto r = ZorvynConfig::deserialize_yaml_value(*doc);
  return r ? std::string(kOk) : r.error().message;
}

// Gives the record itself to tests that check values after a tree read. EXPECT is used because
// gtest's ASSERT macros work only in functions that return void, and this one has to return a
// record.
ZorvynConfig tree_read(std::string_view yaml) {
  auto doc = YamlDocument::parse(yaml);
  EXPECT_TRUE(doc) << doc.error().message;
  auto r = ZorvynConfig::deserialize_yaml_value(*doc);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : ZorvynConfig{};
}

// Counterpart of tree_read for the text form. The streamed error message is evaluated only when
// the expectation fails, so error() is not called on a successful result.
ZorvynConfig text_read(std::string_view yaml) {
  auto r = ZorvynConfig::deserialize_yaml(yaml);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : ZorvynConfig{};
}

// Returns an empty string when writing fails. A caller that checks that some text is absent would
// be satisfied by an empty string, so the EXPECT here is what keeps a failed write from passing
// unnoticed.
std::string yaml_of(const ZorvynConfig& c) {
  auto y = ZorvynConfig::serialize_yaml(c);
  EXPECT_TRUE(y) << y.error().message;
  return y ? *y : std::string();
}

// One YAML input with the whole message expected from each form. Both columns are needed because
// the forms accept different inputs and word some errors differently; an explicit null section,
// for example, can fail as text and pass as a tree.
struct FormCase {
  const char* yaml;
  const char* text;  // expected result of the text form
  const char* tree;  // expected result of the tree form
};

// Feeds each input to both forms. The checks do not stop at the first mismatch, and the input is
// printed with it, so one run shows every row that changed.
void run_cases(const std::vector<FormCase>& cases) {
  for (const FormCase& c : cases) {
    EXPECT_EQ(text_form(c.yaml), c.text) << "text form of:\n" << c.yaml;
    EXPECT_EQ(tree_form(c.yaml), c.tree) << "tree form of:\n" << c.yaml;
  }
}

// A JSON input has a single expected result, as there is one JSON reader. The struct holds bare
// pointers, so the strings behind them must outlive the run_json_cases call.
struct JsonCase {
  const char* json;
  const char* result;
};

// R is any record with a static deserialize_json whose result tests true on success and otherwise
// has an error message. json::parse throws on malformed text, so each row must be well-formed
// JSON; these tables test the record rules and not JSON syntax.
template <class R>
void run_json_cases(const std::vector<JsonCase>& cases) {
  for (const JsonCase& c : cases) {
    auto r = R::deserialize_json(json::parse(c.json));
    EXPECT_EQ(r ? std::string(kOk) : r.error().message, c.result) << c.json;
  }
}

TEST(ConfigRecordsRoot, EmptyNullAndSequenceRoots) {
  // Text with no content counts as an empty config in both forms, but an explicit null root is
  // refused by the text form and read as defaults by the tree form. Columns count from 1 and point
  // at the value: "version: " takes nine characters, so the quoted 2 is reported at column 10. A
  // repeated key is caught by the record reader in the text form and as a duplicate map entry in
  // the tree form.
  run_cases({
      {"", "OK", "OK"},
      {"# only a comment\n", "OK", "OK"},
      {"~", "invalid type: unit value, expected struct ZorvynConfig", "OK"},
      {"- a\n", "invalid type: sequence, expected struct ZorvynConfig",
       "invalid type: sequence, expected struct ZorvynConfig"},
      {"version: '2'\n", "version: invalid type: string \"2\", expected u32 at line 1 column 10",
       "invalid type: string \"2\", expected u32"},
      {"version: 2\nversion: 2\n", "duplicate field `version`", "duplicate entry with key \"version\""},
      {"vault:\nauditSettings: ~\ngeneralSettings: null\n", "OK", "OK"},
  });
  // Acceptance alone would not show what an empty document yields, so the result is compared with
  // the full default config. A null vault has to stay absent and not become an empty blob.
  EXPECT_EQ(text_read(""), ZorvynConfig::make_default());
  EXPECT_EQ(tree_read("~"), ZorvynConfig::make_default());
  EXPECT_EQ(text_read("vault: ~\n").vault, std::nullopt);
}

TEST(ConfigRecordsRoot, JsonPositionalForm) {
  // An array fills the fields in order. The length in a "too short" error is the index of the
  // first missing element that has no default, not the number of elements given: the first three
  // have defaults, so both [] and a three-element array report 3, and a fourth element is enough.
  // An array that is too long reports its real length, here 18 against 17 fields.
  run_json_cases<ZorvynConfig>({
      {"[2, [], []]", "invalid length 3, expected struct ZorvynConfig with 17 elements"},
      {"[]", "invalid length 3, expected struct ZorvynConfig with 17 elements"},
      {"[2, [], [], null]", "OK"},
      {"[2,[],[],null,[],[],{},{},[],{},[],null,{},{},[],{},null,1]",
       "invalid length 18, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ZorvynConfig"},
      {R"({"version": "2"})", "invalid type: string \"2\", expected u32"},
      {R"({"auditSettings": {}})", "OK"},
  });
  // Elements after the fourth are left out and take their defaults. Version 3 is accepted here
  // because the record reader does not limit the version; read_config_text does that.
  auto four = ZorvynConfig::deserialize_json(json::parse("[3, [], [], null]"));
  ASSERT_TRUE(four);
  EXPECT_EQ(four->version, 3u);
  EXPECT_EQ(four->terminalSettings, TerminalSettings{});
  // An empty object makes the optional section present and filled with defaults, unlike null,
  // which leaves it absent. The ASSERT tests the outer result first, so the section is not looked
  // at when the read failed.
  auto audit = ZorvynConfig::deserialize_json(json::parse(R"({"auditSettings": {}})"));
  ASSERT_TRUE(audit && audit->auditSettings);
  EXPECT_EQ(audit->auditSettings->maxAuditLogLines, 5000u);
}

TEST(ConfigRecordsRoot, SectionsEmptyNullAndMissing) {
  // The text form tells a blank value from a written null: a blank section means defaults, while ~
  // is refused for a section that is not optional. The tree form accepts both. For a text field
  // inside a section it is the other way round: a blank startupView is an empty string as text but
  // a null, and so an error, as a tree.
  run_cases({
      {"terminalSettings:\n", "OK", "OK"},
      {"terminalSettings: ~\n",
       "terminalSettings: invalid type: unit value, expected struct TerminalSettings at line 1 column 19",
       "OK"},
      {"dbClientSettings: null\n",
       "dbClientSettings: invalid type: unit value, expected struct DbClientSettings at line 1 column 19",
       "OK"},
      {"fileTransferSettings: [1]\n",
       "fileTransferSettings: invalid type: sequence, expected struct FileTransferSettings at line 1 column "
       "23",
       "invalid type: sequence, expected struct FileTransferSettings"},
      {"generalSettings: {}\n", "OK", "OK"},
      {"generalSettings:\n  startupView:\n", "OK", "invalid type: unit value, expected a string"},
  });
  // These reads pin what the accepted rows produce. A blank or null required section becomes its
  // default record, whereas a null auditSettings stays absent.
  EXPECT_EQ(text_read("terminalSettings:\n").terminalSettings, TerminalSettings{});
  EXPECT_EQ(tree_read("dbClientSettings: ~\n").dbClientSettings, DbClientSettings{});
  const auto general = text_read("generalSettings: {StartupView: local}\n").generalSettings;
  ASSERT_TRUE(general);
  EXPECT_EQ(*general, GeneralSettings{});
  EXPECT_EQ(text_read("generalSettings:\n  startupView:\n").generalSettings->startupView, "");
  EXPECT_FALSE(tree_read("auditSettings: ~\n").auditSettings);
  // JSON follows the stricter rule for null: required sections refuse it, as the text form does,
  // and only the optional ones take it as absent.
  run_json_cases<ZorvynConfig>({
      {R"({"terminalSettings": null})", "invalid type: null, expected struct TerminalSettings"},
      {R"({"dbClientSettings": null})", "invalid type: null, expected struct DbClientSettings"},
      {R"({"auditSettings": null, "generalSettings": null, "vault": null})", "OK"},
  });
}

// Integer, text and boolean rules on one field of each kind, in all three forms.
TEST(ConfigRecordsScalars, PortFormsAcrossReaders) {
  const auto host = [](const char* port) {
    return std::string("knownHosts:\n- host: h\n  port: ") + port + "\n  fingerprint: f\n";
  };
  // Base prefixes must be lower case: 0x16, 0o26 and 0b10110 are all 22, while 0X16 is plain text.
  // A leading zero, quotes or an underscore also make the value a string. 70000 is an integer but
  // exceeds 65535, so it is an invalid value; -1 is an invalid type in the text form and an
  // invalid value in the tree form. An explicit !!str 22 still passes as text, although a quoted
  // 22 does not.
  struct Case {
    const char* port;
    const char* text;
    const char* tree;
  } cases[] = {
      {"0x16", "OK", "OK"},
      {"+22", "OK", "OK"},
      {"0o26", "OK", "OK"},
      {"0b10110", "OK", "OK"},
      {"0", "OK", "OK"},
      {"65535", "OK", "OK"},
      {"022", "knownHosts[0].port: invalid type: string \"022\", expected u16 at line 3 column 9",
       "invalid type: string \"022\", expected u16"},
      {"'22'", "knownHosts[0].port: invalid type: string \"22\", expected u16 at line 3 column 9",
       "invalid type: string \"22\", expected u16"},
      {"70000", "knownHosts[0].port: invalid value: integer `70000`, expected u16 at line 3 column 9",
       "invalid value: integer `70000`, expected u16"},
      {"-1", "knownHosts[0].port: invalid type: integer `-1`, expected u16 at line 3 column 9",
       "invalid value: integer `-1`, expected u16"},
      {"22.0", "knownHosts[0].port: invalid type: floating point `22.0`, expected u16 at line 3 column 9",
       "invalid type: floating point `22.0`, expected u16"},
      {"1e20",
       "knownHosts[0].port: invalid type: floating point `100000000000000000000.0`, expected u16 at line 3 "
       "column 9",
       "invalid type: floating point `100000000000000000000.0`, expected u16"},
      {"0X16", "knownHosts[0].port: invalid type: string \"0X16\", expected u16 at line 3 column 9",
       "invalid type: string \"0X16\", expected u16"},
      {"1_000", "knownHosts[0].port: invalid type: string \"1_000\", expected u16 at line 3 column 9",
       "invalid type: string \"1_000\", expected u16"},
      {"~", "knownHosts[0].port: invalid type: unit value, expected u16 at line 3 column 9",
       "invalid type: unit value, expected u16"},
      {"!!int abc",
       "knownHosts[0].port: invalid value: string \"abc\", expected an integer at line 3 column 9",
       "knownHosts[0].port: invalid value: string \"abc\", expected an integer at line 3 column 9"},
      {"!!str 22", "OK", "invalid type: string \"22\", expected u16"},
  };
  // Both forms run on the same generated document, and the port alone is printed on a mismatch
  // because the rest of the document never changes.
  for (const Case& c : cases) {
    EXPECT_EQ(text_form(host(c.port)), c.text) << c.port;
    EXPECT_EQ(tree_form(host(c.port)), c.tree) << c.port;
  }
  // The table proves only that prefixed and signed numbers are accepted. These two lines check the
  // value: 0x16 is 16 + 6 = 22, and the plus sign is dropped.
  EXPECT_EQ(text_read(host("0x16")).knownHosts[0].port, 22);
  EXPECT_EQ(tree_read(host("+22")).knownHosts[0].port, 22);
  // JSON numbers are not converted: 22.0 is refused even though it is whole, and so is a quoted
  // 22. When several fields are missing, the first one in field order is named, so {} reports
  // host. The array form needs all three elements here, since none has a default.
  run_json_cases<KnownHost>({
      {R"({"host":"h","port":22,"fingerprint":"f"})", "OK"},
      {R"({"host":"h","port":70000,"fingerprint":"f"})", "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":-1,"fingerprint":"f"})", "invalid value: integer `-1`, expected u16"},
      {R"({"host":"h","port":"22","fingerprint":"f"})", "invalid type: string \"22\", expected u16"},
      {R"({"host":"h","port":22.0,"fingerprint":"f"})", "invalid type: floating point `22.0`, expected u16"},
      {R"({"host":"h","port":22})", "missing field `fingerprint`"},
      {R"({})", "missing field `host`"},
      {R"(["h", 22, "f"])", "OK"},
      {R"(["h", 22])", "invalid length 2, expected struct KnownHost with 3 elements"},
      {R"(["h", 22, "f", 1])", "invalid length 4, expected fewer elements in array"},
  });
}

TEST(ConfigRecordsScalars, TextBooleanAndSignedRules) {
  // The text form takes an unquoted 123 for a string field as it is written, while the tree form
  // has already typed it as an integer and refuses it. True is a boolean but yes is not. The
  // out-of-range rows sit one past the limit: 256 for u8, 4294967296 for u32 and
  // 9223372036854775808 for i64. A null list is refused as text and accepted as a tree, the
  // reverse of the mixed tag list above it.
  run_cases({
      {"groups:\n- id: g\n  name: 123\n", "OK", "invalid type: integer `123`, expected a string"},
      {"groups:\n- id: g\n  name: ~\n", "OK", "invalid type: unit value, expected a string"},
      {"mcpSettings: {enabled: yes}\n",
       "mcpSettings.enabled: invalid type: string \"yes\", expected a boolean at line 1 column 24",
       "invalid type: string \"yes\", expected a boolean"},
      {"mcpSettings: {enabled: True}\n", "OK", "OK"},
      {"terminalSettings: {enableWebgl: ~}\n",
       "terminalSettings.enableWebgl: invalid type: unit value, expected a boolean at line 1 column 33",
       "invalid type: unit value, expected a boolean"},
      {"terminalSettings: {audibleBell: ~, fontSize: , cursorStyle: NULL}\n", "OK", "OK"},
      {"fileTransferSettings: {maxParallelJobTransferQueue: 256}\n",
       "fileTransferSettings.maxParallelJobTransferQueue: invalid value: integer `256`, expected u8 at line "
       "1 "
       "column 53",
       "invalid value: integer `256`, expected u8"},
      {"terminalSettings: {fontSize: 4294967296}\n",
       "terminalSettings.fontSize: invalid value: integer `4294967296`, expected u32 at line 1 column 30",
       "invalid value: integer `4294967296`, expected u32"},
      {"generalSettings: {rememberVaultDuration: -0x10}\n", "OK", "OK"},
      {"generalSettings: {rememberVaultDuration: 9223372036854775808}\n",
       "generalSettings.rememberVaultDuration: invalid value: integer `9223372036854775808`, expected i64 at "
       "line 1 column 42",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"generalSettings: {rememberVaultDuration: +-5}\n",
       "generalSettings.rememberVaultDuration: invalid type: string \"+-5\", expected i64 at line 1 column "
       "42",
       "invalid type: string \"+-5\", expected i64"},
      {"snippets:\n- {id: s, label: l, command: c, tags: [deploy, 1]}\n", "OK",
       "invalid type: integer `1`, expected a string"},
      {"snippets:\n- {id: s, label: l, command: c, tags: ~}\n",
       "snippets[0].tags: invalid type: unit value, expected a sequence at line 2 column 39", "OK"},
  });
  // Checks the converted values behind the OK rows: numbers in text fields and tag lists keep
  // their written form as strings, and -0x10 is read with its sign as -16.
  EXPECT_EQ(text_read("groups:\n- id: g\n  name: 123\n").groups[0].name, "123");
  EXPECT_EQ(
      text_read("generalSettings: {rememberVaultDuration: -0x10}\n").generalSettings->rememberVaultDuration,
      -16);
  EXPECT_EQ(
      tree_read("generalSettings: {rememberVaultDuration: -5}\n").generalSettings->rememberVaultDuration, -5);
  EXPECT_EQ(text_read("snippets:\n- {id: s, label: l, command: c, tags: [deploy, 1]}\n").snippets[0].tags,
            (std::vector<std::string>{"deploy", "1"}));
  EXPECT_TRUE(text_read("mcpSettings: {enabled: True}\n").mcpSettings.enabled);
  // A block scalar is not a plain value, yet the !!int tag lets the text form read it as a number.
  // The |- style drops the final line break, leaving exactly 22 to convert.
  const std::string literal_int = "knownHosts:\n- host: h\n  port: !!int |-\n    22\n  fingerprint: f\n";
  EXPECT_EQ(text_read(literal_int).knownHosts[0].port, 22);
}

TEST(ConfigRecordsKeys, UnknownDuplicateAndNonTextKeys) {
  // The text form complains only about a repeated known field, so the doubled x is ignored and the
  // doubled id is reported; the tree form stops at x. The position is the start of the mapping,
  // not the second key. In the tree, a and !t a are different keys, but both name the same field,
  // so the repeated enabled is still refused by the record reader. Names are case-sensitive, and
  // << is not merged: otherwise enabled: 5 would fail as a boolean.
  run_cases({
      {"connections:\n- id: a\n  x: 1\n  x: 2\n  id: b\n",
       "connections[0]: duplicate field `id` at line 2 column 3",
       "connections[0]: duplicate entry with key \"x\" at line 2 column 3"},
      {"groups:\n- {id: g, name: n, z: 1, z: 2}\n", "OK",
       "groups[0]: duplicate entry with key \"z\" at line 2 column 3"},
      {"x: {5: a, 5: b}\n", "OK", "x: duplicate entry with key 5 at line 1 column 4"},
      {"x: {true: a, True: b}\n", "OK", "x: duplicate entry with key `true` at line 1 column 4"},
      {"x: {~: a, null: b}\n", "OK", "x: duplicate entry with null key at line 1 column 4"},
      {"x: {[a]: 1, [a]: 2}\n", "OK", "x: duplicate entry in YAML map at line 1 column 4"},
      {"x: {a: 1, !t a: 2}\n", "OK", "OK"},
      {"mcpSettings: {enabled: true, !t enabled: false}\n",
       "mcpSettings: duplicate field `enabled` at line 1 column 14", "duplicate field `enabled`"},
      {"mcpSettings:\n  5: x\n", "OK", "invalid type: integer `5`, expected field identifier"},
      {"mcpSettings:\n  [a]: x\n",
       "mcpSettings: invalid type: sequence, expected field identifier at line 2 column 3",
       "invalid type: sequence, expected field identifier"},
      {"mcpSettings: {Enabled: 3, <<: {enabled: 5}}\n", "OK", "OK"},
  });
}

TEST(ConfigRecordsPaths, ListElementsCarryPathAndPosition) {
  const char* three = R"(connections:
- {id: a, name: a, host: h, port: 22, user: u, securityType: password}
- {id: b, name: b, host: h, port: 22, user: u, securityType: password}
- id: c
  name: c
  user: u
  port: 22
)";
  EXPECT_EQ(text_form(three), "connections[2]: missing field `host` at line 4 column 3");
  EXPECT_EQ(tree_form(three), "missing field `host`");
  const char* bad_port = R"(connections:
- {id: a, name: a, host: h, port: 22, user: u, securityType: password}
- {id: b, name: b, host: h, port: 22, user: u, securityType: password}
- {id: c, name: c, host: h, port: x, user: u, securityType: password}
)";
  EXPECT_EQ(text_form(bad_port),
            "connections[2].port: invalid type: string \"x\", expected u16 at line 4 column 35");
  // A blank element is read as an empty record and fails on its first required field, with the
  // position right after the dash. A written null is refused as a wrong type by the text form, but
  // the tree form treats it like the blank one. For keys, a blank value is an empty list, whereas
  // leaving the field out is an error.
  run_cases({
      {"connections:\n-\n", "connections[0]: missing field `id` at line 2 column 2", "missing field `id`"},
      {"connections:\n- ~\n",
       "connections[0]: invalid type: unit value, expected struct ConfigConnection at line 2 column 3",
       "missing field `id`"},
      {"connections:\n- [a]\n",
       "connections[0]: invalid type: sequence, expected struct ConfigConnection at line 2 column 3",
       "invalid type: sequence, expected struct ConfigConnection"},
      {"shortcuts:\n- action: a\n", "shortcuts[0]: missing field `keys` at line 2 column 3",
       "missing field `keys`"},
      {"shortcuts:\n- action: a\n  keys:\n", "OK", "OK"},
      {"knownHosts:\n- [h, 22, f]\n",
       "knownHosts[0]: invalid type: sequence, expected struct KnownHost at line 2 column 3",
       "invalid type: sequence, expected struct KnownHost"},
  });
}

TEST(ConfigRecordsYaml, AnchorsAliasesDepthAndDocuments) {
  // Builds a document of an exact depth: the root mapping is one level and the brackets supply the
  // rest. With 129 levels there are 128 opening brackets starting at column 4, so the one that
  // crosses the limit is at column 131.
  auto nested = [](int levels) {
    // root mapping (1 level) + levels-1 nested flow sequences
    return "x: " + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "\n";
  };
  EXPECT_EQ(tree_form(nested(128)), kOk);
  EXPECT_EQ(tree_form(nested(129)), "recursion limit exceeded at line 1 column 131");
  EXPECT_EQ(text_form(nested(129)), kOk);  // skipped: its key names no field
  // An error inside an aliased node gives the place where the node was written, not the place of
  // the alias. An anchor must come before its alias. The text form checks fields as it goes, so a
  // bad version is reported before the broken list further down; the tree form must parse
  // everything first and reports the syntax error. With a good version both forms reach that
  // error. The control character position is an offset from 0, hence 4.
  run_cases({
      {"x: &a [*a]\n", "OK", "recursion limit exceeded at line 1 column 4"},
      {"shortcuts: &a [{action: x, keys: *a}]\n",
       "shortcuts[0].keys[0]: invalid type: map, expected a string at line 1 column 16",
       "recursion limit exceeded at line 1 column 16"},
      {"a: *x\nb: &x 1\n", "unknown anchor at line 1 column 4", "unknown anchor at line 1 column 4"},
      {"k: &k {action: a, keys: []}\nshortcuts: [*k, *k]\n", "OK", "OK"},
      {"mcpSettings: &m {enabled: true}\nx: *m\n", "OK", "OK"},
      {"x: &m {enabled: 1}\nmcpSettings: *m\n",
       "mcpSettings.enabled: invalid type: integer `1`, expected a boolean at line 1 column 17",
       "invalid type: integer `1`, expected a boolean"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported",
       "deserializing from YAML containing more than one document is not supported"},
      {"a: 1\n...\n", "OK", "OK"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5",
       "mapping values are not allowed in this context at line 1 column 5"},
      {"a:\n  - b\n  c: d\n",
       "did not find expected '-' indicator at line 3 column 3, while parsing a block collection at line 2 "
       "column 3",
       "did not find expected '-' indicator at line 3 column 3, while parsing a block collection at line 2 "
       "column 3"},
      {"a: b\x01\n", "control characters are not allowed at position 4",
       "control characters are not allowed at position 4"},
      {"version: x\nk: [\n", "version: invalid type: string \"x\", expected u32 at line 1 column 10",
       "did not find expected node content at line 3 column 1, while parsing a flow node"},
      {"version: 2\nk: [\n",
       "did not find expected node content at line 3 column 1, while parsing a flow node",
       "did not find expected node content at line 3 column 1, while parsing a flow node"},
  });
  // One anchored node used twice must give two separate list elements, so expansion is checked by
  // the size of the list and not just by acceptance.
  EXPECT_EQ(text_read("k: &k {action: a, keys: [x]}\nshortcuts: [*k, *k]\n").shortcuts.size(), 2u);
}

// Alias fans: the count of aliases followed and the size their copies build are both capped, and the
// refusal comes fast with little memory.
TEST(ConfigRecordsYaml, AliasBombsAreRefusedQuickly) {
  // The starting list has ten items, and each of the nine levels added below refers ten times to
  // the one before it. Fully expanded, a9 alone would hold 10 to the power of 10 items, from a
  // text of only ten short lines.
  std::string exponential = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    exponential += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) exponential += (j ? ", *a" : "*a") + std::to_string(i - 1);
    exponential += "]\n";
  }
  // Under the count limit (100 x events) but with a copy size of 20k x 20k: what the copy cap is for.
  std::string wide = "k: &k {action: a, keys: [";
  for (int i = 0; i < 20000; ++i) wide += i ? ", k" : "k";
  wide += "]}\nshortcuts: [";
  for (int i = 0; i < 20000; ++i) wide += i ? ", *k" : "*k";
  wide += "]\n";
  // The start time is taken anew for each document and covers all the reads made for it, so a slow
  // first case cannot use up the time allowed for the second.
  for (const std::string* bomb : {&exponential, &wide}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tree_form(*bomb), "repetition limit exceeded");
    // Only wide places its aliases under shortcuts, a field the text form has to read, so that
    // form is called for wide alone. For exponential the expression yields the expected text
    // itself, and the tree check above is the one that counts.
    EXPECT_EQ(bomb == &wide ? text_form(*bomb) : std::string("repetition limit exceeded"),
              "repetition limit exceeded");
    // Unbounded expansion would run for minutes and gigabytes; the bound is loose for sanitizer builds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

TEST(ConfigRecordsEnums, TunnelKindShapes) {
  const auto tunnel = [](const char* kind) {
    return std::string("portForwards:\n- id: p\n  label: l\n  connectionId: c\n  kind: ") + kind + "\n";
  };
  // In YAML a variant is either a plain name or a tag with nothing or null behind it; a tag with
  // content is refused. Names are case-sensitive. The map form {remote: ~} is an error here
  // although its JSON counterpart is accepted. The text form treats 5 and a blank value as unknown
  // names, while the tree form rejects them by type before looking at names.
  struct Case {
    const char* kind;
    const char* text;
    const char* tree;
  } cases[] = {
      {"remote", "OK", "OK"},
      {"'remote'", "OK", "OK"},
      {"!remote", "OK", "OK"},
      {"!remote ~", "OK", "OK"},
      {"Remote",
       "portForwards[0].kind: unknown variant `Remote`, expected one of `local`, `remote`, `dynamic` at line "
       "5 "
       "column 9",
       "unknown variant `Remote`, expected one of `local`, `remote`, `dynamic`"},
      {"",
       "portForwards[0].kind: unknown variant ``, expected one of `local`, `remote`, `dynamic` at line 5 "
       "column 8",
       "invalid type: unit value, expected a Value::Tagged enum"},
      {"5",
       "portForwards[0].kind: unknown variant `5`, expected one of `local`, `remote`, `dynamic` at line 5 "
       "column 9",
       "invalid type: integer `5`, expected a Value::Tagged enum"},
      {"!remote x", "portForwards[0].kind: invalid value: string \"x\", expected null at line 5 column 9",
       "invalid type: string \"x\", expected unit"},
      {"!remote [1]", "portForwards[0].kind: invalid type: sequence, expected unit at line 5 column 9",
       "invalid type: sequence, expected unit"},
      {"{remote: ~}",
       "portForwards[0].kind: invalid type: map, expected a YAML tag starting with '!' at line 5 column 9",
       "invalid type: map, expected a Value::Tagged enum"},
      {"!",
       "portForwards[0].kind: unknown variant `!`, expected one of `local`, `remote`, `dynamic` at line 5 "
       "column 9",
       "unknown variant `!`, expected one of `local`, `remote`, `dynamic`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_form(tunnel(c.kind)), c.text) << c.kind;
    EXPECT_EQ(tree_form(tunnel(c.kind)), c.tree) << c.kind;
  }
  // Uses dynamic through a tag, so the check shows that the tag really selects the variant.
  EXPECT_EQ(text_read(tunnel("!dynamic")).portForwards[0].kind, TunnelKind::dynamic);
  const char* base = R"("id":"p","label":"l","connectionId":"c")";
  const auto with_kind = [&](const char* kind) {
    return std::string("{") + base + R"(,"kind":)" + kind + "}";
  };
  // The strings own the generated text, because the rows built in the loop below keep only
  // pointers into them. JSON accepts a name or a map with exactly one key whose value is null, so
  // the empty map and the two-key map give the same error. In the array form kind is the fifth
  // element, and all ten must be given.
  std::vector<std::string> docs = {with_kind(R"("remote")"),
                                   with_kind(R"({"dynamic":null})"),
                                   with_kind(R"({"dynamic":1})"),
                                   with_kind("{}"),
                                   with_kind(R"({"local":null,"remote":null})"),
                                   with_kind("null"),
                                   with_kind(R"({"nope":1})"),
                                   "[\"p\",\"l\",null,\"c\",\"local\",null,null,null,null]",
                                   "[\"p\",\"l\",null,\"c\",\"local\",null,null,null,null,null,1]",
                                   "null"};
  // Matched to docs by index. The loop runs to docs.size(), so both lists must keep the same
  // length and order: a document added without its expected text would read past the end of this
  // array.
  const char* expected[] = {"OK",
                            "OK",
                            "invalid type: integer `1`, expected unit",
                            "invalid value: map, expected map with a single key",
                            "invalid value: map, expected map with a single key",
                            "invalid type: null, expected string or map",
                            "unknown variant `nope`, expected one of `local`, `remote`, `dynamic`",
                            "invalid length 9, expected struct PortForwardConfig with 10 elements",
                            "invalid length 11, expected fewer elements in array",
                            "invalid type: null, expected struct PortForwardConfig"};
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::vector<JsonCase> one{{docs[i].c_str(), expected[i]}};
    run_json_cases<PortForwardConfig>(one);
  }
  // Checks that the map form picks the right variant and that clone gives a record equal to its
  // source.
  auto copy = PortForwardConfig::deserialize_json(json::parse(with_kind(R"({"dynamic":null})")));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->kind, TunnelKind::dynamic);
  EXPECT_EQ(copy->clone(), *copy);
}

TEST(ConfigRecordsJson, ConnectionInputAndSecurityType) {
  // As with the root record, a short array reports the index of the first missing element without
  // a default. The first element has one and the second does not, so [] gives 1; with eight
  // elements given, the ninth may be left out but the tenth may not, which gives 9. An empty or
  // differently cased securityType is an unknown variant, while a number is a wrong type.
  run_json_cases<SshConnectionInput>({
      {"[]", "invalid length 1, expected struct SshConnectionInput with 14 elements"},
      {R"([null,"h",22,"u","key",null,null,null])",
       "invalid length 9, expected struct SshConnectionInput with 14 elements"},
      {R"([null,"h",22,"u","key",null,null,null,null,null,null,null,null,null])", "OK"},
      {R"([null,"h",22,"u","key",null,null,null,null,null,null,null,null,null,null])",
       "invalid length 15, expected fewer elements in array"},
      {"{}", "missing field `host`"},
      {R"({"host":"h","port":22,"user":"u","securityType":"Key"})",
       "unknown variant `Key`, expected `password` or `key`"},
      {R"({"host":"h","port":22,"user":"u","securityType":""})",
       "unknown variant ``, expected `password` or `key`"},
      {R"({"host":"h","port":22,"user":"u","securityType":{"key":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"host":"h","port":22,"user":"u","securityType":5})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"host":"h","port":22,"user":"u","securityType":{"key":null},"configId":"x","keyPassphrase":"p"})",
       "OK"},
      {"true", "invalid type: boolean `true`, expected struct SshConnectionInput"},
  });
  // The map form must yield the same variant as the plain name. A name that is not given stays
  // unset, and the password has to arrive unchanged.
  auto input = SshConnectionInput::deserialize_json(
      json::parse(R"({"host":"h","port":22,"user":"u","securityType":{"key":null},"password":"pw"})"));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->securityType, SecurityType::key);
  EXPECT_FALSE(input->name);
  EXPECT_EQ(input->password, "pw");
}

TEST(ConfigRecordsJson, PositionalFormsAndKeyOrder) {
  // Six real values and seventeen nulls make the 23 elements of a full record. The closing bracket
  // is left off so that each row can add an element or cut one before closing.
  std::string nulls23 = R"(["a","n","h",22,"u","password")";
  for (int i = 0; i < 17; ++i) nulls23 += ",null";
  // The c_str() pointers come from temporary strings that live until the end of this whole call.
  // Moving the rows into a named vector first would leave them dangling. Cutting five characters
  // removes one ",null" and leaves 22 elements.
  run_json_cases<ConfigConnection>({
      {(nulls23 + "]").c_str(), "OK"},
      {(nulls23.substr(0, nulls23.size() - 5) + "]").c_str(),
       "invalid length 22, expected struct ConfigConnection with 23 elements"},
      {(nulls23 + ",1]").c_str(), "invalid length 24, expected fewer elements in array"},
      // Both bad: `host` sorts before `port`, so it is the one reported.
      {R"({"port":"x","host":5,"id":"a","name":"n","user":"u","securityType":"s"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","user":"u"})", "missing field `name`"},
  });
  run_json_cases<ConfigGroup>(
      {{R"(["a","b"])", "invalid length 2, expected struct ConfigGroup with 3 elements"},
       {R"(["a","b",null])", "OK"}});
  // The tag list may be left out but the command after it may not, so three and four elements both
  // report length 4.
  run_json_cases<Snippet>(
      {{R"(["a","b",null])", "invalid length 4, expected struct Snippet with 5 elements"},
       {R"(["a","b",null,[]])", "invalid length 4, expected struct Snippet with 5 elements"},
       {R"(["a","b",null,[],"c"])", "OK"}});
  // One element and three elements both report 3: the second and third have defaults, and the
  // fourth must be written, even if only as null. The duration is signed, so -5 passes, and the
  // last row is one above the largest i64.
  run_json_cases<GeneralSettings>(
      {{R"(["local",false,true])", "invalid length 3, expected struct GeneralSettings with 4 elements"},
       {R"(["local"])", "invalid length 3, expected struct GeneralSettings with 4 elements"},
       {R"(["local",false,true,null])", "OK"},
       {R"({"rememberVaultDuration":-5})", "OK"},
       {R"({"rememberVaultDuration":9223372036854775808})",
        "invalid value: integer `9223372036854775808`, expected i64"}});
  // Just the first of the five elements is required, and null is enough for it; [] therefore
  // reports length 0. The two records that follow take even shorter arrays, down to an empty one
  // for DbClientSettings.
  run_json_cases<ConnectionSettings>(
      {{"[]", "invalid length 0, expected struct ConnectionSettings with 5 elements"}, {"[null]", "OK"}});
  run_json_cases<DbClientSettings>(
      {{"[1,2,3,4]", "invalid length 4, expected fewer elements in array"}, {"[]", "OK"}});
  run_json_cases<TerminalSettings>(
      {{"[false]", "OK"},
       {"[true,null,null,null,null,null,null,null]", "invalid length 8, expected fewer elements in array"}});
  run_json_cases<AppearanceSettings>(
      {{R"(["zorvyn-dark",null,null,120])", "OK"},
       {R"(["zorvyn-dark"])", "invalid length 1, expected struct AppearanceSettings with 4 elements"},
       {"[]", "invalid length 0, expected struct AppearanceSettings with 4 elements"}});
  run_json_cases<VaultBlob>({{R"(["s","n","c"])", "OK"},
                             {R"(["s","n"])", "invalid length 2, expected struct VaultBlob with 3 elements"},
                             {R"(["s","n","c","d"])", "invalid length 4, expected fewer elements in array"},
                             {R"({"salt":"s","ciphertext":"c"})", "missing field `nonce`"}});
  // Shows that the first array element is enableWebgl and that an empty array gives the same
  // record as default construction.
  EXPECT_FALSE(TerminalSettings::deserialize_json(json::parse("[false]"))->enableWebgl);
  EXPECT_EQ(*AuditSettings::deserialize_json(json::parse("[]")), AuditSettings{});
}

TEST(ConfigRecordsVault, BlobShapesAndPayloadRedaction) {
  // Null or blank means there is no vault, while an empty map is a vault with its fields missing,
  // so {} fails where ~ passes. An unknown extra key is ignored. A bare !x tag is refused as a
  // wrong type by the text form, but the tree form reads it as an empty record and reports the
  // missing salt.
  run_cases({
      {"vault:\n", "OK", "OK"},
      {"vault: null\n", "OK", "OK"},
      {"vault: !!null ''\n", "vault: invalid value: string \"\", expected null at line 1 column 8",
       "vault: invalid value: string \"\", expected null at line 1 column 8"},
      {"vault: {salt: s, nonce: n}\n", "vault: missing field `ciphertext` at line 1 column 8",
       "missing field `ciphertext`"},
      {"vault: {}\n", "vault: missing field `salt` at line 1 column 8", "missing field `salt`"},
      {"vault: {salt: s, salt: t, nonce: n, ciphertext: c}\n",
       "vault: duplicate field `salt` at line 1 column 8",
       "vault: duplicate entry with key \"salt\" at line 1 column 8"},
      {"vault: [s, n, c]\n", "vault: invalid type: sequence, expected struct VaultBlob at line 1 column 8",
       "invalid type: sequence, expected struct VaultBlob"},
      {"vault: 'x'\n", "vault: invalid type: string \"x\", expected struct VaultBlob at line 1 column 8",
       "invalid type: string \"x\", expected struct VaultBlob"},
      {"vault: {salt: s, nonce: n, ciphertext: c, extra: [1]}\n", "OK", "OK"},
      {"vault: !x\n", "vault: invalid type: unit value, expected struct VaultBlob at line 1 column 8",
       "missing field `salt`"},
  });
  // Payload errors name the kind of value and never quote it: a wrong string appears as "a
  // string", so hunter2 does not reach a message, even when an !!int conversion fails. Other
  // records do quote the value. An entry needs id and secret, but name may be left out. A blank
  // entries is an empty list, while a written null is refused.
  struct Case {
    const char* payload;
    const char* result;
  } cases[] = {
      {"", "OK"},
      {"# nothing\n", "OK"},
      {"entries:\n", "OK"},
      {"entries: ~\n", "entries: invalid type: unit value, expected a sequence at line 1 column 10"},
      {"entries: hunter2\n", "entries: invalid type: a string, expected a sequence at line 1 column 10"},
      {"entries:\n- hunter2\n",
       "entries[0]: invalid type: a string, expected struct VaultEntry at line 2 column 3"},
      {"entries:\n- {id: a, secret: [hunter2]}\n",
       "entries[0].secret: invalid type: sequence, expected a string at line 2 column 19"},
      {"entries:\n- {id: a, name: 12345, secret: s3cr3t}\n", "OK"},
      {"entries:\n- {name: n}\n", "entries[0]: missing field `id` at line 2 column 3"},
      {"entries:\n- {id: a}\n", "entries[0]: missing field `secret` at line 2 column 3"},
      {"entries:\n-\n", "entries[0]: missing field `id` at line 2 column 2"},
      {"entries: []\nentries: []\n", "duplicate field `entries`"},
      {"- hunter2\n", "invalid type: sequence, expected struct VaultPayload"},
      {"secret: !!int hunter2\nentries: []\n", "OK"},
      {"entries: !!int hunter2\n",
       "entries: invalid value: a string, expected an integer at line 1 column 10"},
  };
  for (const Case& c : cases) {
    auto r = VaultPayload::deserialize_yaml(c.payload);
    EXPECT_EQ(r ? std::string(kOk) : r.error().message, c.result) << c.payload;
  }
  // The entries are given as b before a and must stay in that order, so neither reader nor writer
  // may sort them. The missing name is read as an empty string.
  auto payload =
      VaultPayload::deserialize_yaml("entries:\n- {id: b, secret: y}\n- {id: a, name: n, secret: x}\n");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->entries, (std::vector<VaultEntry>{{"b", "", "y"}, {"a", "n", "x"}}));
  auto text = VaultPayload::serialize_yaml(*payload);
  ASSERT_TRUE(text);
  // The exact text pins the field order and the list layout, and shows that an empty name is
  // written as '' and not dropped. The written text must then read back to an equal payload.
  EXPECT_EQ(*text, "entries:\n- id: b\n  name: ''\n  secret: y\n- id: a\n  name: n\n  secret: x\n");
  EXPECT_EQ(*VaultPayload::deserialize_yaml(*text), *payload);
}

TEST(ConfigRecordsDb, PasswordStaysOutOfTheFile) {
  const char* yaml =
      "dbConnections:\n- {id: d, name: n, driver: mysql, host: h, port: 3306, user: u, password: pw}\n";
  // The password is accepted when read from YAML and kept in the record, but the YAML writer
  // leaves it out while the JSON writer includes it. The search covers the whole output, so the
  // sample password must be text that occurs nowhere else; the word password itself does not
  // contain "pw".
  const ZorvynConfig c = tree_read(yaml);
  ASSERT_EQ(c.dbConnections.size(), 1u);
  EXPECT_EQ(c.dbConnections[0].password, "pw");
  EXPECT_EQ(yaml_of(c).find("pw"), std::string::npos);
  EXPECT_EQ(ZorvynConfig::serialize_json(c)["dbConnections"][0]["password"], "pw");
  // A missing user is an error, but an empty one is accepted. The driver is free text, as the
  // value x shows, and the differently cased vaultID is ignored as an unknown key.
  run_cases({
      {"dbConnections:\n- {id: d, name: n, driver: sqlite, host: h, port: 0}\n",
       "dbConnections[0]: missing field `user` at line 2 column 3", "missing field `user`"},
      {"dbConnections:\n- {name: n, driver: sqlite, host: h, port: 0}\n",
       "dbConnections[0]: missing field `id` at line 2 column 3", "missing field `id`"},
      {"dbConnections:\n- {id: d, name: n, driver: x, host: h, port: 0, user: '', database: '', vaultID: "
       "v}\n",
       "OK", "OK"},
  });
  // An empty database name must stay an empty string and not turn into an unset value.
  EXPECT_EQ(
      text_read("dbConnections:\n- {id: d, name: n, driver: x, host: h, port: 0, user: '', database: ''}\n")
          .dbConnections[0]
          .database,
      "");
  // Comparing the full text pins the field order and shows that the unset database leaves no key
  // behind, not even a null one.
  EXPECT_EQ(serialize_json(c.dbConnections[0]).dump(),
            R"({"id":"d","name":"n","driver":"mysql","host":"h","port":3306,"user":"u","password":"pw"})");
}

// The loader and the raw save share one check, so a raw save cannot store what the next load refuses.
TEST(ConfigRecordsConfigText, RawSaveAndLoadShareOneCheck) {
  // A raw save must satisfy the rules of both forms. It refuses the number as a name, which the
  // text form alone would accept, and the null mcpSettings, which the tree form alone would
  // accept; load takes that null. Both checks stop at version 3. Rows that expect OK leave kind
  // empty, because it is compared only after a failure.
  struct Case {
    const char* text;
    ConfigTextCheck check;
    const char* result;
    ErrorKind kind;
  } cases[] = {
      {"version: 2\n", ConfigTextCheck::raw_save, "OK", {}},
      {"version: 1\n", ConfigTextCheck::load, "OK", {}},
      {"version: 3\n", ConfigTextCheck::raw_save, "unsupported config version 3 (this app supports up to 2)",
       ErrorKind::UnsupportedVersion},
      {"version: 3\n", ConfigTextCheck::load, "unsupported config version 3 (this app supports up to 2)",
       ErrorKind::UnsupportedVersion},
      {"groups:\n- {id: g, name: 123}\n", ConfigTextCheck::raw_save,
       "invalid type: integer `123`, expected a string", ErrorKind::Other},
      {"x: [1]\nx: [2]\n", ConfigTextCheck::raw_save, "duplicate entry with key \"x\"", ErrorKind::Other},
      {"mcpSettings: ~\n", ConfigTextCheck::load, "OK", {}},
      {"mcpSettings: ~\n", ConfigTextCheck::raw_save,
       "mcpSettings: invalid type: unit value, expected struct McpSettings at line 1 column 14",
       ErrorKind::Other},
      {"version: [\n", ConfigTextCheck::load,
       "did not find expected node content at line 2 column 1, while parsing a flow node", ErrorKind::Other},
  };
  for (const Case& c : cases) {
    auto r = read_config_text(c.text, c.check);
    EXPECT_EQ(r ? std::string(kOk) : r.error().message, c.result) << c.text;
    // Reading error() makes sense only when there is one, so the kind is checked in this branch.
    // It lets the caller tell a config that is too new from other failures without comparing
    // message text.
    if (!r) {
      EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
  }
  // An older version is accepted and reported as it was written, so loading does not raise 1 to
  // the supported 2.
  EXPECT_EQ(read_config_text("version: 1\n", ConfigTextCheck::load)->version, 1u);
}

}  // namespace
}  // namespace zorvyn::config

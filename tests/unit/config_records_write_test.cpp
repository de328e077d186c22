// Configuration records: what the writers produce and that every form reads it back unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "config/records.h"

namespace zorvyn::config {
namespace {

using nlohmann::json;

// The binary open mode keeps line endings as stored, which the byte-for-byte comparisons depend
// on. A file that cannot be opened records a failure that does not stop the test and yields an
// empty string, so the caller's comparison goes on to fail as well.
std::string read_data(const std::string& name) {
  std::ifstream in(std::string(ZORVYN_TEST_DATA) + "/config/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A writer error is recorded with its message and becomes an empty string, which lets callers use
// the result inside a larger expression. The streamed y.error() is evaluated just when the
// expectation fails, so it is not read on success.
std::string yaml_of(const ZorvynConfig& c) {
  auto y = ZorvynConfig::serialize_yaml(c);
  EXPECT_TRUE(y) << y.error().message;
  return y ? *y : std::string();
}

// Reads in two steps, text to document and document to record, where deserialize_yaml takes the
// text directly. A parse error is passed on in the same Result type, so callers see one kind of
// failure for both steps.
Result<ZorvynConfig> via_tree(std::string_view yaml) {
  auto doc = YamlDocument::parse(yaml);
  if (!doc) return std::unexpected(doc.error());
  return ZorvynConfig::deserialize_yaml_value(*doc);
}

// dump() in its default strict mode throws on text that is not UTF-8, so a configuration passed
// here must hold valid text.
Result<ZorvynConfig> via_json(const ZorvynConfig& c) {
  // Through text, as the page sends it: sorted keys, as the dispatcher parses them.
  return ZorvynConfig::deserialize_json(json::parse(ZorvynConfig::serialize_json(c).dump()));
}

// Takes its argument by value, so the caller's configuration keeps its passwords. The result is
// the expected side of the YAML comparisons, where the passwords are gone after reading back.
ZorvynConfig without_db_passwords(ZorvynConfig c) {
  for (auto& db : c.dbConnections) db.password.reset();
  return c;
}

// Every form gives back what was written (the file holds no database password).
void expect_round_trips(const ZorvynConfig& c) {
  // One YAML text feeds both readers, so if just one of the two comparisons below fails, the
  // readers disagree and the writer is not the likely cause.
  const std::string yaml = yaml_of(c);
  auto tree = via_tree(yaml);
  // The assertion must come before the dereference. In a helper it leaves just this function, not
  // the calling test, so a caller that has to stop must check HasFatalFailure itself.
  ASSERT_TRUE(tree) << tree.error().message << "\n" << yaml;
  EXPECT_EQ(*tree, without_db_passwords(c)) << yaml;
  auto text = ZorvynConfig::deserialize_yaml(yaml);
  ASSERT_TRUE(text) << text.error().message << "\n" << yaml;
  EXPECT_EQ(*text, without_db_passwords(c)) << yaml;
  auto js = via_json(c);
  ASSERT_TRUE(js) << js.error().message;
  // Compared with c itself and not the stripped copy: the JSON form has to carry database
  // passwords through.
  EXPECT_EQ(*js, c);
}

TEST(ConfigRecordsWrite, DefaultConfigurationByteForByte) {
  // The stored files fix key order, spacing and default values together, so a changed default or a
  // reordered field fails here even though it would still round-trip.
  EXPECT_EQ(yaml_of(ZorvynConfig::make_default()), read_data("default.yaml"));
  EXPECT_EQ(ZorvynConfig::serialize_json(ZorvynConfig::make_default()).dump(), read_data("default.json"));
}

// A realistic file with every record kind: read → write gives the same bytes, and all forms agree.
TEST(ConfigRecordsWrite, FullConfigurationRoundTrip) {
  // The file is both the input and the expected output, so it must be kept in exactly the form the
  // writer produces, including its quoting and key order. A hand edit that merely means the same
  // fails the byte comparison.
  const std::string file = read_data("full.yaml");
  auto tree = via_tree(file);
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(yaml_of(*tree), file);
  auto text = ZorvynConfig::deserialize_yaml(file);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, *tree);
  // Round trips also pass when reader and writer share the same wrong meaning. These spot checks
  // pin a few values to what the file says; index 1 needs the file to keep at least two port
  // forwards.
  EXPECT_EQ(tree->connections.size(), 4u);
  EXPECT_EQ(tree->portForwards[1].kind, TunnelKind::dynamic);
  ASSERT_TRUE(tree->account);
  EXPECT_EQ((*tree->account)["userId"], "u-42");
  expect_round_trips(*tree);
  // The JSON text arrives with its keys sorted, yet the YAML written from it must match the file
  // again, so the written order cannot depend on the order in which fields were read.
  auto from_json = via_json(*tree);
  ASSERT_TRUE(from_json);
  EXPECT_EQ(yaml_of(*from_json), file);
}

// A section left at its defaults is omitted, while one changed field brings in its other plain
// fields too: setting fontSize to 16 also writes enableWebgl: true. Optional fields without a
// value stay out. appearanceSettings is the exception and is written as {} when nothing in it is
// set.
TEST(ConfigRecordsWrite, SectionsListsAndOptionalsFollowTheirRules) {
  struct Case {
    // A plain function pointer is enough because the edits capture nothing; a lambda with a
    // capture would not convert to it.
    void (*edit)(ZorvynConfig&);
    const char* expected;  // the YAML after "version: 2\ngroups: []\nconnections: []\n"
  } cases[] = {
      {[](ZorvynConfig& c) { c.terminalSettings.enableWebgl = false; },
       "terminalSettings:\n  enableWebgl: false\nappearanceSettings: {}\n"},
      {[](ZorvynConfig& c) { c.terminalSettings.fontSize = 16; },
       "terminalSettings:\n  enableWebgl: true\n  fontSize: 16\nappearanceSettings: {}\n"},
      {[](ZorvynConfig& c) { c.connectionSettings.autoReconnect = true; },
       "appearanceSettings: {}\nconnectionSettings:\n  keepAliveIntervalMs: 5000\n  connectionTimeoutMs: "
       "20000\n"
       "  autoReconnect: true\n  compression: false\n"},
      {[](ZorvynConfig& c) { c.fileTransferSettings.maxParallelJobTransferQueue = 3; },
       "fileTransferSettings:\n  doubleClickToOpenDirectory: false\n  enterToRenameFileOrDirectory: true\n"
       "  maxParallelJobTransferQueue: 3\nappearanceSettings: {}\n"},
      {[](ZorvynConfig& c) { c.mcpSettings.enabled = true; },
       "appearanceSettings: {}\nmcpSettings:\n  enabled: true\n"},
      {[](ZorvynConfig& c) { c.mcpSettings.enabled = false; }, "appearanceSettings: {}\n"},
      {[](ZorvynConfig& c) {
         // Presence decides here, not the values: a default-constructed record is still written in
         // full, whereas mcpSettings with enabled set to false is left out in the case above.
         c.auditSettings = AuditSettings{};
         c.generalSettings = GeneralSettings{};
       },
       "appearanceSettings: {}\nauditSettings:\n  maxAuditLogLines: 5000\ngeneralSettings:\n  startupView: "
       "home\n"
       "  confirmBeforeDisconnect: true\n  rememberVault: false\n"},
      {[](ZorvynConfig& c) {
         // The two commands differ just in the final line feed. With it the literal block is
         // written as |, without it as |-, and that mark is what lets the reader restore the exact
         // text.
         c.snippets.push_back(Snippet{"s", "l", std::nullopt, {}, "l1\nl2\n"});
         c.snippets.push_back(Snippet{"t", "l", std::nullopt, {}, "l1\nl2"});
         // An empty key list is written as keys: [] and not dropped, so the shortcut reads back
         // with a list that is present and empty.
         c.shortcuts.push_back(AppShortcut{"zoom-in", {}});
       },
       "shortcuts:\n- action: zoom-in\n  keys: []\nsnippets:\n- id: s\n  label: l\n  tags: []\n  command: |\n"
       "    l1\n    l2\n- id: t\n  label: l\n  tags: []\n  command: |-\n    l1\n    l2\nappearanceSettings: "
       "{}\n"},
      {[](ZorvynConfig& c) { c.appearanceSettings.appZoomLevel = 120; },
       "appearanceSettings:\n  appZoomLevel: 120\n"},
      {[](ZorvynConfig& c) {
         // The fourth value is the optional duration. It is signed, so -5 is written and read back
         // without being clamped.
         c.generalSettings = GeneralSettings{"home", true, false, -5};
       },
       "appearanceSettings: {}\ngeneralSettings:\n  startupView: home\n  confirmBeforeDisconnect: true\n"
       "  rememberVault: false\n  rememberVaultDuration: -5\n"},
  };
  for (const Case& c : cases) {
    // A fresh default per case keeps the edits from adding up; the shared prefix below also relies
    // on the groups and connections being empty.
    ZorvynConfig config = ZorvynConfig::make_default();
    c.edit(config);
    EXPECT_EQ(yaml_of(config), std::string("version: 2\ngroups: []\nconnections: []\n") + c.expected);
    expect_round_trips(config);
  }
}

// Text that a plain scalar would read as something else is quoted, and every text reads back as itself.
TEST(ConfigRecordsWrite, TextQuotingReadsBackAsTheSameText) {
  struct Case {
    // Held as std::string with an explicit length where needed, because one of the texts contains
    // a NUL byte at which a C string would end.
    std::string text;
    const char* yaml;  // the value as written after "parent: ", or nullptr to check the round trip only
  } cases[] = {
      {"null", "'null'"},
      {"~", "'~'"},
      {"True", "'True'"},
      {"123", "'123'"},
      {"0x1F", "'0x1F'"},
      {"1.5", "'1.5'"},
      {"007", "'007'"},
      {"", "''"},
      {"-5", "'-5'"},
      {".inf", "'.inf'"},
      {"1e3", "'1e3'"},
      {"+007", "'+007'"},
      {"99999999999999999999999", "'99999999999999999999999'"},
      {"0xFFFFFFFFFFFFFFFFFFFF", "'0xFFFFFFFFFFFFFFFFFFFF'"},
      {"abc", "abc"},
      {"1e400", "1e400"},
      {"yes", "yes"},
      {"- a", "'- a'"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"---", "'---'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"tab\tx", "\"tab\\tx\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"héllo ✓", "héllo ✓"},
      {"emoji 😀", nullptr},
      {"\xef\xbb\xbf"
       "bom",
       nullptr},
      {"a\xc2\x85"
       "b",
       nullptr},
      {"a\xe2\x80\xa8"
       "b",
       nullptr},
      {"a\rb", nullptr},
      {"a\nb", nullptr},
      {"a\nb\n", nullptr},
      {"a\nb\n\n", nullptr},
      {"l1 \nl2", nullptr},
      {"\n", nullptr},
      {"  indented\nnext", nullptr},
      {"a\n\n", nullptr},
  };
  for (const Case& c : cases) {
    ZorvynConfig config = ZorvynConfig::make_default();
    // The text becomes the group's parent, in the middle of the document. Keys follow it, so a
    // scalar that ends in the wrong place would disturb them and show up in the comparison.
    config.groups.push_back(ConfigGroup{"g", "n", c.text});
    const std::string yaml = yaml_of(config);
    if (c.yaml != nullptr) {
      EXPECT_EQ(yaml, std::string("version: 2\ngroups:\n- id: g\n  name: n\n  parent: ") + c.yaml +
                          "\nconnections: []\nappearanceSettings: {}\n");
    }
    expect_round_trips(config);
    // The last scalar of the document too (a keep-chomped literal there makes the emitter end with "...").
    config.appearanceSettings.themeId = c.text;
    expect_round_trips(config);
    // The document is written again because yaml still holds the text from before themeId was set.
    EXPECT_EQ(yaml_of(config).find("\n...\n"), std::string::npos);
  }
}

TEST(ConfigRecordsWrite, AccountSurvivesEveryForm) {
  // The account is free-form JSON with no fixed fields, so the sample mixes kinds that are easily
  // confused: the string "123" beside real numbers, a null, a fraction, a negative number and an
  // integer too large for 32 bits.
  auto config = ZorvynConfig::deserialize_json(json::parse(
      R"({"version":2,"account":{"userId":"u1","email":"a@b.c","plan":"pro","linkedAt":1765843200000,
          "nested":{"n":null,"f":2.5,"t":true,"s":"123","list":[1,-2,"x"]}}})"));
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->account);
  expect_round_trips(*config);
  EXPECT_EQ(ZorvynConfig::serialize_json(*config)["account"]["nested"]["s"], "123");
  // Anything but an object under `account` is stepped over like an unknown key.
  auto odd = ZorvynConfig::deserialize_json(json::parse(R"({"account":"x"})"));
  // The input has no version either, so this also shows that a missing version does not fail the
  // read.
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->account);
  // Values JSON cannot hold stay the text they were written as.
  auto special = ZorvynConfig::deserialize_yaml("account: {a: .inf, b: .NaN}\n");
  ASSERT_TRUE(special);
  // Comparing an optional with a value is false when the optional is empty, so an absent account
  // fails here without a separate check.
  EXPECT_EQ(special->account, json::parse(R"({"a":".inf","b":".NaN"})"));
  expect_round_trips(*special);
  // Nesting is budgeted like every other value the text form reads.
  const std::string deep = "account: {a: " + std::string(128, '[') + std::string(128, ']') + "}\n";
  auto too_deep = ZorvynConfig::deserialize_yaml(deep);
  ASSERT_FALSE(too_deep);
  // The text before the brackets is 13 characters long, so column 140, counted from 1, is the
  // 127th opening bracket. With the root mapping and the account mapping around it, that bracket
  // opens level 129.
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 140");
  auto from_yaml = via_tree("account: [1, 2]\n");
  ASSERT_TRUE(from_yaml);
  EXPECT_FALSE(from_yaml->account);
  // The positional form stays at 17 elements.
  auto positional = ZorvynConfig::deserialize_json(
      json::parse("[2,[],[],null,[],[],{},{},[],{},[],null,{},{},[],{},null,{}]"));
  // The array has 18 entries, one more than the form accepts, and the message reports that length.
  ASSERT_FALSE(positional);
  EXPECT_EQ(positional.error().message, "invalid length 18, expected fewer elements in array");
}

TEST(ConfigRecordsWrite, TextThatIsNotUtf8IsAWriterError) {
  ZorvynConfig config = ZorvynConfig::make_default();
  // The byte 0xff cannot occur in UTF-8. The writer has to report it as an error and not replace
  // it, since a replaced character would silently change the stored name.
  config.groups.push_back(ConfigGroup{"g", "bad \xff", std::nullopt});
  auto yaml = ZorvynConfig::serialize_yaml(config);
  ASSERT_FALSE(yaml);
  EXPECT_EQ(yaml.error().message, "text is not valid UTF-8");
}

// Random configurations over texts chosen to trip quoting, numbers and block scalars.
TEST(ConfigRecordsWrite, RandomConfigurationsRoundTrip) {
  // Entries must be valid UTF-8: the YAML writer refuses other text and the JSON dump throws on
  // it. The empty string belongs here too, because it has to stay distinct from an absent
  // optional. Adding an entry changes the modulus in pick and with it the configurations that are
  // generated.
  const std::vector<std::string> pool = {"",
                                         "~",
                                         "null",
                                         "NULL",
                                         "True",
                                         "false",
                                         "123",
                                         "-5",
                                         "+7",
                                         "0x1F",
                                         "0o17",
                                         "0b101",
                                         "007",
                                         "1.5",
                                         ".5",
                                         "1.",
                                         "1e3",
                                         ".inf",
                                         "-.Inf",
                                         ".NaN",
                                         "- a",
                                         "a: b",
                                         "a #b",
                                         "#x",
                                         "---",
                                         "...",
                                         " lead",
                                         "trail ",
                                         "a\tb",
                                         "a\rb",
                                         std::string("a\0b", 3),
                                         "\xc2\x85",
                                         "\xe2\x80\xa8",
                                         "\xef\xbb\xbf",
                                         "😀",
                                         "é",
                                         "x\n",
                                         "x\n\n",
                                         "x\n\n\n",
                                         "a \nb",
                                         "  a\nb",
                                         "a\nb",
                                         "[x]",
                                         "{x}",
                                         "'q'",
                                         "\"d\"",
                                         "*a",
                                         "&a",
                                         "!t",
                                         "%x",
                                         "@x",
                                         "`x",
                                         "|",
                                         ">",
                                         "?",
                                         ":",
                                         "ok",
                                         "Ctrl+Shift+T",
                                         "ssh://h:22",
                                         "C:\\path",
                                         "18446744073709551616"};
  // The fixed seed makes a failing round repeatable, as the standard fixes the output sequence of
  // mt19937_64. Braced initialisers evaluate left to right, so the draws also happen in a fixed
  // order. An extra draw shifts what follows it.
  std::mt19937_64 rng(20261215);
  auto pick = [&] { return pool[rng() % pool.size()]; };
  auto maybe = [&]() -> std::optional<std::string> {
    // One draw in three gives an absent value; the others can still give a present but empty text.
    if (rng() % 3 == 0) return std::nullopt;
    return pick();
  };
  auto number = [&](std::uint64_t max) {
    // A quarter of the draws return max itself, so the upper limit is tested often. The rest cover
    // 0 to max, for example rng() % 256 for 255. For UINT64_MAX, max + 1 would wrap to zero and
    // the modulo would be undefined, so max is the divisor there.
    return rng() % 4 == 0 ? max : rng() % (max == UINT64_MAX ? max : max + 1);
  };
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    ZorvynConfig c;
    c.version = static_cast<std::uint32_t>(number(UINT32_MAX));
    // The count is drawn once, in the initialiser, and gives 0 to 2 groups. Counting down avoids a
    // draw in the condition, which would pick a new limit on each pass.
    for (int i = rng() % 3; i > 0; --i) c.groups.push_back(ConfigGroup{pick(), pick(), maybe()});
    for (int i = rng() % 3; i > 0; --i) {
      ConfigConnection k;
      k.id = pick();
      k.name = pick();
      k.host = pick();
      k.port = static_cast<std::uint16_t>(number(65535));
      k.user = pick();
      k.securityType = pick();
      k.groupId = maybe();
      k.s3Endpoint = maybe();
      // Values can exceed the signed 64-bit range, so both forms have to carry them as unsigned
      // integers without going through a double.
      if (rng() % 2) k.keepAliveIntervalMs = number(UINT64_MAX);
      if (rng() % 2) k.ftpPort = static_cast<std::uint16_t>(number(65535));
      // Two draws give three states: unset, true and false. Unset and false must not merge in the
      // round trip.
      if (rng() % 2) k.allowMcpHeadless = rng() % 2 == 0;
      c.connections.push_back(k);
    }
    if (rng() % 2) c.vault = VaultBlob{pick(), pick(), pick()};
    for (int i = rng() % 2; i > 0; --i) c.knownHosts.push_back(KnownHost{pick(), 22, pick()});
    for (int i = rng() % 2; i > 0; --i) c.shortcuts.push_back(AppShortcut{pick(), {pick(), pick()}});
    for (int i = rng() % 3; i > 0; --i) {
      std::vector<std::string> tags;
      for (int t = rng() % 3; t > 0; --t) tags.push_back(pick());
      c.snippets.push_back(Snippet{pick(), pick(), maybe(), tags, pick()});
    }
    c.terminalSettings.localShell = maybe();
    c.terminalSettings.enableWebgl = rng() % 2 == 0;
    if (rng() % 2) c.terminalSettings.scrollbackLines = static_cast<std::uint32_t>(number(UINT32_MAX));
    c.fileTransferSettings.maxParallelJobTransferQueue = static_cast<std::uint8_t>(number(255));
    c.appearanceSettings.themeId = maybe();
    for (int i = rng() % 2; i > 0; --i) {
      PortForwardConfig p;
      p.id = pick();
      p.label = pick();
      p.connectionId = pick();
      // The cast relies on TunnelKind having enumerators with the values 0 to 2. A further kind
      // would not be generated until the modulus is raised.
      p.kind = static_cast<TunnelKind>(rng() % 3);
      p.listenHost = maybe();
      if (rng() % 2) p.remotePort = static_cast<std::uint16_t>(number(65535));
      c.portForwards.push_back(p);
    }
    if (rng() % 2) c.auditSettings = AuditSettings{static_cast<std::uint32_t>(number(UINT32_MAX))};
    c.connectionSettings.duplicateTabBehavior = maybe();
    c.mcpSettings.enabled = rng() % 2 == 0;
    for (int i = rng() % 2; i > 0; --i) {
      // Fields are filled by position, so reordering ConfigDbConnection moves values to other
      // fields without a compile error wherever the types match.
      c.dbConnections.push_back(ConfigDbConnection{pick(), pick(), pick(), pick(), 5432, pick(), maybe(),
                                                   maybe(), maybe(), maybe()});
    }
    c.dbClientSettings.queryTimeoutMs = number(UINT64_MAX);
    if (rng() % 2) {
      GeneralSettings g;
      g.startupView = pick();
      if (rng() % 2) {
        // Half of the durations that are set are the lowest signed 64-bit value, which has no
        // positive counterpart, so code that parses the digits first and negates afterwards
        // overflows on it. The others spread over the full signed range.
        g.rememberVaultDuration =
            rng() % 2 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(rng());
      }
      c.generalSettings = g;
    }
    // Adds the round number to failures reported inside the helper; the trace ends with the loop
    // body.
    SCOPED_TRACE(round);
    expect_round_trips(c);
    // Failed assertions in the helper return to this loop, so the test has to stop here itself.
    // Plain comparison mismatches are not fatal and let the remaining rounds run.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zorvyn::config

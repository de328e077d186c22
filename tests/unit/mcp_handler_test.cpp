// Exact reply lines of the MCP message handler and of the line parser, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/handler.h"
#include "mcp/json_text.h"
#include "mcp/run_output.h"

namespace zorvyn::mcp {
namespace {

// Tools that answer fixed values and remember what the handler handed them.
struct RecordingTools {
  // One entry per call that reached the tool, in call order.
  std::vector<RunCommandRequest> runs;
  // The run_command function captures this, so the recorder has to outlive the returned McpTools
  // and stay at the same address.
  McpTools tools() {
    return {[] { return std::string("[]"); },
            [this](const RunCommandRequest& r) -> RunOutcome {
              // Recorded before the outcome is chosen, so a run that fails is counted too.
              runs.push_back(r);
              // The command text picks the outcome. A failure of the tool itself comes back as a
              // normal result with isError true and the message as its text, not as a JSON-RPC
              // error.
              if (r.command == "fail")
                return fail("session_id x is not an open connection and not found in config");
              // Exit status 3 shows that a command which ran and returned non-zero still has
              // isError false.
              return run_command_out("hi\n", "", 3);
            }};
  }
};

// The reply line for one request line ("" when there is none), as the transports produce it.
std::string reply_line(std::string_view line, const McpTools& tools) {
  // A line that does not parse never reaches the handler: its message goes into a -32700 reply
  // with a null id, as no id could be read.
  auto value = parse_json_text(line);
  if (!value) return compact_json(parse_error_reply(value.error().message));
  auto reply = handle_mcp_message(std::move(*value), tools);
  // No reply and an empty string are the same here, which is unambiguous because a real reply has
  // at least its braces.
  return reply ? compact_json(*reply) : std::string();
}

// Both sides are raw text. The reply is compared as a string, so key order, spacing and escapes
// all count, where comparing parsed values would let them differ.
struct Case {
  const char* request;
  const char* reply;
};

// Sends each request through parser and handler with one shared recorder, then counts the runs.
// Arguments that fail to decode and the notification must leave no trace in the recorder, so just
// the "echo" and "fail" rows add to it.
TEST(McpHandler, RepliesByteForByte) {
  // An id that is present, even null or 0, makes a request and is echoed in the reply; a missing
  // id makes a notification. Object keys come out sorted, so the id {"z":1,"a":[2]} returns as
  // {"a":[2],"z":1}. For initialize, a string protocolVersion is echoed whatever it says, while a
  // missing one, a number or params given as an array fall back to the default.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":0,"method":"ping"})", R"({"id":0,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"z":1,"a":[2]},"method":"ping"})", R"({"id":{"a":[2],"z":1},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":7,"method":"initialize"})",
       R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"zorvyn-mcp","version":"1.9.1"}}})"},
      {R"({"id":7,"method":"initialize","params":{"protocolVersion":5}})",
       R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"zorvyn-mcp","version":"1.9.1"}}})"},
      {R"({"id":7,"method":"initialize","params":{"protocolVersion":"whatever"}})",
       R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"whatever","serverInfo":{"name":"zorvyn-mcp","version":"1.9.1"}}})"},
      {R"({"id":7,"method":"initialize","params":["2024-01-01"]})",
       R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"zorvyn-mcp","version":"1.9.1"}}})"},
      {R"({"id":2,"method":"Initialize"})",
       R"({"error":{"code":-32601,"message":"method not found: Initialize"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":2})", R"({"error":{"code":-32601,"message":"method not found: "},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":2,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"method not found: notifications/initialized"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"resources/list","params":{"cursor":"x"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"id":3,"method":"prompts/list"})", R"({"id":3,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"id":4,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"unknown tool: "},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"tools/call","params":{"name":"nope","arguments":7}})",
       R"({"error":{"code":-32602,"message":"unknown tool: nope"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"list_open_connections","arguments":[1,2]}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}],"isError":false}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"run_command","arguments":null}})",
       R"({"error":{"code":-32602,"message":"invalid params: invalid type: null, expected struct RunCommandArgs"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"run_command"}})",
       R"({"error":{"code":-32602,"message":"invalid params: missing field `session_id`"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"run_command","arguments":{"session_id":"s"}}})",
       R"({"error":{"code":-32602,"message":"invalid params: missing field `command`"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"run_command","arguments":{"session_id":5,"command":"c"}}})",
       R"({"error":{"code":-32602,"message":"invalid params: invalid type: integer `5`, expected a string"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"run_command","arguments":{"session_id":"s","command":"c","timeout_ms":-1}}})",
       R"({"error":{"code":-32602,"message":"invalid params: invalid value: integer `-1`, expected u64"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"run_command","arguments":{"session_id":"s","command":"c","timeout_ms":2.5}}})",
       R"({"error":{"code":-32602,"message":"invalid params: invalid type: floating point `2.5`, expected u64"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"run_command","arguments":["s"]}})",
       R"({"error":{"code":-32602,"message":"invalid params: invalid length 1, expected struct RunCommandArgs with 4 elements"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"run_command","arguments":["s","c",null,1,5]}})",
       R"({"error":{"code":-32602,"message":"invalid params: invalid length 5, expected fewer elements in array"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"tools/call","params":{"name":"run_command","arguments":["s","echo"]}})",
       R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\"stdout\":\"hi\\n\",\"stderr\":\"\",\"exitStatus\":3}","type":"text"}],"isError":false}})"},
      {R"({"id":9,"method":"tools/call","params":{"name":"run_command","arguments":{"session_id":"x","command":"fail"}}})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"session_id x is not an open connection and not found in config","type":"text"}],"isError":true}})"},
      // No reply: notifications.
      {R"({"method":"tools/call","params":{"name":"run_command","arguments":{"session_id":"s","command":"c"}}})",
       ""},
      // Batches and values that are not objects get the protocol's Invalid Request, not silence.
      {R"([{"id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"invalid request: batch messages are not supported"},"id":null,"jsonrpc":"2.0"})"},
      {R"([])",
       R"({"error":{"code":-32600,"message":"invalid request: batch messages are not supported"},"id":null,"jsonrpc":"2.0"})"},
      {R"(5)",
       R"({"error":{"code":-32600,"message":"invalid request: a message must be a JSON object"},"id":null,"jsonrpc":"2.0"})"},
      {R"("ping")",
       R"({"error":{"code":-32600,"message":"invalid request: a message must be a JSON object"},"id":null,"jsonrpc":"2.0"})"},
      {R"(null)",
       R"({"error":{"code":-32600,"message":"invalid request: a message must be a JSON object"},"id":null,"jsonrpc":"2.0"})"},
      // Lines that are not one JSON value.
      {"{",
       R"({"error":{"code":-32700,"message":"parse error: EOF while parsing an object at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
      {"[1,]",
       R"({"error":{"code":-32700,"message":"parse error: expected value at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"},
      {"1 2",
       R"({"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 3"},"id":null,"jsonrpc":"2.0"})"},
      {"{1:2}",
       R"({"error":{"code":-32700,"message":"parse error: key must be a string at line 1 column 2"},"id":null,"jsonrpc":"2.0"})"},
      {"\"abc",
       R"({"error":{"code":-32700,"message":"parse error: EOF while parsing a string at line 1 column 4"},"id":null,"jsonrpc":"2.0"})"},
  };
  // Declared before the tools that point into it, and shared by all rows so the count below covers
  // the whole table.
  RecordingTools recorder;
  const McpTools tools = recorder.tools();
  for (const Case& c : cases) EXPECT_EQ(reply_line(c.request, tools), c.reply) << c.request;
  // Only the two well-formed runs reached the tool: a notification runs nothing.
  ASSERT_EQ(recorder.runs.size(), 2u);
}

// Pins the whole tools/list line, then the length of the run_command description. Clients read the
// schema from this text, so a changed key, order or word shows up here.
TEST(McpHandler, ToolListIsExact) {
  RecordingTools recorder;
  const std::string line = reply_line(R"({"id":1,"method":"tools/list"})", recorder.tools());
  const std::string description =
      "Run a shell command on an open SSH connection via a fresh exec channel. Only works against a "
      "session_id "
      "returned by list_open_connections. There is no PTY and no interactive prompt handling \u2014 if the "
      "command "
      "needs input (e.g. a sudo password), construct the command to read from stdin (e.g. \\\"sudo -S -p '' "
      "<cmd>\\\") "
      "and supply that input via the stdin field.";
  // The raw string is split in two so the description can be spliced between its quotes.
  EXPECT_EQ(
      line,
      R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":"List currently-open SSH terminal tabs in Zorvyn.","inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},"name":"list_open_connections"},{"description":")" +
          description +
          R"(","inputSchema":{"additionalProperties":false,"properties":{"command":{"type":"string"},"session_id":{"type":"string"},"stdin":{"description":"Text written to the command's stdin before EOF, e.g. a sudo password followed by a newline. Never logged.","type":"string"},"timeout_ms":{"minimum":1,"type":"integer"}},"required":["session_id","command"],"type":"object"},"name":"run_command"}]}})");
  // 355 characters: count code points of the unescaped text.
  auto tools = nlohmann::json::parse(line)["result"]["tools"];
  // Index 1 is run_command, which follows list_open_connections. Parsing has removed the JSON
  // escapes, so each \" now counts as one character.
  const std::string text = tools[1]["description"];
  std::size_t chars = 0;
  // Skips UTF-8 continuation bytes, whose top two bits are 10. The dash is E2 80 94: E2 & C0 is C0
  // and counts, while 80 and 94 both give 80 and do not, so its three bytes add one.
  for (unsigned char ch : text) chars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(chars, 355u);
}

// Decodes arguments without running anything. A missing or null time-out becomes 30000, and given
// values are held between 1 and 300000, so 0 turns into 1 and 1000000 into 300000. The array form
// is positional: session id, command, stdin, time-out. An unknown key such as "extra" is ignored.
TEST(McpHandler, TimeOutIsDefaultedAndClamped) {
  const struct {
    const char* args;
    std::uint64_t timeout;
    // Tells empty stdin from none: "" is present, while null counts the same as a missing field.
    bool has_stdin;
  } cases[] = {
      {R"(["s","c"])", 30000, false},
      {R"({"session_id":"s","command":"c","timeout_ms":0})", 1, false},
      {R"({"session_id":"s","command":"c","timeout_ms":1000000})", 300000, false},
      {R"({"session_id":"s","command":"c","timeout_ms":null,"stdin":""})", 30000, true},
      {R"({"session_id":"s","command":"c","stdin":null,"extra":1})", 30000, false},
      {R"(["s","c","in",5])", 5, true},
  };
  for (const auto& c : cases) {
    auto r = decode_run_command_args(nlohmann::json::parse(c.args));
    // Has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(r) << c.args << ": " << r.error().message;
    EXPECT_EQ(r->timeout_ms, c.timeout) << c.args;
    EXPECT_EQ(r->stdin_text.has_value(), c.has_stdin) << c.args;
  }
}

// The signal name goes last, after exitStatus. A run that ended without a signal has no exitSignal
// key at all, as the exit status 3 reply in the handler table shows.
TEST(McpHandler, SignalledRunKeepsFieldOrderAndNamesTheSignal) {
  EXPECT_EQ(run_command_out("", "x", 137, "KILL")->text,
            R"({"stdout":"","stderr":"x","exitStatus":137,"exitSignal":"KILL"})");
}

// The tool text built while the output arrives, in chunks cut anywhere (inside an escape's source
// byte run or a multi-byte character), is the JSON writer's text of the whole output.
TEST(McpRunOutput, ChunkedOutputMatchesTheJsonWriter) {
  // Holds all 128 ASCII values, NUL included, which is why it is built by appending: a C string
  // literal would end at the first byte. It covers the control characters, the quote and the
  // backslash.
  std::string all_ascii;
  for (int c = 0; c < 128; ++c) all_ascii += static_cast<char>(c);
  // The empty string never enters the feeding loop, so it checks that finish alone still writes
  // both fields. The others mix two-, three- and four-byte characters with text that needs
  // escapes.
  const std::string inputs[] = {"", "hi\n", all_ascii,
                                "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \"q\" \\ \x7F",
                                "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"};
  for (const auto& in : inputs) {
    // Size 1 cuts every multi-byte character at each byte, and 3 cuts the leading four-byte one
    // after its third byte. 1000 is longer than any input, so it passes the whole text at once.
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 1000u}) {
      RunOutputText text;
      for (std::size_t i = 0; i < in.size(); i += chunk) {
        // The streams take turns, so both can hold half a character at the same moment. Each needs
        // its own carried-over bytes, or the tail of one would be joined to the start of the
        // other. substr shortens the last piece by itself.
        text.add_stdout(std::string_view(in).substr(i, chunk));
        text.add_stderr(std::string_view(in).substr(i, chunk));
      }
      auto out = text.finish(3, std::nullopt);
      ASSERT_TRUE(out) << out.error().message;
      // ordered_json keeps the order of insertion. The plain json type would sort the keys to
      // exitStatus, stderr, stdout and never match.
      nlohmann::ordered_json want;
      want["stdout"] = in;
      want["stderr"] = in;
      want["exitStatus"] = 3;
      EXPECT_EQ(out->text, want.dump()) << "chunk " << chunk;
      // The default budget is far above these short inputs, so no output may be dropped.
      EXPECT_FALSE(out->truncated);
    }
  }
}

// However the output escapes, the reply line stays within the budget plus a small frame, uses
// most of it, is marked truncated and is still valid JSON cut at a character boundary.
TEST(McpRunOutput, ReplyLineStaysWithinTheBudgetForAnyEscaping) {
  constexpr std::size_t kBudget = 10'000;
  // Room for what surrounds the tool text in the reply line: id, jsonrpc, the content array and
  // isError.
  constexpr std::size_t kFrame = 200;
  const struct {
    const char* name;
    std::string unit;
    bool both_streams;
  } cases[] = {
      {"plain", "a", false},
      {"quotes", "\"", false},
      {"control", "\x01", false},
      {"newlines", "\n", false},
      {"two-byte", "\xC3\xA9", false},
      {"four-byte", "\xF0\x9F\x98\x80", false},
      {"control on both streams", "\x01", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with whole units until it has at least 333 bytes, so a chunk never splits a character
    // itself: the four-byte unit gives 84 units, 336 bytes. A split in the result can then come
    // from the truncation alone.
    std::string chunk;
    while (chunk.size() < 333) chunk += c.unit;
    RunOutputText text(kBudget);
    // A hundred chunks make at least 33,300 raw bytes, more than three times the budget, so even
    // the unit with no escapes has to be truncated.
    for (int i = 0; i < 100; ++i) {
      text.add_stdout(chunk);
      if (c.both_streams) text.add_stderr(chunk);
    }
    auto out = text.finish(0, std::nullopt);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->truncated);
    // Hands the finished outcome back through the real handler, so the size measured below
    // includes the second round of escaping.
    const McpTools tools{[] { return std::string("[]"); },
                         [&](const RunCommandRequest&) -> RunOutcome { return *out; }};
    const std::string line = reply_line(
        R"({"id":1,"method":"tools/call","params":{"name":"run_command","arguments":["s","c"]}})", tools);
    // With these constants the line has to be between 9,992 and 10,200 bytes long.
    EXPECT_LE(line.size(), kBudget + kFrame);
    // The slack of 8 is just above the 7 bytes of the costliest unit, so the cut may leave out a
    // unit that no longer fits, but not waste much more.
    EXPECT_GE(line.size(), kBudget - 8);
    // Throws, and so fails the test, if the cut fell inside an escape or left the object unclosed.
    const auto inner = nlohmann::json::parse(out->text);
    const std::string got = inner["stdout"];
    // No remainder means the last character is whole: a four-byte unit cut after two bytes would
    // leave 2.
    EXPECT_EQ(got.size() % c.unit.size(), 0u);
    // The kept text has to be the start of what was sent, with nothing skipped or repeated in the
    // middle.
    std::string whole;
    for (int i = 0; i < 100; ++i) whole += chunk;
    EXPECT_EQ(got, whole.substr(0, got.size()));
    EXPECT_TRUE(inner["truncated"].get<bool>());
    // A busy stdout may not use up the whole budget: some of stderr has to survive as well.
    if (c.both_streams) {
      EXPECT_FALSE(inner["stderr"].get<std::string>().empty());
    }
  }
}

// The two streams are treated differently. Bad bytes in stdout fail the whole call, while bad
// bytes in stderr empty that field and keep stdout and the exit status.
TEST(McpRunOutput, InvalidUtf8FailsStdoutAndEmptiesStderr) {
  // FF can never occur in UTF-8, so it is wrong at once. E2 82 is the start of a three-byte
  // character and C3 of a two-byte one, so they turn out wrong only when the stream ends.
  const struct {
    const char* name;
    std::string out, err;
    std::optional<std::string> want;  // the tool text, or nothing for the UTF-8 error
  } cases[] = {
      {"bad stdout byte", "a\xFF", "", std::nullopt},
      {"stdout ends inside a character", "a\xE2\x82", "", std::nullopt},
      {"bad stderr byte", "ok", "e\xFF", R"({"stdout":"ok","stderr":"","exitStatus":0})"},
      {"stderr ends inside a character", "ok", "\xC3", R"({"stdout":"ok","stderr":"","exitStatus":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exit status is left to its default, which the expected texts show as 0.
    auto r = run_command_out(c.out, c.err);
    if (!c.want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "stream did not contain valid UTF-8");
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->text, *c.want);
    }
  }
}

// The parser has to stop at a fixed depth and report an error, as one level of recursion per
// bracket could exhaust the stack on a long line of them.
TEST(McpJsonText, DeepNestingIsRefusedNotRecursedInto) {
  const std::string deep(100000, '[');
  auto r = parse_json_text(deep);
  ASSERT_FALSE(r);
  // Column 129 is the first bracket past the limit, so the parser gave up there and did not read
  // the other 99,871.
  EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 129");
  // Exactly 128 levels still parse, which fixes the limit from the other side.
  EXPECT_TRUE(parse_json_text(std::string(128, '[') + std::string(128, ']')));
}

}  // namespace
}  // namespace zorvyn::mcp

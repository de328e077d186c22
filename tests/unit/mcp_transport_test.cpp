// The two MCP transports: the in-app socket server's commands and its clients, and "--mcp" on
// standard input/output of the real executable.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp/json_text.h"
#include "mcp/transport.h"
#include "platform/local_socket.h"
#include "test_home.h"

namespace zorvyn::mcp {
namespace {
namespace fs = std::filesystem;
using testing::mode_of;
using testing::TestHome;

constexpr const char* kPingReply = R"({"id":1,"jsonrpc":"2.0","result":{}})";

class SocketServer : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", home_.root().c_str(), 1); }
  void TearDown() override {
    if (mcp_server_status().value().running) (void)mcp_server_stop();
    ::unsetenv("XDG_RUNTIME_DIR");
  }

  std::unique_ptr<platform::ByteStream> client() {
    auto c = platform::connect_local_socket(mcp_socket_path());
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    return c ? std::move(*c) : nullptr;
  }
  // Reads until `lines` newlines arrived or the server closed; returns what came.
  static std::string read_lines(platform::ByteStream& s, int lines) {
    std::string got;
    char buf[4096];
    while (std::count(got.begin(), got.end(), '\n') < lines) {
      auto n = s.read_some(buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    return got;
  }

  TestHome home_;
};

TEST_F(SocketServer, StartStopStatusAnswerAndRefuseInTurn) {
  EXPECT_FALSE(mcp_server_status().value().running);
  EXPECT_TRUE(mcp_server_start().value().running);
  EXPECT_EQ(mode_of(mcp_socket_path()), 0600u);
  EXPECT_EQ(mode_of(mcp_socket_path().parent_path()), 0700u);
  EXPECT_EQ(mcp_server_start().error().message, "MCP server is already running");
  EXPECT_TRUE(mcp_server_status().value().running);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(mcp_server_stop().value().running);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  EXPECT_FALSE(fs::exists(mcp_socket_path()));
  EXPECT_EQ(mcp_server_stop().error().message, "MCP server is not running");
  EXPECT_FALSE(mcp_server_status().value().running);
}

TEST_F(SocketServer, LinesAreFramedAndAnsweredInOrder) {
  ASSERT_TRUE(mcp_server_start());
  auto c = client();
  ASSERT_TRUE(c);
  // Two requests in one write, a blank line, CRLF endings, a notification, then one split request.
  ASSERT_TRUE(
      c->write_all("{\"id\":1,\"method\":\"ping\"}\r\n "
                   "\t\r\n{\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n{\"id\":3,"));
  EXPECT_EQ(read_lines(*c, 2), std::string(kPingReply) + "\n" +
                                   R"({"id":2,"jsonrpc":"2.0","result":{}})"
                                   "\n");
  ASSERT_TRUE(c->write_all("\"method\":\"ping\"}\n{\n"));
  EXPECT_EQ(read_lines(*c, 2),
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: EOF while parsing an object at line 2 "
            "column 0\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n");
  // The socket parses the line as read: a form feed around the value is no JSON white space.
  ASSERT_TRUE(c->write_all("\f{\"id\":1,\"method\":\"ping\"}\n"));
  EXPECT_TRUE(read_lines(*c, 1).starts_with(
      "{\"error\":{\"code\":-32700,\"message\":\"parse error: expected value at line 1 column 1\"}"));
  // Bytes that are not UTF-8 end the connection without a reply; the server goes on.
  ASSERT_TRUE(c->write_all("{\"id\":1,\"method\":\"\xff\"}\n"));
  EXPECT_EQ(read_lines(*c, 1), "");
  auto d = client();
  ASSERT_TRUE(d && d->write_all("{\"id\":1,\"method\":\"ping\"}\n"));
  EXPECT_EQ(read_lines(*d, 1), std::string(kPingReply) + "\n");
}

TEST_F(SocketServer, OverlongLineIsAnsweredAndSkippedNotHoarded) {
  ASSERT_TRUE(mcp_server_start());
  auto c = client();
  ASSERT_TRUE(c);
  std::string big(kMaxLineBytes + 1, 'x');
  big += "\n{\"id\":1,\"method\":\"ping\"}\n";
  std::thread writer([&] { (void)c->write_all(big); });
  const std::string got = read_lines(*c, 2);
  writer.join();
  EXPECT_EQ(got,
            "{\"error\":{\"code\":-32700,\"message\":\"parse error: line longer than 4194304 bytes at line "
            "1 column "
            "4194305\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n" +
                std::string(kPingReply) + "\n");
}

// Ids are echoed as written: a number that does not fit a double (or is written another way than a
// double prints) must not come back changed, or the client cannot match its reply.
TEST_F(SocketServer, NumberIdsComeBackAsWritten) {
  ASSERT_TRUE(mcp_server_start());
  auto c = client();
  ASSERT_TRUE(c);
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":18446744073709551616,"method":"ping"})",
       R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-9223372036854775809,"method":"ping"})",
       R"({"id":-9223372036854775809,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.50,"method":"ping"})", R"({"id":1.50,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-0,"method":"ping"})", R"({"id":-0,"jsonrpc":"2.0","result":{}})"},
      {R"({"id" : 1e2 ,"method":"ping"})", R"({"id":1e2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"method":"ping","id":2.0})", R"({"id":2.0,"jsonrpc":"2.0","result":{}})"},
      {R"({"\u0069d":3.0,"method":"ping"})", R"({"id":3.0,"jsonrpc":"2.0","result":{}})"},
      {R"({"params":{"id":9},"id":4.0,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"method not found: nope"},"id":4.0,"jsonrpc":"2.0"})"},
      {R"({"id":"18446744073709551616","method":"ping"})",
       R"({"id":"18446744073709551616","jsonrpc":"2.0","result":{}})"},
  };
  for (const auto& [request, reply] : cases) {
    ASSERT_TRUE(c->write_all(std::string(request) + "\n"));
    EXPECT_EQ(read_lines(*c, 1), std::string(reply) + "\n") << request;
  }
}

// A line of small values under the line cap would still build a tree many times its size.
TEST_F(SocketServer, TooManyValuesIsAParseError) {
  ASSERT_TRUE(mcp_server_start());
  auto c = client();
  ASSERT_TRUE(c);
  std::string line = R"({"id":1,"method":"ping","params":{"a":[)";
  for (std::size_t i = 0; i < kMaxJsonValues; ++i) line += i ? ",{}" : "{}";
  line += "]}}";
  ASSERT_LT(line.size(), kMaxLineBytes);
  ASSERT_TRUE(c->write_all(line + "\n{\"id\":1,\"method\":\"ping\"}\n"));
  const std::string got = read_lines(*c, 2);
  EXPECT_TRUE(got.starts_with(
      R"({"error":{"code":-32700,"message":"parse error: too many values (more than 100000) at line )"))
      << got.substr(0, 200);
  EXPECT_TRUE(got.ends_with(std::string(kPingReply) + "\n"));
}

// Every client holds a thread and a descriptor: past the cap one is told so and closed, and a
// client that stays silent past the idle time-out gives its place up.
TEST_F(SocketServer, ClientsPastTheCapAreRefusedAndIdleOnesDropped) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(mcp_server_start({.max_clients = 3, .idle_timeout = 2s}));
  std::vector<std::unique_ptr<platform::ByteStream>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(client());
    ASSERT_TRUE(idle.back() && idle.back()->write_all("{\"id\":1,\"method\":\"ping\"}\n"));
    EXPECT_EQ(read_lines(*idle.back(), 1), std::string(kPingReply) + "\n");  // it holds a place
  }
  auto extra = client();
  ASSERT_TRUE(extra);
  EXPECT_EQ(read_lines(*extra, 2),
            "{\"error\":{\"code\":-32000,\"message\":\"server busy: 3 clients are connected; try again "
            "later\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n");  // and then the end of the stream
  const auto t0 = std::chrono::steady_clock::now();
  for (auto& c : idle) EXPECT_EQ(read_lines(*c, 1), "");  // dropped for silence
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // Their places are free again (the client threads may need a moment to let them go).
  std::string answer;
  for (int attempt = 0; attempt < 50 && answer != std::string(kPingReply) + "\n"; ++attempt) {
    auto next = client();
    ASSERT_TRUE(next && next->write_all("{\"id\":1,\"method\":\"ping\"}\n"));
    answer = read_lines(*next, 1);
    if (answer != std::string(kPingReply) + "\n") std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(answer, std::string(kPingReply) + "\n");
  EXPECT_TRUE(mcp_server_status().value().running);
}

// Threads of this process with the listener's name (its client threads inherit it).
int mcp_threads() {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "zorvyn-mcp";
  }
  return n;
}

TEST_F(SocketServer, StopDisconnectsClientsThatWereLetIn) {
  ASSERT_TRUE(mcp_server_start());
  std::vector<std::unique_ptr<platform::ByteStream>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(client());
    auto& c = clients.back();
    ASSERT_TRUE(c && c->write_all("{\"id\":1,\"method\":\"ping\"}\n"));
    EXPECT_EQ(read_lines(*c, 1), std::string(kPingReply) + "\n");
  }
  EXPECT_EQ(mcp_threads(), 4);  // the listener and one thread per client
  ASSERT_TRUE(mcp_server_stop());
  EXPECT_EQ(mcp_threads(), 0) << "a client thread outlived the server's stop";
  for (auto& c : clients) EXPECT_EQ(read_lines(*c, 1), "");  // end of stream: access ended with the server
  EXPECT_TRUE(mcp_server_start().value().running);           // nothing lingers on the name
}

TEST_F(SocketServer, StaleSocketIsReplacedAndALiveOneRefusesTheStart) {
  // A listener of a process that died leaves its file behind.
  fs::create_directories(mcp_socket_path().parent_path());
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", mcp_socket_path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(mcp_socket_path()));
  EXPECT_TRUE(mcp_server_start().value().running);
  ASSERT_TRUE(mcp_server_stop());

  auto other = platform::LocalSocketServer::listen(mcp_socket_path());
  ASSERT_TRUE(other);
  auto r = mcp_server_start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "failed to bind local socket: Address already in use (os error 98)");
  EXPECT_FALSE(mcp_server_status().value().running);
}

TEST(LocalSocketServer, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_FAIL() << "needs root to connect as another user";
  TestHome home;
  const fs::path path = home.root() / "open.sock";
  ::chmod(home.root().c_str(), 0755);
  auto server = platform::LocalSocketServer::listen(path);
  ASSERT_TRUE(server);
  ::chmod(path.c_str(), 0666);  // only the uid check stands between the stranger and the server
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto c = platform::connect_local_socket(path);
    if (!c) ::_exit(3);
    (void)!::write(ready[1], "x", 1);
    char b[1];
    auto n = (*c)->read_some(b);  // closed by the server before anything is sent
    ::_exit(n && *n == 0 ? 0 : 4);
  }
  char b[1];
  ASSERT_EQ(::read(ready[0], b, 1), 1);  // the stranger is queued first
  auto own = platform::connect_local_socket(path);
  ASSERT_TRUE(own);
  ASSERT_TRUE((*own)->write_all("x"));
  // The stranger is refused and skipped; the next client (ours) is the one accept() answers.
  auto accepted = (*server)->accept();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted->read_some(b), 1u);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  ::close(ready[1]);
  (*server)->stop();
}

// Runs the real executable in MCP mode with `input` on its standard input; `tail` may close stdout.
std::pair<std::string, int> run_mcp(const std::string& input) {
  TestHome home;
  const fs::path in = home.root() / "in.bin";
  testing::put(in, input);
  const std::string cmd = std::string("'") + ZORVYN_EXE + "' --mcp < '" + in.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(McpStdio, AnswersLinesAndExitsZeroWhateverEndsTheLoop) {
  auto [out, code] = run_mcp(
      "\r\n  \n\f{\"id\":1,\"method\":\"ping\"}\u00a0\r\n{\"method\":\"ping\"}\n{\n1 "
      "2\n{\"id\":2,\"method\":\"ping\"}");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, std::string(kPingReply) + "\n" +
                     "{\"error\":{\"code\":-32700,\"message\":\"parse error: EOF while parsing an object at "
                     "line 1 column 1\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
                     "{\"error\":{\"code\":-32700,\"message\":\"parse error: trailing characters at line 1 "
                     "column 3\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
                     "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  auto [bad, bad_code] =
      run_mcp("{\"id\":1,\"method\":\"ping\"}\n\xc3\x28\n{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(bad_code, 0);
  EXPECT_EQ(bad, std::string(kPingReply) + "\n");

  auto [none, none_code] = run_mcp("");
  EXPECT_EQ(none_code, 0);
  EXPECT_EQ(none, "");
}

TEST(McpStdio, ClosedStandardOutputEndsWithCodeZero) {
  TestHome home;
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "{\"id\":1,\"method\":\"tools/list\"}\n";
  testing::put(home.root() / "in.bin", many);
  const std::string cmd = "bash -c \"'" + std::string(ZORVYN_EXE) + "' --mcp < '" +
                          (home.root() / "in.bin").string() + "' | head -c0; exit \\${PIPESTATUS[0]}\"";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zorvyn::mcp

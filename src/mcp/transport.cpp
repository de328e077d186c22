/*
 * Moves JSON-RPC messages between a byte stream and the MCP tools. serve_mcp_lines takes a line
 * from LineReader, checks its size and encoding, parses it, hands the value to handle_mcp_message
 * and writes the reply before reading on. run_mcp_stdio drives that loop once over the process's
 * standard streams; the in-app server drives it on one thread per accepted client. Start, stop and
 * status share one locked ServerState, while the listener thread works beside it and reports its
 * own end through the `alive` flag.
 */
#include "mcp/transport.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/vault.h"
#include "config/vault_session.h"
#include "mcp/json_text.h"
#include "platform/data_dirs.h"
#include "platform/process_limits.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/no_destructor.h"
#include "util/text.h"
#include "util/thread_group.h"
#include "util/unicode.h"

namespace zorvyn::mcp {
namespace {

// Lines out of a byte stream through one fixed buffer; bytes after a "\n" stay for the next line.
class LineReader final {
 public:
  explicit LineReader(platform::ByteStream& in) : in_(in) {}

  enum class Got { Line, End };

  // `too_long` tells that the line went past kMaxLineBytes (its rest was skipped).
  Got next(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    bool any = false;
    for (;;) {
      if (pos_ == len_) {
        auto n = in_.read_some(buffer_);
        // A failed read counts as the end of input. An unfinished last line is still handed out as
        // a line.
        if (!n || *n == 0) return any ? Got::Line : Got::End;
        pos_ = 0;
        len_ = *n;
      }
      any = true;
      const char* start = buffer_.data() + pos_;
      const std::size_t avail = len_ - pos_;
      const void* nl = std::memchr(start, '\n', avail);
      // The "\n" is taken along with its line, so the next call starts on the byte after it.
      const std::size_t take =
          nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
      if (!too_long) {
        // The terminator counts towards the limit, so 4194303 bytes and a "\n" still fit. Past it
        // the loop goes on consuming without storing, which leaves the stream at the start of the
        // next line.
        if (line.size() + take > kMaxLineBytes) {
          too_long = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(start, take);
        }
      }
      pos_ += take;
      if (nl) return Got::Line;
    }
  }

 private:
  platform::ByteStream& in_;
  std::array<char, kReadBufferBytes> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Linux takes at most 15 characters here; a longer name is refused and the thread keeps its old
// one.
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

void serve_mcp_lines(platform::ByteStream& io, LineParse parse, const McpTools& tools) {
  LineReader reader(io);
  std::string line;
  bool too_long = false;
  while (reader.next(line, too_long) == LineReader::Got::Line) {
    std::optional<nlohmann::json> reply;
    std::optional<std::string> raw_id;
    if (too_long) {
      reply = parse_error_reply(
          fmt::format("line longer than {} bytes at line 1 column {}", kMaxLineBytes, kMaxLineBytes + 1));
    } else {
      // Bad encoding ends the conversation without a reply, unlike bad JSON, which is answered and
      // leaves the loop running.
      if (!util::is_valid_utf8(line)) return;
      const std::string_view trimmed = util::trim_unicode(line);
      if (trimmed.empty()) continue;
      const std::string_view text = parse == LineParse::Trimmed ? trimmed : std::string_view(line);
      auto value = parse_json_text(text);
      if (value) {
        // A number id goes back exactly as it was written (18446744073709551616 is no double).
        if (value->is_object() && value->contains("id") && (*value)["id"].is_number())
          raw_id = raw_member_text(text, "id");
        reply = handle_mcp_message(std::move(*value), tools);
      } else {
        reply = parse_error_reply(value.error().message);
      }
    }
    if (!reply) continue;
    std::size_t written = 0;
    const bool ok = write_reply_line(*reply, raw_id, [&](std::string_view piece) {
      written += piece.size();
      return io.write_all(piece);
    });
    // The reply tree goes first, so that its memory is already free when the release below runs.
    reply.reset();
    if (line.capacity() > kReleaseAfterLineBytes || written > kReleaseAfterLineBytes) {
      // clear() would keep the capacity; swapping with an empty string gives it up.
      std::string().swap(line);
      platform::release_free_memory();
    }
    if (!ok) return;
  }
}

void run_mcp_stdio() {
  // The vault opens with the default password or stays locked; the configuration is not kept.
  if (auto config = config::load_config()) {
    const std::string_view password = config::default_vault_password();
    // Without a vault in the configuration the password is recorded unchecked; with one it must
    // open the vault first.
    if (!config->vault) {
      config::set_current_vault_password(password);
    } else if (config::open_vault(*config->vault, password)) {
      config::set_current_vault_password(password);
    }
  }
  {
    // The block ends the stream's life before std::_Exit, which runs no destructors.
    auto io = platform::stdio_stream();
    serve_mcp_lines(*io, LineParse::Trimmed);
  }
  std::fflush(stderr);
  // At once: run_command workers that outlived their callers must not meet static destructors.
  std::_Exit(0);
}

// ---- the in-app server ----

namespace {

// One run of the server. The listener uses `server` through a raw pointer, so the thread must be
// joined before `server` is reset.
struct ServerHandle {
  std::unique_ptr<platform::LocalSocketServer> server;
  std::thread listener;
  std::shared_ptr<std::atomic<bool>> alive;
};

struct ServerState {
  Mutex mu;
  std::optional<ServerHandle> handle GUARDED_BY(mu);
};

ServerState& server_state() {
  static util::NoDestructor<ServerState> state;  // never destroyed: a start or stop may come to the end
  return *state;
}

void run_mcp_socket_listener(platform::LocalSocketServer* server, std::shared_ptr<std::atomic<bool>> alive,
                             McpServerLimits limits) {
  name_this_thread("zorvyn-mcp");
  auto active = std::make_shared<std::atomic<std::size_t>>(0);
  const std::string busy =
      compact_json(nlohmann::json{
          {"jsonrpc", "2.0"},
          {"id", nullptr},
          {"error",
           {{"code", -32000},
            {"message",
             fmt::format("server busy: {} clients are connected; try again later", limits.max_clients)}}}}) +
      "\n";
  // The listener owns its client threads: a stop shuts their connections down, so each ends after
  // the request it is answering, and the listener waits for them before it ends.
  util::ThreadGroup clients;
  std::string error;
  while (auto client = server->accept(&error)) {
    // This thread alone raises the count, so checking first and adding later cannot overshoot:
    // with a cap of 64 and 64 clients served, the next one gets the busy line.
    if (active->load() >= limits.max_clients) {
      (void)client->write_all(busy);
      continue;  // closed here
    }
    // A time-out of zero or less sets no read limit here.
    if (limits.idle_timeout.count() > 0) client->set_read_timeout(limits.idle_timeout);
    // Counted before the thread starts: a client that ended at once could otherwise take the
    // unsigned count below zero, and the wrapped value would look like a full server.
    active->fetch_add(1);
    try {
      clients.start([c = std::move(client), active]() mutable {
        // An exception leaving a thread's function would terminate the whole process.
        try {
          serve_mcp_lines(*c, LineParse::AsRead);
        } catch (const std::exception& e) {
          util::log("mcp", "client ended: {}", e.what());
        }
        // The connection closes before its place is given back, so a newcomer does not take a
        // place whose descriptor is still held.
        c.reset();
        active->fetch_sub(1);
      });
    } catch (const std::system_error& e) {
      // The connection was moved into the failed thread's closure and is closed with it.
      active->fetch_sub(1);
      util::log("mcp", "failed to spawn client thread: {}", e.what());
    }
  }
  clients.join_all();
  if (!error.empty()) util::log("mcp", "listener stopped: {}", error);
  alive->store(false);
}

void shut_down(ServerHandle& handle) {
  // The order matters: stop() makes accept return, the join waits until the thread has let go of
  // the raw pointer, and then the server may be destroyed.
  handle.server->stop();
  if (handle.listener.joinable()) handle.listener.join();
  handle.server.reset();
}

}  // namespace

std::filesystem::path mcp_socket_path() { return platform::DataDirs::runtime_dir() / "zorvyn_mcp.sock"; }

Result<McpStatus> mcp_server_start(const McpServerLimits& limits) {
  ServerState& state = server_state();
  {
    MutexLock lock(state.mu);
    if (state.handle) {
      if (state.handle->alive->load()) return fail("MCP server is already running");
      // The listener died on its own: clear it away and start afresh.
      shut_down(*state.handle);
      state.handle.reset();
    }
    const auto dir = platform::DataDirs::runtime_dir();
    if (auto made = platform::ensure_private_dir(dir); !made)
      return fail("failed to resolve socket name: " + made.error().message);
    auto server = platform::LocalSocketServer::listen(mcp_socket_path());
    if (!server) return fail("failed to bind local socket: " + server.error().message);
    // `alive` starts as true here, not in the thread, so a status call cannot mistake a listener
    // not yet scheduled for a dead one.
    ServerHandle handle{std::move(*server), {}, std::make_shared<std::atomic<bool>>(true)};
    try {
      // Moving the handle into the state later leaves the server object at the same address, so
      // the raw pointer stays valid.
      handle.listener = std::thread(run_mcp_socket_listener, handle.server.get(), handle.alive, limits);
    } catch (const std::system_error& e) {
      handle.server->stop();
      return fail(fmt::format("failed to spawn mcp server thread: {}", e.what()));
    }
    state.handle = std::move(handle);
  }
  return mcp_server_status();
}

Result<McpStatus> mcp_server_stop() {
  ServerState& state = server_state();
  std::optional<ServerHandle> handle;
  {
    MutexLock lock(state.mu);
    // Taken out under the lock but shut down outside it: clients may need a while to finish, and
    // status calls must not wait for them. A second stop meanwhile finds nothing and gets the
    // error.
    handle.swap(state.handle);
  }
  if (!handle) return fail("MCP server is not running");
  shut_down(*handle);
  return mcp_server_status();
}

Result<McpStatus> mcp_server_status() {
  ServerState& state = server_state();
  MutexLock lock(state.mu);
  return McpStatus{state.handle.has_value() && state.handle->alive->load()};
}

}  // namespace zorvyn::mcp

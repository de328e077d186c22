#pragma once
// The command dispatcher: matches a call's name against the command list, reads nothing itself,
// runs the row's handler off the calling thread and answers the call exactly once.
//
// Threads: dispatch() may be called from any thread (the GTK host calls it on the main loop) and
// returns at once. Handlers run on the runtime's blocking pool: sync rows one at a time per serial
// queue (per resource for rows with a queue_key, one shared queue for the rest), in arrival order;
// async rows as independent tasks. The responder is called on a pool thread, except for unknown or
// unavailable names, which are answered inline before dispatch() returns.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command_list.h"
#include "app/command_table.h"
#include "runtime/runtime.h"
#include "runtime/serial_queue.h"
#include "util/mutex.h"

namespace zorvyn::app {

// One call's answer. `ok` resolves the page's call with `body`, otherwise the call is rejected with
// `body`. `body` is compact JSON text: the result, or the error text as a JSON string. Invalid UTF-8
// in results and errors is replaced by U+FFFD, so building an answer never fails.
struct Answer {
  bool ok = false;
  std::string body;

  Json value() const;         // the parsed body (null when it does not parse)
  std::string error() const;  // the error text of a rejected call ("" when ok)
};

using Responder = std::move_only_function<void(Answer)>;

// Deep nesting would exhaust the stack when the value is copied or written; the page never sends
// anything close to this.
inline constexpr std::size_t kMaxPayloadDepth = 512;

// Parses a call's JSON payload text for a host. A key given twice keeps its last value.
// Errors: "invalid payload: {parser's message}", "invalid payload: nested deeper than 512 levels".
// A raw-bytes payload is passed to dispatch() as Json::binary(bytes) instead.
Result<Json> parse_payload(std::string_view text);

class Dispatcher final : public CommandTable {
 public:
  explicit Dispatcher(runtime::Runtime& runtime);
  // Waits until every accepted call has been answered.
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registration happens before the first dispatch.
  void add(CommandSpec spec) override;

  // Answers through `responder` exactly once. Returns false for a name that is not in the command
  // list (compared byte for byte); that call is answered "Command {name} not found".
  bool dispatch(std::string_view name, Json payload, Responder responder);

  bool installed(std::string_view name) const;
  // Rows that did not match the command list or were added twice; empty when registration is sound.
  const std::vector<std::string>& registration_errors() const { return registration_errors_; }

 private:
  struct Row {
    CommandInfo info;
    Handler handler;
    std::string queue_key;
  };
  class Call;

  std::shared_ptr<runtime::SerialQueue> acquire_queue(const std::string& key);
  void release_queue(const std::string& key);
  void run(const Row& row, const Json& payload, Call& call);
  void call_started();
  void call_finished();

  runtime::Runtime& runtime_;
  std::vector<Row> rows_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string> registration_errors_;

  std::shared_ptr<runtime::SerialQueue> shared_queue_;
  struct QueueSlot {
    std::shared_ptr<runtime::SerialQueue> queue;
    std::size_t users = 0;  // calls queued or running on it
  };
  Mutex queues_mutex_;
  std::unordered_map<std::string, QueueSlot> queues_ GUARDED_BY(queues_mutex_);

  Mutex calls_mutex_;
  CondVar calls_done_;
  std::size_t calls_in_flight_ GUARDED_BY(calls_mutex_) = 0;
};

// Calls every component's register_<component>_commands (app/command_components.def).
void register_all_commands(CommandTable& table);

// The process-wide dispatcher on the shared runtime with every component's commands, created on
// first use and never destroyed.
Dispatcher& command_dispatcher();

// The host's invoke handler: command_dispatcher().dispatch(...).
bool dispatch_command(std::string_view name, Json payload, Responder responder);

}  // namespace zorvyn::app

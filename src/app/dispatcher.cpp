/*
 * Routes named calls to their handlers and turns each outcome, including a thrown exception, into
 * one JSON answer. The constructor makes an empty row per listed command, add() fills in the
 * handlers, and dispatch() then finds the row, wraps the responder in a Call and posts the work to
 * the pool directly or through a serial queue. On the pool, run() invokes the handler and answers
 * through that Call. Rows must stay unchanged once dispatching starts, because queued tasks hold
 * references to them without a lock. A counter of live Calls lets the destructor wait for
 * outstanding work.
 */
#include "app/dispatcher.h"
#include "util/log.h"
#include "util/text.h"
#include "util/unicode.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace zorvyn::app {
namespace {

constexpr auto kReplaceInvalidUtf8 = Json::error_handler_t::replace;

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, kReplaceInvalidUtf8); }

// Being noexcept, this falls back in steps: the real answer, then an error naming the exception,
// then a fixed text. The fixed text carries its own quotes because a body has to be JSON.
Answer make_answer(const Result<Json>& result) noexcept {
  try {
    if (result) return Answer{true, to_json_text(*result)};
    return Answer{false, to_json_text(Json(result.error().message))};
  } catch (const std::exception& e) {
    // Only an allocation failure gets here: invalid UTF-8 is replaced, not refused.
    try {
      return Answer{false, to_json_text(Json(std::string("failed to serialise the answer: ") + e.what()))};
    } catch (...) {
    }
  } catch (...) {
  }
  return Answer{false, "\"failed to serialise the answer\""};
}

// An error text quotes at most the first util::kMaxQuotedChars characters of a long argument, as
// given or trimmed: a 10 MB path must not come back as a 10 MB error.
void shorten_quoted_args(std::string& message, const Json& payload) {
  // A message this short cannot contain an argument longer than the limit, so the payload need not
  // be walked.
  if (message.size() <= util::kMaxQuotedChars) return;
  // A lambda cannot name itself, so it receives itself as `self` in order to recurse into nested
  // values.
  const auto visit = [&](const auto& self, const Json& value) -> void {
    if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (text.size() <= util::kMaxQuotedChars) return;
      util::shorten_quoted(message, text);
      util::shorten_quoted(message, util::trim_unicode(text));
    } else if (value.is_structured()) {
      // Iterating over an object yields its values, so long keys are not looked for in the
      // message.
      for (const auto& item : value) self(self, item);
    }
  };
  visit(visit, payload);
}

// A responder that throws is logged and not called again, so the exception cannot reach the pool
// thread or a destructor.
void deliver(Responder& responder, Answer answer) noexcept {
  try {
    responder(std::move(answer));
  } catch (const std::exception& e) {
    util::log("zorvyn", "delivering an answer failed: {}", e.what());
  } catch (...) {
    util::log_line("zorvyn", "delivering an answer failed");
  }
}

// Depth of the deepest array/object in JSON text, stopping as soon as it passes `limit`.
bool nesting_within(std::string_view text, std::size_t limit) {
  // Counts brackets in a flat loop, so the scan itself uses no stack per level. With a limit of 2,
  // "[[1]]" reaches depth 2 and passes, while "[[[" fails at its third bracket.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the character after a backslash, so an escaped quote does not end the string and
      // brackets behind it stay uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned counter;
      // malformed text is left for the parser to reject.
      --depth;
    }
  }
  return true;
}

}  // namespace

Json Answer::value() const {
  Json parsed = Json::parse(body, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

// A body that is not a JSON string is returned as it stands, so the text of a rejected call is not
// lost.
std::string Answer::error() const {
  if (ok) return {};
  Json parsed = Json::parse(body, nullptr, false);
  return parsed.is_string() ? parsed.get<std::string>() : body;
}

Result<Json> parse_payload(std::string_view text) {
  // Runs before the parser so that no deep value is ever built. Exactly 512 levels pass; the 513th
  // is refused.
  if (!nesting_within(text, kMaxPayloadDepth))
    return fail("invalid payload: nested deeper than " + std::to_string(kMaxPayloadDepth) + " levels");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(std::string("invalid payload: ") + e.what());
  }
}

// One accepted call: answers exactly once (a call dropped unanswered says so) and keeps the
// dispatcher alive until it is gone.
class Dispatcher::Call final {
 public:
  // `command` is kept as a view, so it has to outlive the call. dispatch() passes the row's name
  // rather than the caller's, whose text may be gone when the task runs.
  Call(Dispatcher& dispatcher, std::string_view command, Responder responder)
      : dispatcher_(&dispatcher), command_(command), responder_(std::move(responder)) {
    dispatcher_->call_started();
  }
  // Emptying the source means that its destructor neither answers nor lowers the count, so one
  // accepted call stays one count however often it is moved.
  Call(Call&& other) noexcept
      : dispatcher_(std::exchange(other.dispatcher_, nullptr)),
        command_(other.command_),
        responder_(std::exchange(other.responder_, nullptr)) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  Call& operator=(Call&&) = delete;
  ~Call() {
    // Answers before the count drops, so ~Dispatcher cannot return while this responder is still
    // running.
    if (responder_) answer(fail(std::string(command_) + " task was dropped before it answered"));
    if (dispatcher_) dispatcher_->call_finished();
  }

  void answer(const Result<Json>& result) noexcept {
    // Taking the responder out first makes a second answer() do nothing and tells the destructor
    // that the call is settled.
    Responder responder = std::exchange(responder_, nullptr);
    if (responder) deliver(responder, make_answer(result));
  }

 private:
  Dispatcher* dispatcher_;
  std::string_view command_;
  Responder responder_;
};

Dispatcher::Dispatcher(runtime::Runtime& runtime)
    : runtime_(runtime), shared_queue_(runtime::SerialQueue::create(runtime.blocking())) {
  const auto list = command_list();
  rows_.reserve(list.size());
  for (const auto& info : list) {
    // The size before the push is the new row's position, so the two statements must keep this
    // order.
    index_.emplace(info.name, rows_.size());
    rows_.push_back(Row{info, {}, {}});
  }
}

Dispatcher::~Dispatcher() {
  MutexLock lock(calls_mutex_);
  while (calls_in_flight_ != 0) calls_done_.wait(calls_mutex_);
}

// A bad registration is logged and recorded rather than thrown, and leaves any existing row
// untouched. The checks form a chain, so only the first problem found is reported.
void Dispatcher::add(CommandSpec spec) {
  std::string problem;
  auto it = index_.find(spec.name);
  if (it == index_.end()) {
    problem = "`" + std::string(spec.name) + "` is not a command name";
  } else {
    Row& row = rows_[it->second];
    if (row.info.kind != spec.kind)
      problem = "`" + std::string(spec.name) + "` is " +
                (row.info.kind == CommandKind::Sync ? "synchronous" : "asynchronous") +
                " in the command list";
    else if (row.handler)
      problem = "`" + std::string(spec.name) + "` is registered twice";
    else if (!spec.handler)
      problem = "`" + std::string(spec.name) + "` has no handler";
    else if (spec.kind == CommandKind::Async && !spec.queue_key.empty())
      problem = "`" + std::string(spec.name) + "` is asynchronous and cannot name a queue";
    if (problem.empty()) {
      row.handler = std::move(spec.handler);
      row.queue_key = std::string(spec.queue_key);
      return;
    }
  }
  util::log("zorvyn", "command table: {}", problem);
  registration_errors_.push_back(std::move(problem));
}

bool Dispatcher::installed(std::string_view name) const {
  auto it = index_.find(name);
  return it != index_.end() && static_cast<bool>(rows_[it->second].handler);
}

bool Dispatcher::dispatch(std::string_view name, Json payload, Responder responder) {
  auto it = index_.find(name);
  if (it == index_.end()) {
    deliver(responder, make_answer(fail("Command " + std::string(name) + " not found")));
    return false;
  }
  const Row& row = rows_[it->second];
  if (!row.handler) {
    // Answered on the calling thread without a Call, so it is not counted as in flight. The result
    // is still true because the name is a listed one.
    deliver(responder, make_answer(fail(std::string(row.info.name) + " is not available in this build")));
    return true;
  }
  Call call(*this, row.info.name, std::move(responder));
  if (row.info.kind == CommandKind::Async) {
    // If the task is destroyed without running, the captured `call` goes with it and its
    // destructor sends the "dropped" answer.
    runtime_.blocking().submit([this, &row, payload = std::move(payload), call = std::move(call)]() mutable {
      run(row, payload, call);
    });
    return true;
  }
  // Sync: one queue per resource named by the row's key argument, else the shared queue.
  std::string key;
  // A payload that is not an object, or a key argument that is missing or not a string, leaves
  // `key` empty and selects the shared queue.
  if (!row.queue_key.empty() && payload.is_object()) {
    if (auto arg = payload.find(row.queue_key); arg != payload.end() && arg->is_string()) {
      key = row.queue_key;
      // The zero byte separates name and value: "id" with "a1" becomes "id", zero, "a1". Even an
      // empty value gives a non-empty key, so it still gets its own queue. Rows with the same key
      // name and value share one.
      key += '\0';
      key += arg->get_ref<const std::string&>();
    }
  }
  auto queue = key.empty() ? shared_queue_ : acquire_queue(key);
  queue->post(
      [this, &row, payload = std::move(payload), call = std::move(call), key = std::move(key)]() mutable {
        run(row, payload, call);
        // Balances acquire_queue. The lambda still owns `call` here, so the dispatcher cannot be
        // gone yet.
        if (!key.empty()) release_queue(key);
      });
  return true;
}

void Dispatcher::run(const Row& row, const Json& payload, Call& call) {
  Result<Json> result = [&]() -> Result<Json> {
    try {
      return row.handler(Args(row.info.name, payload));
    } catch (...) {
      return fail(runtime::panicked_text(row.info.name, std::current_exception()));
    }
  }();
  if (!result) {
    try {
      // Needs the payload intact, which is why run() takes it by const reference and the task
      // keeps it until the end.
      shorten_quoted_args(result.error().message, payload);
    } catch (...) {  // out of memory: the text stays as it was
    }
  }
  call.answer(result);
}

// A resource's queue lives while calls for it are queued or running; a later call gets a fresh one,
// which keeps the order because nothing of the old queue is left.
std::shared_ptr<runtime::SerialQueue> Dispatcher::acquire_queue(const std::string& key) {
  // Finding or creating the queue and counting the user happen under one lock, so release_queue
  // cannot erase a slot between the two.
  MutexLock lock(queues_mutex_);
  QueueSlot& slot = queues_[key];
  if (!slot.queue) slot.queue = runtime::SerialQueue::create(runtime_.blocking());
  ++slot.users;
  return slot.queue;
}

void Dispatcher::release_queue(const std::string& key) {
  MutexLock lock(queues_mutex_);
  auto it = queues_.find(key);
  // With two calls on a key, the first release leaves users at 1 and the second reaches 0 and
  // erases the slot.
  if (it != queues_.end() && --it->second.users == 0) queues_.erase(it);
}

void Dispatcher::call_started() {
  MutexLock lock(calls_mutex_);
  ++calls_in_flight_;
}

void Dispatcher::call_finished() {
  MutexLock lock(calls_mutex_);
  // Notifies while holding the lock, so the waiting destructor cannot go on to destroy the
  // condition variable during the notification.
  if (--calls_in_flight_ == 0) calls_done_.notify_all();
}

Dispatcher& command_dispatcher() {
  // The static initialiser runs once even with concurrent first callers, and they wait until all
  // rows are registered. Registration must not call command_dispatcher() itself, as that would
  // re-enter the initialiser.
  static Dispatcher* const instance = [] {
    auto* dispatcher = new Dispatcher(runtime::shared_runtime());
    register_all_commands(*dispatcher);
    return dispatcher;
  }();
  return *instance;
}

bool dispatch_command(std::string_view name, Json payload, Responder responder) {
  return command_dispatcher().dispatch(name, std::move(payload), std::move(responder));
}

}  // namespace zorvyn::app

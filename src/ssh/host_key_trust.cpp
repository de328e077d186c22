#include "ssh/host_key_trust.h"

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "runtime/events.h"
#include "terminal/terminal_registry.h"
#include "util/mutex.h"
#include "util/no_destructor.h"

namespace zorvyn::ssh {
namespace {

// A zero-capacity channel for one boolean: offer() succeeds only while the receiver waits.
struct Decision {
  Mutex mu;
  CondVar cv;
  bool waiting GUARDED_BY(mu) = true;  // until the receiver stops waiting
  std::optional<bool> value GUARDED_BY(mu);

  void offer(bool v) {
    {
      MutexLock lock(mu);
      if (!waiting || value) return;
      value = v;
    }
    cv.notify_all();
  }
};
using DecisionPtr = std::shared_ptr<Decision>;

struct Presented {
  std::string host;
  std::uint16_t port;
  std::string fingerprint;
};

terminal::SessionMap<DecisionPtr>& decisions() {
  static util::NoDestructor<terminal::SessionMap<DecisionPtr>> map;
  return *map;
}

terminal::SessionMap<std::shared_ptr<const Presented>>& presented() {
  static util::NoDestructor<terminal::SessionMap<std::shared_ptr<const Presented>>> map;
  return *map;
}

std::atomic<std::int64_t> g_timeout_ms{0};

}  // namespace

void set_trust_prompt_timeout(std::chrono::milliseconds timeout) { g_timeout_ms.store(timeout.count()); }

bool prompt_host_key_trust(std::string_view session_id, std::string_view host, std::uint16_t port,
                           std::string_view fingerprint, bool is_changed) {
  auto decision = std::make_shared<Decision>();
  decisions().insert(session_id, decision);
  presented().insert(session_id, std::make_shared<const Presented>(
                                     Presented{std::string(host), port, std::string(fingerprint)}));

  nlohmann::json event = nlohmann::json::object();
  event["host"] = host;
  event["port"] = port;
  event["fingerprint"] = fingerprint;
  event["isChanged"] = is_changed;
  runtime::emit("terminal-fingerprint:" + std::string(session_id), event);

  const auto configured = g_timeout_ms.load();
  const auto wait_for =
      configured > 0 ? std::chrono::milliseconds(configured) : std::chrono::milliseconds(kTrustPromptTimeout);
  bool trusted = false;
  {
    MutexLock lock(decision->mu);
    decision->cv.wait_for(decision->mu, wait_for,
                          [&]() REQUIRES(decision->mu) { return decision->value.has_value(); });
    trusted = decision->value.value_or(false);
    decision->waiting = false;
  }
  decisions().remove_if_same(session_id, decision);
  return trusted;
}

void answer_host_key_prompt(std::string_view session_id, bool accepted) {
  if (auto decision = decisions().remove(session_id)) decision->offer(accepted);
}

bool host_key_was_presented(std::string_view session_id, std::string_view host, std::uint16_t port,
                            std::string_view fingerprint) {
  auto p = presented().get(session_id);
  return p && p->host == host && p->port == port && p->fingerprint == fingerprint;
}

}  // namespace zorvyn::ssh

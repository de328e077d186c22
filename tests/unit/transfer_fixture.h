#pragma once
// Following queued transfer jobs through their "transfer-queue-event"s, for the queue's unit
// tests and the SFTP and S3 integration tests.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.h"
#include "config/config_file.h"
#include "unit/test_home.h"

namespace zorvyn::testing {

inline bool is_final_status(const std::string& s) {
  return s == "completed" || s == "cancelled" || s == "error";
}

// The events of one job, in arrival order.
inline std::vector<app::Json> job_events(const app::HeadlessHost& host, const std::string& id) {
  std::vector<app::Json> out;
  for (const auto& e : host.events_named("transfer-queue-event"))
    if (e.payload["jobId"] == id) out.push_back(e.payload);
  return out;
}

// Waits until every id has a final event; answers each id's last event.
inline std::map<std::string, app::Json> wait_final(const app::HeadlessHost& host,
                                                   const std::set<std::string>& ids,
                                                   std::chrono::seconds timeout = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::map<std::string, app::Json> finals;
  while (std::chrono::steady_clock::now() < deadline) {
    finals.clear();
    for (const auto& e : host.events_named("transfer-queue-event")) {
      const std::string id = e.payload["jobId"];
      if (ids.contains(id) && is_final_status(e.payload["status"])) finals[id] = e.payload;
    }
    if (finals.size() == ids.size()) return finals;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "jobs without a final event after the timeout: " << ids.size() - finals.size();
  return finals;
}

inline app::Json wait_final(const app::HeadlessHost& host, const std::string& id) {
  auto finals = wait_final(host, std::set<std::string>{id});
  return finals.contains(id) ? finals[id] : app::Json();
}

// How many final events a job produced (exactly one is right).
inline int final_event_count(const app::HeadlessHost& host, const std::string& id) {
  int count = 0;
  for (const app::Json& e : job_events(host, id)) count += is_final_status(e["status"]);
  return count;
}

// Waits for the first progress event of a job (so it is mid-copy), then cancels it.
inline void cancel_once_running(app::HeadlessHost& host, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    bool running = false;
    for (const app::Json& e : job_events(host, id)) running |= e["status"] == "copying" && e["progress"] > 0;
    if (running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  host.call("transfer_cancel_job", {{"jobId", id}});
}

// Sets the worker count the next enqueue asks for.
inline void set_transfer_workers(unsigned count) {
  config::ZorvynConfig cfg;
  cfg.fileTransferSettings.maxParallelJobTransferQueue = static_cast<uint8_t>(count);
  ASSERT_TRUE(config::save_config(cfg).has_value());
}

}  // namespace zorvyn::testing

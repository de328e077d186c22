// The runtime's pools: blocking work never waits for a fixed number of threads, serial queues keep
// order, and a failing task neither kills a thread nor stops the others.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/blocking_pool.h"
#include "runtime/runtime.h"
#include "runtime/serial_queue.h"

namespace zorvyn::runtime {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, GrowsForJobsThatAllBlockAndRetiresIdleThreads) {
  BlockingPool pool(kDefaultMaxBlockingThreads, 100ms);
  constexpr int kJobs = 64;
  // Every job waits for all the others: this only finishes when 64 threads run at once.
  std::latch all_running(kJobs);
  std::atomic<int> done{0};
  for (int i = 0; i < kJobs; ++i)
    pool.submit([&] {
      all_running.arrive_and_wait();
      ++done;
    });
  for (int i = 0; i < 500 && done.load() < kJobs; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), kJobs);
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  // A retired pool starts threads again.
  std::promise<void> again;
  pool.submit([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

TEST(BlockingPool, QueuesPastItsCapAndSurvivesThrowingJobs) {
  BlockingPool pool(2, 1s);
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 40; ++i)
    pool.submit([&, i] {
      const int now = ++running;
      int prev = most.load();
      while (now > prev && !most.compare_exchange_weak(prev, now)) {
      }
      std::this_thread::sleep_for(1ms);
      --running;
      ++done;
      if (i % 5 == 0) throw std::runtime_error("job failed");
    });
  for (int i = 0; i < 500 && done.load() < 40; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), 40);
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(pool.thread_count(), 2u);
}

// A thread-local's destructor runs after the thread's function returned, the last thing a thread
// does: once the pool is gone it must have run, or a worker was still running code.
struct ThreadEnd {
  std::atomic<int>* ended = nullptr;
  ~ThreadEnd() {
    if (!ended) return;
    std::this_thread::sleep_for(20ms);  // a late end, so a pool that does not join returns first
    ended->fetch_add(1);
  }
};
thread_local ThreadEnd t_end;

TEST(BlockingPool, EndsOnlyAfterEveryThreadHasEnded) {
  for (const std::chrono::milliseconds keep_alive :
       {10ms, 10000ms}) {  // threads that retired on their own, and busy ones
    std::atomic<int> ended{0};
    constexpr int kJobs = 8;
    {
      BlockingPool pool(kDefaultMaxBlockingThreads, keep_alive);
      std::latch all_running(kJobs);
      for (int i = 0; i < kJobs; ++i)
        pool.submit([&] {
          t_end.ended = &ended;
          all_running.arrive_and_wait();
        });
      all_running.wait();
      if (keep_alive == 10ms)
        for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ended.load(), kJobs) << "keep-alive " << keep_alive.count() << " ms";
  }
}

TEST(SerialQueue, RunsOneAtATimeInPostingOrder) {
  BlockingPool pool;
  auto queue = SerialQueue::create(pool);
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> running{0}, overlaps{0};
  std::promise<void> finished;
  constexpr int kJobs = 2000;
  for (int i = 0; i < kJobs; ++i)
    queue->post([&, i] {
      if (++running != 1) ++overlaps;
      {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      --running;
      if (i == 10) throw std::runtime_error("one job fails");  // the queue goes on
      if (i == kJobs - 1) {
        // Posted from inside a job: runs after this one.
        queue->post([&] { finished.set_value(); });
      }
    });
  ASSERT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(order[i], i);
}

TEST(Runtime, TimersAndStrandsRunOnWorkersWhichSurviveAThrowingHandler) {
  Runtime rt(RuntimeOptions{.worker_threads = 3});
  EXPECT_EQ(rt.worker_count(), 3u);
  for (int i = 0; i < 3; ++i) rt.spawn([] { throw std::runtime_error("handler failed"); });

  // The clock is read before the timer starts counting, so the wait can never look shorter.
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer timer(rt.io(), 20ms);
  std::promise<bool> fired;
  timer.async_wait([&](std::error_code ec) { fired.set_value(!ec && Runtime::on_worker_thread()); });
  auto fired_future = fired.get_future();
  ASSERT_EQ(fired_future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(fired_future.get());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  auto strand = rt.make_strand();
  std::atomic<int> running{0}, overlaps{0}, done{0};
  for (int i = 0; i < 1000; ++i)
    asio::post(strand, [&] {
      if (++running != 1) ++overlaps;
      --running;
      ++done;
    });
  for (int i = 0; i < 500 && done.load() < 1000; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), 1000);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(Runtime, BlockingWorkDoesNotStallTheWorkers) {
  Runtime& rt = shared_runtime();
  // Occupy far more blocking threads than there are workers; timers keep firing.
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < 64; ++i) rt.blocking().submit([released] { released.wait(); });
  asio::steady_timer timer(rt.io(), 1ms);
  std::promise<void> fired;
  timer.async_wait([&](std::error_code) { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
}

}  // namespace
}  // namespace zorvyn::runtime

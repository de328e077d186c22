#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "util/mutex.h"
#include "util/random.h"
#include "util/text.h"

namespace zorvyn::util {
namespace {

TEST(OsErrorText, CarriesMessageAndCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                                // truncated 2-byte sequence
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8Fit, NeverCutsInsideACharacter) {
  // One character of each length: boundaries at 0, 1, 3, 6 and 10.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::size_t boundaries[] = {0, 1, 3, 6, 10};
  for (std::size_t max = 0; max <= text.size() + 2; ++max) {
    std::size_t want = 0;
    for (std::size_t b : boundaries)
      if (b <= max) want = b;
    EXPECT_EQ(utf8_fit(text, max), want) << "max " << max;
  }
}

TEST(Utf8Fit, TextThatIsNotUtf8IsCutAtTheLimit) {
  // No character has four continuation bytes: walking further back would only shrink binary data.
  const std::string binary(64, '\x80');
  EXPECT_EQ(utf8_fit(binary, 10), 10u);
  EXPECT_EQ(utf8_fit(binary, 2), 0u);  // continuation bytes from the start: nothing whole fits
  EXPECT_EQ(utf8_fit("\x80\x80\x80\x80\x80", 4), 4u);
}

TEST(RandomHex, LengthAlphabetAndFreshness) {
  for (std::size_t bytes : {0u, 1u, 8u, 32u}) EXPECT_EQ(random_hex(bytes).size(), 2 * bytes);
  std::set<char> seen;
  for (int i = 0; i < 64; ++i)
    for (char c : random_hex(16)) seen.insert(c);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "0123456789abcdef");
  EXPECT_NE(random_hex(16), random_hex(16));
}

// Whether another thread could take `mu` right now.
bool free_elsewhere(Mutex& mu) {
  return std::async(std::launch::async,
                    [&] {
                      if (!mu.try_lock()) return false;
                      mu.unlock();
                      return true;
                    })
      .get();
}

struct Flag {
  Mutex mu;
  CondVar cv;
  bool set GUARDED_BY(mu) = false;
};

// Every wait returns with the mutex held again, whether woken, timed out or satisfied at once.
TEST(CondVar, WaitsReturnHoldingTheMutex) {
  Flag f;
  MutexLock lock(f.mu);
  f.cv.wait_for(f.mu, std::chrono::milliseconds(5));  // a time-out, or a spurious wake-up
  EXPECT_FALSE(free_elsewhere(f.mu));
  EXPECT_FALSE(f.cv.wait_for(f.mu, std::chrono::milliseconds(5), [&]() REQUIRES(f.mu) { return f.set; }));
  EXPECT_FALSE(free_elsewhere(f.mu));

  std::thread setter([&] {
    MutexLock l(f.mu);
    f.set = true;
    f.cv.notify_all();
  });
  // The setter can only run while the wait has let the mutex go.
  EXPECT_TRUE(f.cv.wait_for(f.mu, std::chrono::seconds(60), [&]() REQUIRES(f.mu) { return f.set; }));
  EXPECT_FALSE(free_elsewhere(f.mu));
  lock.unlock();
  setter.join();
  lock.lock();
  f.cv.wait(f.mu, [&]() REQUIRES(f.mu) { return f.set; });  // already true: no wait
  EXPECT_TRUE(
      f.cv.wait_until(f.mu, std::chrono::steady_clock::now(), [&]() REQUIRES(f.mu) { return f.set; }));
}

TEST(MutexLock, UnlockAndLockAgainWithinTheScope) {
  Mutex mu;
  {
    MutexLock lock(mu);
    EXPECT_FALSE(free_elsewhere(mu));
    lock.unlock();
    EXPECT_TRUE(free_elsewhere(mu));
    lock.lock();
    EXPECT_FALSE(free_elsewhere(mu));
  }
  EXPECT_TRUE(free_elsewhere(mu));
  {
    MutexLock lock(mu);
    lock.unlock();
  }  // released once, not twice
  EXPECT_TRUE(free_elsewhere(mu));
}

}  // namespace
}  // namespace zorvyn::util

#include "git/history_walk.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "git/parser.h"
#include "git/process.h"
#include "util/mutex.h"

namespace zorvyn::git {
namespace {

using Clock = std::chrono::steady_clock;

// Walks of this many histories are kept; the one used longest ago goes first.
constexpr std::size_t kWalkCacheEntries = 8;
// The first listing takes at least this many commits, and each further one makes the walk at least
// this many times as long, so scrolling deep costs a few listings, not one per page.
constexpr std::size_t kFirstListing = 5'000;
constexpr std::size_t kGrowthFactor = 3;
// One listing's output stays bounded: SHA-256 ids are 64 digits and a line break.
constexpr std::size_t kMaxListing = 250'000;
constexpr std::size_t kIdLineBytes = 65;
static_assert(kFirstListing <= kMaxListing);

struct Walk {
  std::string tips;  // what rev-parse printed for the revisions when the walk was listed
  std::string ids;   // the commit ids in git's order, each `width` characters, without separators
  std::size_t width = 0;
  bool complete = false;  // the listing reached the end of the history
  Clock::time_point used{};

  std::size_t size() const { return width ? ids.size() / width : 0; }
};

struct WalkCache {
  Mutex mutex;
  std::map<std::string, Walk> entries GUARDED_BY(mutex);
};

WalkCache& walk_cache() {
  static WalkCache cache;
  return cache;
}

std::string walk_key(const WorkspaceEnv& env, const std::string& root,
                     const std::vector<std::string>& revisions) {
  std::string key = environment_key(env) + "\n" + root;
  for (const auto& r : revisions) key += "\n" + r;
  return key;
}

// What the revisions name right now. `git log --all` also starts at HEAD, which rev-parse --all
// leaves out. nullopt when one of them does not resolve (an unborn HEAD, a branch that is gone).
Result<std::optional<std::string>> resolve_tips(const WorkspaceEnv& env, const std::string& root,
                                                const std::vector<std::string>& revisions) {
  std::vector<std::string> args{"rev-parse"};
  args.insert(args.end(), revisions.begin(), revisions.end());
  if (std::find(revisions.begin(), revisions.end(), "--all") != revisions.end()) args.emplace_back("HEAD");
  auto out = run_git(env, root, std::move(args), kDefaultTimeout);
  if (!out) return std::unexpected(out.error());
  if (out->timed_out) return std::unexpected(errors::timed_out("git log"));
  if (out->exit_code != 0 || out->truncated) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(out->stdout_bytes));
}

// Appends the commits after the walk's end until it holds `want` or reaches the end of the history.
// false: git's listing cannot be used.
Result<bool> extend(const WorkspaceEnv& env, const std::string& root,
                    const std::vector<std::string>& revisions, Walk& walk, std::size_t want) {
  while (!walk.complete && walk.size() < want) {
    const std::size_t have = walk.size();
    const std::size_t run =
        std::min(std::max({want - have, have * (kGrowthFactor - 1), kFirstListing}), kMaxListing);
    std::vector<std::string> args{"rev-list", "--date-order", "--skip=" + std::to_string(have),
                                  "--max-count=" + std::to_string(run)};
    args.insert(args.end(), revisions.begin(), revisions.end());
    auto out = run_git(env, root, std::move(args), kDefaultTimeout, std::nullopt, run * kIdLineBytes + 1);
    if (!out) return std::unexpected(out.error());
    if (out->timed_out) return std::unexpected(errors::timed_out("git log"));
    if (out->exit_code != 0 || out->truncated) return false;
    std::size_t lines = 0;
    std::string_view rest = out->stdout_bytes;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view id = rest.substr(0, nl);
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
      if (!id.empty() && id.back() == '\r') id.remove_suffix(1);
      if (id.empty()) continue;
      if (walk.width == 0) walk.width = id.size();
      if (!is_hex_sha(id) || id.size() != walk.width) return false;
      walk.ids.append(id);
      ++lines;
    }
    if (lines < run) walk.complete = true;
  }
  return true;
}

std::vector<std::string> slice(const Walk& walk, std::size_t skip, std::size_t count) {
  std::vector<std::string> page;
  const std::size_t n = walk.size();
  for (std::size_t i = skip; i < n && i < skip + count; ++i)
    page.push_back(walk.ids.substr(i * walk.width, walk.width));
  return page;
}

}  // namespace

Result<std::optional<std::vector<std::string>>> walk_page(const WorkspaceEnv& env, const std::string& root,
                                                          const std::vector<std::string>& revisions,
                                                          std::uint32_t skip, std::uint32_t count) {
  using Page = std::optional<std::vector<std::string>>;
  auto tips = resolve_tips(env, root, revisions);
  if (!tips) return std::unexpected(tips.error());
  if (!*tips) return Page{};
  const std::string key = walk_key(env, root, revisions);
  const std::size_t want = std::size_t{skip} + count;
  WalkCache& cache = walk_cache();
  Walk walk;
  {
    MutexLock lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.tips == **tips) {
      it->second.used = Clock::now();
      if (it->second.complete || it->second.size() >= want) return Page(slice(it->second, skip, count));
      walk = it->second;
    }
  }
  walk.tips = std::move(**tips);
  auto extended = extend(env, root, revisions, walk, want);
  if (!extended) return std::unexpected(extended.error());
  if (!*extended) return Page{};
  // A ref that moved while git listed would leave a walk made of two histories.
  auto after = resolve_tips(env, root, revisions);
  if (!after) return std::unexpected(after.error());
  if (!*after || **after != walk.tips) return Page{};
  Page page(slice(walk, skip, count));
  walk.used = Clock::now();
  {
    MutexLock lock(cache.mutex);
    if (cache.entries.size() >= kWalkCacheEntries && !cache.entries.contains(key))
      cache.entries.erase(
          std::min_element(cache.entries.begin(), cache.entries.end(),
                           [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
    // Two pages that listed at once: the longer walk of the same history stays.
    auto it = cache.entries.find(key);
    if (it == cache.entries.end() || it->second.tips != walk.tips || it->second.size() < walk.size())
      cache.entries.insert_or_assign(key, std::move(walk));
  }
  return page;
}

std::size_t cached_walk_length(const WorkspaceEnv& env, const std::string& root,
                               const std::vector<std::string>& revisions) {
  WalkCache& cache = walk_cache();
  MutexLock lock(cache.mutex);
  const auto it = cache.entries.find(walk_key(env, root, revisions));
  return it == cache.entries.end() ? 0 : it->second.size();
}

void reset_walk_cache() {
  WalkCache& cache = walk_cache();
  MutexLock lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace zorvyn::git

#pragma once
// The commit order of a history, kept between pages of git_log. Paging with --skip makes git walk
// every skipped commit again for each page, so scrolling deep grows quadratically. Here the order
// git prints is kept per environment, repository and set of revisions, checked against what those
// revisions name now on every page, and listed further down only when a page needs it; a deep page
// then costs two short git runs. Internal to the git component; blocking.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/error.h"

namespace zorvyn::git {

// The ids of the commits at [skip, skip + count) of `git rev-list --date-order <revisions>`: the
// same commits in the same order as `git log --date-order --skip=<skip> --max-count=<count>`.
// nullopt when the order cannot be taken this way (the revisions do not resolve, git refuses the
// listing, or the history moved while it was listed): the caller then asks git log itself.
Result<std::optional<std::vector<std::string>>> walk_page(const WorkspaceEnv& env, const std::string& root,
                                                          const std::vector<std::string>& revisions,
                                                          std::uint32_t skip, std::uint32_t count);

// Commits a cached walk holds for these revisions (0 without one); for tests.
std::size_t cached_walk_length(const WorkspaceEnv& env, const std::string& root,
                               const std::vector<std::string>& revisions);

void reset_walk_cache();

}  // namespace zorvyn::git

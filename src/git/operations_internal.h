#pragma once
// Shared between the runner and the operations only.
namespace zorvyn::git {
void reset_ref_label_cache();
}  // namespace zorvyn::git

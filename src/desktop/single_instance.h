#pragma once
// One desktop window per user and configuration. Two windows on one configuration would each save
// their own copy of it; a second desktop start therefore hands over to the running one (whose window
// comes to the front) and ends.
//
// The instance is the application id "com.zorvyn.desktop.h<hash of the configuration path>" on the
// session bus (GApplication's unique instance). Without a session bus it is an flock on
// "desktop-<hash>.lock" in the runtime folder, and the hand-over goes through the socket
// "desktop-<hash>.sock" beside it (peers of our own uid only).
//
// Main thread, before the window is created. `--mcp` starts never come here.
#include <functional>
#include <string_view>

#include "util/result.h"

namespace zorvyn::desktop {

enum class InstanceRole {
  primary,      // this process has the window; later starts hand over to it
  independent,  // another instance runs, but this one was asked to open its own (automation)
  handed_over,  // the running instance was asked to show its window: this start ends (exit 0)
};

// `config_path` names the configuration; `own_window` starts a window of its own even when another
// instance runs (WebKitWebDriver starts the program and needs the window it started). The primary's
// `on_activate` runs on the main loop whenever a later start hands over.
// Errors: "another Zorvyn window is running on this configuration, but it did not answer: {cause}".
Result<InstanceRole> claim_single_instance(std::string_view config_path, bool own_window,
                                           std::function<void()> on_activate);

// Gives the instance up at once (before the program replaces itself with a new start of itself).
void release_single_instance();

}  // namespace zorvyn::desktop

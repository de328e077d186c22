#pragma once
// Temporaries of our own beside a target: a download's part file, an atomic save's temporary.
// A killed program leaves them behind, so each carries its owner: the name is
// "<target name>.<part|tmp>-<pid>-<start>-<16 hex digits>" (<start>: the owner's start time in
// clock ticks since boot, so a reused pid is not taken for the owner), and the owner holds an
// flock on it while it lives (a second guard where pids say nothing: another machine or pid
// namespace writing into a shared folder).
//
// An abandoned temporary is removed only when all of these hold: the name matches that pattern
// exactly, it is a regular file of our uid, no process with its pid and start time runs, and
// nobody holds its lock. A user's file that merely looks similar is never touched.
//
// Thread-safe; the functions block on the file system.
#include <filesystem>
#include <string_view>

namespace zorvyn::platform {

enum class TempKind { Part, Tmp };

// A fresh owned name beside `target`.
std::filesystem::path owned_temp_path(const std::filesystem::path& target, TempKind kind);

// Takes the owner's lock on a temporary just created at `fd`; it goes with the descriptor.
void hold_owned_temp(int fd);

// True for a name of the pattern above (the owner is not looked at).
bool is_owned_temp_name(std::string_view name);

// Removes `dir`/`name` when it is an abandoned temporary; true when it went.
bool remove_if_abandoned(const std::filesystem::path& dir, std::string_view name);

// Removes the abandoned temporaries directly in `dir`; answers how many went.
std::size_t remove_abandoned_temps(const std::filesystem::path& dir);

// The same for `target`'s folder before a write into it, at most once a minute per folder: files
// written one after another into one folder read it once, not once per file.
void remove_abandoned_temps_beside(const std::filesystem::path& target);

}  // namespace zorvyn::platform

// The seventeen git commands: read the arguments in their documented order, choose where git runs,
// run the blocking operation and answer its record, or its error text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "git/error.h"
#include "git/operations.h"
#include "git/records.h"
#include "runtime/runtime.h"
#include "util/json_read.h"

namespace zorvyn::app {
namespace {

// One element of `entries`: {"path": ..., "untracked": ...} (other keys ignored) or [path, flag].
struct DiscardEntryArg {
  // The wrapper exists to carry deserialize_json, through which the argument reader builds each
  // element; git_discard then unpacks this field into a plain list.
  git::DiscardEntry entry;

  // Both accepted forms give the same entry: ["a.txt", true] and {"path": "a.txt", "untracked":
  // true} each become {a.txt, true}. Any other JSON type, a missing key or a value of the wrong
  // type is an error, and neither field has a default.
  static Result<DiscardEntryArg> deserialize_json(const Json& value) {
    constexpr std::string_view kExpected = "struct DiscardEntry";
    DiscardEntryArg out;
    if (value.is_array()) {
      // The length is tested before indexing, since reading past the end of a const JSON array is
      // undefined. ["a.txt"] fails with "invalid length 1, expected struct DiscardEntry with 2
      // elements".
      if (value.size() != 2)
        return fail("invalid length " + std::to_string(value.size()) +
                    ", expected struct DiscardEntry with 2 elements");
      auto path = util::read_json<std::string>(value[0]);
      if (!path) return std::unexpected(path.error());
      auto flag = util::read_json<bool>(value[1]);
      if (!flag) return std::unexpected(flag.error());
      out.entry = {std::move(*path), *flag};
      return out;
    }
    if (!value.is_object()) return fail(util::invalid_type_text(value, kExpected));
    // `path` is fully checked before `untracked` is looked up, so an object lacking both reports
    // the missing path.
    const auto path_it = value.find("path");
    if (path_it == value.end()) return fail(util::missing_field_text("path"));
    auto path = util::read_json<std::string>(*path_it);
    if (!path) return std::unexpected(path.error());
    const auto flag_it = value.find("untracked");
    if (flag_it == value.end()) return fail(util::missing_field_text("untracked"));
    auto flag = util::read_json<bool>(*flag_it);
    if (!flag) return std::unexpected(flag.error());
    out.entry = {std::move(*path), *flag};
    return out;
  }
};

// Evaluates `expr` once into `<var>_read`, returns its error from the enclosing function, or else
// moves the value into `var`. ARG(root, ...) thus declares both root_read and root. It expands to
// several statements, so it cannot be the body of an if without braces, and the enclosing function
// must return a Result. The order of ARG lines decides which bad argument is reported.
#define ARG(var, expr)                                         \
  auto var##_read = (expr);                                    \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto var = std::move(*var##_read)

// Runs `op` as the command's blocking work and turns its outcome into the answer.
template <typename Op>
Result<Json> answer(std::string_view command, Op&& op) {
  // `op` and whatever it captured are held by reference. That works because the call waits for the
  // result, so the caller's locals outlive the work.
  return runtime::run_blocking(command, [&]() -> Result<Json> {
    auto r = op();
    if (!r) return std::unexpected(std::move(r).error());
    // For a void result *r has type void, which selects the null answer. For others *r is a
    // reference, and decay strips it so that the comparison sees the plain type.
    if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, void>) {
      return Json(nullptr);
    } else {
      return git::to_json(*r);
    }
  });
}

// An empty optional is a successful answer of null, which lets the page tell "nothing found" from
// a failure.
Json to_json_optional(const std::optional<git::GitRepoInfo>& info) {
  return info ? git::to_json(*info) : Json(nullptr);
}

// Registers the handler as Async and names no queue key, so nothing here orders two git commands
// on the same repository.
void add(CommandTable& table, std::string_view name, Handler handler) {
  table.add(CommandSpec{name, CommandKind::Async, std::move(handler)});
}

// Commands whose only arguments are `repoRoot` and `workspaceEnv`.
template <typename Op>
void add_repo_command(CommandTable& table, std::string_view name, Op op) {
  // The handler outlives this call, so name and op are captured by value. The name is only a view:
  // its text must live as long as the table, which holds for the literals passed below.
  add(table, name, [name, op](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer(name, [&] { return op(root, env); });
  });
}

}  // namespace

void register_git_commands(CommandTable& table) {
  add(table, "git_resolve_repo", [](const Args& a) -> Result<Json> {
    ARG(cwd, a.get<std::string>("cwd"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    // Does not go through `answer`, because the result is an optional record and needs
    // to_json_optional.
    return runtime::run_blocking("git_resolve_repo", [&]() -> Result<Json> {
      auto r = git::resolve_repo(cwd, env);
      if (!r) return std::unexpected(std::move(r).error());
      return to_json_optional(*r);
    });
  });
  add_repo_command(table, "git_status", git::read_status);
  // `path` may be absent and is then handed on empty, while `staged` is required and has no
  // default.
  add(table, "git_diff", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(path, a.get_optional<std::string>("path"));
    ARG(staged, a.get<bool>("staged"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_diff", [&] { return git::diff_file(root, path, staged, env); });
  });
  // Unlike git_diff, this needs a path: leaving it out is an error before git runs.
  add(table, "git_diff_content", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(path, a.get<std::string>("path"));
    ARG(staged, a.get<bool>("staged"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_diff_content", [&] { return git::diff_content(root, path, staged, env); });
  });
  // The list is read as a whole, so if it cannot be read the call ends before stage_paths and
  // nothing is staged.
  add(table, "git_stage", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(paths, a.get<std::vector<std::string>>("paths"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_stage", [&] { return git::stage_paths(root, paths, env); });
  });
  add(table, "git_unstage", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(paths, a.get<std::vector<std::string>>("paths"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_unstage", [&] { return git::unstage_paths(root, paths, env); });
  });
  add(table, "git_discard", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    // A failed read returns here, before discard_changes is reached, so a malformed list discards
    // nothing.
    ARG(entries, a.get<std::vector<DiscardEntryArg>>("entries"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    std::vector<git::DiscardEntry> list;
    list.reserve(entries.size());
    // Unwraps the entries in their given order. Their strings are moved out, so `entries` must not
    // be used after this.
    for (auto& e : entries) list.push_back(std::move(e.entry));
    return answer("git_discard", [&] { return git::discard_changes(root, list, env); });
  });
  add(table, "git_commit", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(message, a.get<std::string>("message"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_commit", [&] { return git::create_commit(root, message, env); });
  });
  // The git functions given to add_repo_command are called as op(root, env); one that needs
  // further arguments has to be registered with a handler of its own.
  add_repo_command(table, "git_push", git::push_current);
  add_repo_command(table, "git_list_refs", git::list_refs);
  add_repo_command(table, "git_list_remotes", git::list_remotes);
  // Remote and branch are both strings and are passed on by position, so keep them in this order.
  add(table, "git_push_set_upstream", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(remote, a.get<std::string>("remote"));
    ARG(branch, a.get<std::string>("branch"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_push_set_upstream", [&] { return git::push_set_upstream(root, remote, branch, env); });
  });
  add_repo_command(table, "git_pull", git::pull_ff_only);
  add_repo_command(table, "git_fetch", git::fetch_prune);
  add(table, "git_log", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    git::LogQuery query;
    ARG(limit, a.get_optional<std::uint32_t>("limit"));
    ARG(before, a.get_optional<std::string>("beforeSha"));
    ARG(skip, a.get_optional<std::uint32_t>("skip"));
    ARG(scope, a.get_optional<std::string>("scope"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    // Filled by position in the field order of LogQuery. Arguments that were not sent stay empty
    // optionals: a call with just limit 50 gives {50, empty, empty, empty}, and any defaults are
    // left to list_log.
    query = {limit, std::move(before), skip, std::move(scope)};
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_log", [&] { return git::list_log(root, query, env); });
  });
  // Takes a list, so the page can ask about many paths with one git command.
  add(table, "git_check_ignore", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(paths, a.get<std::vector<std::string>>("paths"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_check_ignore", [&] { return git::check_ignore(root, paths, env); });
  });
  // The sha is passed on as received; this handler does not check its form.
  add(table, "git_commit_stat", [](const Args& a) -> Result<Json> {
    ARG(root, a.get<std::string>("repoRoot"));
    ARG(sha, a.get<std::string>("sha"));
    ARG(env_text, a.get_optional<std::string>("workspaceEnv"));
    const auto env = git::parse_workspace_env(env_text);
    return answer("git_commit_stat", [&] { return git::commit_stat(root, sha, env); });
  });
}

}  // namespace zorvyn::app

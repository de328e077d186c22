/*
 * Holds the bash start-up script and writes it to a file of its own for each session. The path
 * follows from the session id alone, so the same id leads to the same file name each time. The
 * returned ShellIntegrationFile owns the file on disk: it is deleted by the first remove() or,
 * failing that, by the destructor.
 */
#include "terminal/shell_integration.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <openssl/evp.h>

#include "platform/data_dirs.h"
#include "util/text.h"

namespace zorvyn::terminal {
namespace {

// An interactive bash started with --rcfile is not a login shell, so the script reads the login
// files itself. The hooks come after them, which keeps the user's PROMPT_COMMAND and leaves an
// existing DEBUG trap in place. __zorvyn_precmd saves $? first and returns it, so prompt commands
// after it still see the user's exit status.
constexpr std::string_view kScript =
    R"sh(# Zorvyn shell integration: reports the folder (OSC 7) and the title (OSC 0).
[ "${ZORVYN_SHELL_INTEGRATION:-}" = "1" ] && return
export ZORVYN_SHELL_INTEGRATION=1
_ZORVYN_IN_HOOK=0
_ZORVYN_LAST_CMD=""
__zorvyn_precmd() {
  local status=$?
  _ZORVYN_IN_HOOK=1
  _ZORVYN_LAST_CMD=""
  local host
  host=$(hostname -s 2>/dev/null || hostname 2>/dev/null || echo localhost)
  printf '\033]7;file://%s%s\033\\' "$host" "$PWD"
  printf '\033]0;%s\033\\' "${PWD##*/}"
  _ZORVYN_IN_HOOK=0
  return $status
}
__zorvyn_debug() {
  [ "$_ZORVYN_IN_HOOK" = "1" ] && return
  [ "$BASH_COMMAND" = "__zorvyn_precmd" ] && return
  [ "$BASH_COMMAND" = "$PROMPT_COMMAND" ] && return
  case "$BASH_COMMAND" in *telnet*) return ;; esac
  [ "$BASH_COMMAND" = "$_ZORVYN_LAST_CMD" ] && return
  _ZORVYN_LAST_CMD=$BASH_COMMAND
  local word=${BASH_COMMAND%% *}
  [ -n "$word" ] && printf '\033]0;%s\033\\' "$word"
}
[ -f /etc/profile ] && . /etc/profile
if [ -f ~/.bash_profile ]; then . ~/.bash_profile
elif [ -f ~/.bash_login ]; then . ~/.bash_login
elif [ -f ~/.profile ]; then . ~/.profile
fi
[ -f ~/.bashrc ] && . ~/.bashrc
if [ -n "$PROMPT_COMMAND" ]; then
  PROMPT_COMMAND="__zorvyn_precmd;$PROMPT_COMMAND"
else
  PROMPT_COMMAND="__zorvyn_precmd"
fi
[ -z "$(trap -p DEBUG)" ] && trap '__zorvyn_debug' DEBUG
)sh";

std::string id_hash(std::string_view id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(id.data(), id.size(), digest, &len, EVP_sha256(), nullptr);
  // Eight digest bytes become 16 hex digits, which cannot contain a slash.
  return util::hex_lower(std::span<const unsigned char>(digest, std::min(len, 8u)));
}

int create_exclusive(const std::filesystem::path& path) {
  // O_EXCL makes the call fail if the name exists, even as a dangling link.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

void ShellIntegrationFile::remove() {
  // The exchange lets one caller through; a second unlink could hit a newer file that the same
  // session id has put at this path.
  if (removed_.exchange(true)) return;
  ::unlink(path_.c_str());
}

std::string_view shell_integration_script() { return kScript; }

std::filesystem::path shell_integration_path(std::string_view session_id) {
  return platform::DataDirs::runtime_dir() / ("bashrc-" + id_hash(session_id) + ".sh");
}

Result<std::shared_ptr<ShellIntegrationFile>> write_shell_integration_file(std::string_view session_id) {
  const auto path = shell_integration_path(session_id);
  if (auto ok = platform::ensure_private_dir(path.parent_path()); !ok) return std::unexpected(ok.error());
  int fd = create_exclusive(path);
  if (fd < 0 && errno == EEXIST) {
    // Left by a run that ended abruptly; the folder is ours alone (0700), so replacing it is safe.
    ::unlink(path.c_str());
    fd = create_exclusive(path);
  }
  if (fd < 0) return fail(util::os_error_text(errno));
  // Owns the file from here on, so the error return below need not delete it.
  auto file = std::make_shared<ShellIntegrationFile>(path);
  std::string_view rest = kScript;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    // An interrupted write is repeated, and a short one continues with the bytes that are left.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(util::os_error_text(err));  // `file` removes the partial file
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return file;
}

}  // namespace zorvyn::terminal

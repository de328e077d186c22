#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/owned_temp.h"
#include "platform/unique_fd.h"
#include "util/text.h"

namespace zorvyn::platform {
namespace fs = std::filesystem;

using Fd = UniqueFd;

namespace {

std::unexpected<Error> step_fail(ErrorKind step, int err) {
  return std::unexpected(Error{util::os_error_text(err), step, err});
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes,
                               const AtomicWriteOptions& options) {
  mode_t mode = options.new_file_mode;
  struct stat st {};
  const bool existing = ::stat(target.c_str(), &st) == 0;
  if (existing && options.keep_existing_mode) mode = st.st_mode & 07777;

  const bool owned = options.temp_name.empty();
  fs::path tmp = target;
  if (owned) {
    remove_abandoned_temps_beside(target);
    tmp = owned_temp_path(target, TempKind::Tmp);
  } else {
    tmp.replace_filename(options.temp_name);
  }

  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return step_fail(ErrorKind::Os, errno);
  if (owned) hold_owned_temp(fd.get());
  auto abandon = [&](int err, ErrorKind step = ErrorKind::Os) {
    ::unlink(tmp.c_str());
    return step_fail(step, err);
  };
  // O_CREAT applies the umask; set the intended mode explicitly.
  // The replacement keeps the old file's owner where we may set it (root editing a user's file).
  if (existing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    (void)!::fchown(fd.get(), st.st_uid, st.st_gid);
  if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
  if (const int err = write_all(fd.get(), bytes); err != 0) return abandon(err);
  if (options.sync && ::fsync(fd.get()) != 0) return abandon(errno);
  // An owned temporary is renamed while still open and locked, so no cleaner takes it for
  // abandoned on the way (after the fsync a failing close loses nothing).
  if (!(owned && options.sync) && ::close(fd.release()) != 0) return abandon(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(errno, ErrorKind::Commit);
  fd.reset();

  if (options.sync) sync_parent_dir(target);
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  std::string out;
  if (auto r = read_up_to(fd.get(), UINT64_MAX, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace zorvyn::platform

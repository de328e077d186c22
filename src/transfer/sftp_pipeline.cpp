/*
 * Keeps many libssh2 SFTP calls in flight on one non-blocking connection, all driven by the
 * calling thread. Each submit method packs its call and callback into a Request and queues it;
 * nothing is sent until run() loops. There assign_waiting() gives queued requests to free lanes,
 * maybe_grow() may start another instance, and pass() moves lane heads, a growing instance and
 * closes forward through step(). Finished requests are collected under the call lock and called
 * back after it is released, so a callback can submit more. Handles are tied to their instance by
 * index, so instances_ only ever grows.
 */
#include "transfer/sftp_pipeline.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <fmt/format.h>

#include "platform/tcp.h"
#include "ssh/ssh_session.h"

namespace zorvyn::transfer {
namespace {

using Clock = std::chrono::steady_clock;

// Another instance is worth its three round trips (channel, subsystem, version) once this many
// requests wait for each instance there is.
constexpr std::size_t kWaitingPerInstance = 8;

// libssh2 marks the fields the server really sent with flag bits. A field without its bit stays as
// SftpAttrs constructs it, instead of being copied as if the server had reported it.
SftpAttrs attrs_of(const LIBSSH2_SFTP_ATTRIBUTES& a) {
  SftpAttrs out;
  if (a.flags & LIBSSH2_SFTP_ATTR_SIZE) out.size = a.filesize;
  if (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) out.permissions = static_cast<uint32_t>(a.permissions);
  if (a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) out.mtime = a.mtime;
  return out;
}

// A path with a NUL would be cut short by the server and name another file.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }
Error nul_error() {
  return {"[Session(-34)] provided data contained a nul byte and could not be used as as string"};
}

// Adapts a typed callback to the long result a Request delivers. Errors pass through for each T;
// on success void gets an empty result and an integer gets the number cast to T. Other types, such
// as PipeHandle, have no success branch, so use it for them only with errors, as the nul_error()
// answers do.
template <typename T>
std::function<void(Result<long>, std::size_t)> as_void(SftpPipeline::Done<T> done) {
  return [done = std::move(done)](Result<long> r, std::size_t) {
    if (!r) return done(std::unexpected(r.error()));
    if constexpr (std::is_void_v<T>)
      done({});
    else if constexpr (std::is_integral_v<T>)
      done(static_cast<T>(*r));
  };
}

}  // namespace

// Instance 0 borrows the LIBSSH2_SFTP of `main`: its owned flag stays false, so shutdown_extras()
// leaves it alone, and the channel has to outlive the pipeline.
SftpPipeline::SftpPipeline(SftpChannel& main, std::size_t extra_instances, Mutex* session_lock)
    : conn_(main.conn()), extra_budget_(extra_instances), session_lock_(session_lock) {
  auto first = std::make_unique<Instance>();
  first->sftp = main.raw();
  instances_.push_back(std::move(first));
}

SftpPipeline::~SftpPipeline() {
  // Owners drain before they go; should anything be left, its state machines are still run to
  // their end (the instances outlive this), but nobody is told: the callers' state is gone.
  auto quiet = [](Request& r) { r.done = [](Result<long>, std::size_t) {}; };
  // These can be dropped outright: no libssh2 state machine has begun on them.
  for (auto& q : waiting_) q.clear();
  ready_.clear();
  if (growing_) quiet(*growing_);
  // Requests behind a lane's head are kept too, so a write that was submitted but not yet begun is
  // still carried out by the run() below.
  for (auto& inst : instances_)
    for (Lane& l : inst->lanes)
      for (Request& r : l.requests) quiet(r);
  for (Closing& c : closing_) quiet(c.request);
  // As instance 0 is always there, a budget of 0 stops maybe_grow() at its first test. An init
  // already in flight still completes and is shut down with the other extras.
  extra_budget_ = 0;
  run();
  shutdown_extras();
}

// Looks at each place a request can be in. ready_ counts as work although nothing is sent for it,
// or run() would return before those answers were delivered.
bool SftpPipeline::idle() const {
  if (growing_ || !closing_.empty() || !ready_.empty()) return false;
  for (const auto& q : waiting_)
    if (!q.empty()) return false;
  for (const auto& inst : instances_)
    for (const Lane& l : inst->lanes)
      if (!l.requests.empty()) return false;
  return true;
}

// Needs a kind below kAnywhere, since waiting_ has no queue for the kinds that are bound to a
// handle.
void SftpPipeline::anywhere(Kind kind, Request r) { waiting_[kind].push_back(std::move(r)); }

void SftpPipeline::on(std::size_t instance, Kind kind, Request r) {
  // at() throws for an index that does not exist.
  Instance& inst = *instances_.at(instance);
  if (inst.retired)
    return later(std::move(r.done), {"[Session(-9)] Timed out waiting for the server"}, instance);
  inst.lanes[kind].requests.push_back(std::move(r));
}

void SftpPipeline::later(std::function<void(Result<long>, std::size_t)> done, Error error,
                         std::size_t instance) {
  ready_.push_back({std::move(done), std::unexpected(std::move(error)), instance});
}

// --- requests ------------------------------------------------------------------------------------

void SftpPipeline::open(std::string path, unsigned long flags, long mode, bool dir, Done<PipeHandle> done) {
  if (has_nul(path)) return later(as_void<PipeHandle>(std::move(done)), nul_error());
  // The call may run many times before the server answers, and the callback runs later still, so
  // both share one heap cell for the handle.
  auto handle = std::make_shared<LIBSSH2_SFTP_HANDLE*>(nullptr);
  Request r;
  // A null handle means either "not yet" or "failed"; this flag makes step() read the session's
  // last error to tell them apart.
  r.pointer = true;
  r.call = [path = std::move(path), flags, mode, dir, handle](LIBSSH2_SFTP* sftp) -> long {
    *handle = libssh2_sftp_open_ex(sftp, path.data(), static_cast<unsigned>(path.size()), flags, mode,
                                   dir ? LIBSSH2_SFTP_OPENDIR : LIBSSH2_SFTP_OPENFILE);
    return *handle ? 0 : -1;
  };
  r.done = [done = std::move(done), handle](Result<long> res, std::size_t instance) {
    if (!res) return done(std::unexpected(res.error()));
    // The index is known only now, as any instance may have taken the request. Reads, writes and
    // closes on the handle need it.
    done(PipeHandle{*handle, instance});
  };
  anywhere(kOpen, std::move(r));
}

void SftpPipeline::stat(std::string path, bool follow_links, Done<SftpAttrs> done) {
  if (has_nul(path)) return later(as_void<SftpAttrs>(std::move(done)), nul_error());
  auto attrs = std::make_shared<LIBSSH2_SFTP_ATTRIBUTES>();
  Request r;
  // The closure owns the path, so each retry after EAGAIN passes the same bytes, as libssh2
  // requires to resume a call.
  r.call = [path = std::move(path), follow_links, attrs](LIBSSH2_SFTP* sftp) -> long {
    return libssh2_sftp_stat_ex(sftp, path.data(), static_cast<unsigned>(path.size()),
                                follow_links ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, attrs.get());
  };
  r.done = [done = std::move(done), attrs](Result<long> res, std::size_t) {
    if (!res) return done(std::unexpected(res.error()));
    done(attrs_of(*attrs));
  };
  anywhere(kStat, std::move(r));
}

void SftpPipeline::unlink(std::string path, Done<void> done) {
  if (has_nul(path)) return later(as_void(std::move(done)), nul_error());
  Request r;
  r.call = [path = std::move(path)](LIBSSH2_SFTP* sftp) -> long {
    return libssh2_sftp_unlink_ex(sftp, path.data(), static_cast<unsigned>(path.size()));
  };
  r.done = as_void(std::move(done));
  anywhere(kUnlink, std::move(r));
}

void SftpPipeline::rmdir(std::string path, Done<void> done) {
  if (has_nul(path)) return later(as_void(std::move(done)), nul_error());
  Request r;
  r.call = [path = std::move(path)](LIBSSH2_SFTP* sftp) -> long {
    return libssh2_sftp_rmdir_ex(sftp, path.data(), static_cast<unsigned>(path.size()));
  };
  r.done = as_void(std::move(done));
  anywhere(kRmdir, std::move(r));
}

void SftpPipeline::mkdir(std::string path, long mode, Done<void> done) {
  if (has_nul(path)) return later(as_void(std::move(done)), nul_error());
  Request r;
  r.call = [path = std::move(path), mode](LIBSSH2_SFTP* sftp) -> long {
    return libssh2_sftp_mkdir_ex(sftp, path.data(), static_cast<unsigned>(path.size()), mode);
  };
  r.done = as_void(std::move(done));
  anywhere(kMkdir, std::move(r));
}

void SftpPipeline::rename(std::string from, std::string to, Done<void> done) {
  if (has_nul(from) || has_nul(to)) return later(as_void(std::move(done)), nul_error());
  Request r;
  r.call = [from = std::move(from), to = std::move(to)](LIBSSH2_SFTP* sftp) -> long {
    // The flags are a wish: protocol versions without rename flags never carry them to the server,
    // so an existing target can still make the rename fail.
    return libssh2_sftp_rename_ex(
        sftp, from.data(), static_cast<unsigned>(from.size()), to.data(), static_cast<unsigned>(to.size()),
        LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
  };
  r.done = as_void(std::move(done));
  anywhere(kRename, std::move(r));
}

void SftpPipeline::readdir(PipeHandle h, std::string& name_buf, Done<std::optional<SftpDirItem>> done) {
  auto attrs = std::make_shared<LIBSSH2_SFTP_ATTRIBUTES>();
  Request r;
  // The instance argument goes unused because libssh2 finds the instance through the handle;
  // step() still needs it for the error text.
  r.call = [raw = h.raw, buf = &name_buf, attrs](LIBSSH2_SFTP*) -> long {
    *attrs = {};
    return libssh2_sftp_readdir_ex(raw, buf->data(), buf->size(), nullptr, 0, attrs.get());
  };
  r.done = [done = std::move(done), buf = &name_buf, attrs](Result<long> res, std::size_t) {
    if (!res) return done(std::unexpected(res.error()));
    // 0 is the end of the folder. A positive result is the length of the name, which is copied out
    // so that the next readdir can reuse the buffer.
    if (*res == 0) return done(std::optional<SftpDirItem>());
    done(std::optional<SftpDirItem>(
        SftpDirItem{std::string(buf->data(), static_cast<std::size_t>(*res)), attrs_of(*attrs)}));
  };
  on(h.instance, kReaddir, std::move(r));
}

void SftpPipeline::read(PipeHandle h, char* buf, std::size_t len, Done<std::size_t> done) {
  Request r;
  r.call = [raw = h.raw, buf, len](LIBSSH2_SFTP*) -> long { return libssh2_sftp_read(raw, buf, len); };
  r.done = as_void(std::move(done));
  on(h.instance, kRead, std::move(r));
}

// Writes on one instance share a lane, so writes to two different files opened there also wait for
// each other.
void SftpPipeline::write(PipeHandle h, const char* data, std::size_t len, Done<std::size_t> done) {
  Request r;
  r.call = [raw = h.raw, data, len](LIBSSH2_SFTP*) -> long { return libssh2_sftp_write(raw, data, len); };
  r.done = as_void(std::move(done));
  on(h.instance, kWrite, std::move(r));
}

void SftpPipeline::close(PipeHandle h, Done<void> done) {
  // Each handle has a close state machine of its own: every close runs at once.
  Request r;
  r.call = [raw = h.raw](LIBSSH2_SFTP*) -> long { return libssh2_sftp_close_handle(raw); };
  r.done = as_void(std::move(done));
  // Closes bypass the lanes and so are not ordered after reads or writes of the same handle:
  // submit one only when their callbacks have run.
  closing_.push_back({h.raw, h.instance, std::move(r)});
}

// --- driving -------------------------------------------------------------------------------------

void SftpPipeline::assign_waiting() {
  for (std::size_t kind = 0; kind < kAnywhere; ++kind) {
    auto& q = waiting_[kind];
    // Round the instances with a free lane of this kind, one request each per round.
    bool placed = true;
    // With 3 free instances and 5 stats waiting, the first round places 3; the second finds each
    // lane taken, places none and ends the loop with 2 still queued.
    while (!q.empty() && placed) {
      placed = false;
      for (auto& inst : instances_) {
        if (q.empty()) break;
        // Only an empty lane takes a request, so none gets stuck behind a slow one while another
        // instance could serve it.
        if (inst->retired || !inst->lanes[kind].requests.empty()) continue;
        inst->lanes[kind].requests.push_back(std::move(q.front()));
        q.pop_front();
        placed = true;
      }
    }
  }
}

void SftpPipeline::maybe_grow() {
  // The size includes the borrowed first instance: a budget of 2 allows 3 instances, as 3 > 2 is
  // the first size to stop here.
  if (growing_ || grow_refused_ || instances_.size() > extra_budget_) return;
  std::size_t waiting = 0;
  for (const auto& q : waiting_) waiting += q.size();
  // One instance needs 8 waiting requests, two need 16. assign_waiting() has run before, so these
  // are requests that found no free lane.
  if (waiting < kWaitingPerInstance * instances_.size()) return;
  // Opening a channel uses the session's own state machines, which the session lock guards.
  if (session_lock_ && !session_lock_->try_lock()) return;
  // The slot is taken before the init starts, so that other users of the connection cannot
  // overshoot the shared limit meanwhile. A busy session lock only puts growth off to a later
  // pass; a full budget ends it for this pipeline.
  if (!conn_.reserve_extra_channel()) {
    if (session_lock_) session_lock_->unlock();
    grow_refused_ = true;
    return;
  }
  Request r;
  r.pointer = true;
  r.call = [this](LIBSSH2_SFTP*) -> long {
    grown_ = libssh2_sftp_init(conn_.raw());
    return grown_ ? 0 : -1;
  };
  r.done = [this](Result<long> res, std::size_t) NO_THREAD_SAFETY_ANALYSIS {
    // Comes first so that both outcomes give the lock back. It runs on the thread that took it,
    // since one thread drives the pipeline.
    if (session_lock_) session_lock_->unlock();
    if (!res) {
      // The server's session limit, most likely: carry on with the instances there are.
      conn_.channel_closed();
      grow_refused_ = true;
      return;
    }
    auto inst = std::make_unique<Instance>();
    inst->sftp = std::exchange(grown_, nullptr);
    inst->owned = true;
    instances_.push_back(std::move(inst));
  };
  growing_ = std::move(r);
}

bool SftpPipeline::step(Request& r, LIBSSH2_SFTP* sftp, Result<long>& result, bool& timed_out) {
  LIBSSH2_SESSION* s = conn_.raw();
  const auto now = Clock::now();
  // The clock starts at the first attempt, not at submit, so time spent queued behind other
  // requests does not count.
  if (!r.started) r.started = now;
  for (;;) {
    const long rc = r.call(sftp);
    // The session keeps only its latest error, so it has to be read before another libssh2 call is
    // made.
    const int code = r.pointer && rc != 0 ? libssh2_session_last_errno(s) : static_cast<int>(rc);
    if (code != LIBSSH2_ERROR_EAGAIN) {
      result = rc >= 0 && code >= 0 ? Result<long>(rc) : fail(conn_.error_text(sftp, code));
      return true;
    }
    // Tested only after EAGAIN: an answer that arrives late still counts as an answer.
    if (Clock::now() - *r.started > kSftpCallTimeout) {
      timed_out = true;
      result = fail(fmt::format("[Session({})] Timed out waiting for the server", LIBSSH2_ERROR_TIMEOUT));
      return true;
    }
    // A partly sent packet must leave before any other call sends: retry this one until it has.
    if (!(libssh2_session_block_directions(s) & LIBSSH2_SESSION_BLOCK_OUTBOUND)) return false;
    platform::wait_socket(conn_.session_->socket(), true, nullptr, kSftpInboundPoll);
  }
}

void SftpPipeline::pass(std::vector<Finished>& out) {
  Result<long> result{0};
  if (growing_) {
    bool timed_out = false;
    if (step(*growing_, nullptr, result, timed_out)) {
      // The index is a filler that the growth callback ignores.
      out.push_back({std::move(growing_->done), std::move(result), 0});
      growing_.reset();
    }
  }
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    Instance& inst = *instances_[i];
    for (Lane& lane : inst.lanes) {
      if (lane.requests.empty()) continue;
      bool timed_out = false;
      // An unfinished head stays where it is, because libssh2 must be called again with the same
      // request to resume it.
      if (!step(lane.requests.front(), inst.sftp, result, timed_out)) continue;
      out.push_back({std::move(lane.requests.front().done), std::move(result), i});
      lane.requests.pop_front();
      // Acted on after the lane loop, so the heads of the later lanes still get one more step
      // before they are failed.
      if (timed_out) inst.retired = true;
    }
    if (inst.retired) {
      for (Lane& lane : inst.lanes) {
        for (Request& r : lane.requests)
          out.push_back({std::move(r.done), fail("[Session(-9)] Timed out waiting for the server"), i});
        lane.requests.clear();
      }
    }
  }
  for (auto it = closing_.begin(); it != closing_.end();) {
    bool timed_out = false;
    if (!step(it->request, instances_[it->instance]->sftp, result, timed_out)) {
      ++it;
      continue;
    }
    out.push_back({std::move(it->request.done), std::move(result), it->instance});
    it = closing_.erase(it);
  }
}

void SftpPipeline::run(const std::function<bool()>& until) {
  std::vector<Finished> finished;
  MutexLock lock(conn_.call_lock_);
  for (;;) {
    if (until) {
      // The caller's own state, and it may queue local work: not under the call lock.
      lock.unlock();
      const bool stop = until();
      lock.lock();
      if (stop) return;
    }
    assign_waiting();
    maybe_grow();
    if (idle()) return;
    // `finished` is empty here, so the swap picks up the answers queued by later() and leaves
    // ready_ free for new ones.
    finished.swap(ready_);
    pass(finished);
    if (!finished.empty()) {
      lock.unlock();
      // A callback that calls later() appends to ready_, not to the list being walked.
      for (Finished& f : finished) f.done(std::move(f.result), f.instance);
      finished.clear();
      lock.lock();
      // Skips the socket wait: a lane has been freed for the next request, and `until` may now be
      // true.
      continue;
    }
    lock.unlock();
    // No request finished and none is held up by a half-sent packet, so the server's input is what
    // is left to wait for.
    platform::wait_socket(conn_.session_->socket(), false, nullptr, kSftpInboundPoll);
    lock.lock();
  }
}

void SftpPipeline::shutdown_extras() {
  // Pairs each owned instance with the slot that reserve_extra_channel() took for it; the borrowed
  // one took none.
  for (auto& inst : instances_) {
    if (!inst->owned) continue;
    LIBSSH2_SFTP* sftp = inst->sftp;
    (void)conn_.call([&] { return libssh2_sftp_shutdown(sftp); });
    conn_.channel_closed();
  }
}

}  // namespace zorvyn::transfer

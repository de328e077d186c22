#pragma once
// Many SFTP requests in flight on one connection, driven from the calling thread.
//
// libssh2 keeps one state machine per kind of request on each SFTP instance (one open, one stat,
// one readdir, one read, one write ... at a time) and one per handle for closes; a request of a
// kind that is busy has to wait for the one before it. A pipeline keeps every state machine busy
// at once: each lane holds the requests of one state machine and runs its head until the server
// has answered, while the heads of the other lanes are in flight too. When requests that may run
// on any instance (opens, stats, removes ...) queue up, the pipeline opens more SFTP instances on
// the same connection, within a budget that leaves room for the server's session limit, and
// spreads them out; a refused instance only means fewer lanes.
//
// The call lock is held for each libssh2 call and released while the pipeline waits for the
// server, as SftpConn::call does, so other users of the connection interleave with it. Callbacks
// run on the calling thread, in no particular order across lanes, without the call lock; they may
// submit more requests. A request that gets no answer for kSftpCallTimeout fails with the
// library's time-out error and retires its instance (its state machine is left mid-request).
//
// Not thread-safe: one pipeline belongs to the thread that drives it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/sftp_session.h"
#include "util/result.h"

namespace zorvyn::transfer {

// A handle opened through a pipeline, with the SFTP instance it belongs to.
struct PipeHandle {
  _LIBSSH2_SFTP_HANDLE* raw = nullptr;
  std::size_t instance = 0;
};

class SftpPipeline final {
 public:
  // `main` is the operation's own channel (its first instance); up to `extra_instances` more may be
  // opened for requests that can run anywhere. Opening one needs the session lock: pass it when
  // the caller does not hold it for the whole operation (it is then tried, never waited for).
  SftpPipeline(SftpChannel& main, std::size_t extra_instances, Mutex* session_lock = nullptr);
  // Lets every request in flight finish, then shuts the extra instances down.
  ~SftpPipeline();
  SftpPipeline(const SftpPipeline&) = delete;
  SftpPipeline& operator=(const SftpPipeline&) = delete;

  template <typename T>
  using Done = std::function<void(Result<T>)>;

  // Requests that may run on any instance.
  void open(std::string path, unsigned long flags, long mode, bool dir, Done<PipeHandle> done);
  void stat(std::string path, bool follow_links, Done<SftpAttrs> done);
  void unlink(std::string path, Done<void> done);
  void rmdir(std::string path, Done<void> done);
  void mkdir(std::string path, long mode, Done<void> done);
  void rename(std::string from, std::string to, Done<void> done);

  // Requests on the instance of `h`. A readdir answers nullopt at the end of the folder (`name_buf`
  // holds the longest name accepted); a read answers 0 at the end of the file; a write answers the
  // bytes the server has acknowledged (call again with the rest). Buffers must stay valid until
  // the callback.
  void readdir(PipeHandle h, std::string& name_buf, Done<std::optional<SftpDirItem>> done);
  void read(PipeHandle h, char* buf, std::size_t len, Done<std::size_t> done);
  void write(PipeHandle h, const char* data, std::size_t len, Done<std::size_t> done);
  void close(PipeHandle h, Done<void> done);

  // Drives the requests until `until` answers true (checked between passes) or none is left.
  void run(const std::function<bool()>& until = {});
  bool idle() const;
  std::size_t instances() const { return instances_.size(); }

 private:
  // The state machines of an instance. The first kAnywhere kinds take requests that may run on any
  // instance; the others belong to a handle's instance.
  enum Kind : std::size_t { kOpen, kStat, kUnlink, kRmdir, kMkdir, kRename, kReaddir, kRead, kWrite, kKinds };
  static constexpr std::size_t kAnywhere = kReaddir;
  struct Request {
    // The libssh2 call on the instance it runs on; answers an int/ssize_t code, or for `pointer`
    // calls 0 / -1 with the code left in the session.
    std::function<long(_LIBSSH2_SFTP*)> call;
    bool pointer = false;
    std::function<void(Result<long>, std::size_t instance)> done;
    std::optional<std::chrono::steady_clock::time_point> started;
  };
  struct Lane {
    std::deque<Request> requests;
  };
  struct Instance {
    _LIBSSH2_SFTP* sftp = nullptr;
    bool owned = false;    // opened by this pipeline, shut down by it
    bool retired = false;  // a request timed out on it: its state machines are unusable
    Lane lanes[kKinds];
  };
  struct Closing {
    _LIBSSH2_SFTP_HANDLE* handle;
    std::size_t instance;
    Request request;
  };

  void anywhere(Kind kind, Request r);
  // Answers `done` with `error` in the next pass (never from inside a submit).
  void later(std::function<void(Result<long>, std::size_t)> done, Error error, std::size_t instance = 0);
  void on(std::size_t instance, Kind kind, Request r);
  void assign_waiting();
  // The session lock it takes is held until the new instance's init answers, across passes: more than
  // the analysis follows.
  void maybe_grow() NO_THREAD_SAFETY_ANALYSIS;
  // One pass over every lane's head, with the call lock held: finished requests move to `out`.
  struct Finished {
    std::function<void(Result<long>, std::size_t)> done;
    Result<long> result;
    std::size_t instance;
  };
  void pass(std::vector<Finished>& out) REQUIRES(conn_.call_lock_);
  // Runs `r` once (retrying while a half-sent packet blocks the socket); true when it finished.
  bool step(Request& r, _LIBSSH2_SFTP* sftp, Result<long>& result, bool& timed_out)
      REQUIRES(conn_.call_lock_);
  void shutdown_extras();

  SftpConn& conn_;
  std::size_t extra_budget_;
  Mutex* session_lock_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::deque<Request> waiting_[kAnywhere];  // not yet on an instance
  std::vector<Closing> closing_;
  std::vector<Finished> ready_;
  std::optional<Request> growing_;  // an sftp_init in flight
  _LIBSSH2_SFTP* grown_ = nullptr;
  bool grow_refused_ = false;
};

}  // namespace zorvyn::transfer

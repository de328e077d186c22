/*
 * Walks whole trees over one SFTP pipeline to list, size, download, delete and upload them. Work
 * is a chain of callbacks: each answer issues the next request, and plain counters of what is in
 * flight tell when a walk is over. Downloads pass finished files to a small thread pool for the
 * local flush and rename, while uploads recurse through the local tree and feed files into the
 * pipeline. The first failure stops new work, yet requests already sent are run to their end
 * before a walk returns, because their callbacks refer to objects on its stack.
 */
#include "transfer/sftp_walk.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/file_stream.h"
#include "platform/local_fs.h"
#include "transfer/local_paths.h"
#include "transfer/sftp_ops.h"
#include "transfer/transfer_internal.h"
#include "util/mutex.h"
#include "util/random.h"
#include "util/remote_limits.h"
#include "util/text.h"
#include "util/unicode.h"

namespace zorvyn::transfer {
namespace fs = std::filesystem;

namespace {

// Files with requests in flight at once, and listings read ahead of them; listings wait while
// this many entries are already queued. Bounds memory and descriptors, not speed: libssh2 runs
// one open and one read at a time per SFTP instance anyway.
constexpr std::size_t kFilesInFlight = 16;
constexpr std::size_t kListingsInFlight = 2;
// Looked at before a listing starts, not while it is read, so a single large folder can still take
// the queue past this number.
constexpr std::size_t kQueuedEntries = 1024;
// Finished local files waiting for their flush and rename.
constexpr std::size_t kCommitThreads = 8;
// Looked at before a file starts. With 63 commits pending and 16 files in flight, the pool can
// still come to hold 63 + 16 = 79.
constexpr std::size_t kCommitsPending = 64;
// A read asks libssh2 for the file's listed size plus one byte (at least this much), so its read-
// ahead covers the whole file and one request past its end: a small file then takes one read and
// learns its end in the same round trip, instead of 4 MiB of requests answered "end of file".
// libssh2 reads ahead 4 × the asked size in 30,000-byte requests; 4 × 7,680 spans two of them.
constexpr std::size_t kSmallReadFloor = 7680;
// Longest name a folder read accepts; longer names are a broken server's.
constexpr std::size_t kDirNameBuffer = 64u << 10;

std::string shown(const fs::path& p) { return display_path(p); }

// An empty folder gives the bare name, "/" and "a" give "/a", "/srv" and "a" give "/srv/a". Unlike
// remote_join as its header describes it, a name that starts with a separator is still appended.
std::string child_path(const std::string& folder, std::string_view name) {
  return folder.empty() || folder.ends_with('/') ? folder + std::string(name)
                                                 : folder + "/" + std::string(name);
}

Error too_deep() { return {util::kWalkTooDeepText}; }

// The size is a hint and can be wrong, since the read loop goes on until it gets zero bytes. A
// listed size of 100 gives 7,680, one of 10,000 gives 10,001, and an unknown size gives the full
// kSftpCallBytes. The largest uint64_t wraps to 0 when one is added and is then lifted to the
// floor.
std::size_t read_size_for(std::optional<uint64_t> size) {
  if (!size) return kSftpCallBytes;
  return static_cast<std::size_t>(std::clamp<uint64_t>(*size + 1, kSmallReadFloor, kSftpCallBytes));
}

// The first failure of a walk; later ones are dropped.
struct FirstError {
  std::optional<Error> error;
  void set(Error e) {
    if (!error) error = std::move(e);
  }
  explicit operator bool() const { return error.has_value(); }
};

// Commits (flush, rename) of finished local files on a few threads of their own.
class CommitPool final {
 public:
  CommitPool() = default;
  ~CommitPool() { drain(); }
  CommitPool(const CommitPool&) = delete;
  CommitPool& operator=(const CommitPool&) = delete;

  // `failure` turns the commit's error into the walk's text.
  void commit(platform::AtomicFileWriter out, std::function<Error(const Error&)> failure) {
    // Takes over the writer, so the caller must not touch it again. Pending counts queued and
    // running commits together, and a thread is added while there are fewer threads than pending
    // commits, up to kCommitThreads: a second commit queued while the first still runs starts a
    // second thread, but one queued after the first is done reuses the idle thread.
    MutexLock lock(mu_);
    tasks_.push_back(std::make_unique<Task>(Task{std::move(out), std::move(failure)}));
    ++pending_;
    if (threads_.size() < kCommitThreads && threads_.size() < pending_)
      threads_.emplace_back([this] { work(); });
    cv_.notify_one();
  }
  std::size_t pending() const {
    MutexLock lock(mu_);
    return pending_;
  }
  std::optional<Error> error() const {
    MutexLock lock(mu_);
    return error_;
  }
  bool failed() const { return failed_.load(); }
  void wait_below(std::size_t n) {
    // Also returns once a commit has failed, whatever is still pending, so the caller must look
    // for a failure afterwards instead of relying on the count.
    MutexLock lock(mu_);
    while (!(pending_ < n || error_)) done_cv_.wait(mu_);
  }
  void drain() {
    {
      // Waiting for zero before raising stop_ means that every queued commit has been carried out,
      // failed ones included. A second call finds no threads to join and returns at once, which is
      // how the destructor runs after an explicit drain.
      MutexLock lock(mu_);
      while (pending_ != 0) done_cv_.wait(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    // Joined without mu_, because a worker needs that lock to wake from its wait and leave.
    for (auto& t : threads_) t.join();
    threads_.clear();
    MutexLock lock(mu_);
    // Lowered again so that threads started by a later commit do not leave as soon as the queue is
    // empty.
    stop_ = false;
  }

 private:
  struct Task {
    platform::AtomicFileWriter out;
    std::function<Error(const Error&)> failure;
  };
  void work() {
    MutexLock lock(mu_);
    for (;;) {
      while (!stop_ && tasks_.empty()) cv_.wait(mu_);
      // The wait ends with an empty queue only when stop_ is set; with tasks left, they are done
      // first.
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is given up for the slow part, so commits run side by side and the walk can go on
      // queueing.
      lock.unlock();
      auto r = task->out.commit();
      std::optional<Error> e;
      if (!r) e = task->failure(r.error());
      // Done before pending_ drops, so once drain() returns no part file of a failed commit is
      // still waiting to be removed.
      task.reset();  // a failed commit removes its part file
      lock.lock();
      if (e && !error_) {
        error_ = std::move(e);
        failed_ = true;
      }
      // Lowered under the same hold of the lock that stored the error, so whoever sees the count
      // reach zero also sees the failure.
      --pending_;
      done_cv_.notify_all();
    }
  }

  mutable Mutex mu_;
  CondVar cv_, done_cv_;
  std::deque<std::unique_ptr<Task>> tasks_ GUARDED_BY(mu_);
  std::size_t pending_ GUARDED_BY(mu_) = 0;
  bool stop_ GUARDED_BY(mu_) = false;
  std::optional<Error> error_ GUARDED_BY(mu_);
  // Mirrors error_ so that the walk can ask for a failure at every step without taking the lock.
  std::atomic<bool> failed_{false};
  std::vector<std::thread> threads_;  // started and joined by the walk's own thread
};

// Writes `data` to `to` in slices, counting each and looking for a cancellation between them.
Result<void> write_counted(platform::AtomicFileWriter& to, std::string_view data, JobProgress* progress,
                           bool& cancelled) {
  // Both a cancellation and a failed write come back as errors; `cancelled` tells them apart, so
  // that the caller can pass the cancellation on unchanged and wrap the other in its own text.
  // Slices written before either one stay counted.
  while (!data.empty()) {
    if (progress && progress->cancelled()) {
      cancelled = true;
      return std::unexpected(cancellation());
    }
    const std::string_view slice = data.substr(0, kSftpSliceBytes);
    if (auto w = to.write(slice); !w) return w;
    if (progress) progress->add(slice.size());
    data.remove_prefix(slice.size());
  }
  return {};
}

// --- listing ---------------------------------------------------------------------------------------

struct Listing {
  std::string path;
  PipeHandle handle;
  std::string name_buffer;
  std::vector<SftpDirItem> items;
  std::size_t count = 0, bytes = 0;
  // When false, `done` receives an empty list and the entries are seen through on_entry alone.
  bool keep = true;
  std::optional<Error> error;
  // Gets the entry and its index from 0, with "." and ".." not counted. It runs before the read is
  // known to succeed, so entries it has seen may still be followed by an error.
  std::function<void(const SftpDirItem&, std::size_t)> on_entry;
  SftpPipeline::Done<std::vector<SftpDirItem>> done;
};

// Reached at the end of the folder and on a failure alike, so the handle is closed before `done`
// hears of either. An error from the read outranks one from the close.
void listing_finish(SftpPipeline& p, std::shared_ptr<Listing> st) {
  p.close(st->handle, [st](Result<void> closed) {
    if (!st->error && !closed) st->error = closed.error();
    if (st->error) return st->done(std::unexpected(*st->error));
    st->done(std::move(st->items));
  });
}

// Asks for one entry and calls itself from the answer until the folder ends, an error comes or a
// limit is passed.
void listing_next(SftpPipeline& p, std::shared_ptr<Listing> st) {
  p.readdir(st->handle, st->name_buffer, [&p, st](Result<std::optional<SftpDirItem>> r) {
    if (!r) {
      st->error = r.error();
      return listing_finish(p, st);
    }
    // An empty optional without an error is the end of the folder.
    if (!*r) return listing_finish(p, st);
    SftpDirItem& item = **r;
    // Both must be dropped here because the recursive walks trust this list: with ".." in it,
    // delete_tree would climb out of the folder it was given.
    if (item.name != "." && item.name != "..") {
      st->bytes += item.name.size();
      // The count is tested before this entry is added, so exactly kMaxListingEntries entries pass
      // and the next one fails the whole listing. The byte total already includes this entry's
      // name.
      if (st->count >= util::kMaxListingEntries || st->bytes > util::kMaxListingBytes) {
        st->error = Error{util::kListingTooLargeText};
        return listing_finish(p, st);
      }
      if (st->on_entry) st->on_entry(item, st->count);
      ++st->count;
      if (st->keep) st->items.push_back(std::move(item));
    }
    listing_next(p, st);
  });
}

}  // namespace

void list_folder(SftpPipeline& p, std::string path,
                 std::function<void(const SftpDirItem&, std::size_t)> on_entry,
                 SftpPipeline::Done<std::vector<SftpDirItem>> done, bool keep) {
  auto st = std::make_shared<Listing>();
  st->keep = keep;
  st->path = path;
  st->on_entry = std::move(on_entry);
  st->done = std::move(done);
  p.open(std::move(path), 0, 0, true, [&p, st](Result<PipeHandle> h) {
    // No handle exists yet, so `done` is called directly and not through listing_finish.
    if (!h) return st->done(std::unexpected(h.error()));
    st->handle = *h;
    st->name_buffer.assign(kDirNameBuffer, '\0');
    listing_next(p, st);
  });
}

// --- downloads -------------------------------------------------------------------------------------

namespace {

// Runs the queues of one download. Folders turn into files and more folders through list(); a file
// goes through start(), read() and end(), each step begun by the answer to the one before. The
// counters and queues have no lock, and only commits_ is shared with other threads.
class Download final {
 public:
  Download(SftpPipeline& p, WalkTexts texts, JobProgress* progress)
      : p_(p), texts_(texts), progress_(progress) {}

  struct File {
    std::string remote;
    fs::path local;
    std::string name;  // as messages name it
    // Only sizes the read buffer; the end of the file is found by reading.
    std::optional<uint64_t> size;
    bool make_parents = false;
  };

  void add_file(File f) { files_.push_back(std::move(f)); }
  void add_folder(std::string remote, fs::path local, int depth) {
    folders_.push_back({std::move(remote), std::move(local), depth});
  }

  // The pipeline can run dry before the walk is finished: with 64 commits pending, pump() starts
  // no file although some are queued. The loop then waits for the local side and pumps again.
  Result<void> run() {
    for (;;) {
      pump();
      p_.run([&] {
        pump();
        return finished();
      });
      if (finished()) break;
      // Nothing is in flight and files wait only for the local side: let the commits catch up.
      commits_.wait_below(kCommitsPending);
    }
    // What is in flight ends before the local side is settled.
    p_.run();
    // Commits still running can fail, so their error is read only after this. A failure of the
    // walk itself is reported ahead of one from a commit.
    commits_.drain();
    if (error_) return std::unexpected(*error_.error);
    if (auto e = commits_.error()) return std::unexpected(*e);
    return {};
  }

 private:
  struct Folder {
    std::string remote;
    fs::path local;
    int depth;
  };
  // One file in flight, shared by its callbacks so that the buffer outlives each read into it. A
  // writer still present when the file ends belongs to a download that was not completed.
  struct Active {
    File file;
    PipeHandle handle;
    std::optional<platform::AtomicFileWriter> out;
    std::vector<char> buf;
  };

  bool job() const { return texts_ == WalkTexts::Job; }
  bool stopping() const { return error_ || commits_.failed(); }
  // After a failure the queues no longer count, as pump() will not take from them; what is in
  // flight still does.
  bool finished() const {
    return stopping() ? active_ == 0 && listings_ == 0
                      : files_.empty() && folders_.empty() && active_ == 0 && listings_ == 0;
  }

  // Called again and again from the pipeline's loop, it tops up both kinds of work to their
  // limits. It is the one place that takes from the queues, so a failure stops new work here.
  void pump() {
    while (!stopping() && active_ < kFilesInFlight && !files_.empty() &&
           commits_.pending() < kCommitsPending) {
      File f = std::move(files_.front());
      files_.pop_front();
      start(std::move(f));
    }
    while (!stopping() && listings_ < kListingsInFlight && !folders_.empty() &&
           files_.size() < kQueuedEntries) {
      // Depth first: the folder found last is listed next.
      Folder d = std::move(folders_.back());
      folders_.pop_back();
      list(std::move(d));
    }
  }

  void list(Folder d) {
    // The root has depth 0, so a folder at exactly kMaxWalkDepth is still listed and its
    // subfolders are refused.
    if (d.depth > util::kMaxWalkDepth) return error_.set(too_deep());
    std::error_code ec;
    // An existing folder is no error, so a download merges into it. Making the folder before its
    // listing lets files found in it skip make_parents, and gives an empty remote folder its local
    // copy.
    fs::create_directories(d.local, ec);
    if (ec)
      return error_.set({fmt::format(fmt::runtime(job() ? "create dir {} failed: {}" : "create dir {}: {}"),
                                     shown(d.local), util::os_error_text(ec.value()))});
    ++listings_;
    // `d` is captured by value because the queue's entry is already gone.
    list_folder(p_, d.remote, {}, [this, d](Result<std::vector<SftpDirItem>> items) {
      --listings_;
      if (!items)
        return error_.set({fmt::format(fmt::runtime(job() ? "readdir {} failed: {}" : "readdir {}: {}"),
                                       d.remote, items.error().message)});
      std::vector<Folder> subfolders;
      for (SftpDirItem& item : *items) {
        std::string name = item.name;
        // A name such as "docs\a.txt" lands as "a.txt" for an item; a job keeps the name whole and
        // leaves the decision to the check below.
        if (!job()) {
          // Only the last part of what the server calls the name may land in the local folder.
          const std::size_t cut = name.find_last_of("/\\");
          if (cut != std::string::npos) name = name.substr(cut + 1);
        }
        if (!safe_local_name(name)) continue;  // a hostile name must not leave the target
        // The remote path needs the name exactly as the server sent it, while the local path uses
        // the checked one.
        const std::string child = child_path(d.remote, item.name);
        // An entry without permissions, or one whose mode bits say link, is not a folder here and
        // is fetched as a file.
        if (item.attrs.is_dir()) {
          subfolders.push_back({child, d.local / name, d.depth + 1});
        } else {
          files_.push_back({child, d.local / name, util::utf8_lossy(name), item.attrs.size, false});
        }
      }
      // Pushed in reverse so that they are listed in the server's order.
      for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) folders_.push_back(std::move(*it));
    });
  }

  // Both texts need two places, for `what` and for the message, in that order. fmt::runtime turns
  // off the compile-time check, so a mismatch would show only when the error occurs.
  Error text(const char* job_text, const char* item_text, std::string_view what, const Error& e) const {
    return {fmt::format(fmt::runtime(job() ? job_text : item_text), what, e.message)};
  }

  void start(File f) {
    if (progress_ && progress_->cancelled()) return error_.set(cancellation());
    // Raised before the open and lowered in end(), so every path from here on must reach end()
    // exactly once or the walk would not finish.
    ++active_;
    auto a = std::make_shared<Active>();
    a->file = std::move(f);
    p_.open(a->file.remote, kSftpReadFlags, kSftpFileMode, false, [this, a](Result<PipeHandle> h) {
      if (!h) return end(a, text("open {} failed: {}", "open {}: {}", a->file.remote, h.error()));
      a->handle = *h;
      // The local side is touched only after the remote open has worked, so a missing remote file
      // leaves no new folders behind.
      if (a->file.make_parents && a->file.local.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(a->file.local.parent_path(), ec);
        if (ec)
          return end(a,
                     Error{fmt::format(fmt::runtime(job() ? "create dir {} failed: {}" : "create dir {}: {}"),
                                       shown(a->file.local.parent_path()), util::os_error_text(ec.value()))});
      }
      auto out = platform::AtomicFileWriter::create(a->file.local);
      if (!out)
        return end(a, text("create {} failed: {}", "create {}: {}", shown(a->file.local), out.error()));
      a->out.emplace(std::move(*out));
      a->buf.resize(read_size_for(a->file.size));
      read(a);
    });
  }

  // Keeps one read per file going. A listed size of 100 gives a buffer of 7,680 bytes; the first
  // answer brings 100 bytes, the second none, and the file is committed.
  void read(std::shared_ptr<Active> a) {
    // Another file has failed or the job was cancelled: this one ends without an error of its own,
    // and its writer is dropped uncommitted.
    if (stopping()) return end(a, std::nullopt);
    p_.read(a->handle, a->buf.data(), a->buf.size(), [this, a](Result<std::size_t> n) {
      if (!n)
        return end(
            a, text("read {} failed: {}", "copy {}: {}", job() ? a->file.remote : a->file.name, n.error()));
      if (*n == 0) {
        const bool item = !job();
        const std::string what = item ? a->file.name : shown(a->file.local);
        // The text's parts are captured by value because this runs on a pool thread, possibly
        // after `a` is gone.
        commits_.commit(std::move(*a->out), [what, item](const Error& e) {
          return Error{
              fmt::format(fmt::runtime(item ? "copy {}: {}" : "write {} failed: {}"), what, e.message)};
        });
        a->out.reset();
        return end(a, std::nullopt);
      }
      bool cancelled = false;
      if (auto w = write_counted(*a->out, {a->buf.data(), *n}, progress_, cancelled); !w) {
        if (cancelled) return end(a, cancellation());
        return end(a, text("write {} failed: {}", "copy {}: {}", job() ? shown(a->file.local) : a->file.name,
                           w.error()));
      }
      read(a);
    });
  }

  // The file is done with (or failed): its handle is closed and, unless committed, its part file
  // goes when `a` does.
  void end(std::shared_ptr<Active> a, std::optional<Error> e) {
    if (e) error_.set(std::move(*e));
    // The open failed, so there is nothing to close.
    if (!a->handle.raw) {
      --active_;
      return;
    }
    // The file counts as active until the close is answered, which keeps the walk running for it.
    // The result is ignored, since a handle used for reading has nothing left to lose.
    p_.close(a->handle, [this, a](Result<void>) {
      a->out.reset();
      --active_;
    });
    a->handle.raw = nullptr;
  }

  SftpPipeline& p_;
  WalkTexts texts_;
  JobProgress* progress_;
  std::deque<File> files_;
  std::vector<Folder> folders_;
  std::size_t active_ = 0, listings_ = 0;
  FirstError error_;
  CommitPool commits_;
};

}  // namespace

// Returns only after the local commits have ended too, so on success every file taken up is in
// place under its final name.
Result<void> download_tree(SftpPipeline& p, const std::string& remote, const fs::path& local, WalkTexts texts,
                           JobProgress* progress) {
  Download d(p, texts, progress);
  d.add_folder(remote, local, 0);
  return d.run();
}

Result<void> download_one(SftpPipeline& p, const std::string& remote, const fs::path& local,
                          std::optional<uint64_t> size_hint, bool make_parents, WalkTexts texts,
                          JobProgress* progress) {
  Download d(p, texts, progress);
  d.add_file({remote, local, util::utf8_lossy(local.filename().string()), size_hint, make_parents});
  return d.run();
}

// --- sizing ----------------------------------------------------------------------------------------

Result<uint64_t> remote_tree_size(SftpPipeline& p, const std::string& path) {
  std::optional<Result<SftpAttrs>> top;
  // Links are followed for the top path alone; below it, sizes and types come from the folder
  // listings.
  p.stat(path, true, [&](Result<SftpAttrs> a) { top = std::move(a); });
  p.run([&] { return top.has_value(); });
  if (!*top) return fail(fmt::format("stat {} failed: ", path), top->error());
  if (!(*top)->is_dir()) return (*top)->size.value_or(0);

  uint64_t total = 0;
  FirstError error;
  std::vector<std::pair<std::string, int>> folders{{path, 0}};
  std::size_t listings = 0;
  auto pump = [&] {
    while (!error && listings < kListingsInFlight && !folders.empty()) {
      auto [folder, depth] = std::move(folders.back());
      folders.pop_back();
      if (depth > util::kMaxWalkDepth) return error.set(too_deep());
      ++listings;
      list_folder(p, folder, {}, [&, folder, depth](Result<std::vector<SftpDirItem>> items) {
        --listings;
        if (!items) return error.set({fmt::format("readdir {} failed: {}", folder, items.error().message)});
        // Taken in reverse because the next folder comes off the back, which gives the server's
        // order. An entry without a size adds 0.
        for (auto it = items->rbegin(); it != items->rend(); ++it) {
          if (it->attrs.is_dir())
            folders.emplace_back(child_path(folder, it->name), depth + 1);
          else
            total = add_sat(total, it->attrs.size.value_or(0));
        }
      });
    }
  };
  p.run([&] {
    pump();
    return listings == 0 && (error || folders.empty());
  });
  // The callbacks refer to the locals above, so nothing may be in flight when they go.
  p.run();
  if (error) return std::unexpected(*error.error);
  return total;
}

// --- delete ----------------------------------------------------------------------------------------

Result<void> delete_tree(SftpPipeline& p, const std::string& remote) {
  // A folder goes once everything listed in it has gone.
  struct Node {
    std::string path;
    std::shared_ptr<Node> parent;
    // For a folder with one file and one subfolder, the listing raises this from 1 to 3; the
    // listing itself, the unlink and the subfolder's rmdir then take one each, and at 0 the folder
    // is removed.
    std::size_t left = 1;  // its own listing, then one per entry
    int depth = 0;
  };
  FirstError error;
  std::vector<std::shared_ptr<Node>> to_list{std::make_shared<Node>(Node{remote, nullptr, 1, 0})};
  std::size_t listings = 0, requests = 0;
  bool root_gone = false;

  // Takes one share off a folder and removes it at zero; a removed folder takes a share off its
  // parent, so removal climbs from the leaves to the root. A std::function is used because the
  // lambda calls itself.
  std::function<void(std::shared_ptr<Node>)> settle = [&](std::shared_ptr<Node> n) {
    if (--n->left > 0) return;
    ++requests;
    p.rmdir(n->path, [&, n](Result<void> r) {
      --requests;
      // The parent's share is not taken after a failure, so no folder above this one is tried.
      if (!r) return error.set({fmt::format("rmdir {}: {}", n->path, r.error().message)});
      if (n->parent)
        settle(n->parent);
      else
        root_gone = true;
    });
  };
  auto pump = [&] {
    // The cap on requests holds back further listings, while the unlinks of a listing already read
    // are all sent.
    while (!error && listings < kListingsInFlight && !to_list.empty() && requests < kQueuedEntries) {
      auto n = std::move(to_list.back());
      to_list.pop_back();
      if (n->depth > util::kMaxWalkDepth) return error.set(too_deep());
      ++listings;
      list_folder(p, n->path, {}, [&, n](Result<std::vector<SftpDirItem>> items) {
        --listings;
        if (!items) return error.set({fmt::format("readdir {}: {}", n->path, items.error().message)});
        // Added before any entry is handled, and the listing's own share is given back last, so
        // the count cannot reach zero while entries are still being queued, even if an answer
        // comes at once.
        n->left += items->size();
        for (auto it = items->rbegin(); it != items->rend(); ++it) {
          const std::string child = child_path(n->path, it->name);
          // An entry whose mode bits say link is unlinked itself, so the walk does not go on into
          // its target.
          if (it->attrs.is_dir()) {
            to_list.push_back(std::make_shared<Node>(Node{child, n, 1, n->depth + 1}));
            continue;
          }
          ++requests;
          p.unlink(child, [&, n, child](Result<void> r) {
            --requests;
            if (!r) return error.set({fmt::format("unlink {}: {}", child, r.error().message)});
            settle(n);
          });
        }
        settle(n);  // its listing is done
      });
    }
  };
  p.run([&] {
    pump();
    return listings == 0 && requests == 0 && (error || to_list.empty());
  });
  p.run();
  if (error) return std::unexpected(*error.error);
  // Success is claimed only if the root's own rmdir was answered with success.
  if (!root_gone) return fail(fmt::format("rmdir {}: not removed", remote));
  return {};
}

// --- uploads ---------------------------------------------------------------------------------------

namespace {

// The random tail keeps two uploads to the same target from sharing a part file.
std::string part_suffix() { return ".zorvyn-part-" + util::random_hex(4); }

// The local walk calls file() and folder() one after another, and the pipeline moves queued files
// on whenever either of them waits. A file runs through fill() and send() in turn until its local
// data ends, then close(), and leaves through end_as().
class Upload final {
 public:
  Upload(SftpPipeline& p, WalkTexts texts, JobProgress* progress)
      : p_(p), texts_(texts), progress_(progress) {}

  // Queues one local file for `remote`; runs the pipeline while too many are in flight.
  void file(const fs::path& local, const std::string& remote, std::string name) {
    p_.run([&] { return stopping() || active_ < kFilesInFlight; });
    if (stopping()) return;
    if (progress_ && progress_->cancelled()) return error_.set(cancellation());
    auto in = platform::FileReader::open(local);
    if (!in)
      return error_.set({job() ? fmt::format("open {} failed: {}", shown(local), in.error().message)
                               : fmt::format("open {}: {}", name, in.error().message)});
    auto a = std::make_shared<Active>(local, remote, std::move(name), std::move(*in));
    // The part file sits beside its target, so the final rename stays within one folder. An item
    // writes straight to the target.
    a->target = job() ? remote + part_suffix() : remote;
    ++active_;
    p_.open(a->target, job() ? kSftpNewFileFlags : kSftpTruncFlags, kSftpFileMode, false,
            [this, a](Result<PipeHandle> h) {
              if (!h)
                return end(a, job() ? fmt::format("create {} failed: {}", a->remote, h.error().message)
                                    : fmt::format("create {}: {}", a->name, h.error().message));
              a->handle = *h;
              a->created = true;
              // At least one byte, so that an empty file still makes a read, gets nothing and goes
              // on to close(). A file of 100 bytes fills its 100-byte buffer, and a second read
              // then finds the end.
              a->buf.resize(static_cast<std::size_t>(
                  std::min<uint64_t>(std::max<uint64_t>(a->in.size(), 1), kSftpCallBytes)));
              fill(a);
            });
  }

  // Makes remote folder `remote` and waits for the answer (its files need it). Job: any outcome
  // will do (an existing folder is merged into). Item: it must be new.
  bool folder(const std::string& remote) {
    if (stopping()) return false;
    std::optional<Result<void>> made;
    p_.mkdir(remote, kSftpDirMode, [&](Result<void> r) { made = std::move(r); });
    p_.run([&] { return made.has_value(); });
    // A job's failed mkdir is not reported here; if the folder really is missing, creating a file
    // in it fails and says so.
    if (!job() && !*made) error_.set({fmt::format("mkdir {}: {}", remote, made->error().message)});
    // Files in flight may have failed during the wait, so false does not have to mean that this
    // mkdir was at fault.
    return !stopping();
  }

  void fail_with(Error e) { error_.set(std::move(e)); }
  bool stopping() const { return error_.error.has_value(); }
  bool job() const { return texts_ == WalkTexts::Job; }

  Result<void> finish() {
    p_.run([&] { return active_ == 0; });
    // Removals of part files are not counted in active_, so this second run sees them through.
    p_.run();
    if (error_) return std::unexpected(*error_.error);
    return {};
  }

 private:
  struct Active {
    Active(fs::path l, std::string r, std::string n, platform::FileReader f)
        : local(std::move(l)), remote(std::move(r)), name(std::move(n)), in(std::move(f)) {}
    fs::path local;
    std::string remote, name;
    platform::FileReader in;
    std::string target;
    PipeHandle handle;
    std::vector<char> buf;
    uint64_t offset = 0;  // of the local file, read so far
    // Within the current piece, sent <= filled <= buf.size() holds.
    std::size_t filled = 0, sent = 0;
    // `closed` is set when the close is asked for, not when it is answered.
    bool created = false, closed = false;
  };

  // Reads the next piece of the local file, looking for a cancellation at every slice.
  void fill(std::shared_ptr<Active> a) {
    if (stopping()) return end(a, std::nullopt);
    a->filled = a->sent = 0;
    // Gathers slices until the buffer is full or the local file ends, so a piece shorter than the
    // buffer means the end.
    while (a->filled < a->buf.size()) {
      if (progress_ && progress_->cancelled()) return end_as(a, cancellation());
      auto n = a->in.read_at(a->offset + a->filled, a->buf.data() + a->filled,
                             std::min(kSftpSliceBytes, a->buf.size() - a->filled));
      if (!n)
        return end(a, job() ? fmt::format("read {} failed: {}", shown(a->local), n.error().message)
                            : fmt::format("copy {}: {}", a->name, n.error().message));
      if (*n == 0) break;
      a->filled += *n;
    }
    if (a->filled == 0) return close(a);
    send(a);
  }

  void send(std::shared_ptr<Active> a) {
    // The server side may take only part: with 100 bytes filled and 60 accepted, the next write
    // starts at byte 60 and offers 40. Progress counts accepted bytes, not those read locally.
    p_.write(a->handle, a->buf.data() + a->sent, a->filled - a->sent, [this, a](Result<std::size_t> n) {
      if (!n)
        return end(a, job() ? fmt::format("write {} failed: {}", a->remote, n.error().message)
                            : fmt::format("copy {}: {}", a->name, n.error().message));
      a->sent += *n;
      if (progress_ && *n > 0) progress_->add(*n);
      if (a->sent < a->filled) return send(a);
      // Moves on only after the whole piece is accepted, since fill() reads from here.
      a->offset += a->filled;
      if (a->filled < a->buf.size()) return close(a);
      fill(a);
    });
  }

  void close(std::shared_ptr<Active> a) {
    // Set first so that end_as() does not close the handle again. From here on, a failure
    // elsewhere no longer discards this file: its data is complete, and its rename still goes
    // ahead.
    a->closed = true;
    p_.close(a->handle, [this, a](Result<void> c) {
      a->handle.raw = nullptr;
      // A close that fails is reported as a failed write and the part file is not renamed, since
      // the data cannot be counted as stored.
      if (!c)
        return end(a, job() ? fmt::format("write {} failed: {}", a->remote, c.error().message)
                            : fmt::format("copy {}: {}", a->name, c.error().message));
      if (!job()) return end(a, std::nullopt);
      // SFTP version 3 renames refuse an existing target: the old file goes just before.
      p_.rename(a->target, a->remote, [this, a](Result<void> r) {
        if (r) return end(a, std::nullopt);
        p_.unlink(a->remote, [this, a](Result<void>) {
          p_.rename(a->target, a->remote, [this, a](Result<void> again) {
            if (again) return end(a, std::nullopt);
            p_.unlink(a->target, [](Result<void>) {});
            end(a, fmt::format("write {} failed: {}", a->remote, again.error().message));
          });
        });
      });
    });
  }

  // Every end of a file comes here once; a job's part file is removed when the file failed.
  void end(std::shared_ptr<Active> a, std::optional<std::string> e) {
    end_as(std::move(a), e ? std::optional<Error>(Error{std::move(*e)}) : std::nullopt);
  }
  void end_as(std::shared_ptr<Active> a, std::optional<Error> e) {
    // A file also counts as failed without an error of its own when the walk is stopping and its
    // close has not been asked for, as its data is then incomplete.
    const bool failed = e.has_value() || (stopping() && !a->closed);
    if (e) error_.set(std::move(*e));
    auto drop_part = [this, a, failed] {
      // `created` keeps a failed create from removing a file that this upload did not make.
      if (failed && job() && a->created) p_.unlink(a->target, [](Result<void>) {});
      --active_;
    };
    // The part file is removed only after the answer to the close, and the file's slot is freed at
    // the same moment.
    if (a->handle.raw && !a->closed) {
      a->closed = true;
      p_.close(a->handle, [drop_part](Result<void>) { drop_part(); });
      a->handle.raw = nullptr;
      return;
    }
    drop_part();
  }

  SftpPipeline& p_;
  WalkTexts texts_;
  JobProgress* progress_;
  std::size_t active_ = 0;
  FirstError error_;
};

using WalkStack = std::set<std::pair<uint64_t, uint64_t>>;

// A job looks up the type of each path itself and accepts a single file as its root; an item
// starts from a folder and takes the types from the listing. Errors are left in `up`, which ends
// the recursion at every level.
void upload_walk(Upload& up, const fs::path& local, const std::string& remote, int depth,
                 WalkStack& walking) {
  if (up.stopping()) return;
  if (depth > util::kMaxWalkDepth) return up.fail_with(too_deep());
  if (up.job()) {
    auto info = platform::stat_path(local);
    if (!info) return up.fail_with({fmt::format("stat {} failed: {}", shown(local), info.error().message)});
    if (info->type == platform::FileType::Regular)
      return up.file(local, remote, util::utf8_lossy(local.filename().string()));
    if (info->type != platform::FileType::Directory)
      return up.fail_with({fmt::format("unsupported local path: {}", shown(local))});
    // Device and inode name a folder whatever path led to it.
    const auto key = std::pair{info->device, info->inode};
    if (!walking.insert(key).second) return;  // a link back to a folder on the walk
    if (up.folder(remote)) {
      auto entries = platform::list_directory(local);
      if (!entries)
        return up.fail_with({fmt::format("readdir {} failed: {}", shown(local), entries.error().message)});
      for (const auto& e : *entries)
        upload_walk(up, local / e.name, child_path(remote, util::utf8_lossy(e.name)), depth + 1, walking);
    }
    // Only folders on the current path stay in the set, so a folder reached through two separate
    // links is copied twice while a loop is cut. The early return above may skip this, because the
    // walk has failed by then.
    walking.erase(key);
    return;
  }
  if (!up.folder(remote)) return;
  auto entries = platform::list_directory(local);
  if (!entries) return up.fail_with({fmt::format("readdir {}: {}", shown(local), entries.error().message)});
  for (const auto& entry : *entries) {
    if (up.stopping()) return;
    // The remote name is made valid UTF-8, while the local path keeps the name as listed so that
    // the file can still be opened.
    const std::string name = util::utf8_lossy(entry.name);
    const std::string child = child_path(remote, name);
    if (entry.info.type == platform::FileType::Directory) {
      upload_walk(up, local / entry.name, child, depth + 1, walking);
    } else {
      up.file(local / entry.name, child, name);
    }
  }
}

}  // namespace

Result<void> upload_tree(SftpPipeline& p, const fs::path& local, const std::string& remote, WalkTexts texts,
                         JobProgress* progress) {
  Upload up(p, texts, progress);
  WalkStack walking;
  // Failures are kept in `up` and not returned, so finish() runs in either case and the callbacks
  // end before `up` goes.
  upload_walk(up, local, remote, 0, walking);
  return up.finish();
}

}  // namespace zorvyn::transfer

// The transfer queue with local copies, through the commands as the page calls them: the order of
// a job's events, the final event of every job, cancellation, progress pacing and the queue log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/headless_host.h"
#include "transfer/transfer_queue.h"
#include "unit/test_home.h"
#include "unit/transfer_fixture.h"
#include "util/unicode.h"

namespace zorvyn::app {
namespace {
namespace fs = std::filesystem;
using testing::job_events;
using testing::put;
using testing::slurp;
using testing::wait_final;

// Drives the transfer commands through a headless host and judges each job by the events it leaves
// behind. copy() enqueues a local copy and gives the job id, wait_final() polls until that id has
// a final event, and job_events() then gives the whole sequence to compare. Tests that depend on
// the worker count save it before their first copy, because an enqueue takes the count from the
// saved config. Source and destination folders lie below a per-test home, which also holds the
// config that some tests rewrite.
class TransferQueue : public ::testing::Test {
 protected:
  TransferQueue() {
    fs::create_directories(src());
    fs::create_directories(dst());
  }
  // Checked after the test body but before the members are destroyed, so host_ can still be asked.
  // EXPECT is needed here: the ASSERT macros return from the function and cannot be used in a
  // destructor.
  ~TransferQueue() override { EXPECT_EQ(host_.extra_answers(), 0u); }
  fs::path src() const { return home_.root() / "src"; }
  fs::path dst() const { return home_.root() / "dst"; }

  // A null dest_name keeps the source's own name. The command must accept even a source that does
  // not exist, since such failures arrive later as the job's final event and not in this answer.
  std::string copy(const fs::path& source, const fs::path& dest_dir, Json dest_name = nullptr) {
    Answer a = host_.call(
        "transfer_enqueue_local_copy",
        {{"sourcePath", source.string()}, {"destinationDir", dest_dir.string()}, {"destName", dest_name}});
    EXPECT_TRUE(a.ok) << a.body;
    return a.value().get<std::string>();
  }

  // Declared before host_, so it is destroyed after it: the folders outlive the host that works in
  // them.
  testing::TestHome home_;
  HeadlessHost host_;
};

// A sparse file: large enough to be cancelled mid-copy, cheap to make.
void make_sparse(const fs::path& p, uint64_t size) {
  // The temporary stream closes at the end of this statement, so the byte is on file before the
  // resize. The resize then extends the file with zeros that need no writing.
  std::ofstream(p, std::ios::binary).put('x');
  fs::resize_file(p, size);
}

TEST_F(TransferQueue, CompletedJobAnnouncesQueuedFirstAndEndsWithItsPath) {
  put(src() / "a.bin", std::string(300000, 'a'));
  const std::string id = copy(src() / "a.bin", dst());
  EXPECT_TRUE(id.starts_with("tx-"));
  const Json last = wait_final(host_, id);
  const auto events = job_events(host_, id);
  // Guards the indexing below: queued, started and completed are the least a finished job can
  // show, with progress events in between as they come.
  ASSERT_GE(events.size(), 3u);
  // Compares the whole object, so a missing key, an additional key or an absent instead of null
  // resultPath fails as well.
  EXPECT_EQ(events[0], (Json{{"jobId", id},
                             {"status", "queued"},
                             {"progress", 0},
                             {"message", "Queued"},
                             {"resultPath", nullptr}}));
  EXPECT_EQ(events[1]["message"], "Transfer started");
  EXPECT_EQ(last, (Json{{"jobId", id},
                        {"status", "completed"},
                        {"progress", 100},
                        {"message", "Transfer completed"},
                        {"resultPath", (dst() / "a.bin").string()}}));
  EXPECT_EQ(slurp(dst() / "a.bin"), std::string(300000, 'a'));

  // The next id carries the next number, whichever kind asks.
  const Answer next = host_.call("transfer_enqueue_s3_download", {{"endpoint", "http://127.0.0.1:1"},
                                                                  {"region", ""},
                                                                  {"accessKey", "k"},
                                                                  {"secretKey", "s"},
                                                                  {"bucket", "b"},
                                                                  {"remotePath", "x"},
                                                                  {"localDest", "y"}});
  // Takes the digits after the last dash, so the dash in the "tx-" prefix does no harm.
  const auto number = [](const std::string& s) { return std::stoull(s.substr(s.rfind('-') + 1)); };
  // Holds because nothing else is enqueued between the two calls; a job added in between would
  // shift the number.
  EXPECT_EQ(number(next.value().get<std::string>()), number(id) + 1);
  // Waits for the S3 job to end before the fixture goes away. How it ends does not matter here,
  // just that it has a final event.
  wait_final(host_, next.value().get<std::string>());
}

TEST_F(TransferQueue, FailedJobsEndWithTheirErrorText) {
  put(src() / "f.txt", "x");
  fs::create_directories(src() / "tree" / "sub");
  put(src() / "tree" / "sub" / "f.txt", "y");
  struct Case {
    fs::path source, dest;
    Json name;
    std::string error;
  } cases[] = {
      {src() / "missing", dst(), nullptr, "source does not exist: " + (src() / "missing").string()},
      {src() / "f.txt", dst() / "nope", nullptr, "destination does not exist: " + (dst() / "nope").string()},
      {src() / "f.txt", src() / "f.txt", nullptr,
       "destination is not a directory: " + (src() / "f.txt").string()},
      {"/", dst(), nullptr, "invalid source path: /"},
      // The copy onto itself would truncate the source before reading it.
      {src() / "f.txt", src(), "  ", "source and destination are the same: " + (src() / "f.txt").string()},
      // A folder copied below itself would be walked while it grows.
      {src() / "tree", src() / "tree" / "sub", nullptr,
       "destination is inside the source: " + (src() / "tree" / "sub" / "tree").string()},
  };
  // Each row is accepted as a job and fails in its event. In the row named "  " the blank name
  // falls back to f.txt, which makes source and destination the same file. In the last row, tree
  // copied into tree/sub would become tree/sub/tree, below its own source.
  for (const Case& c : cases) {
    const std::string id = copy(c.source, c.dest, c.name);
    const Json last = wait_final(host_, id);
    EXPECT_EQ(last["status"], "error") << c.error;
    EXPECT_EQ(last["message"], c.error);
    EXPECT_EQ(last["progress"], 0);
  }
  // The refused copy onto itself must come before the destination is opened for writing, or this
  // file would now be empty.
  EXPECT_EQ(slurp(src() / "f.txt"), "x");
  // An unknown SFTP session is also a job that fails, not a refused command: the enqueue still
  // answers with an id.
  const std::string id =
      host_
          .call("transfer_enqueue_sftp_download",
                {{"sftpId", "nobody"}, {"remotePath", "/x"}, {"localDestDir", dst().string()}})
          .value();
  EXPECT_EQ(wait_final(host_, id)["message"], "SFTP session not found");
}

// A destination or new name is one path component: "../x", "/abs" or "a/b" would write outside the
// folder the user chose. Every local command and every enqueue refuses it before anything happens.
TEST_F(TransferQueue, NamesThatLeaveTheirFolderAreRefused) {
  put(src() / "a.txt", "a");
  fs::create_directories(dst() / "inner");
  // An absolute path, and also the place that "../escaped" and "inner/../../escaped" reach from
  // dst(). One existence check below therefore covers several of the names.
  const std::string outside = (home_.root() / "escaped").string();
  // " .. " shows that the name is trimmed before it is judged. The last entry gives its length, as
  // a plain literal would end at the NUL and become the valid name "x".
  const std::string bad_names[] = {
      "../escaped", "../../escaped",       outside, "inner/../../escaped", "sub/x", ".", "..",
      " .. ",       std::string("x\0y", 3)};
  for (const std::string& name : bad_names) {
    SCOPED_TRACE(name);
    // The error quotes the trimmed name, so " .. " is reported as "..".
    const std::string trimmed(util::trim_unicode(name));
    const std::string error =
        trimmed.find('\0') != std::string::npos
            ? "invalid name: contains a NUL byte"
            : "invalid name \"" + trimmed +
                  "\": must be a single file or folder name (no \"/\", not \".\" or \"..\")";
    const Json s3 = {{"endpoint", "http://127.0.0.1:1"},
                     {"region", ""},
                     {"accessKey", "a"},
                     {"secretKey", "s"},
                     {"bucket", "b"},
                     {"localPath", (src() / "a.txt").string()},
                     {"remoteDestDir", "/b"},
                     {"destName", name}};
    // The SFTP rows name a session that was never opened. Their answer must still be the name
    // error, so the name has to be checked before the session matters.
    const std::pair<const char*, Json> calls[] = {
        {"transfer_copy_local_item",
         {{"sourcePath", (src() / "a.txt").string()},
          {"destinationDir", dst().string()},
          {"destName", name}}},
        {"transfer_rename_item", {{"path", (src() / "a.txt").string()}, {"newName", name}}},
        {"transfer_create_dir", {{"parentPath", dst().string()}, {"name", name}}},
        {"transfer_create_file", {{"parentPath", dst().string()}, {"name", name}}},
        {"transfer_enqueue_local_copy",
         {{"sourcePath", (src() / "a.txt").string()},
          {"destinationDir", dst().string()},
          {"destName", name}}},
        {"transfer_enqueue_sftp_download",
         {{"sftpId", "s"}, {"remotePath", "/r/a.txt"}, {"localDestDir", dst().string()}, {"destName", name}}},
        {"transfer_enqueue_sftp_upload",
         {{"sftpId", "s"},
          {"localPath", (src() / "a.txt").string()},
          {"remoteDestDir", "/r"},
          {"destName", name}}},
        {"transfer_enqueue_s3_upload", s3},
    };
    for (const auto& [cmd, args] : calls) {
      Answer a = host_.call(cmd, args);
      // The enqueue commands refuse in their answer here, unlike a missing source, which gets a
      // job id and an error event. ASSERT stops before error() is read from an accepted call.
      ASSERT_FALSE(a.ok) << cmd << " accepted it";
      EXPECT_EQ(a.error(), error) << cmd;
    }
    EXPECT_FALSE(fs::exists(outside));
    // Covers the rename, which would have moved this file away, and any copy that would have
    // written over it.
    EXPECT_EQ(slurp(src() / "a.txt"), "a");
    EXPECT_EQ(std::distance(fs::directory_iterator(dst()), {}), 1);  // only "inner"
  }
  // Blank still means "the source's own name"; a plain name is fine.
  EXPECT_EQ(host_
                .call("transfer_copy_local_item", {{"sourcePath", (src() / "a.txt").string()},
                                                   {"destinationDir", dst().string()},
                                                   {"destName", "  "}})
                .value(),
            (dst() / "a.txt").string());
  // Starts with two dots but is a single component, so the rule has to compare the whole name with
  // ".." and not its beginning.
  EXPECT_EQ(host_
                .call("transfer_copy_local_item", {{"sourcePath", (src() / "a.txt").string()},
                                                   {"destinationDir", dst().string()},
                                                   {"destName", "..b"}})
                .value(),
            (dst() / "..b").string());
}

TEST_F(TransferQueue, FolderCopyMergesAndFollowsLinksWithoutLooping) {
  put(src() / "tree" / "a.txt", "a");
  put(src() / "tree" / "deep" / "b.txt", "bb");
  // Following deep/back leads to tree again, which holds deep/back again; a walk that did not
  // notice the repeat would never end.
  fs::create_directory_symlink(src() / "tree", src() / "tree" / "deep" / "back");  // a loop
  // Lies in the destination folder before the copy and has no counterpart in the source, so it
  // survives only if the folders are merged and not replaced.
  put(dst() / "tree" / "keep.txt", "k");
  const std::string id = copy(src() / "tree", dst());
  EXPECT_EQ(wait_final(host_, id)["status"], "completed");
  EXPECT_EQ(slurp(dst() / "tree" / "a.txt"), "a");
  EXPECT_EQ(slurp(dst() / "tree" / "deep" / "b.txt"), "bb");
  EXPECT_EQ(slurp(dst() / "tree" / "keep.txt"), "k");
}

TEST_F(TransferQueue, CancelStopsARunningCopyAndDropsAQueuedOne) {
  // With a single worker the small job has to wait behind the big one, so it is certain to be
  // cancelled while queued.
  testing::set_transfer_workers(1);
  make_sparse(src() / "big.bin", 4ull << 30);
  put(dst() / "big.bin", "old content");
  put(src() / "small.txt", "s");
  const std::string running = copy(src() / "big.bin", dst());
  const std::string waiting = copy(src() / "small.txt", dst());
  // Cancel once the big copy is under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The first event is "Queued" and the second "Transfer started", so two events mean that the
  // worker has taken the job. If the deadline passes, the loop just ends and the checks below
  // decide.
  while (job_events(host_, running).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The waiting job goes first, while the big copy still holds the worker. In the other order the
  // freed worker could finish the small copy before its cancel arrives.
  EXPECT_TRUE(host_.call("transfer_cancel_job", {{"jobId", waiting}}).value().is_null());
  EXPECT_TRUE(host_.call("transfer_cancel_job", {{"jobId", running}}).value().is_null());

  EXPECT_EQ(wait_final(host_, running)["status"], "cancelled");
  EXPECT_EQ(wait_final(host_, waiting)["status"], "cancelled");
  // A job cancelled in the queue still passes through the worker: it announces its start, sees the
  // cancel and ends, which makes exactly three events with no progress.
  const auto w = job_events(host_, waiting);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1]["message"], "Transfer started");
  EXPECT_EQ(w[2], (Json{{"jobId", waiting},
                        {"status", "cancelled"},
                        {"progress", 0},
                        {"message", "Transfer cancelled"},
                        {"resultPath", nullptr}}));
  // The old file stays as it was, and no part file is left beside it.
  EXPECT_EQ(slurp(dst() / "big.bin"), "old content");
  EXPECT_FALSE(fs::exists(dst() / "small.txt"));
  // Counts regular files whatever their names, so a leftover part file is found without knowing
  // what it is called. The one expected is the old big.bin.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dst())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  const std::string log = slurp(transfer::transfer_queue_log_path());
  for (const std::string& line : {waiting + " started", waiting + " cancelled before start",
                                  running + " cancelled", running + " cancel requested"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The worker logs the start before it looks at the cancel, and the log has to keep that order.
  EXPECT_LT(log.find(waiting + " started"), log.find(waiting + " cancelled before start"));
  // Any text may be cancelled, twice.
  EXPECT_TRUE(host_.call("transfer_cancel_job", {{"jobId", "no-such-job"}}).value().is_null());
  EXPECT_TRUE(host_.call("transfer_cancel_job", {{"jobId", "no-such-job"}}).value().is_null());
}

TEST_F(TransferQueue, StopCancelsTheRunningCopyAndReturnsOnceItsWorkerEnded) {
  testing::set_transfer_workers(2);
  make_sparse(src() / "big.bin", 4ull << 30);
  const std::string running = copy(src() / "big.bin", dst());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (job_events(host_, running).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  transfer::stop_transfer_workers();
  // Bounds the stop itself: it has to interrupt the copy rather than wait for 4 GiB to be written.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The job's end happened before the stop returned: its final event, and no part file left.
  EXPECT_EQ(testing::final_event_count(host_, running), 1);
  // Read without waiting. If the stop returned before its worker had ended, the final event could
  // still be missing here.
  EXPECT_EQ(job_events(host_, running).back()["status"], "cancelled");
  EXPECT_TRUE(fs::is_empty(dst()));
  transfer::stop_transfer_workers();  // nothing left to stop

  // Workers start again for the next job.
  put(src() / "after.txt", "a");
  // No restart call is needed after a stop; the enqueue alone has to bring up workers.
  EXPECT_EQ(wait_final(host_, copy(src() / "after.txt", dst()))["status"], "completed");
  EXPECT_EQ(slurp(dst() / "after.txt"), "a");
}

TEST_F(TransferQueue, ProgressRisesAtMostTenTimesASecond) {
  testing::set_transfer_workers(2);
  make_sparse(src() / "p.bin", 256ull << 20);
  // Taken before the enqueue, so the measured time covers the whole job and the limit below is
  // never too tight.
  const auto start = std::chrono::steady_clock::now();
  const std::string id = copy(src() / "p.bin", dst());
  EXPECT_EQ(wait_final(host_, id)["status"], "completed");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int last = 0, progress_events = 0;
  for (const Json& e : job_events(host_, id)) {
    // Progress events carry a null message. This skips "Transfer started", which is also "copying"
    // but has a text.
    if (e["status"] != "copying" || !e["message"].is_null()) continue;
    // Strictly greater, with last starting at 0: neither a repeated percentage nor an event at 0
    // percent is allowed.
    EXPECT_GT(e["progress"].get<int>(), last);
    last = e["progress"];
    ++progress_events;
  }
  EXPECT_EQ(last, 100);
  // Ten events a second plus two. A copy of 0.47 s gives 2 + 4, so at most 6 events.
  EXPECT_LE(progress_events, 2 + static_cast<int>(seconds * 10));
  fs::remove(dst() / "p.bin");
}

TEST_F(TransferQueue, HundredJobsOnFourWorkersEachEndOnce) {
  testing::set_transfer_workers(4);
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    // Sizes run from 0 to 99000 bytes, so the first job copies an empty file.
    put(src() / fmt::format("f{}.txt", i), std::string(i * 1000, 'z'));
    ids.insert(copy(src() / fmt::format("f{}.txt", i), dst()));
  }
  // Every tenth is cancelled: queued, running or already done, it still ends exactly once.
  int n = 0;
  // The set is ordered by id text, not by enqueue time, so the ten cancelled jobs are spread over
  // the queue and can be met in different states.
  for (const std::string& id : ids)
    if (n++ % 10 == 0) host_.call("transfer_cancel_job", {{"jobId", id}});
  const auto finals = wait_final(host_, ids);
  ASSERT_EQ(finals.size(), 100u);
  for (const std::string& id : ids) {
    EXPECT_EQ(testing::final_event_count(host_, id), 1) << id;
    // Completed and cancelled are both right, depending on how far a job had come when its cancel
    // arrived.
    EXPECT_NE(finals.at(id)["status"], "error") << finals.at(id);
  }
}

TEST_F(TransferQueue, WorkerCountFollowsTheSetting) {
  // Values are held to 1 through 16: 0 becomes 1, while 17 and 255, the largest the uint8_t
  // setting can hold, become 16.
  for (auto [setting, expected] : {std::pair{0, 1}, {1, 1}, {7, 7}, {16, 16}, {17, 16}, {255, 16}}) {
    testing::set_transfer_workers(setting);
    EXPECT_EQ(transfer::max_parallel_transfer_jobs(), expected) << setting;
  }
  // The bracket is never closed, so this is not valid YAML. A config that cannot be read gives one
  // worker instead of an error.
  put(home_.config_dir() / "config.yaml", "version: [unclosed\n");
  EXPECT_EQ(transfer::max_parallel_transfer_jobs(), 1);
}

TEST_F(TransferQueue, LogRotatesOnlyPastItsLimit) {
  const fs::path log = transfer::transfer_queue_log_path();
  const fs::path older = log.string() + ".1";
  fs::create_directories(log.parent_path());
  // Filled to exactly the limit. The first line is still appended, which takes the file over it,
  // and the second line then finds it too long and moves it to ".1".
  put(log, std::string(transfer::kQueueLogRotateBytes, 'o'));
  transfer::transfer_queue_log("at the limit");
  EXPECT_FALSE(fs::exists(older));
  EXPECT_GT(fs::file_size(log), transfer::kQueueLogRotateBytes);
  transfer::transfer_queue_log("past the limit");
  ASSERT_TRUE(fs::exists(older));
  EXPECT_TRUE(slurp(older).ends_with(" at the limit\n"));
  const std::string fresh = slurp(log);
  EXPECT_TRUE(fresh.ends_with(" past the limit\n"));
  // One newline means that the fresh log holds just the line that caused the rotation, with
  // nothing carried over.
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
  // This file was created by the log after the rotation, not by put() above, so the mode is the
  // log's own choice.
  EXPECT_EQ(testing::mode_of(log), 0600u);
}

}  // namespace
}  // namespace zorvyn::app

/*
 * Checks the desktop layer piece by piece: the page files built into the program, the gate in
 * front of page commands, the queue that carries events to the page, the updater and the theme
 * hook. Checks that repeat run over a local table of cases. The updater tests sign packages with
 * the external minisign program and point the APPIMAGE variable at files in temporary folders. The
 * theme test follows one whole path: a save through a headless host, the hook registered in
 * DesktopServices, then GTK's settings on an Xvfb display, while the test's own thread runs the
 * main loop. Environment variables and registered services are shared by the whole process, so
 * tests that change them depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sanitizer/lsan_interface.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/commands/desktop_services.h"
#include "app/headless_host.h"
#include "desktop/app_context.h"
#include "desktop/assets.h"
#include "desktop/event_queue.h"
#include "desktop/host.h"
#include "desktop/updater.h"
#include "platform/atomic_file.h"
#include "test_home.h"
#include "util/base64.h"

namespace zorvyn::desktop {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

TEST(EmbeddedAssets, EveryBuiltFileIsEmbeddedByteForByte) {
  const fs::path dist = ZORVYN_FRONTEND_DIST;
  std::set<std::string> built;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    // Keys are rooted, slash-separated paths: a file assets/a.js below the build folder has the
    // key "/assets/a.js".
    const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    built.insert(key);
    EXPECT_TRUE(has_asset(key)) << key;
    auto asset = get_asset(key);
    // Stops here on a missing asset, because the next check dereferences it.
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes, *platform::read_file(e.path())) << key;
  }
  std::set<std::string> embedded;
  for (const auto& e : asset_entries()) embedded.insert(std::string(e.key));
  // The loop above only finds built files that are not embedded. Comparing the two sets also finds
  // embedded entries whose file is no longer in the build folder.
  EXPECT_EQ(built, embedded);
  EXPECT_TRUE(built.contains("/index.html"));
  EXPECT_FALSE(has_asset("/index.htm"));
  EXPECT_FALSE(get_asset("/index.htm"));
}

TEST(EmbeddedAssets, RequestsFallBackToTheEntryPageAndCarryTheirType) {
  std::string script;
  // The script's key is taken from the embedded table, so the test does not depend on its file
  // name. The last key ending in ".js" wins.
  for (const auto& e : asset_entries())
    if (e.key.ends_with(".js")) script = std::string(e.key);
  ASSERT_FALSE(script.empty());
  const auto index = get_asset("/index.html");
  // One request path with the asset it must resolve to. A path that matches no asset gets the
  // entry page, and a query such as "?v=123&x" is cut off before the lookup.
  struct Case {
    std::string path;
    std::string want_key, want_mime;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/settings/theme", "/index.html", "text/html"},  // a route of the page
      {"/index", "/index.html", "text/html"},           // path + ".html"
      {script, script, "text/javascript"},
      {script + "?v=123&x", script, "text/javascript"},
  };
  for (const auto& c : cases) {
    auto got = resolve_asset_request(c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->mime, c.want_mime) << c.path;
    // The answer is compared by content with the asset stored under the wanted key, which tells a
    // fallback to the entry page from a real hit.
    EXPECT_EQ(got->bytes, get_asset(c.want_key)->bytes) << c.path;
  }
  EXPECT_NE(index->bytes.find("zorvyn-splash-colors"), std::string::npos);
  // The page carries its entry script and style sheet: the window loads it in one piece.
  EXPECT_NE(index->bytes.find("<script type=\"module\">"), std::string::npos);
  // Neither an external module script nor a linked style sheet may remain: either one would cost
  // the page a further request.
  EXPECT_EQ(index->bytes.find("<script type=\"module\" crossorigin src="), std::string::npos);
  EXPECT_EQ(index->bytes.find("<link rel=\"stylesheet\""), std::string::npos);
}

// Each row gives the gate one call and the expected verdict: Dispatch for ordinary commands,
// Plugin for permitted window-system calls, Refuse with a text, or Drop with no text at all. A
// wrong key or a foreign origin gives Drop even for a command that exists.
TEST(CommandGate, Table) {
  const json none = json::object();
  struct Case {
    std::string name;
    bool key_ok;
    std::string label;
    bool app_origin;
    // Arguments matter to the gate for open_url, where the scheme decides: https and mailto pass,
    // ftp and file are refused with the URL in the text.
    json args;
    GateAction want;
    std::string refusal;
  } cases[] = {
      {"config_load", true, "main", true, none, GateAction::Dispatch, ""},
      {"no_such_command", true, "main", true, none, GateAction::Dispatch, ""},  // dispatcher answers
      {"config_load", false, "main", true, none, GateAction::Drop, ""},
      {"config_load", true, "main", false, none, GateAction::Drop, ""},  // another page gets nothing
      {"plugin:window|minimize", true, "main", true, none, GateAction::Plugin, ""},
      {"plugin:process|restart", true, "main", true, none, GateAction::Plugin, ""},
      {"plugin:window|set_always_on_top", true, "main", true, none, GateAction::Refuse,
       "Command plugin:window|set_always_on_top not allowed by ACL"},
      {"plugin:process|exit", true, "main", true, none, GateAction::Refuse,
       "Command plugin:process|exit not allowed by ACL"},
      {"plugin:menu|popup", true, "main", true, none, GateAction::Refuse,
       "Command plugin:menu|popup not allowed by ACL"},  // nothing here implements it
      {"plugin:window|minimize", true, "other", true, none, GateAction::Refuse,
       "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:opener|open_url",
       true,
       "main",
       true,
       {{"url", "https://example.com/x"}},
       GateAction::Plugin,
       ""},
      {"plugin:opener|open_url", true, "main", true, {{"url", "mailto:a@b.c"}}, GateAction::Plugin, ""},
      {"plugin:opener|open_url",
       true,
       "main",
       true,
       {{"url", "ftp://example.com/"}},
       GateAction::Refuse,
       "Not allowed to open url ftp://example.com/"},
      {"plugin:opener|open_url",
       true,
       "main",
       true,
       {{"url", "file:///etc/passwd"}},
       GateAction::Refuse,
       "Not allowed to open url file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    const auto d = gate_command(c.name, c.key_ok, c.label, c.app_origin, c.args);
    EXPECT_EQ(d.action, c.want) << c.name;
    // Compared in every row, so verdicts other than Refuse must leave the text empty.
    EXPECT_EQ(d.refusal, c.refusal) << c.name;
  }
  EXPECT_FALSE(plugin_command_allowed(""));
  EXPECT_TRUE(is_app_origin("zorvyn://localhost/index.html"));
  // This host starts with the same characters as the real one, so a comparison by prefix that
  // stopped at "localhost" would wrongly accept it.
  EXPECT_FALSE(is_app_origin("zorvyn://localhost.evil/index.html"));
  EXPECT_FALSE(is_app_origin("https://example.com/"));
}

// Without a GPU the program turns WebKit's DMABuf renderer off for itself, but never overrides a
// value the user gave.
TEST(WebKitEnvironment, WithoutAGpuTheDmabufRendererIsOffUnlessTheUserChose) {
  constexpr const char* kVar = "WEBKIT_DISABLE_DMABUF_RENDERER";
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);  // no GPU, whatever this machine has
  ::unsetenv(kVar);
  // With the variable unset, this call must set it to "1". The second call finds "0" already there
  // and must leave it alone.
  prepare_webkit_environment();
  ASSERT_NE(std::getenv(kVar), nullptr);
  EXPECT_STREQ(std::getenv(kVar), "1");
  ::setenv(kVar, "0", 1);
  prepare_webkit_environment();
  EXPECT_STREQ(std::getenv(kVar), "0");
  ::unsetenv(kVar);
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

// A drained batch as [name, payload] pairs: a stream's text as a string, other payloads parsed.
json as_json(const std::vector<EventQueue::Drained>& events) {
  json out = json::array();
  // The output is already an array, so the braces append a two-element array and not an object
  // member. Payloads that are not text must be valid JSON, since json::parse throws otherwise.
  for (const auto& e : events) out.push_back({e.name, e.is_text ? json(e.data) : json::parse(e.data)});
  return out;
}

// Merging applies only to neighbouring chunks of one stream. "he" and "llo" become "hello", but "
// world" comes after a tunnel-status event and stays a separate entry, because joining it to
// "hello" would move it ahead of that event.
TEST(EventQueue, KeepsOrderCoalescesOneStreamAndDropsUnlistenedEvents) {
  int wakes = 0;
  EventQueue q([&] { ++wakes; });
  q.listen("terminal-output:a");
  q.listen("terminal-output:b");
  q.listen("tunnel-status:t");
  q.push("terminal-output:a", "he");
  q.push("terminal-output:a", "llo");
  q.push("tunnel-status:t", {{"status", "running"}});
  q.push("terminal-output:a", " world");
  q.push("terminal-output:b", "x");
  q.push("nobody-listens", 1);
  // Six pushes without a drain between them wake the consumer once: one wake stands for everything
  // waiting until the next drain.
  EXPECT_EQ(wakes, 1);
  bool more = true;
  const auto batch = as_json(q.drain(1 << 20, more));
  EXPECT_FALSE(more);
  EXPECT_EQ(batch, json::parse(R"([["terminal-output:a","hello"],["tunnel-status:t",{"status":"running"}],
                                   ["terminal-output:a"," world"],["terminal-output:b","x"]])"));
  // A drain removes what it returns, so the second one finds nothing.
  EXPECT_TRUE(q.drain(1 << 20, more).empty());
  q.unlisten("terminal-output:a");
  q.push("terminal-output:a", "gone");
  EXPECT_TRUE(q.drain(1 << 20, more).empty());
}

// A batch limit of 10,000 bytes leaves room for at most ten payloads of 1,000 characters, so 100
// events need at least ten batches. Events of this name are not merged: the total must still be
// 100.
TEST(EventQueue, LargeBacklogsDrainInBoundedBatches) {
  EventQueue q({});
  q.listen("e");
  for (int i = 0; i < 100; ++i) q.push("e", std::string(1000, 'x'));
  bool more = false;
  size_t events = 0, batches = 0;
  // Draining goes on until the queue clears the flag, which is how a consumer learns that no
  // further batch is waiting.
  do {
    const auto b = q.drain(10'000, more);
    EXPECT_LE(b.size(), 10u);
    events += b.size();
    ++batches;
  } while (more);
  EXPECT_EQ(events, 100u);
  EXPECT_GE(batches, 10u);
}

// The page counts chunks to decide when to pause a shell; merged chunks must not hide how much waits.
TEST(EventQueue, StreamChunksStayBelowTheCapAndNeverSplitACharacter) {
  EventQueue q({});
  q.listen("terminal-output:a");
  // "é" is two bytes: an odd cap position falls inside one.
  std::string text;
  while (text.size() < 3 * kMaxChunkBytes) text += "ab\u00e9";
  // The text repeats a four-byte group, so 1001 bytes are 250 groups and one "a". The cut between
  // the two pushes falls between characters, and any split character found later comes from the
  // queue's own chunking.
  q.push("terminal-output:a", text.substr(0, 1001));
  q.push("terminal-output:a", text.substr(1001));
  q.push("terminal-output:a", std::string(kMaxChunkBytes + 5, 'z'));
  // The backlog counts bytes, however the three pushes were merged or cut.
  EXPECT_EQ(q.backlog("terminal-output:a"), text.size() + kMaxChunkBytes + 5);
  std::string joined;
  size_t chunks = 0;
  // Starts as true so that the first drain runs; after that each drain sets it.
  for (bool more = true; more;) {
    for (const auto& e : q.drain(kMaxBatchBytes, more)) {
      ASSERT_TRUE(e.is_text);
      const auto& piece = e.data;
      EXPECT_LE(piece.size(), kMaxChunkBytes);
      // 0xA9 is the second byte of "é" in UTF-8 (C3 A9), so a chunk that begins with it has been
      // cut inside the character.
      EXPECT_TRUE(piece.front() != '\xA9') << "a chunk starts inside a character";
      joined += piece;
      ++chunks;
    }
  }
  EXPECT_EQ(joined, text + std::string(kMaxChunkBytes + 5, 'z'));
  // Chunks are full but for a character that did not fit.
  const size_t fewest = (joined.size() + kMaxChunkBytes - 1) / kMaxChunkBytes;
  // The lower bound is the total size divided by the cap, rounded up: three full caps and five
  // bytes over would need four chunks.
  EXPECT_GE(chunks, fewest);
  EXPECT_LE(chunks, fewest + 1);
  EXPECT_EQ(q.backlog("terminal-output:a"), 0u);
}

TEST(EventQueue, AProducerWaitsWhileItsStreamIsFullUntilThePageTakesItOrLeaves) {
  EventQueue q({});  // this thread drains
  q.listen("terminal-output:a");
  q.listen("terminal-output:b");
  const std::string mark(kMaxStreamBacklogBytes, 'x');
  // Each case is one way to free a waiting producer. Closing has to come last, because the queue
  // delivers nothing after it.
  struct Case {
    const char* name;
    std::function<void()> release;
  } cases[] = {
      {"the page takes a batch",
       [&] {
         bool more = false;
         EXPECT_FALSE(q.drain(kMaxBatchBytes, more).empty());
       }},
      {"the page stops listening", [&] { q.unlisten("terminal-output:a"); }},
      {"the window closes", [&] { q.close(); }},
  };
  for (auto& c : cases) {
    q.push("terminal-output:a", mark);  // fills the stream; this thread never waits
    std::atomic<bool> done{false};
    // This push comes from another thread while the stream is full, so it must block until the
    // release below. The flag is atomic because both threads use it.
    std::thread producer([&] {
      q.push("terminal-output:a", "more");
      done = true;
    });
    // Gives the producer time to reach the full stream. If it did not wait there, the flag would
    // be set by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << c.name;
    // Another stream is not held by the full one.
    std::thread other([&] { q.push("terminal-output:b", "b"); });
    // Would hang here if one full stream held back the others.
    other.join();
    c.release();
    // Returns only if the release really woke the producer; a missed wake shows as a hang.
    producer.join();
    EXPECT_TRUE(done) << c.name;
    // The freed producer's own bytes count too: it may add them only once they fit under the
    // limit.
    EXPECT_LE(q.backlog("terminal-output:a"), kMaxStreamBacklogBytes) << c.name;
    // Clears the listeners and registers both streams again, since one of the cases has removed
    // the first.
    q.forget_listeners();
    q.listen("terminal-output:a");
    q.listen("terminal-output:b");
  }
  // The stream was listened to again after the close, yet the push must neither wait nor leave
  // anything to drain.
  q.push("terminal-output:a", "after close");
  bool more = false;
  EXPECT_TRUE(q.drain(kMaxBatchBytes, more).empty());
}

// The page takes a stream's text as a string as it is; what a script argument cannot carry as it
// is (a NUL ends it) or is not UTF-8 goes as JSON, whose text keeps the NUL and replaces bad bytes.
TEST(EventQueue, StreamTextGoesAsItIsUnlessItHoldsNulOrIllFormedUtf8) {
  struct Case {
    const char* what;
    // The NUL row passes an explicit length, because a plain literal would end at the NUL and
    // leave just "a".
    std::string text;
    bool raw;
    json page_sees;
  } cases[] = {
      {"plain text with escapes", "\x1b[32mok\x1b[0m\r\n", true, "\x1b[32mok\x1b[0m\r\n"},
      {"UTF-8", "gr\u00fc\u00dfe \u2500", true, "gr\u00fc\u00dfe \u2500"},
      {"a NUL", std::string("a\0b", 3), false, std::string("a\0b", 3)},
      {"an ill-formed byte", "ok \xff", false, "ok \ufffd"},
  };
  for (const auto& c : cases) {
    EventQueue q({});
    q.listen("terminal-output:a");
    q.push("terminal-output:a", c.text);
    bool more = false;
    const auto events = q.drain(kMaxBatchBytes, more);
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0].is_text, c.raw) << c.what;
    // as_json parses the entries sent as JSON, so this compares what the page ends up with. The
    // byte 0xFF arrives as U+FFFD, and the NUL survives.
    EXPECT_EQ(as_json(events)[0][1], c.page_sees) << c.what;
  }
}

// Version parts compare as numbers: 1.10.0 is newer than 1.9.1, although as text "1" sorts before
// "9". A pre-release ranks below its release, and a leading "v" is ignored.
TEST(Updater, VersionsAndManifests) {
  EXPECT_EQ(compare_versions("1.9.1", "1.9.1"), 0);
  EXPECT_EQ(compare_versions("1.10.0", "1.9.1"), 1);
  EXPECT_EQ(compare_versions("1.9.1-rc.1", "1.9.1"), -1);
  EXPECT_EQ(compare_versions("v2.0.0", "1.9.1"), 1);

  // Builds a complete manifest as text. The extra members are laid over it last, so a case can
  // replace a single field, such as pub_date.
  const auto manifest = [](std::string version, json platforms, json extra = json::object()) {
    json m = {
        {"version", version}, {"notes", "n"}, {"pub_date", "2026-01-01T00:00:00Z"}, {"platforms", platforms}};
    m.update(extra);
    return m.dump();
  };
  const json good = {{"linux-x86_64", {{"signature", "c2ln"}, {"url", "https://h/pkg.AppImage"}}}};
  auto offer = evaluate_manifest(manifest("1.9.2", good), "1.9.1");
  // The result has two layers: the outer one says whether the manifest could be read, the inner
  // one whether it offers anything newer.
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->version, "1.9.2");
  EXPECT_EQ((*offer)->url, "https://h/pkg.AppImage");
  auto same = evaluate_manifest(manifest("1.9.1", good), "1.9.1");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);  // equal version offers nothing

  // Each body is wrong in one way, so the message can only come from that fault. The Windows row
  // reuses the valid Linux entry under another platform's name.
  struct Case {
    std::string body, error;
  } cases[] = {
      {"not json", "Could not fetch a valid release JSON from the remote"},
      {manifest("1.9.2", {{"windows-x86_64", good["linux-x86_64"]}}),
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {manifest("1.9.2", {{"linux-x86_64", {{"url", "https://h/p"}}}}),
       "the `signature` field was not set on the updater response"},
      {manifest("1.9.2", {{"linux-x86_64", {{"signature", "s"}}}}),
       "the `url` field was not set on the updater response"},
      {manifest("1.9.2", good, {{"pub_date", "yesterday"}}), "invalid value for `pub_date`: yesterday"},
  };
  for (const auto& c : cases) {
    auto r = evaluate_manifest(c.body, "1.9.1");
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.error);
  }
}

// Signatures made by Debian's minisign, an independent implementation of the format.
class MinisignFixture : public ::testing::Test {
 protected:
  // Makes a fresh folder with a package and two key pairs, "a" and "b". The -W option creates keys
  // without a password, so minisign does not stop to ask for one.
  void SetUp() override {
    char tmpl[] = "/tmp/zorvyn-minisign-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    dir_ = ::mkdtemp(tmpl);
    ASSERT_TRUE(platform::write_file_atomic(dir_ / "pkg", "the package \x01\x02 bytes"));
    for (const char* k : {"a", "b"})
      ASSERT_EQ(sh("minisign -G -W -f -p " + (dir_ / (std::string(k) + ".pub")).string() + " -s " +
                   (dir_ / (std::string(k) + ".key")).string() + " >/dev/null"),
                0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the status of std::system; zero means that the command ran and succeeded.
  static int sh(const std::string& cmd) { return std::system(cmd.c_str()); }
  static std::string b64(const std::string& s) { return util::base64_encode_standard(s); }
  // Signs the package and returns the whole signature file in base64, the form verify_minisign
  // takes. Each call writes the same file again, so callers keep the returned text and not the
  // path.
  std::string sign(const char* key, bool legacy) {
    const auto sig = dir_ / "pkg.minisig";
    EXPECT_EQ(
        sh(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + (dir_ / key).string() + ".key -m " +
           (dir_ / "pkg").string() + " -x " + sig.string() + " -t 'zorvyn 1.9.2' >/dev/null"),
        0);
    return b64(*platform::read_file(sig));
  }
  std::string pub(const char* key) { return b64(*platform::read_file(dir_ / (std::string(key) + ".pub"))); }
  std::string data() { return *platform::read_file(dir_ / "pkg"); }

  fs::path dir_;
};

TEST_F(MinisignFixture, AcceptsBothSignatureFormsAndRefusesTampering) {
  // With -l minisign signs the package bytes themselves, without it a hash of them. The verifier
  // has to accept both forms.
  for (bool legacy : {false, true}) {
    const auto sig = sign("a", legacy);
    EXPECT_TRUE(verify_minisign(data(), sig, pub("a"))) << (legacy ? "Ed" : "ED");

    std::string flipped = data();
    // Changes one bit and keeps the length: the fourth byte goes from a space (0x20) to "!"
    // (0x21).
    flipped[3] ^= 1;
    auto r = verify_minisign(flipped, sig, pub("a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "signature verification failed: the package does not match its signature");

    // The package and signature match here and only the key differs, so the error must name the
    // key and not blame the package.
    r = verify_minisign(data(), sig, pub("b"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the signature was made with a different key than the configured one");
  }
  // An edited trusted comment breaks the global signature.
  auto text = *util::base64_decode_standard(sign("a", false));
  const auto at = text.find("zorvyn 1.9.2");
  ASSERT_NE(at, std::string::npos);
  // Both strings are 12 characters long, so only the comment's content changes and the layout of
  // the signature file stays intact.
  text.replace(at, 12, "zorvyn 9.9.9");
  auto r = verify_minisign(data(), b64(text), pub("a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "signature verification failed: the trusted comment was altered");
  EXPECT_FALSE(verify_minisign(data(), "not base64!", pub("a")));
  EXPECT_FALSE(verify_minisign(data(), sign("a", false), ""));
}

TEST_F(MinisignFixture, OnlyAVerifiedPackageReplacesTheAppImage) {
  const fs::path app = dir_ / "Zorvyn.AppImage";
  ASSERT_TRUE(platform::write_file_atomic(app, "old program", {0755, {}}));
  // install_package gets no path. It finds the file to replace through this variable, so it must
  // be set before the first call.
  setenv("APPIMAGE", app.c_str(), 1);
  UpdateOffer offer;
  // Only the signature is filled in; the package bytes and the key are passed separately.
  offer.signature = sign("a", false);
  std::string tampered = data() + "!";
  auto r = install_package(offer, tampered, pub("a"));
  ASSERT_FALSE(r);
  // A refused package must leave the old program byte for byte as it was. The same is checked
  // after the attempt with the wrong key.
  EXPECT_EQ(*platform::read_file(app), "old program");
  r = install_package(offer, data(), pub("b"));
  ASSERT_FALSE(r);
  EXPECT_EQ(*platform::read_file(app), "old program");
  ASSERT_TRUE(install_package(offer, data(), pub("a")));
  EXPECT_EQ(*platform::read_file(app), data());
  // The new file must stay executable by its owner, or the updated program could not be started.
  EXPECT_EQ(fs::status(app).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  unsetenv("APPIMAGE");
}

// The answer follows the variable at each call: false when it is unset, true for an existing file
// in a fresh folder, false again when it names a file that is not there.
TEST(Updater, OnlyAnAppImageInAWritableFolderCanReplaceItself) {
  unsetenv("APPIMAGE");
  EXPECT_FALSE(updater_supported());
  char tmpl[] = "/tmp/zorvyn-appimage-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  ASSERT_TRUE(platform::write_file_atomic(dir / "Zorvyn.AppImage", "old", {0755, {}}));
  setenv("APPIMAGE", (dir / "Zorvyn.AppImage").c_str(), 1);
  EXPECT_TRUE(updater_supported());
  setenv("APPIMAGE", (dir / "missing.AppImage").c_str(), 1);
  EXPECT_FALSE(updater_supported());
  unsetenv("APPIMAGE");
  fs::remove_all(dir);
}

// A display of the test's own: Xvfb picks a free number and writes it once it listens.
class OwnDisplay final {
 public:
  // Starts the server with the write end of a pipe, passes that descriptor's number as text, and
  // waits for the display number to come back. Any failure leaves the name empty instead of
  // throwing.
  OwnDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),   "-nolisten", "tcp",
                          "-screen", "0",          "640x480x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child needs only the write end. Its error output is discarded as well.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns an error number on failure and may leave the process id undefined.
    // Resetting it to -1 makes the read loop and the destructor skip the child.
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Read to the end of the line, and keep our end open while it runs: Xvfb ends when a write
    // of its number fails.
    read_end_ = fds[0];
    std::string line;
    pollfd p{read_end_, POLLIN, 0};
    char buf[32];
    // The number may arrive in pieces, so reading goes on until the line ends. The limit of 60
    // seconds applies to each wait, not to the whole loop.
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 60'000) == 1) {
      const ssize_t n = ::read(read_end_, buf, sizeof buf);
      // Zero bytes means that the server has exited: the parent has already closed its own copy of
      // the write end, so nothing else holds the pipe open.
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    // The line "99\n" becomes the display name ":99".
    if (line.find('\n') != std::string::npos) name_ = ":" + line.substr(0, line.find('\n'));
  }
  // Waits for the server after the signal, so that no zombie process remains.
  ~OwnDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(read_end_);
  }
  // A copy would stop the same process and close the same descriptor a second time.
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  const std::string& name() const { return name_; }  // empty: Xvfb did not start

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
  std::string name_;
};

bool prefers_dark() {
  // g_object_get writes a whole gboolean, which is an int. Passing the address of a C++ bool would
  // overwrite the memory next to it.
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

// GTK's popups (a <select>'s list, a <datalist>'s suggestions) are drawn in GTK's theme, not the
// page's: saving the configuration hands the chosen theme's mode to GTK.
TEST(ThemeMode, NativePopupsFollowTheSavedThemesMode) {
  // Declared first and therefore destroyed last, so the server outlives the host and the temporary
  // home.
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to connect to
  {
    // GTK keeps what it sets up for the process's lifetime.
    __lsan::ScopedDisabler keep;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << display.name();
  }
  // The test's thread is the main loop's, as in the program: the save's worker hops to it.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  testing::TestHome home;
  // This user theme calls itself light but has a dark background. The expected answer is "not
  // dark", which shows that the mode field decides and not the colours.
  std::filesystem::create_directories(home.root() / "config" / "zorvyn" / "themes");
  std::ofstream(home.root() / "config" / "zorvyn" / "themes" / "paper.json")
      << R"({"id":"paper","name":"Paper","mode":"light","colors":{"bg":"#202020"}})";
  app::DesktopServices services;
  // The hook is registered before the first save, since the saves below are what trigger it.
  services.follow_theme = follow_theme_mode;
  app::set_desktop_services(std::move(services));
  app::HeadlessHost host;
  // The expected mode alternates from row to row, so a save that never reaches GTK cannot pass on
  // the value left by the row before.
  const struct {
    const char* theme;
    bool raw;
    bool dark;
  } cases[] = {
      {"one-dark-pro", false, true},   {"zorvyn-light", false, false}, {"zorvyn-dark", true, true},
      {"atom-one-light", true, false}, {"one-dark-pro", false, true},  {"paper", false, false},
  };
  for (const auto& c : cases) {
    app::Answer saved;
    // Covers both ways to save: raw configuration text, or a loaded configuration with one field
    // changed.
    if (c.raw) {
      saved =
          host.call("config_save_raw",
                    {{"raw", std::string("version: 2\nappearanceSettings:\n  themeId: ") + c.theme + "\n"}});
    } else {
      auto config = host.call("config_load", json::object()).value();
      config["appearanceSettings"]["themeId"] = c.theme;
      saved = host.call("config_save", {{"config", config}});
    }
    ASSERT_TRUE(saved.ok) << c.theme << ": " << saved.error();
    // The change reaches GTK through the main loop, perhaps after the save has answered. The loop
    // is therefore run by hand without blocking, with a pause of 5 ms when idle, until the setting
    // matches or 30 seconds have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (prefers_dark() != c.dark && std::chrono::steady_clock::now() < deadline)
      if (!g_main_context_iteration(nullptr, FALSE))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(prefers_dark(), c.dark) << c.theme;
  }
  // Removes the hook, which would otherwise stay registered for later tests in this process.
  app::set_desktop_services({});
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace zorvyn::desktop

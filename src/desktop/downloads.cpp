#include "desktop/downloads.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/data_dirs.h"
#include "platform/file_ops.h"
#include "platform/local_fs.h"
#include "platform/private_file.h"
#include "runtime/events.h"
#include "util/log.h"
#include "util/random.h"
#include "util/text.h"

namespace zorvyn::desktop {
namespace fs = std::filesystem;

namespace {

// Splits "name.ext" at its last dot; a leading dot is part of the stem.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// `stem` + `suffix` + `ext`, the stem shortened so the whole stays within the name limit.
std::string fitted(std::string_view stem, std::string_view suffix, std::string_view ext) {
  if (ext.size() + suffix.size() >= kMaxFileNameBytes)
    ext = ext.substr(0, util::utf8_fit(ext, kMaxFileNameBytes / 2));
  const std::size_t room = kMaxFileNameBytes - ext.size() - suffix.size();
  std::string out(stem.substr(0, util::utf8_fit(stem, room)));
  out += suffix;
  out += ext;
  return out;
}

// ---- the webview's side ------------------------------------------------------------------------

struct PendingDownload {
  fs::path dir;
  fs::path temp;
  std::string name;
  bool failed = false;
};

PendingDownload* pending_of(WebKitDownload* d) {
  return static_cast<PendingDownload*>(g_object_get_data(G_OBJECT(d), "zorvyn-download"));
}

void report_failure(const std::string& name, const std::string& error) {
  util::log("zorvyn", "download of {} failed: {}", name, error);
  runtime::emit("download-failed", {{"fileName", name}, {"error", error}});
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto* p = pending_of(download);
  if (!p) return FALSE;
  p->name = safe_download_name(suggested ? suggested : "");
  p->dir = platform::DataDirs::download_dir();
  std::error_code ec;
  fs::create_directories(p->dir, ec);
  if (ec) {
    p->failed = true;
    report_failure(p->name,
                   fmt::format("cannot create the download folder {}: {}", p->dir.string(), ec.message()));
    webkit_download_cancel(download);
    return TRUE;
  }
  // A hidden temporary in the same folder, so the final rename never crosses file systems; private
  // from the start, as the webview writes the export into it.
  Result<void> made = fail("no temporary name was free");
  for (int attempt = 0; attempt < 8 && !made; ++attempt) {
    p->temp = p->dir / fmt::format(".zorvyn-download-{}.part", util::random_hex(8));
    made = platform::create_file_exclusive(p->temp, 0600);
  }
  if (!made) {
    p->failed = true;
    report_failure(p->name, made.error().message);
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(p->temp.c_str(), nullptr, nullptr);
  // The temporary exists (created above so its name is ours alone): the webview writes over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  auto* p = pending_of(download);
  if (!p || p->failed) return;
  p->failed = true;
  if (!p->temp.empty()) (void)platform::remove_file_if_exists(p->temp);
  report_failure(p->name.empty() ? "download" : p->name, error ? error->message : "unknown error");
}

void on_finished(WebKitDownload* download, gpointer) {
  auto* p = pending_of(download);
  if (!p || p->failed || p->temp.empty()) return;  // "failed" came first and said why
  auto placed = publish_download(p->temp, p->dir, p->name);
  if (!placed) {
    (void)platform::remove_file_if_exists(p->temp);
    report_failure(p->name, placed.error().message);
    return;
  }
  runtime::emit("download-finished", {{"path", placed->string()}, {"fileName", placed->filename().string()}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_object_set_data_full(G_OBJECT(download), "zorvyn-download", new PendingDownload(),
                         [](gpointer p) { delete static_cast<PendingDownload*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const auto cut = suggested.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
  std::string name;
  for (char c : last) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    name += c;
  }
  std::size_t start = 0;
  while (start < name.size() && (name[start] == '.' || name[start] == ' ')) ++start;
  std::size_t end = name.size();
  while (end > start && name[end - 1] == ' ') --end;
  name = name.substr(start, end - start);
  if (name.empty()) return "download";
  if (name.size() <= kMaxFileNameBytes) return name;
  auto [stem, ext] = split_extension(name);
  return fitted(stem, "", ext);
}

namespace {

// `dir`/`name` for n = 0, else `dir`/"stem (n).ext".
fs::path numbered_path(const fs::path& dir, std::string_view name, int n) {
  if (n == 0) return dir / std::string(name);
  auto [stem, ext] = split_extension(name);
  return dir / fitted(stem, fmt::format(" ({})", n), ext);
}

}  // namespace

Result<fs::path> free_download_path(const fs::path& dir, std::string_view name) {
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    fs::path candidate = numbered_path(dir, name, n);
    if (!platform::exists_no_follow(candidate)) return candidate;
  }
  return fail(fmt::format("no free name for {} in {}", name, dir.string()));
}

Result<fs::path> publish_download(const fs::path& temp, const fs::path& dir, std::string_view name) {
  // The webview may have written the temporary anew, with the umask's mode.
  if (auto r = platform::set_mode(temp, 0600); !r)
    return fail("cannot make the download private: ", r.error());
  // One pass over the names: a name taken between the look and the rename moves on to the next.
  for (int n = 0; n <= kMaxNumberedNames; ++n) {
    fs::path target = numbered_path(dir, name, n);
    if (platform::exists_no_follow(target)) continue;
    auto moved = platform::rename_no_replace(temp, target);
    if (moved) return target;
    // Anything but the name being taken meanwhile is a real failure.
    if (!platform::exists_no_follow(target)) return fail("cannot save the download: ", moved.error());
  }
  return fail(fmt::format("no free name for {} in {}", name, dir.string()));
}

void attach_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace zorvyn::desktop

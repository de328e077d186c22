/*
 * Loads local files for an editor, a viewer and data URLs, and saves edited text back in a chosen
 * encoding. The three readers share the same path: prepare and stat the file, compare its size
 * with the limit, read a bounded number of bytes, then compare again. The viewer's reader also
 * detects the encoding and reports it under a label that the save function accepts, so text can go
 * back in the form it came from. A save encodes everything in memory first and touches the disk
 * only at the end.
 */
#include "transfer/local_file_io.h"

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/local_fs.h"
#include "transfer/local_paths.h"
#include "util/encoding.h"
#include "util/text.h"

namespace zorvyn::transfer {
namespace fs = std::filesystem;
using platform::FileType;

namespace {

// A double, so that the division keeps its fraction for the one-decimal sizes.
constexpr double kMiB = 1048576.0;
// A chain of links longer than this is treated as a loop (the kernel's own limit is 40).
constexpr int kMaxLinkHops = 40;
// New files saved by the editor: readable by others, as files created by a shell are.
constexpr mode_t kNewTextFileMode = 0644;

// Extensions whose files are text even when they hold zero bytes.
constexpr std::array<std::string_view, 64> kKnownTextExtensions = {
    "txt",    "md",      "mdx",   "log",    "csv",  "tsv",        "js",         "mjs",
    "cjs",    "jsx",     "ts",    "mts",    "cts",  "tsx",        "html",       "htm",
    "xhtml",  "css",     "scss",  "sass",   "less", "json",       "jsonc",      "yaml",
    "yml",    "xml",     "php",   "phtml",  "sh",   "bash",       "zsh",        "fish",
    "bat",    "ps1",     "env",   "toml",   "ini",  "cfg",        "conf",       "editorconfig",
    "rs",     "go",      "py",    "rb",     "c",    "cpp",        "h",          "hpp",
    "java",   "kt",      "swift", "scala",  "lua",  "r",          "sql",        "vue",
    "svelte", "graphql", "gql",   "prisma", "lock", "properties", "dockerfile", "makefile"};

// The comparison is exact, so the extension must already be lower-case and have no dot.
bool is_known_text_extension(std::string_view ext) {
  for (auto e : kKnownTextExtensions)
    if (e == ext) return true;
  return false;
}

// Expects a lower-case extension without a dot. Anything not listed, the empty extension included,
// gets the generic binary type.
std::string_view mime_for_extension(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "tiff" || ext == "tif") return "image/tiff";
  return "application/octet-stream";
}

// Packs three bytes into 24 bits and writes them as four 6-bit letters. One or two bytes left over
// are padded with '=', so the length is a multiple of four.
std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The step through unsigned char matters where char is signed: a byte such as 0xFF would
  // otherwise widen to 0xFFFFFFFF and spoil the neighbouring bits.
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = bytes.size() - i; rest) {
    // The missing bytes count as zero bits. A lone "M" (0x4D) gives the indexes 19 and 16, hence
    // "TQ==".
    const uint32_t v = (b(i) << 16) | (rest == 2 ? b(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// 2,621,440 bytes become "2.5".
std::string megabytes_one_decimal(uint64_t size) {
  return fmt::format("{:.1f}", static_cast<double>(size) / kMiB);
}

struct Loaded {
  fs::path path;
  platform::FileInfo info;
};

// Steps every read shares: prepare the path, stat it (following links), refuse what is not a
// regular file.
Result<Loaded> stat_for_read(std::string_view path_text) {
  auto path = prepare_local_path(path_text);
  if (!path) return std::unexpected(path.error());
  auto info = platform::stat_path(*path);
  if (!info) return fail(fmt::format("stat {}: ", display_path(*path)), info.error());
  if (info->type != FileType::Regular)
    return fail(fmt::format("read {}: not a regular file", display_path(*path)));
  return Loaded{std::move(*path), *info};
}

// Reads at most limit + 1 bytes, so that a file that grew past the limit is noticed.
Result<std::string> read_bounded(const fs::path& path, uint64_t limit) {
  // Adding one to UINT64_MAX would wrap to 0 and ask for no bytes at all, so that limit is used as
  // it is.
  const uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  auto bytes = platform::read_regular_file(path, cap);
  if (!bytes) return fail(fmt::format("read {}: ", display_path(path)), bytes.error());
  return bytes;
}

// The file a save replaces: links are followed so that the link stays and its target changes.
fs::path resolve_links(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    // A path that does not exist ends the walk as well, so a dangling link resolves to its absent
    // target, and the save then creates that file.
    auto own = platform::lstat_path(path);
    if (!own || own->type != FileType::Symlink) break;
    std::error_code ec;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative link counts from the folder holding the link: /a/link pointing to ../b/f becomes
    // /a/../b/f.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

Result<std::string> transfer_read_text_file(std::string_view path_text) {
  auto loaded = stat_for_read(path_text);
  if (!loaded) return std::unexpected(loaded.error());
  const auto too_large = [](uint64_t size) {
    // Whole megabytes, rounded down: 3,500,000 bytes are reported as 3 MB.
    return fail(fmt::format("File is too large to edit ({} MB). Limit is 2 MB.", size / (1u << 20)));
  };
  if (loaded->info.size > kEditorMaxBytes) return too_large(loaded->info.size);
  auto bytes = read_bounded(loaded->path, kEditorMaxBytes);
  if (!bytes) return bytes;
  // The size from the stat may be out of date by the time of the read. The one extra byte that
  // read_bounded allows is what makes this second test able to succeed.
  if (bytes->size() > kEditorMaxBytes) return too_large(bytes->size());
  // Ill-formed text is refused rather than repaired, because replacement characters shown in the
  // editor would be written over the original bytes by the next save.
  if (!util::is_valid_utf8(*bytes))
    return fail(fmt::format("read {}: stream did not contain valid UTF-8", display_path(loaded->path)));
  return bytes;
}

Result<void> transfer_write_text_file(std::string_view path_text, std::string_view content,
                                      const std::optional<std::string>& encoding_arg) {
  auto path = prepare_local_path(path_text);
  if (!path) return std::unexpected(path.error());
  // Errors name the path as requested, not the link target found later.
  const std::string shown = display_path(*path);
  const auto write_failed = [&](const Error& e) { return fail(fmt::format("write {}: ", shown), e); };
  const std::string encoding = encoding_arg.value_or("utf-8");

  // The bytes are complete before the target is looked at, so a character that cannot be encoded
  // fails the save while the old file is still untouched.
  std::string bytes;
  if (encoding == "utf-8" || encoding == "utf-8-lossy") {
    bytes = content;
  } else if (encoding == "utf-8-bom") {
    // The viewer reports a BOM-carrying file as "utf-8-bom" and strips the BOM; saving it under
    // that name puts the BOM back instead of silently dropping it.
    bytes =
        content.starts_with(kUtf8Bom) ? std::string(content) : std::string(kUtf8Bom) + std::string(content);
  } else {
    // The labels handled above are matched by exact spelling; everything else is looked up here.
    const auto canonical = util::encoding_for_label(encoding).value_or("UTF-8");
    if (canonical == "UTF-16LE" || canonical == "UTF-16BE") {
      // UTF-16 is written as UTF-16, with its BOM, so the file keeps the form it was read in.
      const std::string with_bom =
          content.starts_with(kUtf8Bom) ? std::string(content) : std::string(kUtf8Bom) + std::string(content);
      // The mark is added as UTF-8 text and encoded with the rest, so U+FEFF comes out as FF FE
      // for UTF-16LE and FE FF for UTF-16BE. These are the two bytes read_file_data looks for.
      auto encoded = util::encode_text(canonical, with_bom);
      if (!encoded) return write_failed(encoded.error());
      bytes = std::move(*encoded);
    } else {
      auto encoded = util::encode_text(canonical, content);
      if (!encoded) return write_failed(encoded.error());
      bytes = std::move(*encoded);
    }
  }

  const fs::path target = resolve_links(*path);
  // When nothing exists at the target, both checks are skipped and the save creates a new file.
  if (auto existing = platform::stat_path(target); existing) {
    if (existing->type != FileType::Regular) return fail(fmt::format("write {}: not a regular file", shown));
    // A rename needs write permission on the folder, not on the file it replaces, so without this
    // test a read-only file would be overwritten.
    if (auto w = platform::check_writable(target); !w) return write_failed(w.error());
  }
  if (auto r =
          platform::write_file_atomic(target, bytes, {.new_file_mode = kNewTextFileMode, .temp_name = {}});
      !r)
    return write_failed(r.error());
  return {};
}

nlohmann::ordered_json to_json(const FileData& d) {
  nlohmann::ordered_json j;
  // The kind decides which keys exist: absent fields are left out, not written as null. Images and
  // SVGs carry a path instead of content.
  switch (d.kind) {
    case FileData::Kind::Text:
      j["kind"] = "text";
      j["content"] = d.content;
      j["encoding"] = d.encoding;
      j["size"] = d.size;
      break;
    case FileData::Kind::Image:
    case FileData::Kind::Svg:
      j["kind"] = d.kind == FileData::Kind::Image ? "image" : "svg";
      j["path"] = d.path;
      j["size"] = d.size;
      break;
    case FileData::Kind::Binary:
      j["kind"] = "binary";
      j["message"] = d.message;
      break;
  }
  return j;
}

Result<FileData> read_file_data(std::string_view path_text, std::optional<uint64_t> max_bytes) {
  auto loaded = stat_for_read(path_text);
  if (!loaded) return std::unexpected(loaded.error());
  const uint64_t limit = max_bytes.value_or(kViewerMaxBytes);
  const auto too_large = [](uint64_t size) {
    FileData d;
    d.kind = FileData::Kind::Binary;
    d.message = fmt::format("File too large ({} MB)", megabytes_one_decimal(size));
    return d;
  };
  // This comes before the extension is looked at, so an oversized image is also reported as
  // Binary.
  if (loaded->info.size > limit) return too_large(loaded->info.size);

  const std::string ext = file_extension_lower(loaded->path.native()).value_or("");
  // Images return before any byte is read; the caller gets only the path and size.
  if (is_image_extension(ext) || ext == "svg") {
    FileData d;
    d.kind = ext == "svg" ? FileData::Kind::Svg : FileData::Kind::Image;
    d.path = display_path(loaded->path);
    d.size = loaded->info.size;
    return d;
  }

  auto bytes = read_bounded(loaded->path, limit);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > limit) return too_large(bytes->size());
  const std::string_view data = *bytes;

  // UTF-16 text with Latin letters is full of zero bytes. A .txt file of that kind passes because
  // of its extension, while the same bytes under an unlisted extension are reported as binary.
  if (!is_known_text_extension(ext) &&
      data.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos) {
    FileData d;
    d.kind = FileData::Kind::Binary;
    d.message = "Binary file \xE2\x80\x94 cannot display as text";
    return d;
  }

  FileData d;
  d.kind = FileData::Kind::Text;
  // The length on disk includes a BOM: a marked file holding "hi" has size 5 and content of 2
  // bytes.
  d.size = loaded->info.size;
  // The order of these tests matters. Text with a UTF-8 BOM is itself valid UTF-8, so the plain
  // test further down would accept it and the mark would be lost from the label.
  if (data.size() >= 3 && data.starts_with(kUtf8Bom) && util::is_valid_utf8(data.substr(3))) {
    d.content = data.substr(3);
    d.encoding = "utf-8-bom";
  } else if (data.size() >= 2 && (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF"))) {
    // FE FF marks big-endian and FF FE little-endian. Neither byte can occur in valid UTF-8, so
    // this branch takes no UTF-8 file away from the next one.
    const bool big_endian = data[0] == '\xFE';
    d.content = util::decode_utf16(data.substr(2), big_endian);
    d.encoding = big_endian ? "utf-16be" : "utf-16le";
  } else if (util::is_valid_utf8(data)) {
    d.content = data;
    d.encoding = "utf-8";
  } else if (!data.starts_with(kUtf8Bom)) {
    // The first fallback label, windows-1252, maps every byte, so it always wins without a BOM;
    // with a UTF-8 BOM every label's decode would switch to UTF-8 and none counts.
    d.content = util::decode_windows1252(data);
    d.encoding = "windows-1252";
  } else {
    // Reached with a UTF-8 BOM followed by ill-formed bytes, such as EF BB BF FF. The mark is not
    // cut off before decoding here.
    d.content = util::utf8_lossy(data);
    d.encoding = "utf-8-lossy";
  }
  return d;
}

Result<std::string> read_file_base64(std::string_view path_text, std::optional<uint64_t> max_bytes) {
  auto loaded = stat_for_read(path_text);
  if (!loaded) return std::unexpected(loaded.error());
  const uint64_t limit = max_bytes.value_or(kDataUrlMaxBytes);
  const auto too_large = [](uint64_t size) {
    return fail(fmt::format("Image too large ({} MB, limit 20 MB)", megabytes_one_decimal(size)));
  };
  if (loaded->info.size > limit) return too_large(loaded->info.size);
  auto bytes = read_bounded(loaded->path, limit);
  if (!bytes) return bytes;
  if (bytes->size() > limit) return too_large(bytes->size());
  const std::string ext = file_extension_lower(loaded->path.native()).value_or("");
  // The type rests on the extension alone; the bytes are not inspected. The encoded text is about
  // a third longer than the file, so the limit applies to the file and not to the result.
  return fmt::format("data:{};base64,{}", mime_for_extension(ext), base64_encode(*bytes));
}

}  // namespace zorvyn::transfer

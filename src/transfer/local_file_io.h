#pragma once
// Reading and writing local files for the built-in editor and the file viewer. Blocking, no
// state, thread-safe. Only regular files are read (FIFOs, devices and folders are refused before
// a byte is read), and never more than the limit plus one byte, so a file that grows while it is
// read cannot make a read unbounded. Saves go through a temporary file and a rename: a failed
// save leaves the old file as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace zorvyn::transfer {

inline constexpr uint64_t kEditorMaxBytes = 2u << 20;    // largest file the editor loads
inline constexpr uint64_t kViewerMaxBytes = 2u << 20;    // read_file_data default limit
inline constexpr uint64_t kDataUrlMaxBytes = 20u << 20;  // read_file_base64 default limit
inline constexpr size_t kBinarySniffBytes = 8192;        // zero-byte test window
static_assert(kViewerMaxBytes <= kDataUrlMaxBytes);

// The file as UTF-8 text (no BOM handling). Fails with "stat {path}: {error}",
// "File is too large to edit ({n} MB). Limit is 2 MB.", "read {path}: {error}"
// ("read {path}: stream did not contain valid UTF-8" for other text).
Result<std::string> transfer_read_text_file(std::string_view path);

// Saves `content` (UTF-8) in `encoding` (default "utf-8"): "utf-8" and "utf-8-lossy" write the
// text as it is, "utf-8-bom" with a BOM; other WHATWG labels write that encoding, UTF-16 with its
// BOM; an unknown label writes UTF-8. A character the encoding cannot hold fails the save and the
// file is untouched: "write {path}: character U+XXXX cannot be encoded in {encoding}".
// Links are followed: the file they lead to is replaced, the link stays.
Result<void> transfer_write_text_file(std::string_view path, std::string_view content,
                                      const std::optional<std::string>& encoding);

struct FileData {
  enum class Kind { Text, Image, Svg, Binary };
  Kind kind = Kind::Binary;
  std::string content;   // Text
  std::string encoding;  // Text: "utf-8", "utf-8-bom", "utf-16le", "utf-16be", "windows-1252", "utf-8-lossy"
  std::string path;      // Image, Svg
  uint64_t size = 0;     // Text, Image, Svg: the length on disk
  std::string message;   // Binary
};
nlohmann::ordered_json to_json(const FileData& data);

// What the file viewer shows. Too large, or binary: kind Binary with a message (not a failure).
Result<FileData> read_file_data(std::string_view path, std::optional<uint64_t> max_bytes);

// "data:{mime};base64,{data}" with the MIME type from the extension.
// Fails with "Image too large ({x} MB, limit 20 MB)" above the limit.
Result<std::string> read_file_base64(std::string_view path, std::optional<uint64_t> max_bytes);

}  // namespace zorvyn::transfer

// Front-end commands of the local file browser, editor and viewer. The bodies live in
// src/transfer/local_*; each row here only reads the arguments in their order and shapes the answer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "runtime/runtime.h"
#include "transfer/dir_entry.h"
#include "transfer/local_file_io.h"
#include "transfer/local_items.h"
#include "transfer/local_listing.h"

namespace zorvyn::app {
namespace {

// Records are built in their declared field order; the page reads them by key.
template <typename T>
Result<Json> as_json(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  // T has to be a type with a transfer::to_json overload; plain strings go through as_text
  // instead.
  return Json(transfer::to_json(*r));
}

// Wraps the string itself as the JSON answer, with no record around it.
Result<Json> as_text(Result<std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(std::move(*r));
}

// Success carries no value, so the page gets null and learns of failure through the error alone.
Result<Json> as_null(Result<void> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Lets with_args choose between get and get_optional at compile time: false for std::string, true
// for OptText through the specialisation below.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads the arguments in order and calls `body` with their values; the first bad argument is the
// answer.
template <typename... T, typename Body>
Result<Json> with_args(const Args& args, const std::array<std::string_view, sizeof...(T)>& keys, Body body) {
  // The lambda exists to name the indexes I..., which pair each type with its key: three types
  // give 0, 1, 2. The key array is sized from the type list, so one key too many does not compile,
  // but a forgotten one becomes an empty key.
  return [&]<size_t... I>(std::index_sequence<I...>)->Result<Json> {
    // Each slot starts out as a default-built value, so every T must be default-constructible. The
    // slots are overwritten below before they are used.
    std::tuple<Result<T>...> values;
    std::optional<Error> first_error;
    (
        [&] {
          // The comma fold runs left to right, and after a failure the remaining steps return
          // here. With path, content and encoding, a bad content is reported, encoding is not read
          // and the body is not called.
          if (first_error) return;
          if constexpr (IsOptional<T>::value) {
            // get_optional takes the inner type, std::string for OptText, and its result already
            // holds an optional, so it fits the slot as it is.
            auto v = args.get_optional<typename T::value_type>(keys[I]);
            if (!v)
              first_error = v.error();
            else
              std::get<I>(values) = std::move(*v);
          } else {
            auto v = args.get<T>(keys[I]);
            if (!v)
              first_error = v.error();
            else
              std::get<I>(values) = std::move(*v);
          }
        }(),
        ...);
    // Must come before the values are unpacked, as a slot that was skipped still holds just its
    // default.
    if (first_error) return std::unexpected(*first_error);
    // The values are moved out in the order of T, so the body's parameters have to follow the same
    // order as the types and keys.
    return body(std::move(*std::get<I>(values))...);
  }
  (std::index_sequence_for<T...>{});
}

using OptText = std::optional<std::string>;
using OptU64 = std::optional<uint64_t>;

}  // namespace

// The directory listing is the one row that is Async and uses the blocking pool; the others are
// Sync and call their transfer function directly. None has a queue key.
void register_local_files_commands(CommandTable& table) {
  table.add({"transfer_list_local_dir", CommandKind::Async, [](const Args& a) {
               return with_args<OptText>(a, {"path"}, [](OptText path) {
                 return as_json(
                     runtime::run_blocking("list", [&] { return transfer::transfer_list_local_dir(path); }));
               });
             }});
  table.add({"transfer_stat_items", CommandKind::Sync, [](const Args& a) {
               return with_args<std::vector<std::string>>(a, {"paths"}, [](std::vector<std::string> paths) {
                 return as_json(transfer::transfer_stat_items(paths));
               });
             }});
  // Source, destination folder and name are passed by position. Without destName an empty optional
  // goes on, so the name is settled by the copy function, whose text is the answer.
  table.add({"transfer_copy_local_item", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string, std::string, OptText>(
                   a, {"sourcePath", "destinationDir", "destName"},
                   [](std::string source, std::string dest, OptText name) {
                     return as_text(transfer::transfer_copy_local_item(source, dest, name));
                   });
             }});
  table.add({"transfer_read_text_file", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string>(a, {"path"}, [](std::string path) {
                 return as_text(transfer::transfer_read_text_file(path));
               });
             }});
  // The encoding is optional and is passed on unread, so no default is set here.
  table.add({"transfer_write_text_file", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string, std::string, OptText>(
                   a, {"path", "content", "encoding"},
                   [](std::string path, std::string content, OptText enc) {
                     return as_null(transfer::transfer_write_text_file(path, content, enc));
                   });
             }});
  // The size limit is optional and is not checked or capped here; an absent one reaches the reader
  // as an empty optional.
  table.add({"read_file_data", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string, OptU64>(
                   a, {"path", "maxBytes"},
                   [](std::string path, OptU64 max) { return as_json(transfer::read_file_data(path, max)); });
             }});
  // Takes the same arguments as read_file_data but answers one string: base64 carries arbitrary
  // bytes in JSON text.
  table.add({"read_file_base64", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string, OptU64>(a, {"path", "maxBytes"},
                                                     [](std::string path, OptU64 max) {
                                                       return as_text(transfer::read_file_base64(path, max));
                                                     });
             }});
  // Takes just the path, with no folder flag such as ftp_delete_item has.
  table.add({"transfer_delete_item", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string>(a, {"path"}, [](std::string path) {
                 return as_null(transfer::transfer_delete_item(path));
               });
             }});
  table.add({"transfer_rename_item", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string, std::string>(
                   a, {"path", "newName"}, [](std::string path, std::string name) {
                     return as_text(transfer::transfer_rename_item(path, name));
                   });
             }});
  table.add({"transfer_create_dir", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string, std::string>(
                   a, {"parentPath", "name"}, [](std::string parent, std::string name) {
                     return as_text(transfer::transfer_create_dir(parent, name));
                   });
             }});
  table.add({"transfer_create_file", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string, std::string>(
                   a, {"parentPath", "name"}, [](std::string parent, std::string name) {
                     return as_text(transfer::transfer_create_file(parent, name));
                   });
             }});
  // The mode is a plain JSON number, which has no octal form: permissions 0644 have to be sent as
  // 420.
  table.add({"transfer_set_permissions", CommandKind::Sync, [](const Args& a) {
               return with_args<std::string, uint32_t>(
                   a, {"path", "mode"}, [](std::string path, uint32_t mode) {
                     return as_null(transfer::transfer_set_permissions(path, mode));
                   });
             }});
}

}  // namespace zorvyn::app

// Front-end commands of the notes, text-search and folder-watch components. Bodies run on the
// blocking pool (see app/command_table.h); each reads its arguments and calls the component.
#include <fmt/format.h>

#include "app/command_table.h"
#include "fs_watch/fs_watch.h"
#include "notes/notes.h"
#include "runtime/runtime.h"
#include "search/text_search.h"
#include "util/json_read.h"

namespace zorvyn::app {
namespace {

// Binds the front end's command names to the notes store, the text search and the folder watcher.
// A handler reads its arguments first and stops at the first one that fails, so the component is
// not called with a partial set. The notes handlers then call the one store that the process
// shares, and most pass its result to one of two helpers: one converts a value to JSON, the other
// answers null for work that yields no value. Search and watch start go through a named blocking
// job instead. Errors travel back as they are, without added text.
template <typename T>
Result<Json> answer(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return Json(notes::to_json(*r));
}

// Counterpart for calls with no value to convert: success becomes JSON null, so the front end can
// tell it from an error without reading a payload.
Result<Json> answer_null(Result<void> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// The record under "input" of notes_create.
struct CreateNoteArg {
  notes::CreateNoteInput input;

  // Checks run in a fixed order (object, name, dir, content) and the first failure is the one
  // reported. Keys other than these three are ignored.
  static Result<CreateNoteArg> deserialize_json(const Json& j) {
    if (!j.is_object()) return fail(util::invalid_type_text(j, "struct CreateNoteInput"));
    CreateNoteArg out;
    const auto name = j.find("name");
    // Only an absent name is reported as missing. A name that is present but null gets past this
    // line and fails the string check below with the type error.
    if (name == j.end()) return fail(util::missing_field_text("name"));
    if (!name->is_string()) return fail(util::invalid_type_text(*name, "a string"));
    out.input.name = name->get<std::string>();
    // Each pair ties a key to a pointer into `out`, so writing through the pointer fills the
    // record itself. With {"name":"a","dir":null,"content":"x"} the loop leaves dir as it was and
    // sets content to "x".
    for (auto [key, field] : {std::pair{"dir", &out.input.dir}, std::pair{"content", &out.input.content}}) {
      const auto it = j.find(key);
      // Absent and null mean the same for these two keys: the field keeps the value it was
      // constructed with.
      if (it == j.end() || it->is_null()) continue;
      if (!it->is_string()) return fail(util::invalid_type_text(*it, "a string"));
      *field = it->get<std::string>();
    }
    return out;
  }
};

// Returns a reference, so the handlers work on the shared store and not on a copy with its own
// state.
notes::Notes& store() { return notes::process_notes(); }

}  // namespace

void register_notes_commands(CommandTable& table) {
  const auto A = CommandKind::Async;
  table.add({"notes_init", A, [](const Args&) -> Result<Json> { return answer_null(store().init()); }});
  table.add({"notes_list", A, [](const Args&) -> Result<Json> { return answer(store().list()); }});
  table.add({"notes_count", A, [](const Args&) -> Result<Json> {
               // The count is answered as a bare JSON number, so it is unwrapped here instead of
               // going through the helper that calls notes::to_json.
               ZORVYN_TRY(n, store().count());
               return Json(n);
             }});
  table.add({"notes_tree", A, [](const Args&) -> Result<Json> { return answer(store().tree()); }});
  table.add({"notes_read", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(path, args.get<std::string>("path"));
               return answer(store().read(path));
             }});
  table.add({"notes_write", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(path, args.get<std::string>("path"));
               ZORVYN_TRY(content, args.get<std::string>("content"));
               return answer(store().write(path, content));
             }});
  table.add({"notes_create", A, [](const Args& args) -> Result<Json> {
               // The wrapper type supplies the parsing and its error texts; the store receives
               // only the plain record inside it.
               ZORVYN_TRY(input, args.get<CreateNoteArg>("input"));
               return answer(store().create(input.input));
             }});
  table.add({"notes_create_dir", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(dir, args.get<std::string>("dirPath"));
               return answer_null(store().create_dir(dir));
             }});
  table.add({"notes_rename", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(old_path, args.get<std::string>("oldPath"));
               ZORVYN_TRY(new_name, args.get<std::string>("newName"));
               // Stays optional all the way into the store, which can then tell a rename without a
               // newDir from one that names a folder.
               ZORVYN_TRY(new_dir, args.get_optional<std::string>("newDir"));
               ZORVYN_TRY(update_links, args.get_optional<bool>("updateLinks"));
               // Leaving out updateLinks means true; a caller must send false to switch it off.
               return answer(store().rename(old_path, new_name, new_dir, update_links.value_or(true)));
             }});
  table.add({"notes_delete", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(path, args.get<std::string>("path"));
               return answer_null(store().remove(path));
             }});
  table.add({"notes_delete_dir", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(dir, args.get<std::string>("dirPath"));
               return answer_null(store().remove_dir(dir));
             }});
  table.add({"notes_search", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(query, args.get<std::string>("query"));
               return answer(store().search(query));
             }});
  table.add({"notes_backlinks", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(path, args.get<std::string>("path"));
               return answer(store().backlinks(path));
             }});
  table.add({"notes_tags", A, [](const Args&) -> Result<Json> { return answer(store().tags()); }});
  table.add({"notes_reindex", A, [](const Args&) -> Result<Json> { return answer(store().reindex()); }});
  table.add({"notes_attach_write", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(note, args.get<std::string>("notePath"));
               ZORVYN_TRY(original, args.get<std::string>("originalName"));
               ZORVYN_TRY(data, args.get<std::string>("data"));
               // The store's answer here is plain text, so it is wrapped directly as a JSON
               // string.
               ZORVYN_TRY(rel, store().attach_write(note, original, data));
               return Json(rel);
             }});

  table.add({"search_text", A, [](const Args& args) -> Result<Json> {
               search::SearchRequest req;
               ZORVYN_TRY(root, args.get<std::string>("rootPath"));
               ZORVYN_TRY(query, args.get<std::string>("query"));
               ZORVYN_TRY(include, args.get_optional<std::string>("includePatterns"));
               ZORVYN_TRY(exclude, args.get_optional<std::string>("excludePatterns"));
               ZORVYN_TRY(regex, args.get<bool>("regex"));
               // The braces fill the request by position. Root and query share one type, as do
               // include and exclude, so swapping two of them would still compile and search for
               // the wrong thing.
               req = {std::move(root), std::move(query), std::move(include), std::move(exclude), regex};
               // The job captures `req` by reference, which relies on run_blocking handing back
               // the result before this frame ends.
               auto found = runtime::run_blocking("search", [&] { return search::search_text(req); });
               if (!found) return std::unexpected(found.error());
               return Json(search::to_json(*found));
             }});

  table.add({"start_watch_dir", A, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(path, args.get<std::string>("path"));
               ZORVYN_TRY(id, args.get<std::string>("watchId"));
               // Path and id are captured by reference too, so they must outlive the job; the
               // answer is built only once it has returned.
               return answer_null(
                   runtime::run_blocking("watcher", [&] { return fs_watch::start_watch_dir(path, id); }));
             }});
  table.add({"stop_watch_dir", CommandKind::Sync, [](const Args& args) -> Result<Json> {
               ZORVYN_TRY(id, args.get<std::string>("watchId"));
               // Nothing is read back from the stop call, so once watchId has been read the answer
               // is null.
               fs_watch::stop_watch_dir(id);
               return Json(nullptr);
             }});
}

}  // namespace zorvyn::app

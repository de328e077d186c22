#include "desktop/host.h"

#include <gtk/gtk.h>
#include <openssl/crypto.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "desktop/app_context.h"
#include "desktop/assets.h"
#include "desktop/downloads.h"
#include "desktop/event_queue.h"
#include "desktop/page_scripts.h"
#include "desktop/single_instance.h"
#include "desktop/updater.h"
#include "platform/data_dirs.h"
#include "platform/fonts.h"
#include "platform/gpu.h"
#include "platform/process_limits.h"
#include "runtime/events.h"
#include "util/log.h"
#include "util/random.h"
#include "util/test_settings.h"
#include "util/text.h"
#include "util/thread_group.h"

namespace zorvyn::desktop {
namespace {

using nlohmann::json;

struct Host {
  InvokeHandler invoke;
  HostOptions options;
  std::string key;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<EventQueue> events;
  GdkEvent* last_press = nullptr;  // for start_dragging: the move needs a real press
  int last_width = 0, last_height = 0;
  bool close_requested_listened = false;
  // Event delivery: a few batches at a time, the next only after the page has run one of them (main
  // thread only). A busy page then slows delivery instead of queueing megabytes in front of its
  // input and of the answers to its calls.
  bool flush_scheduled = false;
  int deliveries_in_flight = 0;
  // After a flood the page's and our own freed memory go back to the system (main thread only).
  guint quiet_timer = 0;
  std::size_t drained_at_release = 0;
  // Update checks and downloads (network work), started and joined on the main thread.
  util::ThreadGroup updater_threads;
};

// Batches handed to the page and not yet run by it. A page that draws slowly (hundreds of ms per
// frame on a loaded machine without a GPU) runs one call per task between its frames: one batch in
// flight would make the frame time the limit of the terminal's rate.
constexpr int kMaxDeliveriesInFlight = 4;

// Output this large since the last release, then this long without any, counts as a finished flood.
constexpr std::size_t kReleaseAfterBytes = 8 * 1024 * 1024;
constexpr guint kQuietMs = 2000;

std::atomic<Host*> g_host{nullptr};

// Without a GPU the DMABuf renderer has nothing to share, but deciding so loads Mesa's software GL
// driver (with LLVM) into this process when the first web context is made: 75-90 ms before the page
// can start loading. Only ever set by us when the user has not set it.
constexpr const char* kDmabufRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
bool g_set_dmabuf_variable = false;

bool keys_equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Runs `fn` on the GTK main loop (now, when already there).
void on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// ---- replies ------------------------------------------------------------------------------------

// A page call's pending reply; answered once, on the main thread.
class PendingReply final {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(ctx_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const HostAnswer& a) {
    std::string text = a.ok ? R"({"ok":true,"r":)" : R"({"ok":false,"e":)";
    text += a.body.empty() ? "null" : a.body;
    text += '}';
    JSCValue* v = jsc_value_new_string(ctx_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

// The reply and its JavaScriptCore context may only be released on the main thread. The worker
// that answers can drop its reference last (it still tears down a large result after answering),
// which released them on that thread and later crashed JavaScriptCore; the deleter hops back (on the
// main thread on_main runs it at once).
std::shared_ptr<PendingReply> pending_reply(WebKitScriptMessageReply* reply, JSCContext* ctx) {
  return std::shared_ptr<PendingReply>(new PendingReply(reply, ctx),
                                       [](PendingReply* p) { on_main([p] { delete p; }); });
}

// The responder hands its reference to the answer, so that the reply is released where it is
// answered instead of in one more turn of the main loop.
HostResponder responder_for(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](HostAnswer a) mutable {
    on_main([pending = std::move(pending), a = std::move(a)] { pending->answer(a); });
  };
}

HostAnswer ok(const json& v) { return {true, v.dump(-1, ' ', false, json::error_handler_t::replace)}; }
HostAnswer err(const std::string& text) {
  return {false, json(text).dump(-1, ' ', false, json::error_handler_t::replace)};
}

// ---- events -------------------------------------------------------------------------------------

void schedule_flush(Host& h);

// glibc's free pages back to the system: what a flood left behind is freed now, not whenever the
// process next allocates much.
gboolean release_after_flood(gpointer) {
  Host* h = g_host.load();
  if (!h) return G_SOURCE_REMOVE;
  h->quiet_timer = 0;
  const std::size_t drained = h->events->text_bytes_drained();
  if (drained - h->drained_at_release < kReleaseAfterBytes) return G_SOURCE_REMOVE;
  h->drained_at_release = drained;
  platform::release_free_memory();
  return G_SOURCE_REMOVE;
}

void events_delivered(GObject* view, GAsyncResult* result, gpointer) {
  if (JSCValue* v =
          webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  Host* h = g_host.load();
  if (!h) return;
  --h->deliveries_in_flight;
  if (h->quiet_timer) g_source_remove(h->quiet_timer);
  h->quiet_timer = g_timeout_add(kQuietMs, release_after_flood, nullptr);
  schedule_flush(*h);
}

// The batch travels as the arguments of one constant function, not inside the script's source: no
// source of megabytes is compiled (and kept in the script cache). Arguments can be numbers, strings
// and dictionaries: the batch is a dictionary by position, each event {n: name, t: text} for a
// stream's text, which the page takes as it is (parsing it as JSON cost the page more than the
// terminal widget's own work on it), or {n: name, j: payload as JSON}.
constexpr std::string_view kDeliverEvents =
    "return window.__ZORVYN_IPC__ && window.__ZORVYN_IPC__.__emit(batch, count);";

GVariant* batch_argument(const std::vector<EventQueue::Drained>& events) {
  GVariantBuilder batch;
  g_variant_builder_init(&batch, G_VARIANT_TYPE_VARDICT);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    GVariantDict event;
    g_variant_dict_init(&event, nullptr);
    g_variant_dict_insert_value(&event, "n", g_variant_new_string(e.name.c_str()));
    g_variant_dict_insert_value(&event, e.is_text ? "t" : "j", g_variant_new_string(e.data.c_str()));
    g_variant_builder_add(&batch, "{sv}", std::to_string(i).c_str(), g_variant_dict_end(&event));
  }
  return g_variant_builder_end(&batch);
}

// At idle priority: input, drawing and the answers to the page's calls go first.
gboolean flush_events(gpointer) {
  Host* h = g_host.load();
  if (!h) return G_SOURCE_REMOVE;
  h->flush_scheduled = false;
  if (!h->view || h->deliveries_in_flight >= kMaxDeliveriesInFlight) return G_SOURCE_REMOVE;
  bool more = false;
  const auto events = h->events->drain(kMaxBatchBytes, more);
  if (events.empty()) return G_SOURCE_REMOVE;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch", batch_argument(events));
  g_variant_dict_insert_value(&dict, "count", g_variant_new_int32(static_cast<gint32>(events.size())));
  // Held by us for the call: WebKit takes its own reference without sinking a floating one, which
  // would leak every batch (over 60 MB after a 50 MB flood).
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  ++h->deliveries_in_flight;
  webkit_web_view_call_async_javascript_function(h->view, kDeliverEvents.data(),
                                                 static_cast<gssize>(kDeliverEvents.size()), args, nullptr,
                                                 nullptr, nullptr, events_delivered, nullptr);
  g_variant_unref(args);
  // Further batches wait for the next idle turn of the main loop.
  if (more) schedule_flush(*h);
  return G_SOURCE_REMOVE;
}

void schedule_flush(Host& h) {
  if (h.flush_scheduled || h.deliveries_in_flight >= kMaxDeliveriesInFlight) return;
  h.flush_scheduled = true;
  g_idle_add(flush_events, nullptr);
}

void emit_window_event(const char* name, const json& payload) {
  if (Host* h = g_host.load()) h->events->push(name, payload);
}

// ---- plugins ------------------------------------------------------------------------------------

GtkWindow* win(Host& h) { return GTK_WINDOW(h.window); }

bool is_maximized(Host& h) {
  GdkWindow* w = gtk_widget_get_window(h.window);
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_MAXIMIZED);
}

Result<void> launch_uri(const std::string& uri) {
  GError* e = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) return {};
  std::string cause = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return fail(cause);
}

Result<void> reveal_in_file_manager(const std::vector<std::string>& paths) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      if (uri) g_variant_builder_add(&uris, "s", uri);
      g_free(uri);
    }
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
                                              "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                              "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
  }
  if (e) g_error_free(e);
  // No file manager service: open the folder that holds the first item.
  if (paths.empty()) return {};
  gchar* dir = g_path_get_dirname(paths.front().c_str());
  gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
  auto r = launch_uri(uri ? uri : "");
  g_free(uri);
  g_free(dir);
  return r;
}

[[noreturn]] void restart(Host& h) {
  std::vector<char*> argv;
  std::string exe = "/proc/self/exe";
  if (const char* app = std::getenv("APPIMAGE"); app && *app) exe = app;
  for (auto& a : h.options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new start must become the instance, not hand over to this one.
  release_single_instance();
  ::execv(exe.c_str(), argv.data());
  util::log_line("zorvyn", "restart failed");
  std::_Exit(1);
}

// Plugin commands, on the main thread. A handler returns its answer, or nothing when it took the
// responder to answer later from a thread (updates: network work).
using PluginAnswer = std::optional<HostAnswer>;
using PluginHandler = PluginAnswer (*)(Host&, const json& args, HostResponder& respond);

const HostAnswer kNull = ok(nullptr);

std::string str_arg(const json& args, const char* k) {
  auto it = args.find(k);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

HostAnswer listen_event(Host& h, const json& args, bool on) {
  const std::string event = str_arg(args, "event");
  if (event.empty()) return err("event name is required");
  on ? h.events->listen(event) : h.events->unlisten(event);
  if (event == "zorvyn://close-requested") h.close_requested_listened = on;
  return kNull;
}

PluginAnswer run_updater(Host& h, std::string name, const json& args, HostResponder& respond) {
  h.updater_threads.start([name = std::move(name), args, respond = std::move(respond)]() mutable {
    auto channel = [](const json& a) -> std::function<void(const json&)> {
      auto it = a.find("onEvent");
      if (it == a.end() || !it->is_object() || !it->contains("__channel")) return [](const json&) {};
      const std::string event = "zorvyn://channel/" + (*it)["__channel"].get<std::string>();
      return [event](const json& m) { runtime::emit(event, m); };
    }(args);
    auto r = run_updater_command(name, args, channel);
    respond(r ? ok(*r) : err(r.error().message));
  });
  return std::nullopt;
}

HostAnswer done_or_error(const Result<void>& r) { return r ? kNull : err(r.error().message); }

// A focused field whose caret nobody sees (the terminal's hidden input, which draws its own
// cursor) need not blink: each blink repaints, and WebKit's display refresh then runs for about
// twenty frames in both processes, most of a terminal's idle cost. A blink time longer than any
// session stands for "not blinking": turning the setting off makes WebKit poll for the caret at
// display rate instead. Resetting gives the desktop's own setting back.
constexpr gint kCaretNeverBlinksMs = 24 * 60 * 60 * 1000;

void set_caret_blinks(bool blinks) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  if (blinks)
    gtk_settings_reset_property(s, "gtk-cursor-blink-time");
  else
    g_object_set(s, "gtk-cursor-blink-time", kCaretNeverBlinksMs, nullptr);
}

void set_prefers_dark_theme(bool dark) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  gboolean current = FALSE;
  g_object_get(s, "gtk-application-prefer-dark-theme", &current, nullptr);
  // Each change reloads GTK's theme: a save that leaves the mode as it was changes nothing.
  if ((current != FALSE) != dark) g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
}

struct PluginCommand {
  std::string_view name;
  PluginHandler run = nullptr;  // none: an updater command, which run_updater runs by its name
};

// The plugin commands the page and the window's own scripts call, and nothing else: the gate admits
// exactly these names.
const PluginCommand kPluginCommands[] = {
    {"plugin:event|listen",
     [](Host& h, const json& a, HostResponder&) -> PluginAnswer { return listen_event(h, a, true); }},
    {"plugin:event|unlisten",
     [](Host& h, const json& a, HostResponder&) -> PluginAnswer { return listen_event(h, a, false); }},
    {"plugin:opener|open_url",
     [](Host&, const json& a, HostResponder&) -> PluginAnswer {
       return done_or_error(launch_uri(str_arg(a, "url")));
     }},
    {"plugin:opener|reveal_item_in_dir",
     [](Host&, const json& a, HostResponder&) -> PluginAnswer {
       std::vector<std::string> paths;
       if (auto it = a.find("paths"); it != a.end() && it->is_array())
         for (const auto& p : *it)
           if (p.is_string()) paths.push_back(p.get<std::string>());
       return done_or_error(reveal_in_file_manager(paths));
     }},
    {"plugin:process|restart", [](Host& h, const json&, HostResponder&) -> PluginAnswer { restart(h); }},
    {"plugin:updater|check", nullptr},
    {"plugin:updater|download_and_install", nullptr},
    {"plugin:window|close",
     [](Host& h, const json&, HostResponder&) -> PluginAnswer {
       if (h.close_requested_listened) {
         emit_window_event("zorvyn://close-requested", nullptr);
       } else {
         gtk_widget_destroy(h.window);
       }
       return kNull;
     }},
    {"plugin:window|destroy",
     [](Host& h, const json&, HostResponder&) -> PluginAnswer {
       gtk_widget_destroy(h.window);
       return kNull;
     }},
    {"plugin:window|internal_caret_blinks",
     [](Host&, const json& a, HostResponder&) -> PluginAnswer {
       const auto it = a.find("blinks");
       set_caret_blinks(it == a.end() || !it->is_boolean() || it->get<bool>());
       return kNull;
     }},
    {"plugin:window|internal_toggle_maximize",
     [](Host& h, const json&, HostResponder&) -> PluginAnswer {
       is_maximized(h) ? gtk_window_unmaximize(win(h)) : gtk_window_maximize(win(h));
       return kNull;
     }},
    {"plugin:window|is_maximized",
     [](Host& h, const json&, HostResponder&) -> PluginAnswer { return ok(is_maximized(h)); }},
    {"plugin:window|maximize",
     [](Host& h, const json&, HostResponder&) -> PluginAnswer {
       gtk_window_maximize(win(h));
       return kNull;
     }},
    {"plugin:window|minimize",
     [](Host& h, const json&, HostResponder&) -> PluginAnswer {
       gtk_window_iconify(win(h));
       return kNull;
     }},
    {"plugin:window|set_title",
     [](Host& h, const json& a, HostResponder&) -> PluginAnswer {
       gtk_window_set_title(win(h), str_arg(a, "value").c_str());
       return kNull;
     }},
    {"plugin:window|start_dragging",
     [](Host& h, const json&, HostResponder&) -> PluginAnswer {
       if (h.last_press) {
         auto& b = h.last_press->button;
         gtk_window_begin_move_drag(win(h), static_cast<gint>(b.button), static_cast<gint>(b.x_root),
                                    static_cast<gint>(b.y_root), b.time);
       }
       return kNull;
     }},
    {"plugin:window|unmaximize",
     [](Host& h, const json&, HostResponder&) -> PluginAnswer {
       gtk_window_unmaximize(win(h));
       return kNull;
     }},
};

void run_plugin(Host& h, const std::string& name, const json& args, HostResponder respond) {
  for (const auto& c : kPluginCommands) {
    if (c.name != name) continue;
    auto answer = c.run ? c.run(h, args, respond) : run_updater(h, name, args, respond);
    if (answer) respond(std::move(*answer));
    return;
  }
  respond(err("plugin command not supported on this platform"));
}

// ---- page calls ---------------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer) {
  Host* h = g_host.load();
  if (!h) return FALSE;
  gchar* raw = jsc_value_to_string(value);
  json msg = json::parse(raw ? raw : "", nullptr, false);
  g_free(raw);
  if (!msg.is_object() || !msg["c"].is_string() || !msg["k"].is_string()) return FALSE;
  const std::string name = msg["c"].get<std::string>();
  json args = msg.contains("a") ? msg["a"] : json::object();
  const bool key_ok = keys_equal(msg["k"].get<std::string>(), h->key);
  const char* uri = webkit_web_view_get_uri(h->view);
  const GateDecision d = gate_command(name, key_ok, kWindowLabel, uri && is_app_origin(uri), args);
  switch (d.action) {
    case GateAction::Drop:
      util::log_line("zorvyn", key_ok ? "page call from outside the program's page dropped"
                                      : "invoke key mismatch; page call dropped");
      return FALSE;
    case GateAction::Refuse: {
      PendingReply(reply, jsc_value_get_context(value)).answer(err(d.refusal));
      return TRUE;
    }
    case GateAction::Plugin:
      run_plugin(*h, name, args, responder_for(pending_reply(reply, jsc_value_get_context(value))));
      return TRUE;
    case GateAction::Dispatch:
      h->invoke(name, std::move(args), responder_for(pending_reply(reply, jsc_value_get_context(value))));
      return TRUE;
  }
  return FALSE;
}

// ---- the page's origin --------------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = resolve_asset_request(path ? path : "/");
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "zorvyn-bytes", bytes,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(resp, asset->mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

bool external_scheme(const char* uri) {
  return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") ||
                 g_str_has_prefix(uri, "mailto:") || g_str_has_prefix(uri, "tel:"));
}

// Nothing but the program's page loads in the window; links elsewhere open in the system's handler.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // A file the page generated (a blob of its own origin) is a download, never a page to show.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && g_str_has_prefix(uri, "blob:") &&
      is_app_origin(uri + 5)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      (is_app_origin(uri) || g_str_equal(uri, "about:blank"))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (external_scheme(uri) && webkit_navigation_action_is_user_gesture(action)) (void)launch_uri(uri);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  Host* h = g_host.load();
  if (h && event == WEBKIT_LOAD_STARTED) {
    // A new page has no listeners yet, and no hidden field focused.
    h->events->forget_listeners();
    h->close_requested_listened = false;
    set_caret_blinks(true);
  }
}

// A crashed page listens to nothing: producers waiting for it to take their output go on.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  if (Host* h = g_host.load()) {
    h->events->forget_listeners();
    h->close_requested_listened = false;
  }
}

// ---- window notifications -----------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  Host* h = g_host.load();
  if (!h || !h->close_requested_listened) return FALSE;  // no page to ask: close
  emit_window_event("zorvyn://close-requested", nullptr);
  return TRUE;  // the page answers with destroy, or keeps the window
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer) {
  Host* h = g_host.load();
  // The event's size includes the frame GTK draws around the page; the page wants its own size.
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  const int s = gtk_widget_get_scale_factor(w);
  if (h && (width != h->last_width || height != h->last_height)) {
    h->last_width = width;
    h->last_height = height;
    emit_window_event("zorvyn://resized", {{"width", width * s}, {"height", height * s}});
  }
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer) {
  emit_window_event(e->in ? "zorvyn://focus" : "zorvyn://blur", nullptr);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEvent* e, gpointer) {
  if (Host* h = g_host.load()) {
    if (h->last_press) gdk_event_free(h->last_press);
    h->last_press = gdk_event_copy(e);
  }
  return FALSE;
}

json drop_position(GtkWidget* w, gint x, gint y) {
  const int s = gtk_widget_get_scale_factor(w);
  return {{"x", x * s}, {"y", y * s}};
}

// Files dragged in from other programs reach the page as notifications with their paths; drags
// inside the page stay the page's own.
gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  if (gtk_drag_get_source_widget(ctx)) return FALSE;
  static thread_local GdkDragContext* entered = nullptr;
  if (entered != ctx) {
    entered = ctx;
    emit_window_event("zorvyn://drag-enter",
                      {{"paths", json::array()}, {"position", drop_position(w, x, y)}});
  } else {
    emit_window_event("zorvyn://drag-over", {{"position", drop_position(w, x, y)}});
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer) {
  if (!gtk_drag_get_source_widget(ctx)) emit_window_event("zorvyn://drag-leave", nullptr);
}

// GTK_DEST_DEFAULT_DROP has asked for the data already; asking again would deliver the drop twice.
gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint, gint, guint, gpointer) {
  return gtk_drag_get_source_widget(ctx) ? FALSE : TRUE;
}

void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                  guint time, gpointer) {
  if (gtk_drag_get_source_widget(ctx)) return;
  json paths = json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(p);
        g_free(p);
      }
    }
    g_strfreev(uris);
  }
  emit_window_event("zorvyn://drag-drop", {{"paths", paths}, {"position", drop_position(w, x, y)}});
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  g_signal_stop_emission_by_name(w, "drag-data-received");
}

// ---- building the window ------------------------------------------------------------------------

GdkPixbuf* default_icon() {
  // 16 x 16 RGBA: the accent square with the prompt glyph, drawn here so no file is needed.
  static guchar px[16 * 16 * 4];
  static const char* glyph[16] = {
      "................", "................", "................", "....#...........",
      ".....#..........", "......#.........", ".......#........", "........#.......",
      ".......#........", "......#.........", ".....#..........", "....#...........",
      "................", "................", "................", "................"};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      guchar* p = px + (y * 16 + x) * 4;
      const bool ink = glyph[y][x] == '#';
      const guchar c = ink ? 0x10 : 0xEE;
      p[0] = p[1] = p[2] = c;
      p[3] = 0xFF;
    }
  return gdk_pixbuf_new_from_data(px, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 64, nullptr, nullptr);
}

WebKitWebView* create_view(Host& h, std::optional<platform::FontFamilies> fonts) {
  const auto data = platform::DataDirs::data_dir();
  (void)platform::ensure_private_dir(data / "webview");
  (void)platform::ensure_private_dir(data / "webview-cache");
  WebKitWebsiteDataManager* mgr =
      webkit_website_data_manager_new("base-data-directory", (data / "webview").c_str(),
                                      "base-cache-directory", (data / "webview-cache").c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  // Read once, while the context was made.
  if (g_set_dmabuf_variable) ::unsetenv(kDmabufRendererVariable);
  webkit_web_context_register_uri_scheme(ctx, std::string(kScheme).c_str(), on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kScheme).c_str());
  // Dev/test builds: the tests' local account console has a certificate of its own.
  if (const auto ca = util::test_setting("ZORVYN_TEST_CA_FILE")) {
    GError* e = nullptr;
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(ca->c_str(), &e)) {
      for (const char* host : {"127.0.0.1", "localhost"})
        webkit_web_context_allow_tls_certificate_for_host(ctx, cert, host);
      g_object_unref(cert);
    } else {
      util::log("zorvyn", "test certificate not loaded: {}", e ? e->message : "unknown error");
      if (e) g_error_free(e);
    }
  }
  attach_downloads(ctx);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zorvyn", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::zorvyn", G_CALLBACK(on_script_message), nullptr);
  const std::string origin_pattern = std::string(kOrigin) + "/*";
#ifdef ZORVYN_DEV_SERVER
  const std::string dev_pattern = std::string(kDevServerOrigin) + "/*";
  const gchar* allow[] = {origin_pattern.c_str(), dev_pattern.c_str(), nullptr};
#else
  const gchar* allow[] = {origin_pattern.c_str(), nullptr};
#endif
  const PageHints hints{.automation = h.options.automation,
                        .gpu = platform::gpu_rendering_available(),
                        .fonts = std::move(fonts)};
  for (const std::string& src : {bridge_script(h.key, hints), std::string(drag_region_script()),
                                 std::string(external_links_script())}) {
    WebKitUserScript* s = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }

  if (h.options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                          Host* host = g_host.load();
                                          return host ? host->view : nullptr;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                            ucm, "is-controlled-by-automation",
                                            h.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(ctx);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef ZORVYN_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU, WebKit's compositor has Mesa rasterise the whole window on the CPU for every
  // frame: a blinking cursor kept the web process at 13 % of a core (2 % when WebKit paints the
  // changed rectangle itself) and the web process grew by 90 MiB.
  if (!hints.gpu)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);

  GtkTargetEntry uri_list = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(GTK_WIDGET(view), GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  return view;
}

}  // namespace

bool plugin_command_allowed(std::string_view name) {
  for (const auto& c : kPluginCommands)
    if (c.name == name) return true;
  return false;
}

void prepare_webkit_environment() {
  if (platform::gpu_rendering_available() || std::getenv(kDmabufRendererVariable) != nullptr) return;
  g_set_dmabuf_variable = ::setenv(kDmabufRendererVariable, "1", 0) == 0;
}

Result<int> run_desktop_host(const HostOptions& options, InvokeHandler invoke) {
  g_set_prgname(std::string(kIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a window: no display is available");
  set_prefers_dark_theme(options.dark_theme);
  // Loading the font configuration takes a few ms: beside the window's set-up, not before it.
  auto fonts =
      std::async(std::launch::async, [] { return platform::resolve_font_families(page_font_families()); });

  auto host = std::make_unique<Host>();
  host->invoke = std::move(invoke);
  host->options = options;
  host->key = util::random_hex(32);
  // Producers wake the main loop from their own threads; the flags are the main thread's.
  host->events = std::make_unique<EventQueue>([] {
    on_main([] {
      if (Host* h = g_host.load()) schedule_flush(*h);
    });
  });
  g_host.store(host.get());
  auto previous_sink = runtime::set_event_sink([](std::string_view name, const json& payload) {
    emit_window_event(std::string(name).c_str(), payload);
  });

  host->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(host->window);
  gtk_widget_set_name(host->window, std::string(kWindowLabel).c_str());
  gtk_window_set_title(w, std::string(kProductName).c_str());
  gtk_window_set_default_size(w, kWindowWidth, kWindowHeight);
  // An empty title bar widget: GTK draws the frame's shadow and resize edges, the page the rest.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(titlebar, -1, 0);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, "* { min-height: 0; padding: 0; margin: 0; border: 0; background: none; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(titlebar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_titlebar(w, titlebar);
  if (GdkPixbuf* icon = default_icon()) {
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
  }

  // The page's background from the first frame on: no light window before the page paints.
  GdkRGBA background{0, 0, 0, 1};
  if (!gdk_rgba_parse(&background, options.background.c_str())) gdk_rgba_parse(&background, "#09090a");
  background.alpha = 1;
  {
    GtkCssProvider* window_css = gtk_css_provider_new();
    const std::string rule = fmt::format("window {{ background-color: {}; }}", options.background);
    if (gtk_css_provider_load_from_data(window_css, rule.c_str(), -1, nullptr))
      gtk_style_context_add_provider(gtk_widget_get_style_context(host->window),
                                     GTK_STYLE_PROVIDER(window_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(window_css);
  }
  host->view = create_view(*host, fonts.get());
  webkit_web_view_set_background_color(host->view, &background);
  // The minimum size is the page's: GTK adds its frame on top when it tells the window manager.
  gtk_widget_set_size_request(GTK_WIDGET(host->view), kWindowWidth, kWindowHeight);
  gtk_container_add(GTK_CONTAINER(host->window), GTK_WIDGET(host->view));
  g_signal_connect(host->window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(host->window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(host->window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(host->window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(host->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (Host* h = g_host.load()) h->view = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);

#ifdef ZORVYN_DEV_SERVER
  webkit_web_view_load_uri(host->view, (std::string(kDevServerOrigin) + "/").c_str());
#else
  // The page comes in one message with its entry script inside it; through the scheme, a file
  // arrives in 8 KB messages. The address is the entry URL either way (a reload asks the scheme).
  if (auto page = get_asset("/index.html"))
    webkit_web_view_load_html(host->view, page->bytes.c_str(), std::string(kEntryUrl).c_str());
  else
    webkit_web_view_load_uri(host->view, std::string(kEntryUrl).c_str());
#endif
  gtk_window_maximize(w);
  gtk_widget_show_all(host->window);
  gtk_widget_grab_focus(GTK_WIDGET(host->view));
  gtk_main();

  // A download in progress is cut off (nothing is installed from it); an install finishes.
  abort_updater_downloads();
  host->updater_threads.join_all();
  runtime::set_event_sink(std::move(previous_sink));
  host->events->close();
  g_host.store(nullptr);
  if (host->last_press) gdk_event_free(host->last_press);
  return 0;
}

namespace {

// Runs `fn` on the main loop and waits for its result (from a thread other than the main one).
Result<void> on_main_and_wait(std::function<Result<void>()> fn) {
  if (!g_host.load()) return fail("the desktop window is not running");
  auto done = std::make_shared<std::promise<Result<void>>>();
  auto fut = done->get_future();
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  on_main([fn = std::move(fn), done] { done->set_value(fn()); });
  return fut.get();
}

}  // namespace

void follow_theme_mode(bool dark) {
  on_main([dark] { set_prefers_dark_theme(dark); });
}

void present_window() {
  if (Host* h = g_host.load(); h && h->window) gtk_window_present(GTK_WINDOW(h->window));
}

Result<void> write_clipboard(std::string text) {
  return on_main_and_wait([text = std::move(text)]() -> Result<void> {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(cb);
    return {};
  });
}

Result<void> open_with_system(const std::string& url) {
  // GIO's launcher needs no window, so this works from any thread.
  if (auto r = launch_uri(url); !r) return fail("failed to open URL: ", r.error());
  return {};
}

}  // namespace zorvyn::desktop

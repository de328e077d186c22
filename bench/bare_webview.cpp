// The floor the program's window is compared with: a bare GTK3 window with one WebKitGTK 4.1 view
// that loads a small static page and answers script messages with a reply (what the page bridge's
// invoke costs without any dispatch). Drivable by WebKitWebDriver with --automation, like the program.
//   bare_webview [--automation]
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "platform/gpu.h"

static WebKitWebView* view;

// A static first screen: painted at once, marked as the program's page marks its first screen.
static const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<style>html,body{margin:0;height:100%;background:#09090a;color:#eaedf5;font:14px sans-serif}"
    "main{display:flex;height:100%;align-items:center;justify-content:center}</style></head>"
    "<body><main>bare WebKitGTK window</main>"
    "<script>window.__zorvynFirstScreen = performance.now();"
    "requestAnimationFrame(() => requestAnimationFrame(() => (window.__zorvynFirstScreenPainted = "
    "performance.now())));"
    "window.bareInvoke = (m) => window.webkit.messageHandlers.bare.postMessage(m);</script>"
    "</body></html>";

static gboolean on_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)ucm;
  (void)data;
  gchar* text = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text ? text : "");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext* ctx, WebKitAutomationSession* session, gpointer data) {
  (void)ctx;
  (void)data;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = FALSE;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                      "is-controlled-by-automation", automation, NULL));
  // Drawn as the program draws its own view: without a GPU, WebKit's compositor stays off.
  if (!zorvyn::platform::gpu_rendering_available())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1058, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

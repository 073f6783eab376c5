/* stack_list SCRIPT: the floor of the page's own stack for "stored session -> cards drawn".
 * A bare GTK 3 + WebKitGTK 4.1 window, laid out like the bare floor page (bare_list: an
 * `aside .grid` of 176x234 boxes), whose page runs SCRIPT (a build of
 * web/test-support/stackFloor/: React, in one build with the backend client library, in another
 * with that and the program's own cards, which bring their style sheet in place of this page's)
 * to make the program's five listing reads from keldrin-services and draw one box per moment.
 * Env: BARE_BACKEND, BARE_ANON, BARE_TOKEN, BARE_UID (as for bare_list), BARE_HOLD_MS.
 * Build: cc -O2 -o stack_list stack_list.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static char* page;
static gchar* script;
static gsize script_size;

static void on_scheme(WebKitURISchemeRequest* req, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(req);
  const gboolean is_script = path && strcmp(path, "/floor.js") == 0;
  GInputStream* s = is_script
                        ? g_memory_input_stream_new_from_data(script, (gssize)script_size, NULL)
                        : g_memory_input_stream_new_from_data(page, -1, NULL);
  webkit_uri_scheme_request_finish(req, s, is_script ? (gint64)script_size : -1,
                                   is_script ? "text/javascript" : "text/html");
  g_object_unref(s);
}

static void on_load(WebKitWebView* v, WebKitLoadEvent ev, gpointer data) {
  (void)v;
  (void)data;
  if (ev == WEBKIT_LOAD_FINISHED) {
    const char* hold = getenv("BARE_HOLD_MS");
    if (hold) g_timeout_add((guint)atoi(hold), (GSourceFunc)gtk_main_quit, NULL);
  }
}

/* Settings are written into the page's script as they are: only characters that cannot end a
 * string or the script are let through (URLs, keys, tokens and ids need no others). */
static gboolean plain(const char* value) {
  for (const char* c = value; *c; ++c) {
    if (!g_ascii_isalnum(*c) && !strchr(".:/_-=+", *c)) return FALSE;
  }
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char *b = getenv("BARE_BACKEND"), *a = getenv("BARE_ANON"), *t = getenv("BARE_TOKEN"),
             *u = getenv("BARE_UID");
  if (argc != 2 || !b || !a || !t || !u) {
    fprintf(stderr, "stack_list SCRIPT: set BARE_BACKEND BARE_ANON BARE_TOKEN BARE_UID\n");
    return 2;
  }
  GError* error = NULL;
  if (!g_file_get_contents(argv[1], &script, &script_size, &error)) {
    fprintf(stderr, "stack_list: %s\n", error->message);
    return 2;
  }
  if (!plain(b) || !plain(a) || !plain(t) || !plain(u)) {
    fprintf(stderr, "stack_list: a setting holds a character that a page could not carry\n");
    return 2;
  }
  gchar* settings = g_strdup_printf(
      "{\"backend\":\"%s\",\"anon\":\"%s\",\"token\":\"%s\",\"userId\":\"%s\"}", b, a, t, u);
  page = g_strdup_printf(
      "<!doctype html><html><head><meta charset=utf-8><title>stack</title><style>"
      "body{margin:0;background:#0a0a0a;color:#fff;font:13px sans-serif}"
      "aside{width:392px;height:100vh;overflow:auto;background:#111}"
      ".grid{display:grid;grid-template-columns:176px 176px;gap:8px;padding:4px 16px}"
      ".grid>button{height:234px;width:176px;border-radius:16px;background:#222;color:#fff;"
      "border:0;text-align:left;padding:12px}"
      "</style></head><body><div id=root></div><script>window.STACK_FLOOR=%s;</script>"
      "<script src=\"keldrin://localhost/floor.js\"></script></body></html>",
      settings);
  g_free(settings);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  /* The program's own origin: keldrin-services answers only its page and loopback pages, so a
   * floor under any other scheme would read nothing and never draw. */
  webkit_web_context_register_uri_scheme(ctx, "keldrin", on_scheme, NULL, NULL);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 1440, 900);
  GtkWidget* v = webkit_web_view_new();
  g_signal_connect(v, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(w), v);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), "keldrin://localhost/index.html");
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}

/* drawn_probe.so: an LD_PRELOAD shim for any WebKitGTK 4.1 program that prints
 * "drawnprobe-drawn <ms since the shim was loaded>" once the page shows an element matching
 * DRAWNPROBE_SELECTOR and a frame with it has been drawn (two animation frames later). The
 * same shim times the program and the bare reference window, so both are seen the same way.
 * With DRAWNPROBE_IN_VIEW=N the selector names the cards of a list, and the page is ready once
 * its cards fill the list's visible part (the last one drawn reaches the bottom of what shows
 * of it), or all N of them are drawn when they fill less: what the first screen shows,
 * whether the page draws every card or only those near the view.
 * Build: cc -O2 -shared -fPIC -o drawn_probe.so drawn_probe.c \
 *          $(pkg-config --cflags --libs webkit2gtk-4.1) -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static struct timespec t0;
static char selector[512] = "body";
static int in_view = 0; /* cards that the list holds; 0: the selector alone decides */

/* Read once and taken out of the environment, so the web view's processes do not load it. */
__attribute__((constructor)) static void drawn_probe_start(void) {
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const char *wanted = getenv("DRAWNPROBE_SELECTOR");
  if (wanted && strlen(wanted) < sizeof selector) strcpy(selector, wanted);
  const char *cards = getenv("DRAWNPROBE_IN_VIEW");
  if (cards) in_view = atoi(cards);
  unsetenv("LD_PRELOAD");
}

static void say(const char *what) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  char line[96];
  int n = snprintf(line, sizeof line, "drawnprobe-%s %.1f\n", what,
                   (t.tv_sec - t0.tv_sec) * 1e3 + (t.tv_nsec - t0.tv_nsec) / 1e6);
  if (write(1, line, (size_t)n) < 0) { /* nothing to do */ }
}

static void on_drawn(GObject *view, GAsyncResult *result, gpointer data) {
  (void)data;
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value) {
    say("drawn");
    g_object_unref(value);
  } else {
    say("failed");
  }
}

/* From the start of the load: poll for the element (or the cards in view) every 2 ms, then
 * wait two frames. The visible part of the list ends at the window's bottom or at the first
 * ancestor that clips it, whichever is higher. */
static const char *wait_script =
    "new Promise((done) => {"
    "  const ready = () => {"
    "    if (!inView) return document.querySelector(selector) !== null;"
    "    const cards = document.querySelectorAll(selector);"
    "    if (cards.length === 0) return false;"
    "    if (cards.length >= inView) return true;"
    "    const last = cards[cards.length - 1];"
    "    let bottom = innerHeight;"
    "    for (let e = last.parentElement; e; e = e.parentElement) {"
    "      if (getComputedStyle(e).overflowY !== 'visible')"
    "        bottom = Math.min(bottom, e.getBoundingClientRect().bottom);"
    "    }"
    "    return last.getBoundingClientRect().bottom >= bottom;"
    "  };"
    "  const look = () => ready()"
    "    ? requestAnimationFrame(() => requestAnimationFrame(() => done(true)))"
    "    : setTimeout(look, 2);"
    "  look();"
    "})";

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "selector", g_variant_new_string(selector));
  g_variant_builder_add(&args, "{sv}", "inView", g_variant_new_int32(in_view));
  char *body = g_strdup_printf("return %s;", wait_script);
  webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&args),
                                                 NULL, NULL, NULL, on_drawn, NULL);
  g_free(body);
}

void webkit_web_view_load_uri(WebKitWebView *view, const gchar *uri) {
  static void (*real)(WebKitWebView *, const gchar *);
  if (!real) real = (void (*)(WebKitWebView *, const gchar *))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  real(view, uri);
}

void webkit_web_view_load_html(WebKitWebView *view, const gchar *content, const gchar *base_uri) {
  static void (*real)(WebKitWebView *, const gchar *, const gchar *);
  if (!real)
    real = (void (*)(WebKitWebView *, const gchar *, const gchar *))dlsym(RTLD_NEXT, "webkit_web_view_load_html");
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  real(view, content, base_uri);
}

// The program's window under a virtual display: window main is created from its settings,
// loads the embedded page under its policy, shows the window colour and ends cleanly.
#include "window_test.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "keldrin/config/app_context.hpp"
#include "keldrin/config/embedded_assets.hpp"
#include "keldrin/shell/app.hpp"

namespace {

using keldrin::shell::AppHandle;

// What the page reports about itself once loaded: title, origin, the applied style sheet,
// the bridge object and whether an inline script without a hash was refused.
constexpr const char* kProbe = R"JS(
  (() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);
    // The strips that move the window, of the screen on show (the first screen that is not
    // picked stays in the document, hidden).
    const strips = [...document.querySelectorAll('[data-keldrin-drag-region]')]
        .filter((strip) => strip.offsetHeight > 0);
    return JSON.stringify({
      title: document.title,
      origin: location.origin,
      secure: isSecureContext,
      width: innerWidth,
      height: innerHeight,
      background: getComputedStyle(document.body).backgroundColor,
      strip: strips.length,
      stripHeight: strips[0] && strips[0].offsetHeight,
      bridge: typeof (window.__KELDRIN__ && window.__KELDRIN__.invoke),
      inlineRan: window.__inlineRan === true,
    });
  })()
)JS";

struct Observed {
  std::optional<nlohmann::json> page;
  int width = 0, height = 0;
  bool visible = false;
  bool setup_saw_window = false;
  bool ready_after_setup = false;
  guint32 page_pixel = 0;
  guint32 button_pixel = 0;
  guint32 above_button_pixel = 0;
  std::string failure;
};

Observed observed;

// A pixel of the screen, at (x, y) of `window`: what the user sees there, overlays included.
guint32 pixel_at(GtkWidget* content, int x, int y) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(content), &ox, &oy);
  GtkAllocation frame;  // the content's place inside the window's frame
  gtk_widget_get_allocation(content, &frame);
  ox += frame.x;
  oy += frame.y;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + x, oy + y, 1, 1);
  if (shot == nullptr) return 0xffffffff;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  const guint32 rgb = (guint32{p[0]} << 16) | (guint32{p[1]} << 8) | p[2];
  g_object_unref(shot);
  return rgb;
}

void finish(AppHandle app) {
  auto window = app.get_window("main");
  if (!window) {
    observed.failure = "window main is gone";
    app.exit(1);
    return;
  }
  GtkWindow* native = window->native_window();
  gtk_window_get_size(native, &observed.width, &observed.height);
  observed.visible = window->is_visible().value();
  GtkWidget* surface = gtk_bin_get_child(GTK_BIN(native));
  // Low in the window, where no control of the page sits.
  observed.page_pixel = pixel_at(surface, 720, 850);
  // The close button: the first of the three circles, centred on the middle of the page's
  // 56 px header (28 px), where the page centres its header buttons; nothing of it 7 px above.
  observed.button_pixel = pixel_at(surface, 16 + 4 + 6, 28);
  observed.above_button_pixel = pixel_at(surface, 16 + 4 + 6, 28 - 7);
  app.exit(0);
}

void probe(AppHandle app, WebKitWebView* view) {
  struct Job {
    AppHandle app;
    WebKitWebView* view;
  };
  // From the loop, not from inside the web view's signal.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        const std::string text = keldrin::test_support::evaluate(job->view, kProbe);
        if (text.rfind("SCRIPT ERROR: ", 0) == 0) {
          observed.failure = text;
        } else {
          observed.page = nlohmann::json::parse(text);
        }
        // Let the window reach the screen before looking at it.
        auto* later = new AppHandle(job->app);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 500,
            [](gpointer d) -> gboolean {
              finish(*static_cast<AppHandle*>(d));
              return G_SOURCE_REMOVE;
            },
            later, [](gpointer d) { delete static_cast<AppHandle*>(d); });
        return G_SOURCE_REMOVE;
      },
      new Job{app, view});
}

TEST(Window, OpensLoadsThePageAndEndsCleanly) {
  auto context = keldrin::config::build_app_context(keldrin::config::embedded_assets());
  auto app = keldrin::shell::Builder::default_builder()
                 .setup([](AppHandle& handle) -> keldrin::Status {
                   observed.setup_saw_window = handle.get_window("main").has_value();
                   auto window = handle.get_window("main");
                   g_signal_connect(
                       window->native_web_view(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                           probe(*static_cast<AppHandle*>(data), view);
                         }
                       }),
                       new AppHandle(handle));  // lives as long as the test
                   return keldrin::ok_status();
                 })
                 .build(std::move(context));
  ASSERT_TRUE(app.ok()) << app.error();
  g_timeout_add_seconds(
      120,
      [](gpointer) -> gboolean {
        observed.failure = "the page did not load in time";
        std::exit(1);
      },
      nullptr);
  const int status = app.value().run([](AppHandle&, keldrin::shell::RunEvent& event) {
    if (event.kind() == keldrin::shell::RunEventKind::ready) {
      observed.ready_after_setup = observed.setup_saw_window;
    }
  });

  EXPECT_EQ(status, 0);
  EXPECT_EQ(observed.failure, "");
  EXPECT_TRUE(observed.setup_saw_window);
  EXPECT_TRUE(observed.ready_after_setup);
  EXPECT_TRUE(observed.visible);
  EXPECT_EQ(observed.width, 1440);
  EXPECT_EQ(observed.height, 900);
  // The page's own colour, never an unpainted white: the window colour while the session is
  // read, then the sign-in screen's black (the test's keyring holds no session).
  EXPECT_TRUE(observed.page_pixel == 0x0a0a0au || observed.page_pixel == 0x000000u)
      << std::hex << observed.page_pixel;
  EXPECT_EQ(observed.button_pixel, 0xff5f57u);
  EXPECT_NE(observed.above_button_pixel, 0xff5f57u);
  ASSERT_TRUE(observed.page);
  const auto& page = *observed.page;
  EXPECT_EQ(page["title"], "Keldrin");
  EXPECT_EQ(page["origin"], "keldrin://localhost");
  EXPECT_EQ(page["secure"], true);
  EXPECT_EQ(page["width"], 1440);
  EXPECT_EQ(page["height"], 900);
  EXPECT_EQ(page["background"], "rgb(10, 10, 10)");
  EXPECT_EQ(page["strip"], 1);
  EXPECT_EQ(page["stripHeight"], 56);
  EXPECT_EQ(page["bridge"], "function");
  EXPECT_EQ(page["inlineRan"], false);  // the policy refuses an inline script without a hash
}

}  // namespace

#include "platform/linux/web_shell.hpp"

#include "app/page_crash_budget.hpp"
#include "app/url_policy.hpp"
#include "core/data_dir.hpp"
#include "core/log.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/sway_ipc.hpp"
#include "platform/linux/ui_assets.hpp"
#include "platform/linux/url_opener.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <random>
#include <glib-unix.h>
#include <sys/stat.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <utility>
#include <webkit2/webkit2.h>
// Last: Xlib's macros (None, Bool, Status) would spoil the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace sayo::platform::linux_x11 {

using app::PageCrashBudget;

namespace {

// Under XWayland a wlroots compositor (sway) gives the focus to every X window it maps that takes
// WM_TAKE_FOCUS, whatever its input hint says, so the capsule appearing took the focus from the
// program being dictated into and the text went to the capsule. A window whose input hint is off
// and that lists no WM_TAKE_FOCUS asks for no keyboard input at all, and no window manager gives
// it the focus; clicks still reach it.
void take_no_keyboard_input(GtkWidget* window)
{
    auto* gdk_window = gtk_widget_get_window(window);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window))
        return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    Window const xid = GDK_WINDOW_XID(gdk_window);
    Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False), XInternAtom(display, "_NET_WM_PING", False)};
    XSetWMProtocols(display, xid, protocols, int(std::size(protocols)));
    if (XWMHints* hints = XGetWMHints(display, xid)) {
        hints->flags |= InputHint;
        hints->input = False;
        XSetWMHints(display, xid, hints);
        XFree(hints);
    }
}

}

namespace {

using Json = nlohmann::ordered_json;

constexpr char const* main_title = "Sayo от Nolvik";
constexpr char const* capsule_title = "Sayo от Nolvik Capsule";
constexpr char const* main_url = "sayo://app/index.html";
// The same document as main_url with a fragment added, which the page's scripts can read to tell
// the two windows apart.
constexpr char const* capsule_url = "sayo://app/index.html#capsule";

std::string dump(Json const& value)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default one would throw, here
    // often inside a GTK callback.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Gives nothing for an argument that is missing, not a number, not finite or beyond a million
// either way; that bound also keeps the conversion to int in range. Halves round away from zero:
// 99.5 becomes 100 and -0.5 becomes -1.
std::optional<int> number_arg(Json const& args, char const* name)
{
    auto it = args.find(name);
    if (it == args.end() || !it->is_number())
        return std::nullopt;
    auto v = it->get<double>();
    if (!std::isfinite(v) || std::abs(v) > 1e6)
        return std::nullopt;
    return int(std::lround(v));
}

// A window has no GdkWindow before it is realized, so the primary monitor and then the first one
// stand in. The result is null when the display reports no monitor.
GdkMonitor* monitor_of(GtkWidget* window)
{
    auto* display = gtk_widget_get_display(window);
    if (auto* gdk_window = gtk_widget_get_window(window))
        if (auto* monitor = gdk_display_get_monitor_at_window(display, gdk_window))
            return monitor;
    if (auto* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// GTK measures in logical pixels; callers multiply by this factor to get device pixels, or divide
// to come back.
int scale_of(GtkWidget* window)
{
    if (auto* monitor = monitor_of(window))
        return gdk_monitor_get_scale_factor(monitor);
    return gtk_widget_get_scale_factor(window);
}

// The frame's rectangle in logical pixels: position and size including the window manager's
// decorations once the window is mapped, the client area before that.
GdkRectangle outer_rect(GtkWidget* window)
{
    GdkRectangle rect {};
    auto* gdk_window = gtk_widget_get_window(window);
    if (gdk_window != nullptr && gtk_widget_get_mapped(window)) {
        gdk_window_get_frame_extents(gdk_window, &rect);
        return rect;
    }
    gtk_window_get_position(GTK_WINDOW(window), &rect.x, &rect.y);
    gtk_window_get_size(GTK_WINDOW(window), &rect.width, &rect.height);
    return rect;
}

// The outer position and size in physical pixels, while the window is on the screen.
std::optional<app::WindowState> outer_geometry(GtkWidget* window)
{
    if (window == nullptr || !gtk_widget_get_mapped(window))
        return std::nullopt;
    auto rect = outer_rect(window);
    int scale = scale_of(window);
    if (rect.width <= 0 || rect.height <= 0)
        return std::nullopt;
    return app::WindowState {rect.x * scale, rect.y * scale, std::uint32_t(rect.width * scale), std::uint32_t(rect.height * scale)};
}

}

struct WebShell::Impl {
    // What the shell knows of one view's page: whether the page has come up (it has spoken to
    // the native side since it was last loaded), the events waiting for it until then, and how
    // often its web process ended lately.
    struct Page {
        bool up {false};
        std::deque<std::string> waiting;
        PageCrashBudget crashes;
        GtkWidget* given_up_dialog {nullptr};
    };

    Options options;
    WebKitWebContext* context {nullptr};
    WebKitSettings* settings {nullptr};
    WebKitUserContentManager* main_content {nullptr};
    WebKitUserContentManager* capsule_content {nullptr};
    GtkWidget* main_window {nullptr};
    GtkWidget* capsule_window {nullptr};
    WebKitWebView* main_view {nullptr};
    WebKitWebView* capsule_view {nullptr};
    MessageHandler handler;
    std::function<bool()> close_handler;
    std::function<void(bool)> visibility_handler;
    std::function<bool()> page_needed;
    Page pages[2];
    // Given only to the main frame of each page (see bridge_guard_script): a message without it
    // came from another frame.
    std::string token;
    // Where the main window was when it was last closed, for the one made again after it.
    std::optional<app::WindowState> closed_geometry;
    // The outer size wanted for the main window, applied once its frame is known.
    std::optional<std::pair<int, int>> pending_outer_size;
    // Runs out while the main window stays hidden: its page is then given up.
    guint release_source {0};
    int exit_code {0};
    guint signal_sources[2] {0, 0};
    // The window the user was in when the capsule took the keyboard for its menu (X11), given
    // the focus back when the menu closes.
    unsigned long focus_before_menu {0};

    // On sway the capsule is a floating XWayland window, and sway centres a floating window when
    // it maps and whenever the window asks for a size or a place. For a moment after each of
    // those, a configure event that finds it centred makes us ask sway over its IPC to move it
    // where the page last put it; one anywhere else is the user's own move and ends that.
    struct CapsulePlace {
        bool sway {false};
        // The last place the page gave, in GTK's coordinates; none once the user drags it.
        std::optional<std::pair<int, int>> wanted;
        bool holding {false};
        // How often it was moved back during this hold.
        int moves {0};
        guint expiry {0};
    } capsule_place;
    void hold_capsule_place();
    void release_capsule_place();
    void capsule_configured(int x, int y, int width);

    explicit Impl(Options o) : options(std::move(o)) {}

    WebKitWebView* view(app::WindowLabel label) const { return label == app::WindowLabel::Main ? main_view : capsule_view; }
    GtkWidget* window(app::WindowLabel label) const { return label == app::WindowLabel::Main ? main_window : capsule_window; }
    Page& page(app::WindowLabel label) { return pages[label == app::WindowLabel::Main ? 0 : 1]; }
    app::WindowLabel label_of(WebKitWebView* v) const { return v == main_view ? app::WindowLabel::Main : app::WindowLabel::Capsule; }

    void create_context();
    void create_windows();
    void capsule_takes_input(bool take);
    void create_main_window();
    void attach_main_page();
    void schedule_main_page_release();
    void cancel_main_page_release();
    void release_main_page();
    void connect_view(WebKitWebView* v);
    void deliver(app::WindowLabel label, std::string const& event, std::string script);
    void page_came_up(app::WindowLabel label);
    void page_ended(app::WindowLabel label, WebKitWebProcessTerminationReason reason);
    void say_page_given_up(app::WindowLabel label);
    void on_message(app::WindowLabel from, WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply);
    gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
};

namespace {

// Tells on_script_message which window a message came from. The label is fixed when the signal is
// connected, so a page cannot choose it in the message.
struct MessageSource {
    WebShell::Impl* impl;
    app::WindowLabel label;
};

constexpr std::size_t max_waiting_events = 256;

std::string random_token()
{
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i)
        token += fmt::format("{:08x}", random());
    return token;
}

// Runs at the start of every document of the application's own pages, in the main frame only:
// the page's handler then sends each message wrapped with the launch's token. A frame inside
// the page has its own, unwrapped handler, and its messages arrive without the token. The
// handler object is kept reachable from the window so that its wrapped method is never lost to
// a garbage-collected wrapper.
std::string bridge_guard_script(std::string const& token)
{
    return fmt::format(R"((() => {{
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.sayo;
  if (!handler) return;
  const post = Object.getPrototypeOf(handler).postMessage;
  const token = {};
  Object.defineProperty(handler, 'postMessage', {{
    value: function postMessage(message) {{ return post.call(handler, {{ token, message }}); }},
  }});
  Object.defineProperty(window, Symbol('sayo bridge'), {{ value: handler }});
}})();)",
        dump(Json(token)));
}

void serve_asset(WebKitURISchemeRequest* request, gpointer)
{
    auto asset = find_ui_asset(webkit_uri_scheme_request_get_uri(request));
    GBytes* body = asset.body;
    // The stream takes its own reference to the bytes and the response one to the stream, so the
    // unrefs at the end drop just the references held here.
    auto* stream = g_memory_input_stream_new_from_bytes(body);
    auto* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, asset.status, asset.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The response takes its type from these headers once they are set: without a Content-Type
    // here, stylesheets arrive typeless and a standards-mode page refuses them.
    soup_message_headers_append(headers, "Content-Type", asset.mime_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", app::content_security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // This call takes over the headers, which is why they are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* source = static_cast<MessageSource*>(data);
    source->impl->on_message(source->label, source->impl->view(source->label), value, reply);
    // TRUE tells WebKit that the message is handled and its reply may come later; otherwise it
    // could answer by itself with an undefined value.
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    return static_cast<WebShell::Impl*>(data)->decide_policy(view, decision, type);
}

// Pages never open windows of their own: a link meant for a new window is decided in
// decide-policy (opened in the browser when it is http or https).
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

// The pages are an application, not documents: no Back, Reload, Open Link or Download Linked
// File. Text fields keep their clipboard entries, selected text can be copied.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    bool const editable = webkit_hit_test_result_context_is_editable(hit);
    bool const selection = webkit_hit_test_result_context_is_selection(hit);
    std::vector<WebKitContextMenuAction> kept;
    for (auto* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        auto action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data));
        bool const keep = editable
            ? (action == WEBKIT_CONTEXT_MENU_ACTION_CUT || action == WEBKIT_CONTEXT_MENU_ACTION_COPY || action == WEBKIT_CONTEXT_MENU_ACTION_PASTE
                  || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL)
            : (selection && action == WEBKIT_CONTEXT_MENU_ACTION_COPY);
        if (keep)
            kept.push_back(action);
    }
    webkit_context_menu_remove_all(menu);
    for (auto action : kept)
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    // TRUE: no menu at all.
    return kept.empty() ? TRUE : FALSE;
}

// Nothing is ever saved from the web views: a download (a link with a download attribute, a
// response the view cannot show) is cancelled before it picks a destination.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    auto* request = webkit_download_get_request(download);
    char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    log().warn("Refused a download of {}", uri ? uri : "(unknown)");
    g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer) -> gboolean { return TRUE; }), nullptr);
    webkit_download_cancel(download);
}

gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* impl = static_cast<WebShell::Impl*>(data);
    if (impl->close_handler && impl->close_handler())
        return TRUE;
    // The window is destroyed now; one made again later opens where this one was.
    if (auto geometry = outer_geometry(impl->main_window))
        impl->closed_geometry = geometry;
    return FALSE;
}

void on_main_mapped(GtkWidget*, gpointer data)
{
    auto* impl = static_cast<WebShell::Impl*>(data);
    impl->cancel_main_page_release();
    // Shown by a way other than show_main() (a focus request presents it): it gets its page now.
    if (impl->main_view == nullptr)
        impl->attach_main_page();
    if (impl->visibility_handler)
        impl->visibility_handler(true);
}

void on_main_unmapped(GtkWidget*, gpointer data)
{
    auto* impl = static_cast<WebShell::Impl*>(data);
    impl->schedule_main_page_release();
    if (impl->visibility_handler)
        impl->visibility_handler(false);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* impl = static_cast<WebShell::Impl*>(data);
    impl->page_ended(impl->label_of(view), reason);
}

// A new document in the view: until it speaks, events for it wait.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* impl = static_cast<WebShell::Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED)
        impl->page(impl->label_of(view)).up = false;
}

void on_main_destroy(GtkWidget*, gpointer data)
{
    auto* impl = static_cast<WebShell::Impl*>(data);
    impl->cancel_main_page_release();
    impl->main_window = nullptr;
    impl->main_view = nullptr;
    auto& page = impl->page(app::WindowLabel::Main);
    page.up = false;
    page.waiting.clear();
    page.crashes.reset();
}

// WebDriver closes its browsing context when the session ends: that ends the application.
void on_automation_close(WebKitWebView*, gpointer)
{
    gtk_main_quit();
}

// Applies a restored outer size once the window manager has framed the window: the client
// area is the wanted outer size less the frame.
gboolean on_main_configure(GtkWidget* window, GdkEventConfigure*, gpointer data)
{
    auto* impl = static_cast<WebShell::Impl*>(data);
    if (!impl->pending_outer_size || !gtk_widget_get_mapped(window))
        return FALSE;
    GdkRectangle frame {};
    gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    // Until the manager has put its frame around the window the frame is the window itself.
    // A frame still being built by the manager can report any size: only a frame around the
    // whole window, with a border of plausible size, is taken.
    int border_w = frame.width - width;
    int border_h = frame.height - height;
    // A border of zero height means no title bar yet, while zero width is accepted, as a frame may
    // have no side borders. On refusal the wanted size stays pending for the next configure event.
    if (border_w < 0 || border_h <= 0 || border_w > 200 || border_h > 200)
        return FALSE;
    auto [want_w, want_h] = *impl->pending_outer_size;
    // Cleared before the resize, which brings further configure events that would otherwise apply
    // the size again.
    impl->pending_outer_size.reset();
    // With a client area of 900x700 in a frame of 910x735 the border is 10x35, so a wanted outer
    // size of 1000x800 gives a client area of 990x765.
    int client_w = want_w - border_w;
    int client_h = want_h - border_h;
    if (client_w != width || client_h != height)
        gtk_window_resize(GTK_WINDOW(window), std::max(client_w, 1), std::max(client_h, 1));
    // FALSE lets GTK's own configure handling run, which it needs to keep track of the window's
    // size.
    return FALSE;
}

// GLib calls this from the main loop, not in signal context, so logging and GTK calls are allowed
// here.
gboolean quit_on_signal(gpointer)
{
    log().info("Stopping on a termination signal");
    gtk_main_quit();
    // The source stays installed, so the id that the destructor removes is still valid.
    return G_SOURCE_CONTINUE;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data)
{
    auto* impl = static_cast<WebShell::Impl*>(data);
    if (impl->main_window == nullptr)
        impl->create_main_window();
    if (impl->main_view == nullptr)
        impl->attach_main_page();
    return impl->main_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "sayo");
    webkit_application_info_set_version(info, 1, 2, 6);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

}

void WebShell::Impl::create_context()
{
    auto data = (options.data_dir / "webview").string();
    auto cache = (options.data_dir / "webview-cache").string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The pages are local files: nothing to gain from a memory cache of resources.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, std::string(app::app_scheme).c_str(), serve_asset, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app::app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app::app_scheme).c_str());
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

void WebShell::Impl::connect_view(WebKitWebView* v)
{
    g_signal_connect(v, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(v, "create", G_CALLBACK(on_create), this);
    g_signal_connect(v, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(v, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(v, "load-changed", G_CALLBACK(on_load_changed), this);
}

// The main window, hidden and without a page: the page is made when the window is first shown
// (attach_main_page) and given up again after the window has stayed hidden a while.
void WebShell::Impl::create_main_window()
{
    main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(main_window), main_title);
    gtk_window_set_default_size(GTK_WINDOW(main_window), 900, 700);
    GdkGeometry hints {};
    hints.min_width = 720;
    hints.min_height = 480;
    gtk_window_set_geometry_hints(GTK_WINDOW(main_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(main_window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(main_window), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(main_window), TRUE);
    gtk_window_set_role(GTK_WINDOW(main_window), "main");
    g_signal_connect(main_window, "delete-event", G_CALLBACK(on_main_delete), this);
    g_signal_connect(main_window, "destroy", G_CALLBACK(on_main_destroy), this);
    g_signal_connect(main_window, "map", G_CALLBACK(on_main_mapped), this);
    g_signal_connect(main_window, "unmap", G_CALLBACK(on_main_unmapped), this);
    g_signal_connect(main_window, "configure-event", G_CALLBACK(on_main_configure), this);
    // Realized at once: its geometry can be set and read before it is first shown.
    gtk_widget_realize(main_window);
}

// A fresh page in the main window. Related to the capsule's view, it lives in the capsule's web
// process. (A view driven by WebDriver cannot be related to one that is not: under automation
// the main page has a process of its own.) Events sent meanwhile wait until it has spoken.
void WebShell::Impl::attach_main_page()
{
    if (!options.automation)
        main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", capsule_view, "settings", settings,
            "user-content-manager", main_content, nullptr));
    else
        main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, "user-content-manager",
            main_content, "is-controlled-by-automation", TRUE, nullptr));
    connect_view(main_view);
    auto& state = page(app::WindowLabel::Main);
    state.up = false;
    state.crashes.reset();
    gtk_container_add(GTK_CONTAINER(main_window), GTK_WIDGET(main_view));
    gtk_widget_show(GTK_WIDGET(main_view));
    if (options.automation)
        g_signal_connect(main_view, "close", G_CALLBACK(on_automation_close), this);
    log().info("Loading the main window's page");
    webkit_web_view_load_uri(main_view, main_url);
}

namespace {

// The window the X11 window manager calls active (_NET_ACTIVE_WINDOW), or 0.
unsigned long active_window(GdkDisplay* display)
{
    auto* x = gdk_x11_display_get_xdisplay(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long id = 0;
    if (XGetWindowProperty(x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0, 1, False,
            XA_WINDOW, &type, &format, &count, &after, &data) == Success
        && data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
        id = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr)
        XFree(data);
    return id;
}

gboolean on_capsule_configured(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    static_cast<WebShell::Impl*>(data)->capsule_configured(event->x, event->y, event->width);
    return FALSE;
}

}

// The capsule's menu takes the keyboard like any popup menu: the capsule is made the active
// window while the menu is open (Escape reaches the page, a click on another window takes the
// focus away and closes it), and the window the user was in gets the focus back afterwards.
// Outside the menu the capsule never takes the focus.
void WebShell::Impl::capsule_takes_input(bool take)
{
    auto* display = gtk_widget_get_display(capsule_window);
    auto* own = gtk_widget_get_window(capsule_window);
    if (!GDK_IS_X11_DISPLAY(display) || own == nullptr)
        return;
    auto const own_id = GDK_WINDOW_XID(own);
    if (take) {
        if (focus_before_menu != 0 || !gtk_widget_get_mapped(capsule_window))
            return;
        focus_before_menu = active_window(display);
        if (focus_before_menu == 0 || focus_before_menu == own_id)
            focus_before_menu = 0;
        gtk_window_present_with_time(GTK_WINDOW(capsule_window), gdk_x11_get_server_time(own));
        return;
    }
    auto const before = std::exchange(focus_before_menu, 0);
    // Only while the capsule still has it: a click on another window has moved it already.
    if (before == 0 || active_window(display) != own_id)
        return;
    if (auto* foreign = gdk_x11_window_foreign_new_for_display(display, before)) {
        gdk_window_focus(foreign, gdk_x11_get_server_time(own));
        g_object_unref(foreign);
    }
}

void WebShell::Impl::schedule_main_page_release()
{
    cancel_main_page_release();
    if (main_view == nullptr)
        return;
    auto seconds = guint(std::clamp<long long>(options.hidden_page_lifetime.count(), 0, 24 * 3600));
    release_source = g_timeout_add_seconds(seconds, [](gpointer data) -> gboolean {
        auto* impl = static_cast<WebShell::Impl*>(data);
        impl->release_source = 0;
        impl->release_main_page();
        return G_SOURCE_REMOVE;
    }, this);
}

void WebShell::Impl::cancel_main_page_release()
{
    if (release_source != 0)
        g_source_remove(std::exchange(release_source, 0));
}

// The hidden window keeps its frame, place and size; only its page goes. What the page handed
// over about itself is kept on the native side, and events for it wait for the next page.
void WebShell::Impl::release_main_page()
{
    if (main_window == nullptr || main_view == nullptr || gtk_widget_get_visible(main_window))
        return;
    if (page_needed && page_needed()) {
        log().info("The main window stayed hidden for {} s but keeps its page: the onboarding is not finished",
            options.hidden_page_lifetime.count());
        return;
    }
    log().info("The main window stayed hidden for {} s: its page is given up until the window is shown again",
        options.hidden_page_lifetime.count());
    auto& state = page(app::WindowLabel::Main);
    state.up = false;
    state.crashes.reset();
    auto* v = std::exchange(main_view, nullptr);
    // The window holds the view's only reference: removed, the view and its page end.
    gtk_widget_destroy(GTK_WIDGET(v));
}

void WebShell::Impl::hold_capsule_place()
{
    if (!capsule_place.sway || !capsule_place.wanted)
        return;
    capsule_place.holding = true;
    capsule_place.moves = 0;
    // Sway answers a request within a few frames; a hold that outlives that would undo a move
    // the user makes next.
    if (capsule_place.expiry != 0)
        g_source_remove(capsule_place.expiry);
    capsule_place.expiry = g_timeout_add(
        1000,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<WebShell::Impl*>(data);
            self->capsule_place.expiry = 0;
            self->capsule_place.holding = false;
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebShell::Impl::release_capsule_place()
{
    capsule_place.holding = false;
    if (capsule_place.expiry != 0) {
        g_source_remove(capsule_place.expiry);
        capsule_place.expiry = 0;
    }
}

void WebShell::Impl::capsule_configured(int x, int y, int width)
{
    if (!capsule_place.holding || !capsule_place.wanted)
        return;
    auto const [wx, wy] = *capsule_place.wanted;
    // A configure at the place given can come before sway's own (the map's centring follows
    // it): the hold lasts until it expires.
    if (x == wx && y == wy)
        return;
    auto* gdk_window = gtk_widget_get_window(capsule_window);
    if (gdk_window == nullptr)
        return;
    // Sway centres in the workspace, which a bar may shorten but never narrows: a window
    // centred across its monitor is sway's doing; one anywhere else was moved by the user.
    GdkRectangle area {};
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window), &area);
    bool const centred = std::abs(2 * x + width - (2 * area.x + area.width)) <= 2;
    if (!centred || ++capsule_place.moves > 3) {
        release_capsule_place();
        return;
    }
    // Sway's layout has XWayland's coordinates: GTK's times the window's scale.
    int const scale = scale_of(capsule_window);
    auto const command = fmt::format("[id={}] move absolute position {} {}", GDK_WINDOW_XID(gdk_window), wx * scale, wy * scale);
    char const* socket = std::getenv("SWAYSOCK");
    if (socket == nullptr)
        return;
    if (auto answer = sway_ipc_request(socket, sway_ipc_run_command, command); !answer)
        log().debug("sway did not take the capsule's place: {}", answer.error());
    else if (answer->find("\"success\": true") == std::string::npos && answer->find("\"success\":true") == std::string::npos)
        log().debug("sway refused the capsule's place: {}", *answer);
}

void WebShell::Impl::create_windows()
{
    main_content = webkit_user_content_manager_new();
    capsule_content = webkit_user_content_manager_new();
    token = random_token();
    char const* app_pages[] = {"sayo://app/*", nullptr};
    auto* guard = webkit_user_script_new(bridge_guard_script(token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    for (auto* content : {main_content, capsule_content}) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "sayo", nullptr);
        webkit_user_content_manager_add_script(content, guard);
    }
    webkit_user_script_unref(guard);
    g_signal_connect_data(main_content, "script-message-with-reply-received::sayo", G_CALLBACK(on_script_message),
        new MessageSource {this, app::WindowLabel::Main}, [](gpointer p, GClosure*) { delete static_cast<MessageSource*>(p); }, GConnectFlags(0));
    g_signal_connect_data(capsule_content, "script-message-with-reply-received::sayo", G_CALLBACK(on_script_message),
        new MessageSource {this, app::WindowLabel::Capsule}, [](gpointer p, GClosure*) { delete static_cast<MessageSource*>(p); }, GConnectFlags(0));

    settings = webkit_settings_new();
    // Software rendering here: compositing on the GPU path only costs memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // The capsule's page comes first: the main window gets its page only once it is shown, in
    // this view's web process.
    capsule_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
        "user-content-manager", capsule_content, nullptr));
    connect_view(capsule_view);
    create_main_window();

    capsule_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(capsule_window), capsule_title);
    gtk_window_set_role(GTK_WINDOW(capsule_window), "capsule");
    gtk_widget_set_size_request(capsule_window, 80, 80);
    // Sized by its page only (setSize), never by the user: the size hints fix it, since a window
    // GTK may not resize would take the size of the page's content instead.
    GdkGeometry capsule_hints {};
    capsule_hints.min_width = capsule_hints.max_width = 80;
    capsule_hints.min_height = capsule_hints.max_height = 80;
    gtk_window_set_geometry_hints(GTK_WINDOW(capsule_window), nullptr, &capsule_hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_resizable(GTK_WINDOW(capsule_window), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(capsule_window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(capsule_window), TRUE);
    gtk_window_stick(GTK_WINDOW(capsule_window));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(capsule_window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(capsule_window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(capsule_window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(capsule_window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(capsule_window), GDK_WINDOW_TYPE_HINT_UTILITY);
    if (auto* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(capsule_window)))
        gtk_widget_set_visual(capsule_window, rgba);
    gtk_widget_set_app_paintable(capsule_window, TRUE);
    GdkRGBA clear {0, 0, 0, 0};
    webkit_web_view_set_background_color(capsule_view, &clear);
    gtk_container_add(GTK_CONTAINER(capsule_window), GTK_WIDGET(capsule_view));
    gtk_widget_show(GTK_WIDGET(capsule_view));
    // The capsule is the page's to close: only the exit item of its menu ends the application.
    g_signal_connect(capsule_window, "delete-event", G_CALLBACK(gtk_true), nullptr);

    // Hidden (unmapped) from the start like the main window; its page loads now and keeps running.
    gtk_widget_realize(capsule_window);
    if (platform::session_kind() == platform::SessionKind::Wayland) {
        take_no_keyboard_input(capsule_window);
        char const* sway_socket = std::getenv("SWAYSOCK");
        auto* gdk_window = gtk_widget_get_window(capsule_window);
        capsule_place.sway = sway_socket != nullptr && *sway_socket != '\0' && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window);
        if (capsule_place.sway)
            g_signal_connect(capsule_window, "configure-event", G_CALLBACK(on_capsule_configured), this);
    }
    webkit_web_view_load_uri(capsule_view, capsule_url);
}

void WebShell::Impl::deliver(app::WindowLabel label, std::string const& event, std::string script)
{
    // A window that is gone takes nothing; one without its page yet keeps its events for it.
    if (window(label) == nullptr)
        return;
    auto* v = view(label);
    auto& state = page(label);
    if (state.up && v != nullptr) {
        webkit_web_view_evaluate_javascript(v, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // A page still coming up gets its events once it is there. A level reading is stale by then.
    if (event == "audio:volume")
        return;
    if (state.waiting.size() >= max_waiting_events)
        state.waiting.pop_front();
    state.waiting.push_back(std::move(script));
}

void WebShell::Impl::page_came_up(app::WindowLabel label)
{
    auto& state = page(label);
    if (state.up)
        return;
    state.up = true;
    state.crashes.page_up(PageCrashBudget::Clock::now());
    log().info("The {} window's page is up", app::label_name(label));
    auto waiting = std::exchange(state.waiting, {});
    for (auto const& script : waiting)
        deliver(label, {}, script);
}

void WebShell::Impl::page_ended(app::WindowLabel label, WebKitWebProcessTerminationReason reason)
{
    auto& state = page(label);
    state.up = false;
    char const* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                             : "was ended";
    if (state.crashes.crashed(PageCrashBudget::Clock::now()) == PageCrashBudget::Verdict::Reload) {
        log().error("The web process of the {} window {}; loading its page again (crash {} of at most {} in a row)", app::label_name(label), why,
            state.crashes.crashes(), PageCrashBudget::max_reloads);
        webkit_web_view_reload(view(label));
        return;
    }
    log().error("The web process of the {} window {} again: its page ended {} times in a row and is not loaded again{}", app::label_name(label),
        why, state.crashes.crashes(),
        label == app::WindowLabel::Main ? " until the window is asked for again" : "; restart Sayo to get the capsule back");
    say_page_given_up(label);
}

// A native message: the page that would have said it is gone.
void WebShell::Impl::say_page_given_up(app::WindowLabel label)
{
    auto& state = page(label);
    if (state.given_up_dialog != nullptr)
        return;
    bool const main = label == app::WindowLabel::Main;
    auto* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
        main ? "Окно Sayo не может показать свою страницу" : "Капсула Sayo не может показать свою страницу");
    auto details = fmt::format("Страница аварийно завершилась {0} раз подряд и больше не загружается. {1}\n\n"
                               "The page crashed {0} times in a row and is not loaded again. {2}",
        state.crashes.crashes(),
        main ? "Откройте окно снова из меню в трее или перезапустите Sayo." : "Перезапустите Sayo, чтобы вернуть капсулу.",
        main ? "Open the window again from the tray menu, or restart Sayo." : "Restart Sayo to get the capsule back.");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), main ? "Sayo от Nolvik: ошибка окна" : "Sayo от Nolvik: ошибка капсулы");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    state.given_up_dialog = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&state.given_up_dialog));
    gtk_widget_show(dialog);
}

void WebShell::Impl::on_message(app::WindowLabel from, WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply)
{
    auto* context = jsc_value_get_context(value);
    auto answer = [reply = webkit_script_message_reply_ref(reply), context = JSC_CONTEXT(g_object_ref(context))](Json result) {
        auto text = dump(result);
        auto* js = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, js);
        g_object_unref(js);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    };
    char const* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri == nullptr || !app::is_app_url(uri)) {
        log().warn("Refused a bridge message from {} (only the application's own pages may call it)", uri ? uri : "(no page)");
        answer(Json {{"err", "bridge calls are accepted only from the application's own pages"}});
        return;
    }
    gchar* json = jsc_value_to_json(value, 0);
    auto envelope = Json::parse(json ? json : "null", nullptr, false);
    g_free(json);
    auto sent_token = envelope.is_object() ? envelope.find("token") : envelope.end();
    if (sent_token == envelope.end() || !sent_token->is_string() || sent_token->get_ref<std::string const&>() != token) {
        log().warn("Refused a bridge message from a frame inside the {} window's page", app::label_name(from));
        answer(Json {{"err", "bridge calls are accepted only from the main frame of the application's own pages"}});
        return;
    }
    auto message = envelope.contains("message") ? envelope["message"] : Json(nullptr);
    page_came_up(from);
    if (!handler) {
        answer(Json {{"err", "the bridge could not read the message"}});
        return;
    }
    handler(from, message, std::move(answer));
}

gboolean WebShell::Impl::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What the view cannot show would become a download: refused.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response))
            return FALSE;
        auto* request = webkit_response_policy_decision_get_request(response);
        log().warn("Refused a download of {}", webkit_uri_request_get_uri(request));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    auto verdict = app::navigation_verdict(uri, options.automation);
    switch (verdict) {
    case app::NavigationVerdict::Allow:
        webkit_policy_decision_use(decision);
        return TRUE;
    case app::NavigationVerdict::OpenInBrowser:
        if (auto opened = open_in_browser(uri); !opened)
            log().warn("Could not open {} in the browser: {}", uri, opened.error());
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case app::NavigationVerdict::Refuse:
        log().warn("Refused navigation to {}", uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// The context comes first because the views are created in it. The application's handlers are
// still empty here and are set through the methods below.
WebShell::WebShell(Options options) : m_impl(std::make_unique<Impl>(std::move(options)))
{
    m_impl->create_context();
    m_impl->create_windows();
    m_impl->signal_sources[0] = g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
    m_impl->signal_sources[1] = g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
}

WebShell::~WebShell()
{
    for (auto id : m_impl->signal_sources)
        if (id != 0)
            g_source_remove(id);
    m_impl->cancel_main_page_release();
    m_impl->release_capsule_place();
    // Destroying the windows unmaps them: no handler of the application (gone by now) may run.
    m_impl->visibility_handler = nullptr;
    m_impl->close_handler = nullptr;
    m_impl->page_needed = nullptr;
    if (m_impl->main_window)
        gtk_widget_destroy(m_impl->main_window);
    if (m_impl->capsule_window)
        gtk_widget_destroy(m_impl->capsule_window);
    for (auto& page : m_impl->pages)
        if (page.given_up_dialog)
            gtk_widget_destroy(page.given_up_dialog);
    g_clear_object(&m_impl->settings);
    g_clear_object(&m_impl->main_content);
    g_clear_object(&m_impl->capsule_content);
    g_clear_object(&m_impl->context);
}

void WebShell::set_message_handler(MessageHandler handler)
{
    m_impl->handler = std::move(handler);
}

int WebShell::run()
{
    gtk_main();
    // The code is 0 unless exit() stored another one, so a stop by signal returns 0.
    return m_impl->exit_code;
}

std::expected<Json, std::string> WebShell::window_op(app::WindowLabel label, std::string_view op, Json const& args)
{
    auto* window = m_impl->window(label);
    if (window == nullptr)
        return std::unexpected(fmt::format("the window `{}` no longer exists", app::label_name(label)));
    auto* gtk_win = GTK_WINDOW(window);
    if (op == "setSize") {
        auto width = number_arg(args, "width");
        auto height = number_arg(args, "height");
        if (!width || !height || *width <= 0 || *height <= 0)
            return std::unexpected("setSize needs positive numbers `width` and `height`");
        if (label == app::WindowLabel::Capsule) {
            // The capsule is exactly the size its page asks for: its least and largest size both.
            // (A window that may not be resized takes its view's natural size, the size of the
            // page's content, which lags behind and would hold it at its earlier size.)
            GdkGeometry hints {};
            hints.min_width = hints.max_width = *width;
            hints.min_height = hints.max_height = *height;
            gtk_window_set_geometry_hints(gtk_win, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
            gtk_widget_set_size_request(window, *width, *height);
        }
        gtk_window_resize(gtk_win, *width, *height);
        if (label == app::WindowLabel::Capsule)
            m_impl->hold_capsule_place();
        return Json(nullptr);
    }
    if (op == "setPosition") {
        auto x = number_arg(args, "x");
        auto y = number_arg(args, "y");
        if (!x || !y)
            return std::unexpected("setPosition needs numbers `x` and `y`");
        gtk_window_move(gtk_win, *x, *y);
        if (label == app::WindowLabel::Capsule) {
            m_impl->capsule_place.wanted = std::pair {*x, *y};
            m_impl->hold_capsule_place();
        }
        return Json(nullptr);
    }
    if (op == "outerPosition") {
        auto rect = outer_rect(window);
        int scale = scale_of(window);
        return Json {{"x", rect.x * scale}, {"y", rect.y * scale}};
    }
    if (op == "currentMonitor") {
        auto* monitor = monitor_of(window);
        if (monitor == nullptr)
            return Json(nullptr);
        GdkRectangle geometry {};
        gdk_monitor_get_geometry(monitor, &geometry);
        int scale = gdk_monitor_get_scale_factor(monitor);
        return Json {{"width", geometry.width * scale}, {"height", geometry.height * scale}, {"scaleFactor", scale}};
    }
    if (op == "show") {
        bool const mapping = !gtk_widget_get_visible(window);
        gtk_widget_show(window);
        if (mapping && label == app::WindowLabel::Capsule)
            m_impl->hold_capsule_place();
        return Json(nullptr);
    }
    if (op == "hide") {
        gtk_widget_hide(window);
        return Json(nullptr);
    }
    if (op == "isVisible")
        return Json(bool(gtk_widget_get_visible(window)));
    if (op == "setFocusable") {
        auto it = args.find("focusable");
        if (it == args.end() || !it->is_boolean())
            return std::unexpected("setFocusable needs the boolean `focusable`");
        gtk_window_set_accept_focus(gtk_win, it->get<bool>());
        gtk_window_set_focus_on_map(gtk_win, it->get<bool>());
        if (label == app::WindowLabel::Capsule)
            m_impl->capsule_takes_input(it->get<bool>());
        return Json(nullptr);
    }
    if (op == "startDragging") {
        if (label == app::WindowLabel::Capsule) {
            // The user places it now; the next place the page gives follows from where it ends.
            m_impl->capsule_place.wanted.reset();
            m_impl->release_capsule_place();
        }
        auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
        auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr)
            return std::unexpected("no pointer to drag with");
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(gtk_win, 1, x, y, gtk_get_current_event_time());
        return Json(nullptr);
    }
    return std::unexpected(fmt::format("unknown window operation `{}`", op));
}

void WebShell::emit_to(app::WindowLabel label, std::string_view event, Json const& payload)
{
    auto script = fmt::format("window.__sayo_dispatch&&window.__sayo_dispatch({},{})", dump(Json(std::string(event))), dump(payload));
    // Always through the loop's queue, also on the UI thread: events from every thread then reach
    // the page in the order they were sent (a direct call would overtake queued ones). Whether the
    // page is there to take it is decided when it is delivered: an event sent just before the
    // main window is made again waits for the new page.
    post([impl = m_impl.get(), label, event = std::string(event), script = std::move(script)]() mutable {
        impl->deliver(label, event, std::move(script));
    });
}

void WebShell::post(std::function<void()> work)
{
    auto* task = new std::function<void()>(std::move(work));
    // GLib accepts this from any thread and runs equal priorities in the order added. The default
    // priority puts the work ahead of ordinary idle tasks, and the destroy function frees the task
    // even if its source is removed before running.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }, task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool WebShell::main_exists()
{
    // A hidden window still exists; this turns false once it has been destroyed.
    return m_impl->main_window != nullptr;
}

void WebShell::show_main()
{
    auto* impl = m_impl.get();
    if (impl->main_window == nullptr) {
        // Closed while close-to-tray was off: a new window with a fresh page, where the old one was.
        log().info("Making the main window again with a fresh page");
        impl->create_main_window();
        if (impl->closed_geometry)
            set_main_geometry(*impl->closed_geometry);
        impl->attach_main_page();
    } else if (impl->main_view == nullptr) {
        // Never shown yet, or hidden long enough to have given its page up.
        impl->attach_main_page();
    } else if (auto& page = impl->page(app::WindowLabel::Main); page.crashes.given_up()) {
        // Asked for again after its page was given up: one more fresh try.
        log().info("Loading the main window's page again on request");
        page.crashes.reset();
        webkit_web_view_load_uri(impl->main_view, main_url);
    }
    gtk_widget_show(impl->main_window);
}

void WebShell::focus_main()
{
    // Presenting also shows a hidden window and restores a minimized one, so show_main need not
    // come first.
    if (m_impl->main_window)
        gtk_window_present_with_time(GTK_WINDOW(m_impl->main_window), gtk_get_current_event_time());
}

void WebShell::hide_main()
{
    if (m_impl->main_window)
        gtk_widget_hide(m_impl->main_window);
}

std::optional<app::WindowState> WebShell::main_outer_geometry()
{
    return outer_geometry(m_impl->main_window);
}

void WebShell::set_main_geometry(app::WindowState const& state)
{
    auto* window = m_impl->main_window;
    if (window == nullptr)
        return;
    // Keeps the divisions below from dividing by zero.
    int scale = std::max(scale_of(window), 1);
    // Clears the centring set at creation, which could otherwise override the restored position
    // when the window is first shown.
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
    gtk_window_move(GTK_WINDOW(window), state.x / scale, state.y / scale);
    // Whole-number division drops the remainder: 1365 device pixels at scale 2 become 682 logical
    // ones.
    int width = int(state.width) / scale;
    int height = int(state.height) / scale;
    // Until the window manager frames it, the outer size is taken as the client size; the frame
    // is subtracted once known.
    gtk_window_resize(GTK_WINDOW(window), width, height);
    // on_main_configure picks this up and corrects the client size once a plausible frame is
    // there.
    m_impl->pending_outer_size = std::pair {width, height};
}

void WebShell::on_main_close_request(std::function<bool()> handler)
{
    m_impl->close_handler = std::move(handler);
}

void WebShell::on_main_visibility(std::function<void(bool)> handler)
{
    // Later changes alone are reported; a window already mapped when the handler is set brings no
    // call.
    m_impl->visibility_handler = std::move(handler);
}

void WebShell::keep_main_page_while(std::function<bool()> needed)
{
    m_impl->page_needed = std::move(needed);
}

std::expected<void, std::string> WebShell::open_url(std::string const& url)
{
    return open_in_browser(url);
}

void WebShell::exit(int code)
{
    // Stored before the loop is told to stop, as run() reads it on its way out. The caller carries
    // on after this method returns.
    m_impl->exit_code = code;
    gtk_main_quit();
}

void WebShell::restart()
{
    auto const& argv = m_impl->options.argv;
    if (argv.empty())
        return;
    if (m_impl->options.before_restart)
        m_impl->options.before_restart();
    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The same program, replaced in place: the web processes see their connection close and end.
    // It starts with the user's mask, as this one did, and makes its files private itself.
    ::umask(user_umask());
    execv("/proc/self/exe", args.data());
    int const exec_error = errno;
    keep_created_files_private();
    log().error("Restart failed: {}", std::strerror(exec_error));
    if (m_impl->options.restart_failed)
        m_impl->options.restart_failed();
}

bool init_gtk()
{
    // The capsule relies on X11 window-manager hints; under Wayland GTK goes through XWayland.
    gdk_set_allowed_backends("x11");
    // Returns false when no display can be opened, where gtk_init would end the process. The
    // backend choice above counts only if made before this call.
    return gtk_init_check(nullptr, nullptr);
}

}

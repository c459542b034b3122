#include "platform/linux/x11_foreground.hpp"

#include "core/utf8.hpp"
#include "platform/linux/process_image.hpp"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <xcb/xcb.h>

namespace sayo::platform::linux_x11 {

namespace {

constexpr std::size_t max_title_chars = 511;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

class Session {
public:
    explicit Session(xcb_connection_t* c) : m_c(c) {}

    xcb_atom_t atom(std::string_view name)
    {
        auto cookie = xcb_intern_atom(m_c, 1, static_cast<std::uint16_t>(name.size()), name.data());
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_c, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
    }

    // The property's bytes when it exists with the expected type and format.
    std::optional<std::string> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint8_t format)
    {
        if (name == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
            return std::nullopt;
        // Long enough for any title we keep (511 characters of at most 4 bytes), in 32-bit units.
        auto cookie = xcb_get_property(m_c, 0, window, name, type, 0, 1024);
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_c, cookie, &error));
        std::free(error);
        if (!reply || reply->type != type || reply->format != format)
            return std::nullopt;
        auto const* data = static_cast<char const*>(xcb_get_property_value(reply.get()));
        return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        auto bytes = property(window, name, type, 32);
        if (!bytes || bytes->size() < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        std::memcpy(&value, bytes->data(), 4);
        return value;
    }

    std::optional<xcb_window_t> parent(xcb_window_t window, xcb_window_t& root)
    {
        Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr));
        if (!reply)
            return std::nullopt;
        root = reply->root;
        return reply->parent;
    }

    xcb_window_t input_focus()
    {
        Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return reply ? reply->focus : xcb_window_t {XCB_WINDOW_NONE};
    }

private:
    xcb_connection_t* m_c;
};

// Latin-1 (the encoding of the old WM_NAME of type STRING) to UTF-8.
std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out += static_cast<char>(b);
        else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Whether a window's WM_CLIENT_MACHINE names this machine; a window without it is taken for
// one of this machine, as the window managers take it.
bool is_this_machine(std::optional<std::string> const& machine)
{
    if (!machine || machine->empty())
        return true;
    std::array<char, HOST_NAME_MAX + 1> host {};
    if (::gethostname(host.data(), host.size() - 1) != 0)
        return true;
    // The property may carry a terminating NUL.
    std::string_view named(*machine);
    if (auto nul = named.find('\0'); nul != std::string_view::npos)
        named = named.substr(0, nul);
    return named == std::string_view(host.data());
}

}

ForegroundWindow X11ForegroundQuery::foreground_window()
{
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()))
        return {};
    Session x(connection.get());
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    if (screen == nullptr)
        return {};
    xcb_window_t root = screen->root;

    auto wm_check = x.atom("_NET_SUPPORTING_WM_CHECK");
    auto net_active = x.atom("_NET_ACTIVE_WINDOW");
    auto net_pid = x.atom("_NET_WM_PID");
    auto net_name = x.atom("_NET_WM_NAME");
    auto utf8_string = x.atom("UTF8_STRING");

    // A window manager that has exited leaves its properties on the root window; it is alive
    // only while its check window exists and points at itself.
    bool live_wm = false;
    if (auto check = x.cardinal(root, wm_check, XCB_ATOM_WINDOW))
        live_wm = *check != XCB_WINDOW_NONE && x.cardinal(*check, wm_check, XCB_ATOM_WINDOW) == check;

    xcb_window_t window = XCB_WINDOW_NONE;
    if (live_wm) {
        window = x.cardinal(root, net_active, XCB_ATOM_WINDOW).value_or(XCB_WINDOW_NONE);
    } else {
        // Without a manager the focus may rest on a child of the program's top-level window:
        // walk up to the first window that names its process, or to the top level.
        window = x.input_focus();
        if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root)
            window = XCB_WINDOW_NONE;
        while (window != XCB_WINDOW_NONE && !x.cardinal(window, net_pid, XCB_ATOM_CARDINAL)) {
            xcb_window_t tree_root = root;
            auto up = x.parent(window, tree_root);
            if (!up || *up == tree_root || *up == XCB_WINDOW_NONE)
                break;
            window = *up;
        }
    }
    if (window == XCB_WINDOW_NONE)
        return {};

    ForegroundWindow result;
    result.window_id = window;
    if (auto title = x.property(window, net_name, utf8_string, 8))
        result.window_title = text::valid_utf8(*title, max_title_chars);
    else if (auto legacy = x.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8))
        result.window_title = text::valid_utf8(latin1_to_utf8(*legacy), max_title_chars);
    if (auto pid = x.cardinal(window, net_pid, XCB_ATOM_CARDINAL)) {
        result.process_id = *pid;
        // The pid is one on the machine the window names (a program run over ssh -X is a
        // process of its own host): only a window of this machine is looked up here, and only
        // one of this machine can be ours.
        if (is_this_machine(x.property(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8))) {
            result.app_name = process_image_name(*pid);
            if (*pid == static_cast<std::uint32_t>(::getpid()))
                result.owner = WindowOwner::ThisProcess;
        }
    }
    return result;
}

}

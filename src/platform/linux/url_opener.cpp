#include "platform/linux/url_opener.hpp"

#include "app/url_policy.hpp"
#include "core/data_dir.hpp"
#include "core/log.hpp"

#include <glib.h>
#include <sys/stat.h>

namespace sayo::platform::linux_x11 {

std::expected<void, std::string> open_in_browser(std::string const& url)
{
    if (!app::is_web_url(url))
        return std::unexpected("only http and https URLs can be opened");
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
    GError* error = nullptr;
    // The browser saves the user's downloads: with the mask the user gave, not Sayo's own.
    auto const with_users_mask = [](gpointer) { ::umask(user_umask()); };
    // Without DO_NOT_REAP the child is reaped for us; the browser outlives nothing of ours.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, with_users_mask, nullptr, nullptr, &error)) {
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected("cannot start xdg-open: " + why);
    }
    log().info("Opened {} in the browser", url);
    return {};
}

}

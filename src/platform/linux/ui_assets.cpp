/*
 * Turns a request URI into bytes from the GResource bundle linked into the executable. The bundle
 * is registered, the host checked, and the decoded path put under the resource root; the file
 * found there is paired with a type chosen by its extension. Each refusal on the way ends in the
 * same 404 answer, which carries a body too, so the caller releases one GBytes reference in either
 * case.
 */
#include "platform/linux/ui_assets.hpp"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <gio/gio.h>
#include <mutex>
#include <utility>

extern "C" GResource* sayo_ui_get_resource(void);

namespace sayo::platform::linux_x11 {

namespace {

constexpr std::string_view resource_root = "/com/nolvik/sayo/ui";

void register_bundle()
{
    // GLib's global lookup sees registered bundles only; repeated requests pass through here
    // without registering again.
    static std::once_flag once;
    std::call_once(once, [] { g_resources_register(sayo_ui_get_resource()); });
}

UiAsset not_found()
{
    // g_bytes_new_static keeps the pointer without copying, so the text needs static storage.
    static constexpr std::string_view text = "Not found";
    return UiAsset {404, "text/plain; charset=utf-8", g_bytes_new_static(text.data(), text.size())};
}

}

std::string mime_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The dot is sought in the last segment alone: "/a.b/readme" has no extension and ends as
    // octet-stream.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto ext = name.substr(dot);
        // Only the request's side is lowercased, so ".PNG" matches; table entries must be
        // lowercase.
        for (auto const& [e, type] : types)
            if (std::ranges::equal(ext, e, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
                return std::string(type);
    }
    return "application/octet-stream";
}

UiAsset find_ui_asset(std::string_view uri)
{
    register_bundle();
    auto parsed = boost::urls::parse_absolute_uri(uri);
    if (!parsed || parsed->encoded_host() != "app")
        return not_found();
    // path() percent-decodes, so "%2e%2e" is already ".." when the checks below see it.
    std::string path = parsed->path();
    if (path.empty() || path == "/")
        path = "/index.html";
    // Resource paths have no "." or ".." segments to climb out of the bundle, but say no anyway.
    if (path.find("/../") != std::string::npos || path.ends_with("/..") || path.find('\0') != std::string::npos)
        return not_found();
    auto resource = std::string(resource_root) + path;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr)
        return not_found();
    return UiAsset {200, mime_type_for(path), bytes};
}

}

/*
 * Finds an embedded UI file by exact, case-sensitive path and returns its bytes with status 200,
 * or the default 404 response when no path matches.
 */
#include "platform/windows/ui_assets.hpp"

#include "platform/ui_mime_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace sayo::platform::win32 {

std::string embedded_mime_type(std::string_view path)
{
    return ui_mime_type(path);
}

UiResponse find_embedded_asset(std::string_view path)
{
    if (path.empty() || path == "/")
        path = "/index.html";
    for (auto const& file : embedded_ui_files())
        if (file.path == path)
            return UiResponse {200, embedded_mime_type(path), file.bytes};
    return {};
}

}

/*
 * Maps a path's last extension to a media type through a fixed table, falling back to a generic
 * binary type when nothing matches.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

namespace sayo::platform {

// The Content-Type of a compiled-in UI file, by its extension (any case); both shells serve the
// same files.
inline std::string ui_mime_type(std::string_view path)
{
    // Extensions must be lower case here, because the comparison lowers only the path's side.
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
    // Cutting at the last slash first keeps a dot in a folder name from counting: "v1.2/readme"
    // leaves "readme", which has no extension.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto ext = name.substr(dot);
        // Lengths must match too, so ".woff" cannot match ".woff2" and the table's order does not
        // matter.
        for (auto const& [e, type] : types)
            if (std::ranges::equal(ext, e, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
                return std::string(type);
    }
    return "application/octet-stream";
}

}

#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sayo::platform::win32 {

// One file of the UI compiled into the executable, by its path in the bundle ("/index.html").
struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

// All of them (generated from the built UI at build time).
std::span<EmbeddedFile const> embedded_ui_files();

// The answer to a request of the pages' own origin: the file with its type, or a 404.
struct UiResponse {
    int status {404};
    std::string mime_type {"text/plain; charset=utf-8"};
    std::string_view body {"Not found"};
};

// `path` is the request's path (no query or fragment); "" and "/" serve "/index.html".
UiResponse find_embedded_asset(std::string_view path);

// The type sent for a file name, by its extension.
std::string embedded_mime_type(std::string_view path);

}

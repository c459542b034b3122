#pragma once

#include <glib.h>
#include <string>
#include <string_view>

namespace sayo::platform::linux_x11 {

// One answer of the "sayo://app/" scheme from the UI bundled into the executable (a GResource
// built from ui/dist): the file with its MIME type, or a 404. `body` is owned by the caller.
struct UiAsset {
    unsigned status {404};
    std::string mime_type {"text/plain; charset=utf-8"};
    GBytes* body {nullptr};
};

// `uri` is the full request URI; "/" and "" serve "index.html". The query and fragment are ignored.
UiAsset find_ui_asset(std::string_view uri);

// The MIME type the scheme sends for a file name, by its extension.
std::string mime_type_for(std::string_view path);

}

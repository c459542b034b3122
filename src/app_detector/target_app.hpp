#pragma once

#include "platform/foreground_query.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace sayo::app_detector {

// The kind of program text is dictated into; the names are what the history stores.
enum class AppType : std::uint8_t { Email, Chat, Code, Document, General };

std::string_view app_type_name(AppType type);

// Derived from the process image name alone, case-insensitively, first matching kind wins.
AppType classify_app(std::string_view app_name);

struct TargetApp {
    std::string app_name;
    std::string window_title;
    AppType app_type {AppType::General};
    // Which window exactly (0 when unknown), and whether it is one of Sayo's own.
    std::uint64_t window_id {0};
    platform::WindowOwner owner {platform::WindowOwner::OtherProcess};
    // The window's process (0 when unknown): with the id, which window it is.
    std::uint32_t process_id {0};

    bool operator==(TargetApp const&) const = default;
};

}

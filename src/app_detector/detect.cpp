/*
 * Turns one foreground window query into a classified TargetApp.
 */
#include "app_detector/detect.hpp"

#include "platform/foreground_query.hpp"

namespace sayo::app_detector {

TargetApp detect_target_app(platform::ForegroundQuery& query)
{
    auto window = query.foreground_window();
    // The name must be classified before the return statement moves it away.
    auto type = classify_app(window.app_name);
    return TargetApp {std::move(window.app_name), std::move(window.window_title), type, window.window_id, window.owner, window.process_id};
}

}

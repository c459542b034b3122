#pragma once

#include "app_detector/target_app.hpp"

namespace sayo::platform {
class ForegroundQuery;
}

namespace sayo::app_detector {

// The program that owns the foreground window, named and classified. Never fails: whatever the
// window system cannot tell stays empty, and an unnamed program is General.
TargetApp detect_target_app(platform::ForegroundQuery& query);

}

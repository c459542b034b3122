#pragma once

// The checks behind `sayo doctor` and the settings' "Check setup": what a dictation needs (the
// session, the hotkey, the microphone by name, the typing path, the secret store and its keys,
// the speech service or the local model, and the polishing service when polishing is on), each
// with a verdict and what to do, in the language of the settings. API keys are never part of a
// detail (their lengths at most).

#include "core/app_handle.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sayo::commands {

enum class Verdict : std::uint8_t { Ok, Warning, Failed };

constexpr std::string_view to_string(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::Warning: return "warning";
    case Verdict::Failed: break;
    }
    return "failed";
}

struct DoctorCheck {
    std::string name;
    Verdict verdict {Verdict::Ok};
    std::string detail;
};

// What a running desktop application of the same data directory answered to a status request
// (`sayo status`): it is not running, it did not answer (`text` says how), or `text` is its
// status line (an error answer included).
struct InstanceStatus {
    enum class Outcome : std::uint8_t { NotRunning, NoAnswer, Answered };
    Outcome outcome {Outcome::NotRunning};
    std::string text;
};
using InstanceAsker = std::function<InstanceStatus()>;

// Runs every check in turn (about two seconds: one of them listens to the microphone for a
// second), handing each to `on_check` as soon as it is done. Blocks: call it on a thread that
// is not the runtime's.
// Inside the desktop application the hotkey's own registration is read; elsewhere `ask_instance`
// (when given) asks a running application first, and the shortcut is tried on the display only
// when none runs.
std::vector<DoctorCheck> run_doctor_checks(
    AppHandle& app, std::function<void(DoctorCheck const&)> const& on_check = {}, InstanceAsker const& ask_instance = {});

// [{"check": NAME, "status": "ok" | "warning" | "failed", "detail": TEXT}, ...]
nlohmann::ordered_json to_json(std::vector<DoctorCheck> const& checks);

// One line for a terminal: the verdict in the settings' language, the name, the detail.
std::string doctor_line(DoctorCheck const& check, std::string_view ui_language);

}

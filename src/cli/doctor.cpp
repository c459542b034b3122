// `sayo doctor [--json]`: checks what a dictation needs (see commands/doctor_checks.hpp) and
// prints one line per check as it finishes, or the whole array with --json. Exit 0 when no check
// failed, 1 otherwise, 2 for a usage error.

#include "app/headless_app.hpp"
#include "app/instance_requests.hpp"
#include "cli/instance_client.hpp"
#include "cli/options.hpp"
#include "cli/subcommands.hpp"
#include "commands/doctor_checks.hpp"
#include "core/data_dir.hpp"
#include "core/runtime.hpp"
#include "storage/config_manager.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace sayo::cli {

namespace {

// The same status request `sayo status` sends, to the desktop application of this data
// directory (over its socket on Linux, its pipe on Windows).
commands::InstanceStatus ask_status()
{
    using namespace std::chrono_literals;
    auto reply = ask_instance(app::request_line(app::InstanceRequest::Status), 3000ms);
    switch (reply.outcome) {
    case InstanceAnswer::Outcome::NotRunning: return {commands::InstanceStatus::Outcome::NotRunning, {}};
    case InstanceAnswer::Outcome::NoAnswer: return {commands::InstanceStatus::Outcome::NoAnswer, std::move(reply.text)};
    case InstanceAnswer::Outcome::Answered: break;
    }
    return {commands::InstanceStatus::Outcome::Answered, std::move(reply.text)};
}

}

int doctor(Args args)
{
    static constexpr Option accepted[] {{"--json", Option::Kind::Flag}};
    auto options = parse_options(args, accepted, 0);
    if (!options) {
        std::fprintf(stderr, "%s\nusage: sayo doctor [--json]\n", options.error().c_str());
        return 2;
    }
    bool const json = options->flag("--json");

    app::HeadlessApp app;
    if (!app::init_or_report(app, app::DatabaseUse::Optional))
        return 1;
    auto const language = app.state().config->get_without_secrets().ui_language;
    auto checks = commands::run_doctor_checks(app, [&](commands::DoctorCheck const& check) {
        if (json)
            return;
        std::printf("%s\n", commands::doctor_line(check, language).c_str());
        std::fflush(stdout);
    }, ask_status);
    app.state().runtime->shutdown();
    if (json)
        std::cout << commands::to_json(checks).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    bool const failed = std::ranges::any_of(checks, [](auto const& check) { return check.verdict == commands::Verdict::Failed; });
    return failed ? 1 : 0;
}

}

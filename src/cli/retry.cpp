// sayo retry [ID | --all]
//
// The recordings of dictations that failed (the speech service was down, the key refused, the
// text could not be delivered), transcribed again with the current settings. Without arguments
// the kept recordings are listed, newest first: "ID<TAB>CREATED<TAB>SECONDS<TAB>REASON".
// `sayo retry ID` prints the text; `--all` retries every one, oldest first, and prints one JSON
// line {"id":…,"text":…} per success. Failures go to stderr as "ID: error" and the recording
// stays; the exit code is 1 when any retry failed (or the arguments are wrong), else 0.
#include "app/headless_app.hpp"
#include "cli/options.hpp"
#include "cli/subcommands.hpp"
#include "core/runtime.hpp"
#include "recordings/kept_store.hpp"
#include "recordings/retry.hpp"
#include "storage/settings_store.hpp"

#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <iostream>

namespace sayo::cli {

namespace {

constexpr char const* usage = "usage: sayo retry [ID | --all]\n";

bool retry_one(app::HeadlessApp& app, std::string const& id, bool as_json)
{
    auto runtime = app.state().runtime;
    auto retried = asio::co_spawn(runtime->executor(), recordings::retry_kept_recording(app, id), asio::use_future).get();
    if (!retried) {
        std::cerr << id << ": " << retried.error() << '\n';
        return false;
    }
    if (as_json)
        std::cout << nlohmann::ordered_json {{"id", id}, {"text", retried->text}}.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << std::endl;
    else
        std::cout << retried->text << std::endl;
    if (!retried->saved_to_history)
        std::cerr << id << ": the history row could not be written; the recording is kept\n";
    return true;
}

}

int retry(Args args)
{
    static constexpr Option accepted[] {{"--all", Option::Kind::Flag}};
    auto parsed = parse_options(args, accepted, 1);
    if (!parsed) {
        std::cerr << "sayo retry: " << parsed.error() << '\n' << usage;
        return 1;
    }
    bool const all = parsed->flag("--all");
    if (all && !parsed->positional.empty()) {
        std::cerr << "sayo retry: give an ID or --all, not both\n" << usage;
        return 1;
    }
    if (!parsed->positional.empty() && !recordings::is_kept_recording_id(parsed->positional[0])) {
        std::cerr << "sayo retry: not a kept recording id: " << parsed->positional[0] << " (see `sayo retry` for the list)\n";
        return 1;
    }

    app::HeadlessApp app;
    if (!app::init_or_report(app))
        return 1;
    recordings::KeptStore store(app.state().stores->data_dir());
    int code = 0;
    if (!all && parsed->positional.empty()) {
        auto listed = store.list();
        if (!listed) {
            std::cerr << listed.error() << '\n';
            code = 1;
        } else {
            for (auto const& r : *listed)
                std::cout << fmt::format("{}\t{}\t{:.1f}\t{}\n", r.id, r.created_at, double(r.duration_ms) / 1000.0, r.reason);
        }
    } else if (!all) {
        code = retry_one(app, parsed->positional[0], false) ? 0 : 1;
    } else {
        auto listed = store.list();
        if (!listed) {
            std::cerr << listed.error() << '\n';
            code = 1;
        } else {
            // Oldest first: the order they were spoken in.
            for (auto it = listed->rbegin(); it != listed->rend(); ++it)
                if (!retry_one(app, it->id, true))
                    code = 1;
        }
    }
    app.state().runtime->shutdown();
    return code;
}

}

/*
 * Passes the recording commands on to the dictation pipeline and answers null when the call has
 * returned. Start and stop are coroutines and await the pipeline, while abort is a plain call that
 * answers without suspending. The permission commands use no state at all.
 */
#include "commands/misc_commands.hpp"

#include "commands/args.hpp"
#include "pipeline/pipeline_handle.hpp"

namespace sayo::commands {

boost::asio::awaitable<CommandResult> start_recording_command(AppHandle& app, Json)
{
    auto pipeline = managed(app.state().pipeline, "start_recording", "the dictation pipeline");
    // With no pipeline managed, the error is answered before anything is started.
    if (!pipeline)
        co_return std::unexpected(pipeline.error());
    co_await (*pipeline)->start();
    co_return Json(nullptr);
}

boost::asio::awaitable<CommandResult> stop_recording_command(AppHandle& app, Json)
{
    auto pipeline = managed(app.state().pipeline, "stop_recording", "the dictation pipeline");
    if (!pipeline)
        co_return std::unexpected(pipeline.error());
    co_await (*pipeline)->stop();
    co_return Json(nullptr);
}

CommandResult abort_recording_command(AppHandle& app, Json const&)
{
    auto pipeline = managed(app.state().pipeline, "abort_recording", "the dictation pipeline");
    if (!pipeline)
        return std::unexpected(pipeline.error());
    (*pipeline)->abort();
    return Json(nullptr);
}

// A constant answer: neither the app nor the arguments are looked at.
CommandResult check_accessibility_permission_command(AppHandle&, Json const&)
{
    return Json(true);
}

CommandResult request_accessibility_permission_command(AppHandle&, Json const&)
{
    return Json(true);
}

}

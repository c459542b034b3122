#pragma once

// The local speech provider's commands for the settings pane:
//   get_local_whisper            → {available, settings {model, idleUnloadSeconds, loadAtStart},
//                                   status {loaded, model, memoryBytes, loadTimeMs},
//                                   modelsDir, catalogue [{id, englishOnly, size, path, downloaded}]}
//   set_local_whisper {model, idleUnloadSeconds, loadAtStart}
//                                  stores them, applies the idle time, loads the model now when
//                                  loadAtStart; a model path that is not a file, or an idle time
//                                  over a week (what the settings can hold), is refused
//   load_local_model             → status, after loading the chosen model (memory and load time)
//   download_local_model {id}    → {path}: downloads a catalogue model into <data dir>/models
//                                  (resuming a part file), with "local_model:download" events
//                                  {id, received, total|null}, and makes it the chosen model
//   cancel_local_model_download    stops a running download (its part stays for a resume); the
//                                  runtime's shutdown stops it too, so that quitting does not wait

#include "commands/command.hpp"

namespace sayo::commands {

inline constexpr char const* local_model_download_event = "local_model:download";

boost::asio::awaitable<CommandResult> get_local_whisper_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> set_local_whisper_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> load_local_model_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> download_local_model_command(AppHandle& app, Json args);
CommandResult cancel_local_model_download_command(AppHandle& app, Json const& args);

// At start: the chosen model is loaded ahead when the settings ask for it (on the blocking pool),
// unless the last start ended while loading that same model: a marker file in the data directory
// lives for the length of the load, and one found at start skips it (with a warning in the log)
// until the model is chosen anew or loaded from the settings.
void load_local_model_at_start(ManagedState const& state);

}

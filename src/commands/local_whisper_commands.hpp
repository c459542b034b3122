#pragma once

// The local speech provider's commands for the settings pane:
//   get_local_whisper            → {available, settings {model, idleUnloadSeconds, loadAtStart},
//                                   status {loaded, model, memoryBytes, loadTimeMs},
//                                   modelsDir, catalogue [{id, englishOnly, size, path, downloaded}]}
//   set_local_whisper {model, idleUnloadSeconds, loadAtStart}
//                                  stores them, applies the idle time, loads the model now when
//                                  loadAtStart; a model path that is not a file is refused
//   load_local_model             → status, after loading the chosen model (memory and load time)
//   download_local_model {id}    → {path}: downloads a catalogue model into <data dir>/models
//                                  (resuming a part file), with "local_model:download" events
//                                  {id, received, total|null}, and makes it the chosen model
//   cancel_local_model_download    stops a running download (its part stays for a resume)

#include "commands/command.hpp"

namespace sayo::commands {

inline constexpr char const* local_model_download_event = "local_model:download";

boost::asio::awaitable<CommandResult> get_local_whisper_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> set_local_whisper_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> load_local_model_command(AppHandle& app, Json args);
boost::asio::awaitable<CommandResult> download_local_model_command(AppHandle& app, Json args);
CommandResult cancel_local_model_download_command(AppHandle& app, Json const& args);

// At start: the chosen model is loaded ahead when the settings ask for it (on the blocking pool).
void load_local_model_at_start(ManagedState const& state);

}

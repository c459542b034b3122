#pragma once

namespace sayo::audio::detail {

// The sound libraries under PortAudio (ALSA, and JACK through ALSA's jack plugin) print every
// device they probe and fail to open straight to stderr: a hundred lines on a machine without a
// sound card, all over `sayo record`'s level meter. Routes them to the log at trace level instead.
// Idempotent; a no-op where those libraries are not used.
void route_audio_library_messages_to_log();

}

#include "audio/library_messages.hpp"

namespace sayo::audio::detail {

// Windows' and macOS' PortAudio backends do not print on their own.
void route_audio_library_messages_to_log() { }

}

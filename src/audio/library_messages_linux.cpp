/*
 * Installs process-wide ALSA and JACK message callbacks that pass the text on to the trace log.
 */
#include "audio/library_messages.hpp"

#include "core/log.hpp"

#include <alsa/asoundlib.h>
#include <cstdarg>
#include <cstdio>
#include <jack/jack.h>
#include <mutex>

namespace sayo::audio::detail {

namespace {

void alsa_message(char const* file, int line, char const* function, int, char const* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Expands the printf-style arguments into the fixed buffer; longer messages are cut to 511
    // characters and still terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log().trace("ALSA {}:{} ({}): {}", file ? file : "?", line, function ? function : "?", text);
}

void jack_message(char const* text)
{
    log().trace("JACK: {}", text ? text : "");
}

}

void route_audio_library_messages_to_log()
{
    static std::once_flag once;
    // Concurrent first callers wait here until the handlers are in place.
    std::call_once(once, [] {
        snd_lib_error_set_handler(alsa_message);
        jack_set_error_function(jack_message);
        jack_set_info_function(jack_message);
    });
}

}

#pragma once

namespace sayo::audio {

// Keeps the audio host initialised while the program runs, so that starting a capture does not
// scan the sound system again first (about 150 ms here, most of the way from the hotkey to the
// first audio). A worker thread holds the host; `refresh_audio_host` has it scanned anew in the
// background, so a microphone plugged in since is found: a capture calls it when it stops. Both
// are no-ops until `keep_audio_host_warm` was called; the worker ends with the program. Where
// dictations record through the sound server, the host is kept ready only when no server answers
// at start (a recording that later falls back to the host scans it then).
void keep_audio_host_warm();
void refresh_audio_host();
// Has the kept host scanned anew and waits for it (a few seconds at most): for a capture that
// found no device, since a sound server may have come up after the last scan. The caller must
// hold no host session of its own meanwhile. A no-op when the host is not kept.
void rescan_audio_host_now();

}

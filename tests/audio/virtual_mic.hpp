#pragma once

#include "child_process.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sayo::test {

// A microphone for machines without sound hardware: a private PulseAudio daemon (its own runtime
// directory and socket) whose default source is the monitor of a null sink, kept running in real
// time by a silent loopback. PortAudio's ALSA "default" device reaches it through ALSA's pulse
// plugin. What is played into the sink with `speak` arrives at the microphone, paced like a real
// one; silence otherwise.
class VirtualMic {
public:
    // Starts the daemon and waits until it serves (about 3 s). Throws std::runtime_error with the
    // daemon's log when it cannot be started.
    VirtualMic();
    ~VirtualMic(); // kills the daemon it started, by pid

    // The environment that makes a client use this daemon (and keeps it from writing a cookie
    // into the home directory).
    std::map<std::string, std::string> const& client_env() const { return m_client_env; }

    // Opens one more socket of the daemon at `socket` (its folder must exist), owned by the user
    // `uid`/`gid`, for a client that runs as another user than the daemon (whose own socket is in
    // a folder private to it). Gives that client's environment: the daemon's variables for the
    // socket, with the cookie beside it. The socket goes with the daemon. Throws
    // std::runtime_error when the daemon refuses.
    std::map<std::string, std::string> share(std::filesystem::path const& socket, unsigned uid, unsigned gid) const;

    // Applies client_env() to this process, for in-process PortAudio clients.
    void use_in_this_process() const;

    // Makes a WAV file of synthetic speech with espeak-ng.
    std::filesystem::path make_speech(std::string const& text, std::string const& name = "speech.wav") const;

    // Plays a WAV file into the microphone (start the capture first: only what is played while it
    // is open arrives). The returned player can be waited on.
    std::unique_ptr<ChildProcess> speak(std::filesystem::path const& wav) const;

    // The name of the microphone the daemon starts with (its default source).
    static constexpr char const* first_source = "vmic";

    // Another microphone beside the first, as a headset plugged in: source `name`, fed through a
    // null sink of its own, kept in real time like the first. Not the default until made so.
    // Throws std::runtime_error when the daemon refuses it.
    void add_source(std::string const& name);
    // Makes `name` the default source, as the sound settings do.
    void set_default_source(std::string const& name) const;
    // Takes source `name` away (and its sink), as when its device is unplugged.
    void remove_source(std::string const& name);
    // Plays a WAV file into microphone `name` (first_source or one added).
    std::unique_ptr<ChildProcess> speak_into(std::string const& name, std::filesystem::path const& wav) const;
    // A WAV file of a sine tone (16 kHz mono), made with sox: a signal each microphone can be
    // told apart by.
    std::filesystem::path make_tone(int hertz, double seconds) const;

    std::filesystem::path const& dir() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::map<std::string, std::string> m_client_env;
    std::unique_ptr<ChildProcess> m_daemon;
    // The modules loaded for each added source, in the order they were loaded.
    std::map<std::string, std::vector<std::string>> m_added;

    std::string pactl(std::vector<std::string> const& arguments) const;
};

}

/*
 * Drives a private PulseAudio daemon by running command-line tools as child processes. The
 * constructor writes a startup script, launches the daemon on a socket in its own temporary
 * directory and returns once clients can use it. Every later `pactl` or `paplay` run gets the same
 * client environment, which is what ties it to this daemon instead of the desktop's. Sound travels
 * from a WAV file through a player into a null sink, and a capture reads that sink's monitor under
 * the microphone's name. Sources added later follow the same pattern, and their module indexes are
 * kept so that they can be unloaded again.
 */
#include "virtual_mic.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace sayo::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

VirtualMic::VirtualMic()
{
    auto const runtime = m_dir.path();
    fs::create_directories(runtime / "pulse");
    fs::create_directories(runtime / "home");
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    auto const socket = (runtime / "pulse" / "native").string();

    auto const script = runtime / "vmic.pa";
    // Order matters in this script: the remapped source names the sink's monitor and the loopback
    // names both `silence` and the sink, so those must exist first. The temporary stream closes at
    // the end of the statement, so the file is complete before the daemon reads it.
    std::ofstream(script)
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
        << "load-module module-null-sink sink_name=vmic_sink rate=48000 channels=1 sink_properties=device.description=VirtualMicSink\n"
        << "load-module module-remap-source master=vmic_sink.monitor source_name=vmic source_properties=device.description=VirtualMic\n"
        << "load-module module-null-source source_name=silence rate=48000 channels=1\n"
        // The loopback keeps the sink running in real time, so a capture gets silence (not a
        // stall) while nothing plays.
        << "load-module module-loopback source=silence sink=vmic_sink latency_msec=20 source_dont_move=true sink_dont_move=true\n"
        << "set-default-sink vmic_sink\n"
        << "set-default-source vmic\n";

    m_client_env = {
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"PULSE_SERVER", "unix:" + socket},
        {"PULSE_COOKIE", (runtime / "cookie").string()},
    };
    // Only the daemon gets a different HOME; clients keep the one they have.
    auto daemon_env = m_client_env;
    daemon_env["HOME"] = (runtime / "home").string();

    auto const log = runtime / "pulse.log";
    // Staying in the foreground keeps the daemon as the direct child, so the pid held here is the
    // one to terminate. A negative idle time stops it from quitting between clients.
    m_daemon = std::make_unique<ChildProcess>(
        std::vector<std::string> {"pulseaudio", "-n", "-F", script.string(), "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--log-target=file:" + log.string()},
        daemon_env, runtime / "pulse.out", /*new_session=*/true);

    auto const deadline = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        // A `pactl` killed at its 5 s limit has no exit code, which compares unequal to 0 and so
        // counts as not ready yet.
        auto info = run_to_end({"pactl", "info"}, m_client_env, runtime, 5000ms);
        if (info.exit_code == 0)
            break;
        // A daemon that has already exited fails at once rather than after 15 s. The deadline is
        // checked only after a failed attempt, so one begun at 14.9 s can still run to about 19.9
        // s.
        if (m_daemon->wait_for(0ms) || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the PulseAudio daemon did not come up: " + read_file(runtime / "pulse.out") + read_file(log));
        }
        std::this_thread::sleep_for(100ms);
    }
    // A capture opened in the daemon's first ~2 s blocks 1–2 s on its first read; wait that out so
    // that the tests see the microphone in its steady state.
    std::this_thread::sleep_for(2500ms);
}

VirtualMic::~VirtualMic()
{
    if (m_daemon)
        m_daemon->terminate();
}

std::map<std::string, std::string> VirtualMic::share(fs::path const& socket, unsigned uid, unsigned gid) const
{
    auto loaded = run_to_end({"pactl", "load-module", "module-native-protocol-unix", "auth-anonymous=1", "socket=" + socket.string()}, m_client_env,
        m_dir.path(), 5000ms);
    if (loaded.exit_code != 0 || !fs::exists(socket))
        throw std::runtime_error("the PulseAudio daemon did not open " + socket.string() + ": " + loaded.output);
    // Giving the socket to another user normally needs root privileges.
    if (::chown(socket.c_str(), uid, gid) != 0)
        throw std::runtime_error("cannot hand " + socket.string() + " to its user");
    return {
        {"PULSE_SERVER", "unix:" + socket.string()},
        {"PULSE_COOKIE", (socket.parent_path() / "pulse-cookie").string()},
    };
}

void VirtualMic::use_in_this_process() const
{
    // Existing values are overwritten, and children started afterwards inherit them. Call it
    // before the process opens its first audio connection.
    for (auto const& [key, value] : m_client_env)
        ::setenv(key.c_str(), value.c_str(), 1);
}

// The name decides the file, so a second call with the same name replaces the earlier speech.
fs::path VirtualMic::make_speech(std::string const& text, std::string const& name) const
{
    auto const wav = m_dir.path() / name;
    auto made = run_to_end({"espeak-ng", "-w", wav.string(), text}, {}, m_dir.path(), 30000ms);
    if (made.exit_code != 0 || !fs::exists(wav))
        throw std::runtime_error("espeak-ng failed: " + made.output);
    return wav;
}

std::unique_ptr<ChildProcess> VirtualMic::speak(fs::path const& wav) const
{
    return speak_into(first_source, wav);
}

// Relies on each source's sink being called `name` plus `_sink`: "vmic" plays into "vmic_sink", as
// the startup script names it.
std::unique_ptr<ChildProcess> VirtualMic::speak_into(std::string const& name, fs::path const& wav) const
{
    return std::make_unique<ChildProcess>(std::vector<std::string> {"paplay", "-d", name + "_sink", wav.string()}, m_client_env,
        m_dir.path() / ("paplay-" + name + "-" + wav.filename().string() + ".out"));
}

std::string VirtualMic::pactl(std::vector<std::string> const& arguments) const
{
    std::vector<std::string> argv {"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = run_to_end(argv, m_client_env, m_dir.path(), 10000ms);
    if (result.exit_code != 0) {
        std::string command;
        for (auto const& a : argv)
            command += a + " ";
        throw std::runtime_error(command + "failed: " + result.output);
    }
    return result.output;
}

void VirtualMic::add_source(std::string const& name)
{
    auto load = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "load-module");
        auto output = pactl(arguments);
        // `pactl load-module` prints the new module's index, so "23\n" gives "23"; output that
        // doesn't start with a digit gives an empty string.
        auto const index = output.substr(0, output.find_first_not_of("0123456789"));
        if (index.empty())
            throw std::runtime_error("pactl load-module gave no module index: " + output);
        m_added[name].push_back(index);
    };
    // The sink comes first because the other two modules refer to it. `remove_source` picks
    // modules by position, so a change to this order must be made there too.
    load({"module-null-sink", "sink_name=" + name + "_sink", "rate=48000", "channels=1", "sink_properties=device.description=" + name + "Sink"});
    load({"module-remap-source", "master=" + name + "_sink.monitor", "source_name=" + name, "source_properties=device.description=" + name});
    load({"module-loopback", "source=silence", "sink=" + name + "_sink", "latency_msec=20", "source_dont_move=true", "sink_dont_move=true"});
    // As at the daemon's start: a capture opened while the new loopback settles blocks for a
    // second or two on its first read.
    std::this_thread::sleep_for(2500ms);
}

void VirtualMic::set_default_source(std::string const& name) const
{
    pactl({"set-default-source", name});
}

void VirtualMic::remove_source(std::string const& name)
{
    auto found = m_added.find(name);
    if (found == m_added.end())
        throw std::runtime_error("no source " + name + " was added");
    // The source first (what a capture holds), then the loopback and the sink that fed it.
    auto const& modules = found->second; // null sink, remapped source, loopback
    for (auto const* index : {&modules[1], &modules[2], &modules[0]})
        pactl({"unload-module", *index});
    // Erased last, since `modules` refers into this entry; if an unload throws, the entry stays.
    m_added.erase(found);
}

fs::path VirtualMic::make_tone(int hertz, double seconds) const
{
    // Only the frequency is in the name: 440 gives tone-440.wav whatever its length, so a second
    // 440 Hz tone overwrites the first.
    auto const wav = m_dir.path() / ("tone-" + std::to_string(hertz) + ".wav");
    auto made = run_to_end({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav.string(), "synth", std::to_string(seconds), "sine",
                               std::to_string(hertz), "vol", "0.5"},
        {}, m_dir.path(), 30000ms);
    if (made.exit_code != 0 || !fs::exists(wav))
        throw std::runtime_error("sox failed: " + made.output);
    return wav;
}

}

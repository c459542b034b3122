// `sayo record FILE.wav [--seconds N]`: a microphone check. Records the default microphone through
// the same capture the dictation pipeline uses, shows the live input level on stderr, and writes
// exactly what the pipeline would upload (16 kHz mono 16-bit WAV).

#include "audio/capture.hpp"
#include "audio/wav.hpp"
#include "cli/options.hpp"
#include "cli/subcommands.hpp"
#include "core/path_text.hpp"

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <expected>
#include <filesystem>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <thread>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sayo::cli {

namespace {

using namespace std::chrono_literals;

constexpr double default_seconds = 5.0;
constexpr double max_seconds = 3600.0;

std::atomic<bool> g_interrupted {false};

#ifdef _WIN32
// Ctrl-C on the console: the handler runs on a thread of its own and ends the recording.
BOOL WINAPI on_console_interrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    g_interrupted = true;
    return TRUE;
}

class InterruptGuard {
public:
    InterruptGuard()
    {
        g_interrupted = false;
        SetConsoleCtrlHandler(on_console_interrupt, TRUE);
    }
    ~InterruptGuard() { SetConsoleCtrlHandler(on_console_interrupt, FALSE); }
    InterruptGuard(InterruptGuard const&) = delete;
    InterruptGuard& operator=(InterruptGuard const&) = delete;
};

bool stderr_is_terminal()
{
    return ::_isatty(_fileno(stderr)) != 0;
}
#else
void on_interrupt(int)
{
    g_interrupted = true;
}

// Installs the Ctrl-C handler for the recording and restores the previous one afterwards.
class InterruptGuard {
public:
    InterruptGuard()
    {
        g_interrupted = false;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_previous);
    }
    ~InterruptGuard() { ::sigaction(SIGINT, &m_previous, nullptr); }
    InterruptGuard(InterruptGuard const&) = delete;
    InterruptGuard& operator=(InterruptGuard const&) = delete;

private:
    struct sigaction m_previous {};
};

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}
#endif

std::optional<double> parse_seconds(std::string_view text)
{
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc {} || end != text.data() + text.size() || !(value > 0) || value > max_seconds)
        return std::nullopt;
    return value;
}

// Speech sits far below full scale, so the bar is in decibels: −60 dBFS (empty) to 0 dBFS (full).
std::string meter_line(float level, double seconds_done, double seconds_total)
{
    constexpr int width = 30;
    double const db = level > 0 ? 20.0 * std::log10(double(level)) : -120.0;
    int const filled = std::clamp(int(std::lround((db + 60.0) / 60.0 * width)), 0, width);
    std::string bar(std::size_t(filled), '#');
    bar.resize(width, ' ');
    std::string const db_text = db <= -99.5 ? std::string("  -inf") : fmt::format("{:6.1f}", db);
    return fmt::format("level [{}] {:.3f} {} dBFS  {:4.1f}/{:.1f} s", bar, level, db_text, seconds_done, seconds_total);
}

// Whether this user may write `path` (for a directory: create files in it); errno says why not.
bool may_write(std::filesystem::path const& path, bool directory)
{
#ifdef _WIN32
    (void)directory; // only the read-only attribute shows; the ACL is the folder's
    return ::_waccess(path.c_str(), 2) == 0;
#else
    return ::access(path.c_str(), directory ? W_OK | X_OK : W_OK) == 0;
#endif
}

// Whether `path` can be created or replaced, without changing what is there.
std::expected<void, std::string> check_writable(std::filesystem::path const& path)
{
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status))
        return std::unexpected(std::string("it is a directory"));
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_regular_file(status))
            return std::unexpected(std::string("it is not a regular file"));
        if (!may_write(path, false))
            return std::unexpected(std::string(std::strerror(errno)));
        return {};
    }
    auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(fmt::format("the directory {} does not exist", utf8_of(dir)));
    if (!may_write(dir, true))
        return std::unexpected(fmt::format("the directory {} is not writable: {}", utf8_of(dir), std::strerror(errno)));
    return {};
}

std::expected<void, std::string> write_all(std::filesystem::path const& path, std::vector<std::uint8_t> const& bytes)
{
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return std::unexpected(std::string(errno ? std::strerror(errno) : "cannot open it"));
    out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out)
        return std::unexpected(std::string(errno ? std::strerror(errno) : "the write failed"));
    return {};
}

int usage()
{
    std::fputs("usage: sayo record FILE.wav [--seconds N]\n", stderr);
    return 1;
}

}

int record(Args args)
{
    static constexpr Option accepted[] {{"--seconds"}};
    auto options = parse_options(args, accepted, 1);
    if (!options) {
        if (options.error().starts_with("--seconds"))
            std::fprintf(stderr, "--seconds needs a number of seconds above 0 and at most %.0f\n", max_seconds);
        return usage();
    }
    if (options->positional.empty())
        return usage();
    std::optional<std::string> const path = options->positional[0];
    double seconds = default_seconds;
    if (auto text = options->value("--seconds")) {
        auto parsed = parse_seconds(*text);
        if (!parsed) {
            std::fprintf(stderr, "--seconds needs a number of seconds above 0 and at most %.0f\n", max_seconds);
            return usage();
        }
        seconds = *parsed;
    }
    // Checked before recording, so nobody speaks for a minute into a file that cannot be kept.
    auto const file = path_from_utf8(*path);
    auto writable = check_writable(file);
    if (!writable) {
        std::fprintf(stderr, "Cannot write %s: %s\n", path->c_str(), writable.error().c_str());
        return 1;
    }

    audio::CaptureConfig const config;
    auto const bytes_per_second = std::size_t(config.target_sample_rate) * 2;
    auto const wanted_bytes = std::size_t(std::llround(seconds * double(config.target_sample_rate))) * 2;

    InterruptGuard interrupt;
    auto started = audio::AudioCapture::start(config);
    if (!started) {
        std::fprintf(stderr, "Audio capture failed: %s\n", started.error().c_str());
        return 1;
    }
    auto& [capture, chunks] = *started;

    std::vector<std::uint8_t> pcm;
    pcm.reserve(wanted_bytes);
    std::atomic<std::size_t> recorded {0};
    float peak_level = 0.0f;

    // The meter: redraws one line on a terminal, prints a line four times a second otherwise. It
    // alone stops the capture (when enough audio has arrived, on Ctrl-C, or when the device stops
    // delivering), after finishing its line, so the capture's last log line starts on a line of
    // its own.
    bool const tty = stderr_is_terminal();
    std::atomic<bool> enough {false};
    auto const wall_deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds) + 5s;
    std::jthread meter([&] {
        for (int tick = 0;; ++tick) {
            bool const done = enough || g_interrupted || std::chrono::steady_clock::now() > wall_deadline;
            float const level = capture.level();
            peak_level = std::max(peak_level, level);
            auto const line = meter_line(level, double(recorded.load()) / double(bytes_per_second), seconds);
            if (tty)
                std::fprintf(stderr, "\r%s%s", line.c_str(), done ? "\n" : "");
            else if (tick % 5 == 0 || done)
                std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            if (done) {
                capture.stop();
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    });

    while (auto chunk = chunks.receive()) {
        auto const take = std::min(chunk->size(), wanted_bytes - pcm.size());
        pcm.insert(pcm.end(), chunk->begin(), chunk->begin() + std::ptrdiff_t(take));
        recorded = pcm.size();
        if (pcm.size() >= wanted_bytes)
            enough = true; // the rest of the stream is drained and ignored
    }
    enough = true; // the stream ended by itself: let the meter finish
    meter.join();
    capture.stop();
    capture.wait_until_closed(5s);

    auto const wav = audio::encode_wav(pcm, config.target_sample_rate);
    if (auto written = write_all(file, wav); !written) {
        std::fprintf(stderr, "Cannot write %s: %s\n", path->c_str(), written.error().c_str());
        return 1;
    }
    double const got = double(pcm.size()) / double(bytes_per_second);
    std::fprintf(stderr, "Recorded %.2f s of 16 kHz mono audio to %s (peak level %.3f)%s\n", got, path->c_str(), peak_level,
        g_interrupted ? ", stopped by Ctrl-C" : "");
    if (pcm.size() < wanted_bytes && !g_interrupted)
        std::fprintf(stderr, "The microphone delivered less audio than asked for.\n");
    return 0;
}

}

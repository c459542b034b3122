#include "audio/warm_host.hpp"

#include "audio/portaudio_stream.hpp"
#if SAYO_HAVE_PULSE
#include "audio/pulse_stream.hpp"
#endif
#include "core/log.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace sayo::audio {

namespace {

class WarmHost {
public:
    WarmHost() : m_worker([this](std::stop_token stop) { run(stop); }) {}

    void refresh()
    {
        {
            std::lock_guard lock(m_mutex);
            m_refresh = true;
        }
        m_wake.notify_all();
    }

    void rescan_and_wait()
    {
        std::unique_lock lock(m_mutex);
        auto const wanted = m_scans + 1;
        m_refresh = true;
        m_wake.notify_all();
        m_scanned.wait_for(lock, std::chrono::seconds(5), [&] { return m_scans >= wanted; });
    }

private:
    void run(std::stop_token stop)
    {
        std::optional<detail::PortAudioSession> session;
        while (true) {
            // Dropping the held session first lets the next open scan the devices afresh (the host
            // counts its users; a capture running meanwhile keeps it, and the scan waits for later).
            session.reset();
            if (auto opened = detail::PortAudioSession::open())
                session.emplace(std::move(*opened));
            else
                log().debug("The audio host could not be kept ready: {}", opened.error());
            std::unique_lock lock(m_mutex);
            ++m_scans;
            m_scanned.notify_all();
            if (!m_wake.wait(lock, stop, [this] { return m_refresh; }))
                return;
            m_refresh = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable m_scanned;
    bool m_refresh {false};
    // Scans completed (the first at start).
    std::uint64_t m_scans {0};
    std::jthread m_worker;
};

std::mutex g_mutex;
std::optional<WarmHost>& host()
{
    static std::optional<WarmHost> instance;
    return instance;
}

}

void keep_audio_host_warm()
{
#if SAYO_HAVE_PULSE
    // Dictations record through the sound server when one answers, and then never use the audio
    // library: its device scan (which loads every ALSA plugin, and with them some 8 MB of codec
    // libraries) is kept ready only when no server does.
    static std::once_flag warming;
    std::call_once(warming, [] {
        detail::warm_pulse_connection([] {
            std::lock_guard lock(g_mutex);
            if (!host())
                host().emplace();
        });
    });
#else
    std::lock_guard lock(g_mutex);
    if (!host())
        host().emplace();
#endif
}

void refresh_audio_host()
{
    std::lock_guard lock(g_mutex);
    if (host())
        host()->refresh();
}

void rescan_audio_host_now()
{
    WarmHost* kept = nullptr;
    {
        std::lock_guard lock(g_mutex);
        if (host())
            kept = &*host();
    }
    // The host lives until the program ends; it is not waited on under the global lock.
    if (kept)
        kept->rescan_and_wait();
}

}

#include "audio/pulse_stream.hpp"

#include "core/log.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <thread>

namespace sayo::audio::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto connect_limit = std::chrono::seconds(3);
constexpr auto stream_limit = std::chrono::seconds(3);
// How much audio the server gathers before it hands a fragment over.
constexpr std::uint32_t fragment_ms = 10;

// Holds the threaded main loop's lock for a scope. The lock is recursive, and the loop's own
// callbacks run with it held.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(LoopLock const&) = delete;
    LoopLock& operator=(LoopLock const&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Polls `done` (asked with the loop's lock held) until it is true or the limit passes. The states
// move on the loop's thread; a short sleep between looks keeps the wait simple and bounded.
template<typename Done>
bool wait_until(pa_threaded_mainloop* loop, Clock::duration limit, Done done)
{
    auto const deadline = Clock::now() + limit;
    while (true) {
        {
            LoopLock lock(loop);
            if (done())
                return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The connection to the sound server: one main loop thread and one context for the whole
// program, connected on first use and again after the server went away. Never destroyed: the
// loop's thread may be in use until the process ends.
class PulseConnection {
public:
    static PulseConnection& instance()
    {
        static auto* connection = new PulseConnection();
        return *connection;
    }

    pa_threaded_mainloop* loop() const { return m_loop; }

    // The ready context with a reference of the caller's own (pa_context_unref it, with the loop's
    // lock held), or why there is none. The reference keeps it alive when another caller replaces
    // a context that failed meanwhile.
    std::expected<pa_context*, std::string> ready()
    {
        std::lock_guard guard(m_connect_mutex);
        auto context = ready_unreferenced();
        if (context) {
            LoopLock lock(m_loop);
            pa_context_ref(*context);
        }
        return context;
    }

private:
    // With m_connect_mutex held: a context is replaced only under it.
    std::expected<pa_context*, std::string> ready_unreferenced()
    {
        if (!m_loop)
            return std::unexpected(std::string("the sound server's main loop could not be started"));
        {
            LoopLock lock(m_loop);
            if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
                return m_context;
            drop_context_locked();
            m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Sayo");
            if (!m_context)
                return std::unexpected(std::string("the sound server's context could not be created"));
            // Never start a sound server of our own: without one the capture takes another way.
            if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                auto text = std::string(pa_strerror(pa_context_errno(m_context)));
                drop_context_locked();
                return std::unexpected(text);
            }
        }
        pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
        bool const settled = wait_until(m_loop, connect_limit, [&] {
            state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        LoopLock lock(m_loop);
        if (settled && state == PA_CONTEXT_READY)
            return m_context;
        auto text = settled ? std::string(pa_strerror(pa_context_errno(m_context))) : std::string("the sound server did not answer in time");
        drop_context_locked();
        return std::unexpected(text);
    }

    PulseConnection()
    {
        m_loop = pa_threaded_mainloop_new();
        if (m_loop && pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }

    void drop_context_locked()
    {
        if (!m_context)
            return;
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    std::mutex m_connect_mutex; // one (re)connection at a time
    pa_threaded_mainloop* m_loop {nullptr};
    pa_context* m_context {nullptr};
};

}

struct PulseStreamState {
    pa_threaded_mainloop* loop {nullptr};
    pa_stream* stream {nullptr};
    PulseStream::Callback callback {nullptr};
    void* user_data {nullptr};
    std::uint32_t frame_floats {1};
    std::string device_name;
    std::atomic<bool> overflow {false};

    static void on_read(pa_stream* s, size_t, void* self_pointer)
    {
        auto* self = static_cast<PulseStreamState*>(self_pointer);
        void const* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            // No data with a length is a hole in the recording: nothing to hand over.
            if (data) {
                auto const floats = bytes / sizeof(float) / self->frame_floats * self->frame_floats;
                self->callback(std::span(static_cast<float const*>(data), floats), self->user_data);
            }
            pa_stream_drop(s);
        }
    }

    static void on_overflow(pa_stream*, void* self_pointer) { static_cast<PulseStreamState*>(self_pointer)->overflow = true; }

    // With the loop's lock held.
    void end_locked()
    {
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
};

void warm_pulse_connection(std::function<void()> no_server)
{
    std::thread([no_server = std::move(no_server)] {
        auto& connection = PulseConnection::instance();
        auto ready = connection.ready();
        if (!ready) {
            log().debug("No sound server connection kept ready: {}", ready.error());
            if (no_server)
                no_server();
            return;
        }
        LoopLock lock(connection.loop());
        pa_context_unref(*ready);
    }).detach();
}

std::expected<PulseStream, PulseStream::Error> PulseStream::open(std::uint32_t rate, std::uint16_t channels)
{
    auto& connection = PulseConnection::instance();
    auto context = connection.ready();
    if (!context)
        return std::unexpected(Error {Failure::NoServer, context.error()});
    struct Unref {
        pa_threaded_mainloop* loop;
        pa_context* context;
        ~Unref()
        {
            LoopLock lock(loop);
            pa_context_unref(context);
        }
    } const unref {connection.loop(), *context};

    auto state = std::make_unique<PulseStreamState>();
    state->loop = connection.loop();
    state->frame_floats = channels;

    pa_sample_spec const sample_format {PA_SAMPLE_FLOAT32LE, rate, std::uint8_t(channels)};
    pa_buffer_attr attributes {};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(fragment_ms * PA_USEC_PER_MSEC, &sample_format));
    {
        LoopLock lock(state->loop);
        state->stream = pa_stream_new(*context, "Dictation", &sample_format, nullptr);
        if (!state->stream)
            return std::unexpected(Error {Failure::Stream, pa_strerror(pa_context_errno(*context))});
        pa_stream_set_overflow_callback(state->stream, &PulseStreamState::on_overflow, state.get());
        // The default source of this moment. Not moved elsewhere when it goes away: a recording
        // that silently went on from another microphone would lose the rest of what was said
        // without a word, while a failed stream ends the dictation with its audio kept.
        if (pa_stream_connect_record(state->stream, nullptr, &attributes, pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
            auto text = std::string(pa_strerror(pa_context_errno(*context)));
            state->end_locked();
            return std::unexpected(Error {Failure::Stream, text});
        }
    }
    pa_stream_state_t stream_state = PA_STREAM_UNCONNECTED;
    bool const settled = wait_until(state->loop, stream_limit, [&] {
        stream_state = pa_stream_get_state(state->stream);
        return stream_state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(stream_state);
    });
    LoopLock lock(state->loop);
    if (!settled || stream_state != PA_STREAM_READY) {
        auto text = settled ? std::string(pa_strerror(pa_context_errno(*context))) : std::string("the sound server did not start the recording in time");
        state->end_locked();
        return std::unexpected(Error {Failure::Stream, text});
    }
    if (char const* name = pa_stream_get_device_name(state->stream))
        state->device_name = name;
    return PulseStream(std::move(state));
}

PulseStream::PulseStream(std::unique_ptr<PulseStreamState> state) : m_state(std::move(state)) {}

PulseStream::PulseStream(PulseStream&&) noexcept = default;

PulseStream::~PulseStream()
{
    if (!m_state)
        return;
    LoopLock lock(m_state->loop);
    m_state->end_locked();
}

void PulseStream::deliver_to(Callback callback, void* user_data)
{
    LoopLock lock(m_state->loop);
    if (!m_state->stream)
        return;
    m_state->callback = callback;
    m_state->user_data = user_data;
    pa_stream_set_read_callback(m_state->stream, &PulseStreamState::on_read, m_state.get());
    // What arrived before is read now: the next fragment's notice would come 10 ms later.
    PulseStreamState::on_read(m_state->stream, 0, m_state.get());
}

std::string const& PulseStream::device_name() const
{
    return m_state->device_name;
}

std::string PulseStream::device_description() const
{
    struct Lookup {
        std::string description;
        bool done {false};
    };
    auto lookup = std::make_shared<Lookup>();
    pa_operation* operation = nullptr;
    {
        LoopLock lock(m_state->loop);
        if (!m_state->stream || m_state->device_name.empty())
            return {};
        // The callback may come after a wait that gave up: it holds the lookup alive itself.
        auto* held = new std::shared_ptr<Lookup>(lookup);
        operation = pa_context_get_source_info_by_name(
            pa_stream_get_context(m_state->stream), m_state->device_name.c_str(),
            [](pa_context*, pa_source_info const* info, int eol, void* user) {
                auto* mine = static_cast<std::shared_ptr<Lookup>*>(user);
                if (eol == 0 && info && info->description)
                    (*mine)->description = info->description;
                if (eol != 0) {
                    (*mine)->done = true;
                    delete mine;
                }
            },
            held);
        if (!operation) {
            delete held;
            return {};
        }
    }
    wait_until(m_state->loop, std::chrono::seconds(1), [&] { return lookup->done; });
    LoopLock lock(m_state->loop);
    pa_operation_unref(operation);
    return lookup->description;
}

bool PulseStream::is_active() const
{
    LoopLock lock(m_state->loop);
    return m_state->stream && pa_stream_get_state(m_state->stream) == PA_STREAM_READY;
}

bool PulseStream::take_overflow()
{
    return m_state->overflow.exchange(false);
}

}

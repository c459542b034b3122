#pragma once

// Internals of HttpClient: the process-wide transfer engine and the state of one transfer.
// Not for use outside src/net.

#include "net/http_client.hpp"

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sayo::net::detail {

// The libcurl share handle: connection cache, DNS cache and TLS sessions for every transfer.
// One mutex per kind of shared data, as libcurl asks for.
class Share {
public:
    Share();
    ~Share();
    Share(Share const&) = delete;
    Share& operator=(Share const&) = delete;

    CURLSH* handle() const { return m_handle; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
    CURLSH* m_handle;
};

// The one-permit signal that wakes the reader of a transfer: several wake-ups collapse into one,
// the reader always looks at the whole state.
using ProgressChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// One request in flight. The engine thread writes the response into it; the awaiting coroutine
// reads it out and is woken through the channel of its Reader. The transfer can outlive its
// reader (the engine holds it until libcurl lets go, possibly after the reader's executor is
// gone), so it only points to the channel while a Reader is attached, and a transfer that ends
// after that wakes nobody.
struct Transfer {
    Transfer() = default;
    ~Transfer();
    Transfer(Transfer const&) = delete;
    Transfer& operator=(Transfer const&) = delete;

    void signal()
    {
        std::lock_guard lock(waker_mutex);
        if (waker)
            waker->try_send(boost::system::error_code {});
    }

    std::mutex waker_mutex;
    ProgressChannel* waker {nullptr};

    // Set up before the transfer starts, then owned by the engine thread.
    std::shared_ptr<Share> share;
    CURL* easy {nullptr};
    curl_slist* header_list {nullptr};
    curl_mime* mime {nullptr};
    std::string request_body;
    std::chrono::milliseconds timeout {0};
    std::size_t max_buffered {0};
    std::array<char, CURL_ERROR_SIZE> error_buffer {};
    // Names the SAYO_* variable the URL came from, for errors about the address itself.
    std::string origin_note;
    // The credentials the request carries (an API key, "Bearer <key>"), longest first: a server
    // that echoes them in its answer must not get them into error texts and logs.
    std::vector<std::string> secrets;

    // Shared between the engine thread and the reader.
    std::mutex mutex;
    bool headers_done {false};
    std::uint16_t status {0};
    HttpHeaders headers;
    long new_connections {0};
    std::string body;
    bool paused {false};
    bool finished {false};
    std::optional<HttpError> error;
};

// The transfers whose readers wait on one event loop. When the loop shuts down, the coroutines
// waiting there are abandoned without being destroyed (their Readers never go), so the loop
// itself detaches every such transfer: one that ends later wakes nobody.
class ReaderRegistry : public boost::asio::execution_context::service {
public:
    static boost::asio::execution_context::id id;

    explicit ReaderRegistry(boost::asio::execution_context& context) : boost::asio::execution_context::service(context) {}

    void add(Transfer& transfer);
    void remove(Transfer& transfer);

private:
    void shutdown() override;

    std::mutex m_mutex;
    std::vector<Transfer*> m_transfers;
};

// The awaiting side of a transfer: owns the channel it is woken through, on the reader's
// executor, and detaches it from the transfer when it goes (or when its event loop shuts down).
class Reader {
public:
    Reader(boost::asio::any_io_executor executor, std::shared_ptr<Transfer> transfer);
    ~Reader();
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    ProgressChannel& channel() { return m_channel; }

private:
    ProgressChannel m_channel;
    std::shared_ptr<Transfer> m_transfer;
    // Registered after the channel's own service: the loop shuts it down first, before the
    // channel abandons its waiting coroutine.
    ReaderRegistry* m_registry;
};

// The thread that drives every transfer of the process through one curl multi handle.
class Engine {
public:
    // The engine of the process, created on first use and kept while any client holds it.
    static std::shared_ptr<Engine> instance();

    Engine();
    ~Engine();
    Engine(Engine const&) = delete;
    Engine& operator=(Engine const&) = delete;

    std::shared_ptr<Share> const& share() const { return m_share; }

    void start(std::shared_ptr<Transfer> transfer) { post({Op::Start, std::move(transfer)}); }
    // Stops a transfer that has not finished; its connection is closed.
    void cancel(std::shared_ptr<Transfer> transfer) { post({Op::Cancel, std::move(transfer)}); }
    // Resumes a transfer paused because its reader fell behind.
    void resume(std::shared_ptr<Transfer> transfer) { post({Op::Resume, std::move(transfer)}); }

private:
    enum class Op : std::uint8_t { Start, Cancel, Resume };
    struct Command {
        Op op;
        std::shared_ptr<Transfer> transfer;
    };

    void post(Command command);
    void run(std::stop_token const& stop);
    void apply(Command& command);
    void finish(std::shared_ptr<Transfer> const& transfer, CURLcode result);

    std::shared_ptr<Share> m_share;
    CURLM* m_multi;
    std::mutex m_mutex;
    std::vector<Command> m_commands;
    // Engine thread only.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> m_active;
    std::jthread m_thread;
};

// Builds the easy handle of `transfer` for `request`.
std::expected<void, HttpError> prepare(Transfer& transfer, HttpRequest request, HttpClientOptions const& options);

}

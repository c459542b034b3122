#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients.
//
// It listens on an ephemeral port, serves every accepted connection on a thread of its own
// (keep-alive and pipelined requests included) and answers each request with the next scripted
// response, or with what the handler returns once the script is used up. It counts accepted TCP
// connections and records every request, so tests can check what a client sent and whether it
// reused a connection.
//
//     sayo::test::HttpServer server;
//     server.enqueue(ScriptedResponse::text(503, "busy"));
//     server.enqueue(ScriptedResponse(200)
//                        .header("Content-Type", "text/event-stream")
//                        .chunk("data: {...}\n")
//                        .chunk("data: [DONE]\n", 200ms)   // written 200 ms after the previous piece
//                        .framing(Framing::Chunked));
//     ... client talks to server.url("/v1/chat/completions") ...
//     EXPECT_EQ(server.requests().size(), 2);
//     EXPECT_EQ(server.connections_accepted(), 1);
//
// Every body piece is written with its own send() call, so clients see the body arrive in
// several reads. stall() keeps the connection silent after (or instead of) the body for a while,
// for time-outs. A client that closes its connection ends that connection's pause or stall at
// once (see open_connections()). Destroying the server (or stop()) closes every socket and ends
// every pause and stall at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sayo::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How the end of a response body is made known to the client.
enum class Framing : std::uint8_t {
    ContentLength, // "Content-Length" with the sum of all pieces
    Chunked,       // "Transfer-Encoding: chunked", one chunk per piece
    Close,         // neither: the server closes the connection after the body
};

struct ScriptedResponse {
    struct Piece {
        std::string bytes;
        std::chrono::milliseconds pause_before {0};
    };

    std::uint16_t status {200};
    Headers headers;
    std::vector<Piece> pieces;
    Framing body_framing {Framing::ContentLength};
    // Silence before the status line is written.
    std::chrono::milliseconds delay {0};
    // Silence after the last piece, before the response is completed (the final chunk, the close).
    std::chrono::milliseconds stall_after {0};
    bool close_after {false};

    explicit ScriptedResponse(std::uint16_t status_code = 200) : status(status_code) {}

    // A whole body in one piece.
    static ScriptedResponse text(std::uint16_t status, std::string body, std::string content_type = "text/plain");

    ScriptedResponse& header(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    ScriptedResponse& chunk(std::string bytes, std::chrono::milliseconds pause_before = {})
    {
        pieces.push_back({std::move(bytes), pause_before});
        return *this;
    }
    ScriptedResponse& framing(Framing f)
    {
        body_framing = f;
        return *this;
    }
    ScriptedResponse& delay_headers(std::chrono::milliseconds d)
    {
        delay = d;
        return *this;
    }
    ScriptedResponse& stall(std::chrono::milliseconds d)
    {
        stall_after = d;
        return *this;
    }
    ScriptedResponse& close_connection()
    {
        close_after = true;
        return *this;
    }

    std::string body() const;
};

struct RecordedRequest {
    std::string method;
    std::string target; // path and query, as sent
    Headers headers;
    std::string body;   // de-chunked when the client sent it chunked
    std::size_t connection {0}; // 1 for the first accepted connection, 2 for the next, …
    std::chrono::steady_clock::time_point received_at;
    // When the first byte of the response body went out (unset for an empty body).
    std::optional<std::chrono::steady_clock::time_point> body_started_at;

    std::optional<std::string_view> header(std::string_view name) const;
};

class HttpServer {
public:
    using Handler = std::function<ScriptedResponse(RecordedRequest const&)>;

    HttpServer();
    ~HttpServer();
    HttpServer(HttpServer const&) = delete;
    HttpServer& operator=(HttpServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // origin() + path
    std::string url(std::string_view path) const;

    // Answers to the coming requests, in order.
    void enqueue(ScriptedResponse response);
    // Answers requests once the queue is empty (default: 500 "no scripted response").
    void set_handler(Handler handler);

    std::size_t connections_accepted() const;
    // Connections neither side has closed yet. A connection closed by the client is noticed at
    // once while its response pauses or stalls, otherwise at the next read or write.
    std::size_t open_connections() const;
    bool wait_for_open_connections(std::size_t count, std::chrono::milliseconds limit) const;
    std::vector<RecordedRequest> requests() const;
    // Waits until `count` requests have arrived; false when `limit` passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

    // Closes the listener and every connection, ends pauses and stalls, joins the threads.
    void stop();

private:
    void accept_loop();
    void serve(int fd, std::size_t connection);
    ScriptedResponse next_response(RecordedRequest const& request);
    // Sleeps for `d` unless the server stops or the client closes `fd` first (false then).
    bool pause(int fd, std::chrono::milliseconds d);
    void note_body_started(std::size_t request_index);

    int m_listen_fd {-1};
    std::uint16_t m_port {0};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping {false};
    std::vector<ScriptedResponse> m_script;
    std::size_t m_script_next {0};
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_connections {0};
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_connection_threads;
    std::thread m_accept_thread;
};

}

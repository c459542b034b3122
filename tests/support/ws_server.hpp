#pragma once

// A scripted WebSocket-over-TLS server on 127.0.0.1 for tests of WebSocket clients.
//
// It listens on an ephemeral port with the certificate of a TestTls, serves every accepted
// connection on a thread of its own and runs the script on it once the upgrade succeeded. It
// records every upgrade request (refused ones too) and every frame the scripts received.
//
//     sayo::test::WsServer server(tls, [](WsSession& s) {
//         s.send_text(R"({"type":"Begin","id":"abc"})");
//         while (auto frame = s.receive())          // until the client's close frame
//             if (frame->kind == WsFrame::Kind::Close) break;
//     });
//     server.refuse_next(3, 401);                   // the next three upgrades get HTTP 401
//     ... client connects to server.origin() + "/v3/ws" ...
//
// Destroying the server (or stop()) closes every socket and joins every thread.

#include "support/test_tls.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sayo::test {

struct WsHandshake {
    std::string target; // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(std::string_view name) const;
};

struct WsFrame {
    enum class Kind : std::uint8_t { Text, Binary, Close };
    Kind kind;
    std::string data;
    bool operator==(WsFrame const&) const = default;
};

class WsServer;

// One accepted, upgraded connection, as its script sees it.
class WsSession {
public:
    WsHandshake const& handshake() const { return m_handshake; }

    // The next frame from the client (recorded in the server's frames()); Close when the client
    // sent its close frame (the server answers it). nullopt when nothing came within `limit`
    // or the connection broke; the session is unusable afterwards.
    std::optional<WsFrame> receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Receives until the close frame or the end of the connection.
    void receive_until_close(std::chrono::milliseconds limit = std::chrono::seconds(5));

    void send_text(std::string const& text);
    void send_binary(std::string const& bytes);
    // Sends a close frame (1000 without a reason unless given) and completes the closing
    // handshake.
    void close(std::uint16_t code = 1000, std::string const& reason = {});
    // Closes the TCP connection without any close frame.
    void drop();
    // Sleeps unless the server stops first; false when it stopped.
    bool wait(std::chrono::milliseconds d);

    struct Impl;
    WsSession(WsServer& server, WsHandshake handshake, std::unique_ptr<Impl> impl);
    ~WsSession();

private:
    WsServer& m_server;
    WsHandshake m_handshake;
    std::unique_ptr<Impl> m_impl;
};

class WsServer {
public:
    using Script = std::function<void(WsSession&)>;

    WsServer(TestTls const& tls, Script script);
    ~WsServer();
    WsServer(WsServer const&) = delete;
    WsServer& operator=(WsServer const&) = delete;

    std::uint16_t port() const { return m_port; }
    // "wss://127.0.0.1:PORT"
    std::string origin() const;

    // The next `count` upgrade requests are answered with `status` and closed.
    void refuse_next(std::size_t count, unsigned status = 401);

    std::size_t connections_accepted() const;
    std::vector<WsHandshake> handshakes() const;
    std::vector<WsFrame> frames() const;
    // Waits until `count` scripts have returned; false when `limit` passed first.
    bool wait_for_sessions_done(std::size_t count, std::chrono::milliseconds limit) const;

    void stop();

private:
    friend class WsSession;
    void accept_loop();
    void serve(int fd);
    void record(WsFrame frame);
    bool stopping() const;
    bool pause(std::chrono::milliseconds d);

    struct Tls;
    std::unique_ptr<Tls> m_tls;
    Script m_script;
    int m_listen_fd {-1};
    std::uint16_t m_port {0};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping {false};
    std::size_t m_refuse_count {0};
    unsigned m_refuse_status {401};
    std::size_t m_connections {0};
    std::size_t m_sessions_done {0};
    std::vector<WsHandshake> m_handshakes;
    std::vector<WsFrame> m_frames;
    std::vector<int> m_open_fds;
    std::vector<std::thread> m_threads;
    std::thread m_accept_thread;
};

}

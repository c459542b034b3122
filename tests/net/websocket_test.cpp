/*
 * Runs the WebSocket client against TLS servers on the loopback address and checks what reaches
 * the server, what recv reports and how connects and sends fail. The fixture makes test
 * certificates and points SSL_CERT_FILE at their CA, which has to happen before a client connects.
 * A server gets a script that plays its side of a session, while the client side is a coroutine
 * that m_runner drives to its end. Received messages are mostly compared as strings of the form
 * "Kind:data", so one comparison covers both the kind and the payload.
 */
#include "net/coro.hpp"
#include "net/websocket.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"
#include "support/ws_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace sayo;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::WsFrame;
using test::WsSession;

namespace {

using Connected = std::expected<net::WebSocket, net::WsError>;

// m_dir is declared first and so destroyed last: the certificate files that m_tls refers to
// outlive the other members.
class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SSL_CERT_FILE is OpenSSL's override for the default CA file. The final 1 in setenv
        // replaces a value inherited from the environment, which would otherwise make the test
        // server's certificate fail verification.
        m_tls = test::make_test_tls(m_dir.path());
        ::setenv("SSL_CERT_FILE", m_tls.ca_cert.c_str(), 1);
    }
    // Removes the variable even if the test has pointed it at a different CA, so the next test
    // does not inherit that path.
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    test::TempDir m_dir;
    test::TestTls m_tls;
    test::CoroRunner m_runner;
};

std::string text_of(net::WsMessage const& m)
{
    // Indexed by the integer value of the kind, so the order here must follow the enumerators of
    // WsMessage::Kind. A Text message holding "hi" becomes "Text:hi", and an end without data
    // becomes "Ended:".
    static char const* const names[] = {"Text", "Binary", "Closed", "Error", "Ended"};
    return std::string(names[int(m.kind)]) + ":" + m.data;
}

}

TEST_F(WebSocketTest, FramesBothWaysWithCustomHeadersAndACleanClose)
{
    test::WsServer server(m_tls, [](WsSession& s) {
        auto first = s.receive();
        auto second = s.receive();
        // If either frame is missing nothing is sent back, so no empty result is dereferenced and
        // the client's expectations report the failure.
        if (first && second) {
            s.send_text("echo " + first->data);
            s.send_binary(second->data);
        }
        // Keeps the session open until the client closes it, so the close frame is received and
        // recorded as the third frame.
        s.receive_until_close();
    });
    auto body = [&]() -> asio::awaitable<void> {
        auto connecting = net::WebSocket::connect(server.origin() + "/v1/listen?model=nova-3&language=de", {{"Authorization", "Token abc"}});
        auto socket = co_await std::move(connecting);
        // The ASSERT macros contain a plain return, which a coroutine does not allow. The failure
        // is therefore recorded by hand and the body leaves with co_return before the missing
        // socket is used.
        if (!socket) {
            ADD_FAILURE() << socket.error().text;
            co_return;
        }
        EXPECT_TRUE((co_await socket->send_text("hello")).has_value());
        // The zero byte would expose handling as a C string, and 0xff, which never occurs in
        // UTF-8, would expose handling as text.
        std::vector<std::uint8_t> const pcm {0, 1, 2, 0xff};
        EXPECT_TRUE((co_await socket->send_binary(pcm)).has_value());
        EXPECT_EQ(text_of(co_await socket->recv()), "Text:echo hello");
        // The explicit length 4 is needed because the literal begins with a zero byte: without it
        // the string would be empty.
        EXPECT_EQ(text_of(co_await socket->recv()), std::string("Binary:") + std::string("\0\1\2\xff", 4));
        co_await socket->close();
        // After the client's own close, recv goes straight to Ended. A Closed message is what a
        // close from the server produces, as the next test shows.
        EXPECT_EQ(text_of(co_await socket->recv()), "Ended:");
    };
    EXPECT_TRUE(m_runner.run(body()));
    // The client can finish before the server has handled the close frame, so the recorded frames
    // are read only after the session is done.
    ASSERT_TRUE(server.wait_for_sessions_done(1, 5s));

    auto const frames = server.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (WsFrame {WsFrame::Kind::Text, "hello"}));
    EXPECT_EQ(frames[1], (WsFrame {WsFrame::Kind::Binary, std::string("\0\1\2\xff", 4)}));
    EXPECT_EQ(frames[2].kind, WsFrame::Kind::Close);
    auto const handshake = server.handshakes().at(0);
    EXPECT_EQ(handshake.target, "/v1/listen?model=nova-3&language=de");
    EXPECT_EQ(handshake.header("Authorization"), "Token abc");
    // The port belongs in the Host header because it is not the default one for wss, 443.
    EXPECT_EQ(handshake.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(handshake.header("Upgrade"), "websocket");
    EXPECT_EQ(handshake.header("Sec-WebSocket-Version"), "13");
    // The key is 16 bytes in base64: six groups of four characters, 24 in all. A missing header
    // counts as length 0 and fails here.
    EXPECT_EQ(handshake.header("Sec-WebSocket-Key").value_or("").size(), 24u);
}

TEST_F(WebSocketTest, AbandonedReceivesLoseNoMessage)
{
    // Five messages 15 ms apart take at least 75 ms, which leaves time for many 1 ms races that no
    // message wins.
    test::WsServer server(m_tls, [](WsSession& s) {
        for (int i = 1; i <= 5; ++i) {
            s.wait(15ms);
            s.send_text("message " + std::to_string(i));
        }
        s.close();
    });
    auto body = [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto connecting = net::WebSocket::connect(server.origin() + "/", {});
        auto socket = co_await std::move(connecting);
        if (!socket) {
            ADD_FAILURE() << socket.error().text;
            co_return;
        }
        std::vector<std::string> received;
        int abandoned = 0;
        // The turn limit ends the loop if Ended never arrives, so a lost end fails the comparison
        // below instead of hanging.
        for (int turn = 0; turn < 2000 && (received.empty() || received.back() != "Ended:"); ++turn) {
            // A timer of 1 ms wins most races: every such recv is cancelled half-way.
            asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
            // The operator cancels the slower side and waits for it to finish before returning.
            // Index 0 of the result is the timer and index 1 the received message, following the
            // order of the operands. A cancelled recv must leave its message for the next call.
            auto next = co_await (timer.async_wait(asio::use_awaitable) || socket->recv());
            if (next.index() == 0)
                ++abandoned;
            else
                received.push_back(text_of(std::get<1>(next)));
        }
        // Proves that receives really were cancelled; without this the list below could match
        // although nothing had been abandoned.
        EXPECT_GT(abandoned, 10);
        // The server's close appears as one Closed message with code 1000, normal closure, and
        // only then comes the end.
        EXPECT_EQ(received, (std::vector<std::string> {"Text:message 1", "Text:message 2", "Text:message 3", "Text:message 4",
                                "Text:message 5", "Closed:1000", "Ended:"}));
        EXPECT_EQ(text_of(co_await socket->recv()), "Ended:") << "the end is answered again at once";
    };
    EXPECT_TRUE(m_runner.run(body()));
}

TEST_F(WebSocketTest, ConnectionEndingWithoutCloseFrameIsAnErrorThenTheEnd)
{
    test::WsServer server(m_tls, [](WsSession& s) {
        s.send_text("last words");
        s.drop();
    });
    auto body = [&]() -> asio::awaitable<void> {
        auto connecting = net::WebSocket::connect(server.origin() + "/", {});
        auto socket = co_await std::move(connecting);
        if (!socket) {
            ADD_FAILURE() << socket.error().text;
            co_return;
        }
        EXPECT_EQ(text_of(co_await socket->recv()), "Text:last words");
        // What was sent before the drop is delivered first, then the break is reported once, then
        // Ended. Only a non-empty text is required, as its wording is not fixed here.
        auto broken = co_await socket->recv();
        EXPECT_EQ(broken.kind, net::WsMessage::Kind::Error);
        EXPECT_FALSE(broken.data.empty());
        EXPECT_EQ(text_of(co_await socket->recv()), "Ended:");
    };
    EXPECT_TRUE(m_runner.run(body()));
}

TEST_F(WebSocketTest, RefusalsAndUnusableRequests)
{
    test::WsServer server(m_tls, [](WsSession& s) { s.receive_until_close(); });
    // Just one handshake is refused, so the declined upgrade must be the first case that reaches
    // this server.
    server.refuse_next(1, 401);

    struct Case {
        std::string what;
        std::string url;
        net::HttpHeaders headers;
        net::WsError::Kind kind;
        std::string text_part;
    };
    // Starts a server only to learn a port that was free, then destroys it on return. The origin
    // is copied out first, and connecting to that port is then refused.
    auto const closed_port = [] {
        test::TempDir dir;
        auto tls = test::make_test_tls(dir.path());
        test::WsServer gone(tls, [](WsSession&) {});
        return gone.origin();
    }();
    std::vector<Case> const cases {
        {"declined upgrade", server.origin() + "/v3/ws", {}, net::WsError::Kind::Connect, "HTTP error: 401 Unauthorized"},
        {"nothing listening", closed_port + "/", {}, net::WsError::Kind::Connect, "Connection refused"},
        {"clear text", "ws://127.0.0.1:1/", {}, net::WsError::Kind::InvalidRequest, "only wss://"},
        {"not a URL", "wss://host name/", {}, net::WsError::Kind::InvalidRequest, "invalid URL"},
        {"line break in a header", server.origin() + "/", {{"Authorization", "Token a\r\nX: y"}}, net::WsError::Kind::InvalidRequest,
            "invalid value for header 'Authorization'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The result has two layers: the outer one tells whether the coroutine finished, the inner
        // one holds the socket or the error. Both are asserted in that order before the error is
        // read.
        auto result = m_runner.run(net::WebSocket::connect(c.url, c.headers));
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error().kind, c.kind);
        EXPECT_NE(result->error().text.find(c.text_part), std::string::npos) << result->error().text;
    }
    // The one handshake is the declined upgrade. The case with the line break names the same
    // server, so it would raise the count if its request were sent.
    EXPECT_EQ(server.handshakes().size(), 1u) << "invalid requests never reach the network";
}

TEST_F(WebSocketTest, CertificatesAreVerifiedForTheCaAndTheHostName)
{
    test::TempDir other_dir;
    auto const other_name = test::make_test_tls(other_dir.path(), "DNS:example.invalid");
    test::WsServer wrong_name(other_name, [](WsSession&) {});
    test::WsServer right_name(m_tls, [](WsSession&) {});

    struct Case {
        std::string what;
        std::string url;
        std::filesystem::path trusted;
    };
    std::vector<Case> const cases {
        {"certificate for another host", wrong_name.origin() + "/", other_name.ca_cert},
        {"CA not trusted", right_name.origin() + "/", other_name.ca_cert},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("SSL_CERT_FILE", c.trusted.c_str(), 1);
        auto result = m_runner.run(net::WebSocket::connect(c.url, {}));
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error().kind, net::WsError::Kind::Connect);
        EXPECT_NE(result->error().text.find("TLS handshake"), std::string::npos) << result->error().text;
    }
    // No upgrade request got through on either server, so headers such as Authorization are not
    // sent before the certificate has been accepted.
    EXPECT_TRUE(wrong_name.handshakes().empty());
    EXPECT_TRUE(right_name.handshakes().empty());
}

namespace {

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes the TCP handshake from
// its backlog, and then nothing ever answers (no TLS, no upgrade).
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing the address leaves the port at 0, which makes the kernel choose a free one at
        // bind. getsockname then reads back the chosen port, in network byte order.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    // A copy would close the same descriptor a second time, so copying is ruled out.
    SilentListener(SilentListener const&) = delete;
    SilentListener& operator=(SilentListener const&) = delete;

    std::string origin() const { return "wss://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd {-1};
    std::uint16_t m_port {0};
};

}

TEST_F(WebSocketTest, AServerThatNeverAnswersCostsOnlyTheConnectLimit)
{
    SilentListener silent;
    auto body = [&]() -> asio::awaitable<void> {
        // The TCP connection succeeds here, so the 300 ms have to cover the wait for the TLS
        // handshake as well.
        auto connecting = net::WebSocket::connect(silent.origin() + "/v1/listen", {}, {.connect = 300ms});
        auto socket = co_await std::move(connecting);
        EXPECT_FALSE(socket.has_value());
        if (!socket) {
            EXPECT_EQ(socket.error().kind, net::WsError::Kind::Connect);
            EXPECT_TRUE(socket.error().text.starts_with("no answer within 300 ms")) << socket.error().text;
        }
    };
    // The 10 s given to the runner are only a backstop, far above the 300 ms under test.
    EXPECT_TRUE(m_runner.run(body(), 10s)) << "connect must end by its limit";
}

TEST_F(WebSocketTest, ASendThePeerNeverTakesFailsAtItsLimit)
{
    // The server upgrades, then never reads: once the socket buffers are full a send cannot go on.
    test::WsServer server(m_tls, [](WsSession& s) { s.wait(20s); });
    auto body = [&]() -> asio::awaitable<void> {
        auto connecting = net::WebSocket::connect(server.origin() + "/", {}, {.write = 500ms});
        auto socket = co_await std::move(connecting);
        if (!socket) {
            ADD_FAILURE() << socket.error().text;
            co_return;
        }
        std::vector<std::uint8_t> const frame(1 << 20, 7);
        std::optional<net::WsError> failure;
        // One frame is 1 MiB, so 200 rounds offer 200 MiB, far more than the socket buffers are
        // expected to take. The loop ends at the first failure.
        for (int i = 0; i < 200 && !failure; ++i) {
            auto sent = co_await socket->send_binary(frame);
            if (!sent)
                failure = sent.error();
        }
        EXPECT_TRUE(failure.has_value()) << "200 MiB went into a peer that reads nothing";
        if (failure) {
            EXPECT_EQ(failure->kind, net::WsError::Kind::Io);
            EXPECT_EQ(failure->text, "sending timed out after 500 ms");
        }
        // The connection is over, and says why.
        auto next = co_await socket->recv();
        // A failed send also ends the receiving side with the same text, so a reader that never
        // sent anything still learns the reason.
        EXPECT_EQ(text_of(next), "Error:sending timed out after 500 ms");
    };
    EXPECT_TRUE(m_runner.run(body(), 20s));
}

TEST_F(WebSocketTest, WhatTheServerSendsIsBounded)
{
    // An oversized message ends the connection with a clear error; what came before it stays.
    test::WsServer big(m_tls, [](WsSession& s) {
        s.send_text("small");
        // One byte more than the default limit of 1 << 20 = 1048576 bytes, which the error text
        // names.
        s.send_binary(std::string((1 << 20) + 1, 'x'));
        s.receive_until_close();
    });
    auto oversized = [&]() -> asio::awaitable<void> {
        auto connecting = net::WebSocket::connect(big.origin() + "/", {});
        auto socket = co_await std::move(connecting);
        if (!socket) {
            ADD_FAILURE() << socket.error().text;
            co_return;
        }
        EXPECT_EQ(text_of(co_await socket->recv()), "Text:small");
        EXPECT_EQ(text_of(co_await socket->recv()), "Error:the server sent a message larger than 1048576 bytes");
        EXPECT_EQ(text_of(co_await socket->recv()), "Ended:");
    };
    EXPECT_TRUE(m_runner.run(oversized(), 20s));

    // A reader that does not keep up holds the server back instead of queueing without end, and
    // still gets every message, in order, once it reads.
    constexpr int messages = 400;
    // Atomic because the server's script counts while the client reads. It is declared before the
    // server whose script refers to it, so it outlives that server. The count rises only after a
    // send has returned.
    std::atomic<int> sent {0};
    test::WsServer flood(m_tls, [&](WsSession& s) {
        for (int i = 0; i < messages; ++i, ++sent)
            s.send_binary(std::to_string(i) + std::string(256 * 1024, 'f'));
        s.receive_until_close(30s);
    });
    auto slow_reader = [&]() -> asio::awaitable<void> {
        // A queue of 1 MiB holds about four messages of 256 KiB, a small part of the 400 that are
        // sent.
        auto connecting = net::WebSocket::connect(flood.origin() + "/", {}, {.max_queued_bytes = 1 << 20});
        auto socket = co_await std::move(connecting);
        if (!socket) {
            ADD_FAILURE() << socket.error().text;
            co_return;
        }
        // Nothing calls recv during these 3 s, so the server can only advance until the queue and
        // the socket buffers are full.
        asio::steady_timer pause(co_await asio::this_coro::executor, 3s);
        co_await pause.async_wait(asio::use_awaitable);
        // 100 MiB went nowhere: what the queue and the socket buffers hold is far less.
        EXPECT_LT(sent.load(), messages) << "the client read everything into memory";
        for (int i = 0; i < messages; ++i) {
            auto message = co_await socket->recv();
            // The "f" ends the number: message 1 must start with "1f", which "12f" does not match.
            // This catches a lost, repeated or reordered message.
            if (message.kind != net::WsMessage::Kind::Binary || !message.data.starts_with(std::to_string(i) + "f")) {
                // Cut to 40 characters, since a whole message would put 256 KiB into the test log.
                ADD_FAILURE() << "message " << i << ": " << text_of(message).substr(0, 40);
                break;
            }
        }
        co_await socket->close();
    };
    EXPECT_TRUE(m_runner.run(slow_reader(), 60s));
}

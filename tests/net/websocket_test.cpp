#include "net/coro.hpp"
#include "net/websocket.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"
#include "support/ws_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace sayo;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::WsFrame;
using test::WsSession;

namespace {

using Connected = std::expected<net::WebSocket, net::WsError>;

class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tls = test::make_test_tls(m_dir.path());
        ::setenv("SSL_CERT_FILE", m_tls.ca_cert.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    test::TempDir m_dir;
    test::TestTls m_tls;
    test::CoroRunner m_runner;
};

std::string text_of(net::WsMessage const& m)
{
    static char const* const names[] = {"Text", "Binary", "Closed", "Error", "Ended"};
    return std::string(names[int(m.kind)]) + ":" + m.data;
}

}

TEST_F(WebSocketTest, FramesBothWaysWithCustomHeadersAndACleanClose)
{
    test::WsServer server(m_tls, [](WsSession& s) {
        auto first = s.receive();
        auto second = s.receive();
        if (first && second) {
            s.send_text("echo " + first->data);
            s.send_binary(second->data);
        }
        s.receive_until_close();
    });
    auto body = [&]() -> asio::awaitable<void> {
        auto connecting = net::WebSocket::connect(server.origin() + "/v1/listen?model=nova-3&language=de", {{"Authorization", "Token abc"}});
        auto socket = co_await std::move(connecting);
        if (!socket) {
            ADD_FAILURE() << socket.error().text;
            co_return;
        }
        EXPECT_TRUE((co_await socket->send_text("hello")).has_value());
        std::vector<std::uint8_t> const pcm {0, 1, 2, 0xff};
        EXPECT_TRUE((co_await socket->send_binary(pcm)).has_value());
        EXPECT_EQ(text_of(co_await socket->recv()), "Text:echo hello");
        EXPECT_EQ(text_of(co_await socket->recv()), std::string("Binary:") + std::string("\0\1\2\xff", 4));
        co_await socket->close();
        EXPECT_EQ(text_of(co_await socket->recv()), "Ended:");
    };
    EXPECT_TRUE(m_runner.run(body()));
    ASSERT_TRUE(server.wait_for_sessions_done(1, 5s));

    auto const frames = server.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (WsFrame {WsFrame::Kind::Text, "hello"}));
    EXPECT_EQ(frames[1], (WsFrame {WsFrame::Kind::Binary, std::string("\0\1\2\xff", 4)}));
    EXPECT_EQ(frames[2].kind, WsFrame::Kind::Close);
    auto const handshake = server.handshakes().at(0);
    EXPECT_EQ(handshake.target, "/v1/listen?model=nova-3&language=de");
    EXPECT_EQ(handshake.header("Authorization"), "Token abc");
    EXPECT_EQ(handshake.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(handshake.header("Upgrade"), "websocket");
    EXPECT_EQ(handshake.header("Sec-WebSocket-Version"), "13");
    EXPECT_EQ(handshake.header("Sec-WebSocket-Key").value_or("").size(), 24u);
}

TEST_F(WebSocketTest, AbandonedReceivesLoseNoMessage)
{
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
        for (int turn = 0; turn < 2000 && (received.empty() || received.back() != "Ended:"); ++turn) {
            // A timer of 1 ms wins most races: every such recv is cancelled half-way.
            asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
            auto next = co_await (timer.async_wait(asio::use_awaitable) || socket->recv());
            if (next.index() == 0)
                ++abandoned;
            else
                received.push_back(text_of(std::get<1>(next)));
        }
        EXPECT_GT(abandoned, 10);
        EXPECT_EQ(received, (std::vector<std::string> {"Text:message 1", "Text:message 2", "Text:message 3", "Text:message 4",
                                "Text:message 5", "Closed:", "Ended:"}));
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
    server.refuse_next(1, 401);

    struct Case {
        std::string what;
        std::string url;
        net::HttpHeaders headers;
        net::WsError::Kind kind;
        std::string text_part;
    };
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
        auto result = m_runner.run(net::WebSocket::connect(c.url, c.headers));
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(result->has_value());
        EXPECT_EQ(result->error().kind, c.kind);
        EXPECT_NE(result->error().text.find(c.text_part), std::string::npos) << result->error().text;
    }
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
    EXPECT_TRUE(wrong_name.handshakes().empty());
    EXPECT_TRUE(right_name.handshakes().empty());
}

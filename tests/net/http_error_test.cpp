#include "net/http_error.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sayo::net {
namespace {

using namespace std::chrono_literals;

TEST(ToAppError, KeepsTheThreeKindsApart)
{
    // A timeout tells the limit that ran out: a polishing request has 15 s, an upload 60 s.
    EXPECT_EQ(to_app_error(HttpError::timeout(15s, "Operation timed out")), AppError::timeout(15s));
    EXPECT_EQ(to_app_error(HttpError::timeout(15s, "x")).display(), "Timeout after 15.0s");
    EXPECT_EQ(to_app_error(HttpError::timeout(60s, "x")).display(), "Timeout after 60.0s");
    EXPECT_EQ(to_app_error(HttpError::status(404, "gone")), AppError::api(404, "HTTP status 404"));
    EXPECT_EQ(to_app_error(HttpError::other(HttpError::Cause::Connect, "Connection refused")),
        AppError::network("Connection refused"));
    // Where a connection failed stays told apart: the user checks other things for each.
    EXPECT_EQ(to_app_error(HttpError::other(HttpError::Cause::Refused, "x")), AppError::network("x", AppError::Reach::Refused));
    EXPECT_EQ(to_app_error(HttpError::other(HttpError::Cause::HostNotFound, "x")), AppError::network("x", AppError::Reach::HostNotFound));
    EXPECT_EQ(to_app_error(HttpError::other(HttpError::Cause::Tls, "x")), AppError::network("x", AppError::Reach::Tls));
    EXPECT_EQ(to_app_error(HttpError::other(HttpError::Cause::Decode, "x")), AppError::malformed("x"));
    // A request that could not be built is a configuration problem, not the network's.
    EXPECT_EQ(to_app_error(HttpError::other(HttpError::Cause::InvalidRequest, "invalid value for header 'Authorization'")),
        AppError::config("invalid value for header 'Authorization'"));
    // Texts from outside arrive valid.
    EXPECT_EQ(to_app_error(HttpError::other(HttpError::Cause::Transport, "bad \xFF")).message(), "bad \uFFFD");
}

TEST(BodyExcerpt, KeepsTheCharactersThatBeginInTheFirst200Bytes)
{
    std::string const ascii199(199, 'a');
    struct Case {
        char const* what;
        std::string body;
        std::string expected;
    };
    Case const cases[] {
        {"short body", "Unauthorized", "Unauthorized"},
        {"long ASCII body", std::string(250, 'x'), std::string(200, 'x')},
        {"character straddling byte 200", ascii199 + "\xF0\x9F\x98\x80" + "tail", ascii199 + "\xF0\x9F\x98\x80"},
        {"character starting at byte 200", ascii199 + "b" + "\xC3\xA9", ascii199 + "b"},
        {"empty", "", ""},
        {"malformed bytes", "bad \xFF\xFE gateway", "bad \uFFFD\uFFFD gateway"},
        {"a character cut by the end of the body", ascii199 + "\xE2\x82", ascii199 + "\uFFFD"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(body_excerpt(c.body), c.expected) << c.what;
}

TEST(BodyExcerptWithoutSecrets, NoPartOfAKeyShowsWhereverTheLimitFalls)
{
    std::string const key(51, 'K');
    std::vector<std::string> const secrets {key};
    // Two whole echoes shrink when redacted, pulling most of a third one under the limit.
    std::string const body = "Bearer " + key + " Bearer " + key + std::string(212 - 2 * (7 + 51) - 1, '.') + key.substr(0, 50);
    auto const excerpt = body_excerpt_without_secrets(body, secrets);
    EXPECT_EQ(excerpt.find("KKKK"), std::string::npos) << excerpt;
    EXPECT_TRUE(excerpt.starts_with("Bearer [redacted] Bearer [redacted]")) << excerpt;
    // The limit falling inside a single echo.
    auto const cut = body_excerpt_without_secrets(std::string(190, '.') + key.substr(0, 30), secrets);
    std::string expected(190, '.');
    expected.append("[redacted]");
    EXPECT_EQ(cut, expected);
    // Text that only looks like the start of a key for a character or three stays.
    EXPECT_EQ(body_excerpt_without_secrets("denied: KKK", secrets), "denied: KKK");
}

}
}

#include "net/http_error.hpp"

#include <gtest/gtest.h>

namespace sayo::net {
namespace {

using namespace std::chrono_literals;

TEST(ToAppError, KeepsTheThreeKindsApart)
{
    EXPECT_EQ(to_app_error(HttpError::timeout(15s, "Operation timed out")), AppError::timeout(30s));
    EXPECT_EQ(to_app_error(HttpError::timeout(15s, "x")).display(), "Timeout after 30.0s");
    EXPECT_EQ(to_app_error(HttpError::status(404, "gone")), AppError::api(404, "HTTP status 404"));
    EXPECT_EQ(to_app_error(HttpError::other(HttpError::Cause::Connect, "Connection refused")),
        AppError::network("Connection refused"));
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
    };
    for (auto const& c : cases)
        EXPECT_EQ(body_excerpt(c.body), c.expected) << c.what;
}

}
}

/*
 * Checks how service addresses are taken from environment variables, with a built-in default
 * behind each. The environment belongs to the whole process, so each test clears a variable before
 * relying on its default and again when done.
 */
#include "net/endpoints.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace sayo::net::endpoints {
namespace {

TEST(Endpoints, EnvironmentOverridesEachOrigin)
{
    ASSERT_EQ(all().size(), 10u);
    for (auto const& origin : all()) {
        std::string name(origin.env_var);
        ::unsetenv(name.c_str());
        EXPECT_EQ(resolve(origin), origin.default_value) << name;
        EXPECT_TRUE(origin.default_value.starts_with("https://") || origin.default_value.starts_with("wss://")) << name;

        ::setenv(name.c_str(), "http://127.0.0.1:8081//", 1);
        // Both trailing slashes are gone, so a path can be appended directly.
        EXPECT_EQ(resolve(origin), "http://127.0.0.1:8081") << name;
        ::setenv(name.c_str(), "", 1);
        // A variable set to an empty string counts as not set.
        EXPECT_EQ(resolve(origin), origin.default_value) << name;
        ::unsetenv(name.c_str());
    }
}

TEST(Endpoints, BaseUrlsKeepTheirPaths)
{
    ::unsetenv("SAYO_CLOUD_BASE_URL");
    ::unsetenv("SAYO_OPENROUTER_BASE_URL");
    EXPECT_EQ(vendor_cloud_base_url(), "https://api.nolvik.com/v1");
    EXPECT_EQ(openrouter_base_url(), "https://openrouter.ai/api/v1");
    ::setenv("SAYO_OPENROUTER_BASE_URL", "http://127.0.0.1:9/api/v1", 1);
    EXPECT_EQ(openrouter_base_url(), "http://127.0.0.1:9/api/v1");
    ::unsetenv("SAYO_OPENROUTER_BASE_URL");
}

}
}

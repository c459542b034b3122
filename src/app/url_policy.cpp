/*
 * Sorts URLs into the application's own pages, web links for the user's browser and everything
 * else, and supplies the pages' content policy. A navigation is tested against the application's
 * origin first, then as a web URL, and anything that fails both is refused.
 */
#include "app/url_policy.hpp"

#include <boost/url/parse.hpp>
#include <algorithm>

namespace sayo::app {

namespace {

bool has_control_characters(std::string_view text)
{
    // Without the cast, bytes of 0x80 and above would be negative where char is signed and would
    // count as control characters.
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}

bool is_web_url(std::string_view url)
{
    if (url.empty() || has_control_characters(url))
        return false;
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return false;
    auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
        return false;
    return parsed->has_authority() && !parsed->encoded_host().empty();
}

bool is_app_url(std::string_view url)
{
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return false;
    return parsed->scheme() == app_scheme && parsed->encoded_host() == "app" && !parsed->has_port() && !parsed->has_userinfo();
}

NavigationVerdict navigation_verdict(std::string_view url, bool automation)
{
    if (is_app_url(url))
        return NavigationVerdict::Allow;
    if (!is_web_url(url))
        return NavigationVerdict::Refuse;
    if (automation) {
        auto parsed = boost::urls::parse_uri(url);
        auto host = parsed->encoded_host();
        if (host == "127.0.0.1" || host == "localhost" || host == "[::1]")
            return NavigationVerdict::Allow;
    }
    return NavigationVerdict::OpenInBrowser;
}

std::string content_security_policy()
{
    // The pages make no network calls of their own (the native side does): connections, frames,
    // plugins, a <base> and form submissions get nothing beyond the application's own origin.
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
           "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'";
}

}

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sayo::app {

// The custom scheme and host the compiled-in pages are served from: "sayo://app/index.html".
inline constexpr std::string_view app_scheme = "sayo";
inline constexpr std::string_view app_origin = "sayo://app";

// True for an absolute http or https URL with a host and no control characters: the only links
// that may leave the application, and only to the user's browser.
bool is_web_url(std::string_view url);

// True for a URL of the application's own pages (scheme "sayo", host "app").
bool is_app_url(std::string_view url);

// What the web views do with a navigation to `url`: the application's pages load; http and https
// go to the user's browser instead; everything else is refused. Under automation (tests driving
// the app through WebDriver) pages on the loopback interface load too, so tests can show a page
// of another origin in the view.
enum class NavigationVerdict : std::uint8_t { Allow, OpenInBrowser, Refuse };
NavigationVerdict navigation_verdict(std::string_view url, bool automation);

// The Content-Security-Policy header sent with every asset of the compiled-in pages.
std::string content_security_policy();

}

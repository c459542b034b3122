#pragma once

#include "app/app_session.hpp"

#include <string>
#include <vector>

namespace sayo::test {

// The real desktop application driven through WebKitWebDriver (package webkit2gtk-driver): the
// driver starts `sayo --automation` with the test's environment and drives its main web view.
// Ending the session ends the application; the destructor ends the driver it started.
class WebDriverSession {
public:
    WebDriverSession(XDisplay const& display, std::map<std::string, std::string> env);
    ~WebDriverSession();

    // Runs `script` (a function body; `arguments` holds `args`) in the main page; its value.
    Json execute(std::string const& script, Json const& args = Json::array());
    // Like execute, for a script that ends by calling arguments[arguments.length - 1](value).
    Json execute_async(std::string const& script, Json const& args = Json::array());
    // Posts one bridge message from the page and returns the native side's reply object.
    Json bridge(Json const& message);
    // The first element matching the CSS selector, waiting up to `deadline`; its id.
    std::string find(std::string const& css, std::chrono::seconds deadline = std::chrono::seconds(20));
    std::optional<std::string> try_find(std::string const& css);
    void click(std::string const& element);
    void type(std::string const& element, std::string const& text);
    std::string text(std::string const& element);
    std::string url();
    void navigate(std::string const& url);
    // Waits until the page's visible text contains `needle`.
    bool wait_for_text(std::string const& needle, std::chrono::seconds deadline = std::chrono::seconds(20));
    // The browsing contexts (web views) the session can reach, and making one of them current:
    // a main window made again is a new one.
    std::vector<std::string> window_handles();
    void switch_to_window(std::string const& handle);
    // Ends the session, which closes the view and ends the application.
    void quit();

private:
    Json request(std::string const& method, std::string const& path, Json const& body = nullptr);

    std::map<std::string, std::string> m_env;
    std::optional<BackgroundProcess> m_driver;
    std::string m_base;
    std::string m_session;
};

}

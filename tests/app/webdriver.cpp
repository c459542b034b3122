/*
 * Drives the application through WebKitWebDriver's HTTP interface. The constructor starts the
 * driver on a loopback port, polls its status address, then opens a session that launches the
 * application, so the other calls depend on the base address and session id it stored. Most
 * commands go through one request helper, which sends JSON, unwraps the reply and turns failures
 * into exceptions. Script calls carry the page-level helpers, and quitting deletes the session
 * before the driver process is released.
 */
#include "app/webdriver.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sayo::test {

namespace {

using namespace std::chrono_literals;

// The port field stays zero, so the kernel picks an unused port at bind and getsockname reads it
// back. The socket is closed before returning so that the driver can bind the number itself.
std::uint16_t free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// libcurl treats a returned count other than the bytes it handed over as a write error and aborts
// the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One HTTP exchange with the driver; the status and the body.
std::pair<long, std::string> http(std::string const& method, std::string const& url, std::string const& body, long timeout_s)
{
    CURL* curl = curl_easy_init();
    std::string out;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only a pointer to these bytes, so the body must outlive the perform call. For
    // GET and DELETE the body is dropped.
    if (method == "POST")
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
    auto rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Status 0 means the exchange failed in transport, and the text is then curl's message. It is
    // not JSON, so request throws it as "HTTP 0" plus that message.
    if (rc != CURLE_OK)
        return {0, curl_easy_strerror(rc)};
    return {status, out};
}

}

WebDriverSession::WebDriverSession(XDisplay const& display, std::map<std::string, std::string> env)
{
    m_env = display.environment();
    // Entries passed by the caller win over the display's own variables of the same name.
    for (auto const& [k, v] : env)
        m_env[k] = v;
    auto port = free_port();
    m_base = "http://127.0.0.1:" + std::to_string(port);
    m_driver.emplace(std::vector<std::string> {"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, m_env);
    // Until the driver listens, each probe returns status 0 and is simply repeated; the 2 second
    // limit keeps one stuck probe from using up the whole wait.
    bool up = eventually([&] { return http("GET", m_base + "/status", "", 2).first == 200; }, 20s);
    if (!up)
        throw std::runtime_error("WebKitWebDriver did not start");
    Json caps {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", sayo_binary().string()}, {"args", Json::array({"--automation"})}}}}}}}};
    auto session = request("POST", "/session", caps);
    m_session = session.value("sessionId", "");
    if (m_session.empty())
        throw std::runtime_error("no WebDriver session: " + session.dump());
}

WebDriverSession::~WebDriverSession()
{
    // An exception leaving a destructor would terminate the test program. The session goes first
    // because deleting it needs the driver still answering.
    try {
        quit();
    } catch (...) {
    }
    m_driver.reset();
}

void WebDriverSession::quit()
{
    if (m_session.empty())
        return;
    // The id is cleared before the call, so a second quit, such as the destructor's, does nothing.
    // Calling http directly means a failed or unreadable reply does not throw.
    auto session = std::exchange(m_session, {});
    http("DELETE", m_base + "/session/" + session, "", 30);
}

Json WebDriverSession::request(std::string const& method, std::string const& path, Json const& body)
{
    auto [status, text] = http(method, m_base + path, body.is_null() ? std::string("{}") : body.dump(), 120);
    auto reply = Json::parse(text, nullptr, false);
    if (reply.is_discarded())
        throw std::runtime_error("WebDriver " + path + ": HTTP " + std::to_string(status) + " " + text);
    // Error replies are unwrapped too, so their code ends up in the exception text:
    // {"value":{"error":"element not interactable"}} yields a message that click can search.
    auto value = reply.contains("value") ? reply["value"] : reply;
    if (status != 200)
        throw std::runtime_error("WebDriver " + path + ": " + value.dump());
    return value;
}

Json WebDriverSession::execute(std::string const& script, Json const& args)
{
    return request("POST", "/session/" + m_session + "/execute/sync", {{"script", script}, {"args", args}});
}

Json WebDriverSession::execute_async(std::string const& script, Json const& args)
{
    return request("POST", "/session/" + m_session + "/execute/async", {{"script", script}, {"args", args}});
}

Json WebDriverSession::bridge(Json const& message)
{
    // The driver appends its completion callback after the given arguments, so here arguments[0]
    // is the message and arguments[1] is done. A rejected promise is reported as an object with
    // "thrown", which ends the script instead of leaving it to time out.
    return execute_async(R"(const done = arguments[arguments.length - 1];
        window.webkit.messageHandlers.sayo.postMessage(arguments[0]).then(
            (r) => done(typeof r === 'string' ? JSON.parse(r) : r),
            (e) => done({ thrown: String(e) }));)", Json::array({message}));
}

std::optional<std::string> WebDriverSession::try_find(std::string const& css)
{
    try {
        auto found = request("POST", "/session/" + m_session + "/element", {{"using", "css selector"}, {"value", css}});
        // An element reference is an object with a single fixed key, so the first value is the id.
        for (auto const& [k, v] : found.items())
            return v.get<std::string>();
    } catch (std::runtime_error const&) {
    }
    return std::nullopt;
}

std::string WebDriverSession::find(std::string const& css, std::chrono::seconds deadline)
{
    std::optional<std::string> element;
    // Polls again because the page may still be rendering; try_find turns request's failures into
    // an empty result.
    eventually([&] { return (element = try_find(css)).has_value(); }, deadline);
    if (!element)
        throw std::runtime_error("no element matches " + css);
    return *element;
}

void WebDriverSession::click(std::string const& element)
{
    // An element still sliding or fading in is "not interactable" for a moment: as a user would,
    // wait until it can be clicked.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        try {
            request("POST", "/session/" + m_session + "/element/" + element + "/click");
            return;
        } catch (std::runtime_error const& e) {
            // Only this one error is retried, and the time is checked after a failed attempt, so
            // at least one click is tried. Other errors leave at once.
            if (std::string_view(e.what()).find("element not interactable") == std::string_view::npos || std::chrono::steady_clock::now() > until)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void WebDriverSession::type(std::string const& element, std::string const& text)
{
    request("POST", "/session/" + m_session + "/element/" + element + "/value", {{"text", text}});
}

std::string WebDriverSession::text(std::string const& element)
{
    return request("GET", "/session/" + m_session + "/element/" + element + "/text").get<std::string>();
}

std::string WebDriverSession::url()
{
    return request("GET", "/session/" + m_session + "/url").get<std::string>();
}

void WebDriverSession::navigate(std::string const& url)
{
    request("POST", "/session/" + m_session + "/url", {{"url", url}});
}

std::vector<std::string> WebDriverSession::window_handles()
{
    std::vector<std::string> handles;
    for (auto const& h : request("GET", "/session/" + m_session + "/window/handles"))
        handles.push_back(h.get<std::string>());
    return handles;
}

void WebDriverSession::switch_to_window(std::string const& handle)
{
    // The driver remembers the current window, so later commands act on it without naming it here.
    request("POST", "/session/" + m_session + "/window", {{"handle", handle}});
}

bool WebDriverSession::wait_for_text(std::string const& needle, std::chrono::seconds deadline)
{
    return eventually([&] {
        // A document without a body yet counts as empty text. innerText follows the rendering, so
        // hidden text is missing and upper-casing by style shows in it.
        auto body = execute("return document.body ? document.body.innerText : ''");
        return body.is_string() && body.get<std::string>().find(needle) != std::string::npos;
    }, deadline);
}

}

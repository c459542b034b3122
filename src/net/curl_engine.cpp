/*
 * Runs HTTP transfers on one background thread through a curl multi handle, while coroutines
 * elsewhere read the results. prepare fills a Transfer and its easy handle; after that, start,
 * cancel and resume are commands queued by post, which run applies between its calls into libcurl.
 * The callbacks on_header and on_body store the response under the transfer's mutex and then
 * signal its Reader, and mark_finished ends a transfer exactly once. Apart from set-up, wake-ups
 * and the destructor, which joins the thread first, the multi handle and m_active belong to the
 * engine thread alone.
 */
#include "net/curl_engine.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "net/endpoints.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fmt/format.h>
#include <strings.h>

namespace sayo::net::detail {

namespace {

std::string_view trim_ascii(std::string_view s)
{
    auto const blank = " \t\r\n";
    auto begin = s.find_first_not_of(blank);
    if (begin == std::string_view::npos)
        return {};
    // A non-blank character exists here, so the second search cannot fail. For " a b " it finds 3
    // and `begin` is 1, giving a length of 3: "a b".
    return s.substr(begin, s.find_last_not_of(blank) - begin + 1);
}

std::uint16_t response_code(CURL* easy)
{
    // libcurl writes a long through this pointer, so a narrower variable would be overrun. The
    // code stays 0 while no status has been received.
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<std::uint16_t>(code);
}

// The caller holds t.mutex, as the status and the connection count are read by the other side. A
// count of 0 new connections means that a pooled one was reused.
void mark_headers_done(Transfer& t)
{
    t.headers_done = true;
    t.status = response_code(t.easy);
    curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &t.new_connections);
}

// Engine thread, inside curl_multi_perform.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::size_t const length = size * count;
    std::string_view line(data, length);
    bool ready = false;
    {
        std::lock_guard lock(t.mutex);
        if (line.starts_with("HTTP/")) {
            // A new status line: an interim 1xx answer came first, or this is the only one.
            t.headers.clear();
        } else if (trim_ascii(line).empty()) {
            // The blank line ends a header block. After a 100 the real answer is still to come, so
            // the reader is not woken; after a 200 or a 404 it is.
            auto code = response_code(t.easy);
            if (code >= 200 || code < 100) {
                mark_headers_done(t);
                ready = true;
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Split at the first colon only, so "X-Time: 10:30" becomes "X-Time" and "10:30". A
            // line without a colon is ignored.
            t.headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                std::string(trim_ascii(line.substr(colon + 1))));
        }
    }
    // Signalled after the lock is released, so the woken reader does not run straight into a held
    // mutex.
    if (ready)
        t.signal();
    // libcurl aborts the transfer if this differs from the number of bytes it passed in.
    return length;
}

// Engine thread, inside curl_multi_perform or curl_easy_pause.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::size_t const length = size * count;
    {
        std::lock_guard lock(t.mutex);
        // An empty buffer accepts a block of any size, or one larger than the limit could never
        // get through. With a limit of 10, a block of 4 on top of 8 buffered bytes pauses, while a
        // block of 16 into an empty buffer is taken.
        if (!t.body.empty() && t.body.size() + length > t.max_buffered) {
            // The reader is behind: keep the bytes in libcurl and stop reading the socket until
            // it catches up (Engine::resume).
            t.paused = true;
            // libcurl delivers the same block again after the resume, so nothing of it may be
            // stored before this return.
            return CURL_WRITEFUNC_PAUSE;
        }
        if (!t.headers_done)
            mark_headers_done(t);
        t.body.append(data, length);
    }
    t.signal();
    return length;
}

// Turns a libcurl result into the error the reader sees. The handle's error buffer is preferred
// because it is more specific than the generic text for the code, and the origin note is added
// where the address itself may be to blame.
HttpError error_for(Transfer const& t, CURLcode result)
{
    std::string text = t.error_buffer[0] ? std::string(t.error_buffer.data()) : std::string(curl_easy_strerror(result));
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::timeout(t.timeout, std::move(text));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpError::other(HttpError::Cause::Transport, text + t.origin_note);
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpError::other(HttpError::Cause::HostNotFound, text + t.origin_note);
    case CURLE_COULDNT_CONNECT:
        return HttpError::other(HttpError::Cause::Refused, text + t.origin_note);
    // No origin note here: the name that failed is the proxy's, not the one in the request URL.
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError::other(HttpError::Cause::HostNotFound, std::move(text));
    // A port that speaks plain HTTP ("wrong version number"), a certificate that does not
    // verify, a handshake the two sides cannot agree on.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpError::other(HttpError::Cause::Tls, text + t.origin_note);
    default:
        return HttpError::other(HttpError::Cause::Transport, std::move(text));
    }
}

// The first call decides the outcome and later ones change nothing. A failure before the headers
// leaves headers_done false, so whoever waits for headers must also look at `finished`.
void mark_finished(Transfer& t, std::optional<HttpError> error)
{
    {
        std::lock_guard lock(t.mutex);
        if (t.finished)
            return;
        t.finished = true;
        if (!error && !t.headers_done)
            mark_headers_done(t);
        t.error = std::move(error);
    }
    t.signal();
}

// Matches by parts of the name, ignoring case, so "Proxy-Authorization", "X-Api-Key" and
// "X-Auth-Token" all count.
bool names_credential(std::string_view name)
{
    std::string lower(name);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.ends_with("authorization") || lower.find("key") != std::string::npos || lower.find("token") != std::string::npos;
}

// The values of the header fields that carry credentials, and the credential alone of a value
// with a scheme ("Bearer <key>", "Token <key>").
std::vector<std::string> credentials_of(HttpHeaders const& headers)
{
    // Shorter values would match ordinary words of an answer.
    constexpr std::size_t shortest = 4;
    std::vector<std::string> out;
    for (auto const& [name, value] : headers) {
        if (!names_credential(name))
            continue;
        auto const whole = trim_ascii(value);
        // A scheme without its credential (an empty key) names nothing secret.
        bool const bare_scheme = strcasecmp(std::string(whole).c_str(), "bearer") == 0 || strcasecmp(std::string(whole).c_str(), "token") == 0
            || strcasecmp(std::string(whole).c_str(), "basic") == 0;
        if (whole.size() >= shortest && !bare_scheme)
            out.emplace_back(whole);
        // "Bearer abcd1234" yields both the whole value and "abcd1234", since an answer may repeat
        // either form.
        if (auto space = whole.find(' '); space != std::string_view::npos) {
            auto const credential = trim_ascii(whole.substr(space + 1));
            if (credential.size() >= shortest)
                out.emplace_back(credential);
        }
    }
    // The longest comes first so that replacing them in order catches "Bearer abcd1234" as a
    // whole, before "abcd1234" inside it is altered.
    std::ranges::sort(out, [](std::string const& a, std::string const& b) { return a.size() > b.size(); });
    return out;
}

// An engine can be destroyed and another created later in the same process; call_once keeps the
// global set-up to a single run.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}

// The lock functions and their user pointer are set before any data is shared. libcurl keeps
// `this`, so the object must stay at its address, which the deleted copy operations ensure.
Share::Share()
    : m_handle(curl_share_init())
{
    curl_share_setopt(m_handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(m_handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(m_handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Share::~Share()
{
    // libcurl refuses to free a share that an easy handle still uses. Each Transfer therefore
    // holds a reference to its Share and cleans up its easy handle before releasing it.
    curl_share_cleanup(m_handle);
}

// The kind of data is the index of its mutex. The access mode is ignored, so shared access locks
// as exclusively as single access.
void Share::lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
{
    static_cast<Share*>(self)->m_locks[static_cast<std::size_t>(data)].lock();
}

void Share::unlock(CURL*, curl_lock_data data, void* self)
{
    static_cast<Share*>(self)->m_locks[static_cast<std::size_t>(data)].unlock();
}

boost::asio::execution_context::id ReaderRegistry::id;

// Stores a bare pointer; the Reader that registers the transfer owns a reference to it until it
// has called remove.
void ReaderRegistry::add(Transfer& transfer)
{
    std::lock_guard lock(m_mutex);
    m_transfers.push_back(&transfer);
}

void ReaderRegistry::remove(Transfer& transfer)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_transfers, &transfer);
}

void ReaderRegistry::shutdown()
{
    std::lock_guard lock(m_mutex);
    for (auto* transfer : m_transfers) {
        // Waits for a signal() in progress, after which the channel is no longer used. This is the
        // one place that holds the registry's mutex and a waker mutex together; the Reader takes
        // them one after the other, so no opposite order arises.
        std::lock_guard detach(transfer->waker_mutex);
        transfer->waker = nullptr;
    }
    m_transfers.clear();
}

// The channel buffers one wake-up, so a signal sent between the reader's look at the state and its
// wait is not lost.
Reader::Reader(boost::asio::any_io_executor executor, std::shared_ptr<Transfer> transfer)
    : m_channel(executor, 1)
    , m_transfer(std::move(transfer))
    , m_registry(&boost::asio::use_service<ReaderRegistry>(boost::asio::query(executor, boost::asio::execution::context)))
{
    m_registry->add(*m_transfer);
    std::lock_guard lock(m_transfer->waker_mutex);
    // Progress made before this line wakes nobody, so the state has to be checked before the first
    // wait.
    m_transfer->waker = &m_channel;
}

// The waker is cleared under its mutex before the members are destroyed, so the engine thread
// cannot be inside try_send on a channel that is going away.
Reader::~Reader()
{
    {
        std::lock_guard lock(m_transfer->waker_mutex);
        m_transfer->waker = nullptr;
    }
    m_registry->remove(*m_transfer);
}

Transfer::~Transfer()
{
    // The easy handle goes before the share it uses and before the form it points to.
    if (easy)
        curl_easy_cleanup(easy);
    // Both functions accept null, which is what a transfer without a form or without header lines
    // holds.
    curl_mime_free(mime);
    curl_slist_free_all(header_list);
}

// The weak pointer lets the engine and its thread end with their last holder, and the next call
// then builds a new one. The mutex gives two simultaneous first callers the same engine.
std::shared_ptr<Engine> Engine::instance()
{
    static std::mutex mutex;
    static std::weak_ptr<Engine> current;
    std::lock_guard lock(mutex);
    auto engine = current.lock();
    if (!engine) {
        engine = std::make_shared<Engine>();
        current = engine;
    }
    return engine;
}

// The comma expression puts the global initialisation before the first curl handle; m_share is
// declared ahead of m_multi, so it precedes both.
Engine::Engine()
    : m_share((init_curl_once(), std::make_shared<Share>()))
    , m_multi(curl_multi_init())
{
    // Started last, because run uses the other members at once.
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

Engine::~Engine()
{
    m_thread.request_stop();
    // Without this the thread could sleep in its poll for up to a second before noticing the stop.
    curl_multi_wakeup(m_multi);
    m_thread.join();
    for (auto& [easy, transfer] : m_active) {
        curl_multi_remove_handle(m_multi, easy);
        mark_finished(*transfer, HttpError::other(HttpError::Cause::Cancelled, "HTTP client shut down"));
    }
    m_active.clear();
    // A Start still in the queue never reached libcurl, so nothing else would finish it and its
    // reader would wait on. Cancel and Resume need no answer of their own.
    for (auto& command : m_commands) {
        if (command.op == Op::Start)
            mark_finished(*command.transfer, HttpError::other(HttpError::Cause::Cancelled, "HTTP client shut down"));
    }
    curl_multi_cleanup(m_multi);
}

void Engine::post(Command command)
{
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    // May be called from any thread. If the engine is not polling at the moment, its next poll
    // returns at once, so the command does not wait out the timeout.
    curl_multi_wakeup(m_multi);
}

void Engine::run(std::stop_token const& stop)
{
    std::vector<Command> commands;
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(m_mutex);
            // The batch is applied without the lock, so post never waits for libcurl. The stop
            // request is tested only at the top of the loop, so a batch once taken is applied in
            // full.
            std::swap(commands, m_commands);
        }
        for (auto& command : commands)
            apply(command);
        // The next swap hands this vector back as the queue, so leftover commands would run twice.
        // Clearing also drops their references to transfers before the sleep below.
        commands.clear();

        int running = 0;
        curl_multi_perform(m_multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = m_active.find(message->easy_handle);
            if (found == m_active.end())
                continue;
            // Taken out of the map before the erase, which could otherwise drop the last reference
            // and destroy the transfer while it is still needed.
            auto transfer = std::move(found->second);
            m_active.erase(found);
            curl_multi_remove_handle(m_multi, transfer->easy);
            finish(transfer, message->data.result);
        }
        // Sleeps until a socket is ready, a libcurl timer is due or post() wakes us.
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
}

void Engine::apply(Command& command)
{
    auto& t = command.transfer;
    switch (command.op) {
    case Op::Start:
        // A handle that was not added never produces a completion message, so the transfer has to
        // be finished here.
        if (auto code = curl_multi_add_handle(m_multi, t->easy); code != CURLM_OK) {
            mark_finished(*t, HttpError::other(HttpError::Cause::Transport, curl_multi_strerror(code)));
            return;
        }
        // This reference keeps the Transfer alive while libcurl holds raw pointers to it for the
        // callbacks.
        m_active.emplace(t->easy, t);
        return;
    case Op::Cancel:
        // Commands run in the order they were posted, so a cancel finds its started transfer here
        // unless that has already ended, in which case there is nothing to do.
        if (auto found = m_active.find(t->easy); found != m_active.end()) {
            // Removing an unfinished transfer closes its connection: it never returns to the pool
            // half-read.
            curl_multi_remove_handle(m_multi, t->easy);
            m_active.erase(found);
            mark_finished(*t, HttpError::other(HttpError::Cause::Cancelled, "request cancelled"));
        }
        return;
    case Op::Resume:
        if (m_active.contains(t->easy)) {
            {
                // The lock must be gone before curl_easy_pause, which can call on_body right away,
                // and that locks the same mutex. `paused` is cleared first because the same
                // on_body call may set it again.
                std::lock_guard lock(t->mutex);
                t->paused = false;
            }
            curl_easy_pause(t->easy, CURLPAUSE_CONT);
        }
        return;
    }
}

void Engine::finish(std::shared_ptr<Transfer> const& transfer, CURLcode result)
{
    if (result == CURLE_OK) {
        mark_finished(*transfer, std::nullopt);
        return;
    }
    auto error = error_for(*transfer, result);
    log().debug("HTTP request failed: {}", error.text());
    mark_finished(*transfer, std::move(error));
}

// Needs t.share to be set and must run before the transfer is started. libcurl receives pointers
// into `t`, so it must not move; after a failure its destructor frees whatever was created.
std::expected<void, HttpError> prepare(Transfer& t, HttpRequest request, HttpClientOptions const& options)
{
    auto fail = [](std::string what) {
        return std::unexpected(HttpError::other(HttpError::Cause::Transport, std::move(what)));
    };
    auto refuse = [](std::string what) {
        return std::unexpected(HttpError::other(HttpError::Cause::InvalidRequest, std::move(what)));
    };
    // libcurl sends header lines as given: a line break in a value (a pasted key with its
    // newline) would end the field early or smuggle in another one.
    for (auto const& [name, value] : request.headers) {
        // The explicit length of 6 includes the NUL at the end of the set, which a view built from
        // the literal alone would leave out.
        if (name.empty() || name.find_first_of(std::string_view(" \t\r\n:\0", 6)) != std::string::npos)
            return refuse(fmt::format("invalid header name '{}'", text::quote_for_message(name)));
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return refuse(fmt::format("invalid value for header '{}': it contains a line break or NUL", text::quote_for_message(name)));
    }
    t.secrets = credentials_of(request.headers);
    t.easy = curl_easy_init();
    if (!t.easy)
        return fail("could not create a libcurl handle");
    t.timeout = request.timeout.value_or(options.default_timeout);
    t.max_buffered = std::max<std::size_t>(options.max_buffered_body, 1);

    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_SHARE, t.share->handle());
    // Keeps libcurl from using signals for its timeouts, which does not suit a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer.data());
    // Limits the whole exchange, from connecting to the last byte of the body; libcurl reads 0 as
    // no limit.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.timeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.max_idle_age.count()));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (char const* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle)
        curl_easy_setopt(e, CURLOPT_CAINFO, bundle);
    t.origin_note = endpoints::override_note_for_url(request.url);
    if (curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) != CURLE_OK)
        return refuse(fmt::format("invalid URL: {}{}", text::quote_for_message(request.url), t.origin_note));

    switch (request.method) {
    case HttpMethod::Get: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
    case HttpMethod::Head: curl_easy_setopt(e, CURLOPT_NOBODY, 1L); break;
    // Sets nothing because the body options below switch the handle to POST, even for an empty
    // body.
    case HttpMethod::Post: break;
    // Replaces only the method word on the request line; the body is still sent through the POST
    // options below.
    case HttpMethod::Put: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case HttpMethod::Delete: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }

    bool const names_content_type = find_header(request.headers, "Content-Type").has_value();
    auto add_header = [&t](std::string const& line) {
        // On failure curl_slist_append returns null and leaves the old list intact, so the pointer
        // is replaced only on success; otherwise the list would leak.
        if (auto* list = curl_slist_append(t.header_list, line.c_str()))
            t.header_list = list;
    };
    bool const has_body = request.method == HttpMethod::Post || request.method == HttpMethod::Put
        || !std::holds_alternative<std::monostate>(request.body);
    if (auto* bytes = std::get_if<BytesBody>(&request.body)) {
        t.request_body = std::move(bytes->data);
        // A name with a colon and no value tells libcurl to leave out the header it would add by
        // itself.
        if (!names_content_type)
            add_header(bytes->content_type.empty() ? "Content-Type:" : "Content-Type: " + bytes->content_type);
    } else if (auto* form = std::get_if<MultipartBody>(&request.body)) {
        t.mime = curl_mime_init(e);
        for (auto const& part : form->parts) {
            curl_mimepart* p = curl_mime_addpart(t.mime);
            curl_mime_name(p, part.name.c_str());
            // The size is passed explicitly, so binary data with NUL bytes goes through whole;
            // libcurl copies the part.
            curl_mime_data(p, part.data.data(), part.data.size());
            if (part.filename)
                curl_mime_filename(p, part.filename->c_str());
            if (part.content_type)
                curl_mime_type(p, part.content_type->c_str());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
    } else if (has_body && !names_content_type) {
        // An empty POST would otherwise be labelled as a URL-encoded form.
        add_header("Content-Type:");
    }
    if (has_body && !t.mime) {
        // With an explicit size the body may contain NUL bytes, where libcurl would otherwise
        // measure it as a C string.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body.size()));
        // libcurl does not copy these bytes, which is why the body was moved into the Transfer and
        // must stay unchanged until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request_body.data());
    }
    for (auto const& [name, value] : request.headers)
        add_header(value.empty() ? name + ";" : name + ": " + value);
    // libcurl would wait up to a second for "100 Continue" before sending bodies over 1 MiB.
    add_header("Expect:");
    // Set once the list is complete, since the first append changes the pointer from null. libcurl
    // keeps the pointer only, and the Transfer frees the list.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    return {};
}

}

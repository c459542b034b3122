// A stand-in for the WebView2 runtime, built against the program's own declarations: the tests
// register it as the installed runtime (or put it beside sayo.exe as WebView2Loader.dll) and the
// program drives it as it would drive the real one. Callbacks come later, from the message loop
// of the thread that asked (as the runtime's do).
#include "platform/windows/webview2.hpp"
#include "platform/windows/webview2_com.hpp"

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using namespace sayo::platform::win32::webview2;

namespace {

// Answers the WebView2 COM calls with in-process objects and logs what the program did, so a test
// can compare the log with what it expects. An exported entry point makes an environment, the
// environment makes controllers, and each controller owns one web view. Navigating a view queues a
// load, which calls the program's registered handlers in a fixed script: navigation check,
// document, files, messages, popup. Deferred steps wait in this queue until a thread timer drains
// it, so the calling thread must pump messages. The queue and the reference counts have no lock,
// so all calls have to come from one thread.
std::deque<std::function<void()>> pending;

// Each later() starts its own timer, but the first one to fire runs everything queued so far. The
// timers that fire after it find an empty queue and only remove themselves.
void CALLBACK run_pending(HWND, UINT, UINT_PTR timer, DWORD)
{
    // A timer made by SetTimer repeats until it is killed. Killing it before the work runs also
    // keeps it from firing again if a callback pumps messages.
    KillTimer(nullptr, timer);
    // The queue is moved out before anything runs, because a callback may call later() and grow
    // it. Such new work goes into the fresh queue and waits for its own timer, so a callback that
    // queues itself again does not keep this loop going forever.
    auto work = std::move(pending);
    // A moved-from deque is only promised to be valid, not empty, so it is cleared explicitly.
    pending.clear();
    for (auto& w : work)
        w();
}

// Runs `work` from this thread's message loop, soon.
void later(std::function<void()> work)
{
    // The work is queued before the timer is set. With no window given, SetTimer ignores the id
    // passed in and makes a new one, which reaches run_pending as its timer argument.
    pending.push_back(std::move(work));
    SetTimer(nullptr, 0, 0, run_pending);
}

// The result belongs to the caller, who frees it with CoTaskMemFree, as COM expects of returned
// strings. It is null when the allocation fails. Copying stops at the first NUL inside the text.
LPWSTR copy_string(std::wstring const& text)
{
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out)
        wcscpy(out, text.c_str());
    return out;
}

// IUnknown for one interface (and its bases, by their IIDs).
template <typename Interface>
class Object : public Interface {
public:
    // The list holds addresses, not copies, so the IIDs must outlive the object; the callers pass
    // the global IID constants. It has to name the bases of Interface too, since nothing works
    // them out from the type.
    Object(std::initializer_list<IID const*> iids) : m_iids(iids) {}
    // Release() deletes through this base class, so the destructor must be virtual for the members
    // of the derived fakes to be destroyed.
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // IUnknown is accepted for every object, so the lists passed to the constructor leave it
        // out.
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (auto const* iid : m_iids)
            known = known || IsEqualIID(riid, *iid);
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        // The pointer handed out carries its own reference, which the caller must release. A
        // refused request sets the pointer to null and leaves the count alone.
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied to a local because the member is gone once the object has deleted
        // itself.
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::vector<IID const*> m_iids;
    // An object is born with one reference, owned by whoever wrote `new`. That is why new objects
    // go straight into an out pointer or a ComPtr's put() with no AddRef.
    ULONG m_references {1};
};

// Everything the program does to the fake, one JSON object a line, in the file named by
// SAYO_FAKE_WEBVIEW2_LOG (nothing without it).
void record(nlohmann::ordered_json const& entry)
{
    // The variable is read again for each entry, so the log can be switched on or redirected while
    // the program runs.
    wchar_t path[MAX_PATH] {};
    if (GetEnvironmentVariableW(L"SAYO_FAKE_WEBVIEW2_LOG", path, MAX_PATH) == 0)
        return;
    // The file is opened for append and closed again for each entry, so a finished line can be
    // read while the program is still running and survives a later crash.
    std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
    // Text that is not valid UTF-8 gets replacement characters instead of making dump() throw. The
    // indent of -1 keeps the object on one line, and binary mode keeps the line end a bare '\n'.
    out << entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// Converts in two passes, the first only to learn the length. Callers pass raw LPCWSTR values
// straight in, and those must not be null because the view measures them.
std::string utf8(std::wstring_view wide)
{
    // The conversion call fails for a length of zero, so empty text returns early.
    if (wide.empty())
        return {};
    // With an explicit length the count has no terminating NUL, so the string is sized exactly.
    // Two wide characters "é1" need n = 3 bytes, two for "é" and one for "1".
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse of utf8(), with the same two passes and the same early return for empty text.
std::wstring wide(std::string_view text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

// FNV-1a, 64 bits, as hex: the tests compare bodies by it.
std::string body_hash(std::string_view bytes)
{
    // Expected hashes have to be computed from this same starting value and multiplier. An empty
    // body hashes to the starting value itself.
    std::uint64_t hash = 1469598103934665603ull;
    // The bytes are read as unsigned: a signed char above 127 would be sign-extended and change
    // the upper bits of the hash as well.
    for (unsigned char c : bytes) {
        hash ^= c;
        // The product wraps modulo 2^64, which is well defined for an unsigned type and part of
        // the algorithm.
        hash *= 1099511628211ull;
    }
    // Sixteen hex digits and the terminating NUL. The zero padding keeps the length fixed, so
    // hashes can be compared as text.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Gives back the references that keep() took. The list ends up empty, so a second call does
// nothing; a view relies on this when it is closed first and destroyed later.
template <typename Interface>
void release_all(std::vector<Interface*>& handlers)
{
    for (auto* h : handlers)
        h->Release();
    handlers.clear();
}

// Registers an event handler and holds a reference to it until release_all(). The handler must not
// be null, while the token pointer may be.
template <typename Interface>
EventRegistrationToken keep(std::vector<Interface*>& handlers, Interface* handler, EventRegistrationToken* token)
{
    handler->AddRef();
    handlers.push_back(handler);
    // The token is the list's size after the push, so the first handler gets 1 and the second gets
    // 2. Nothing looks a handler up by it.
    EventRegistrationToken t {std::int64_t(handlers.size())};
    if (token)
        *token = t;
    return t;
}

// Logs each setting the program writes but stores none of them. A view makes a new one of these
// for each get_Settings call, and the view's name ties the log entries together.
class FakeSettings final : public Object<ICoreWebView2Settings> {
public:
    explicit FakeSettings(std::string view) : Object({&IID_ICoreWebView2Settings}), m_view(std::move(view)) {}
// Makes the getter and setter pair for one setting. The getter answers TRUE whatever was put
// before. The setter logs the name as text: put_IsScriptEnabled(FALSE) gives name
// "IsScriptEnabled" and value false, where the comparison turns the integer BOOL into a JSON
// boolean.
#define FAKE_SETTING(name)                                                                              \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override                                          \
    {                                                                                                   \
        *value = TRUE;                                                                                  \
        return S_OK;                                                                                    \
    }                                                                                                   \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override                                           \
    {                                                                                                   \
        record({{"kind", "setting"}, {"view", m_view}, {"name", #name}, {"value", value != FALSE}});     \
        return S_OK;                                                                                    \
    }
    FAKE_SETTING(IsScriptEnabled)
    FAKE_SETTING(IsWebMessageEnabled)
    FAKE_SETTING(AreDefaultScriptDialogsEnabled)
    FAKE_SETTING(IsStatusBarEnabled)
    FAKE_SETTING(AreDevToolsEnabled)
    FAKE_SETTING(AreDefaultContextMenusEnabled)
    FAKE_SETTING(AreHostObjectsAllowed)
    FAKE_SETTING(IsZoomControlEnabled)
    FAKE_SETTING(IsBuiltInErrorPageEnabled)
#undef FAKE_SETTING

private:
    std::string m_view;
};

// Carries the program's answer from CreateWebResourceResponse to FakeWebView::request, which reads
// the public fields directly. The body is plain bytes rather than a stream, so the content
// accessors are not implemented.
class FakeResponse final : public Object<ICoreWebView2WebResourceResponse> {
public:
    FakeResponse(std::string body, int status, std::wstring reason, std::wstring headers)
        : Object({&IID_ICoreWebView2WebResourceResponse})
        , body(std::move(body))
        , status(status)
        , reason(std::move(reason))
        , headers(std::move(headers))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override
    {
        *value = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override
    {
        status = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) override
    {
        *value = copy_string(reason);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override
    {
        reason = value;
        return S_OK;
    }

    std::string body;
    int status;
    std::wstring reason;
    // The whole header block as the program passed it. It is split into names and values only when
    // the request is logged.
    std::wstring headers;
};

// The request the program's resource handler sees: a GET without a body, for one address. Its
// headers cannot be read.
class FakeRequest final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit FakeRequest(std::wstring uri) : Object({&IID_ICoreWebView2WebResourceRequest}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = copy_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override
    {
        *method = copy_string(L"GET");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override
    {
        *content = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

private:
    std::wstring m_uri;
};

// Takes one request to the resource handlers and brings their answer back. Deferrals are not
// implemented, so a handler has to set its response before its Invoke returns.
class FakeResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    FakeResourceArgs(std::wstring uri, WebResourceContext context)
        : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs})
        , m_context(context)
    {
        *m_request.put() = new FakeRequest(std::move(uri));
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override
    {
        // Getters that return an interface add a reference for the caller, who releases it; the
        // args object keeps its own.
        m_request->AddRef();
        *request = m_request.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override
    {
        *response = response_object.get();
        if (*response)
            (*response)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override
    {
        // A later response replaces an earlier one, so with several handlers the last to answer
        // wins.
        response_object = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) override
    {
        *context = m_context;
        return S_OK;
    }

    // Public because FakeWebView::request looks here after the handlers have run. It stays null
    // when none of them answered.
    ComPtr<ICoreWebView2WebResourceResponse> response_object;

private:
    ComPtr<ICoreWebView2WebResourceRequest> m_request;
    WebResourceContext m_context;
};

// One object is passed to all handlers of a navigation, so they share the cancel flag and the last
// value put decides. Each navigation claims to come from the user, not to be redirected, and to
// have id 1, so ids cannot tell navigations apart here.
class FakeNavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit FakeNavigationArgs(std::wstring uri) : Object({&IID_ICoreWebView2NavigationStartingEventArgs}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = copy_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override
    {
        *value = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override
    {
        *value = 1;
        return S_OK;
    }

    // Starts as FALSE, so a navigation goes ahead unless a handler objects. navigation_allowed()
    // reads it once the handlers have returned.
    BOOL cancel {FALSE};

private:
    std::wstring m_uri;
};

// Describes a popup the page asks for. No window opens whatever the handler does; its answer only
// ends up in the log.
class FakeNewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit FakeNewWindowArgs(std::wstring uri) : Object({&IID_ICoreWebView2NewWindowRequestedEventArgs}), m_uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override
    {
        *uri = copy_string(m_uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** value) override
    {
        *value = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override
    {
        *value = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

    // Read by load() after the handlers have run, to log whether the program took charge of the
    // popup.
    BOOL handled {FALSE};

private:
    std::wstring m_uri;
};

// One message from a page to the program. The source is whatever the sender states, independent of
// the view's own address, which lets load() speak as a foreign document.
class FakeMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    FakeMessageArgs(std::wstring source, std::wstring json)
        : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs})
        , m_source(std::move(source))
        , m_json(std::move(json))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override
    {
        *value = copy_string(m_source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override
    {
        *value = copy_string(m_json);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override
    {
        *value = nullptr;
        return E_INVALIDARG; // the transport posts objects, never plain strings
    }

private:
    std::wstring m_source;
    std::wstring m_json;
};

// Tells the handlers which kind of process ended; fail() makes one for each failure.
class FakeProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit FakeProcessFailedArgs(ProcessFailedKind kind) : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* value) override
    {
        *value = m_kind;
        return S_OK;
    }

private:
    ProcessFailedKind m_kind;
};

// The test's word, from the environment (empty when not set).
std::wstring setting(wchar_t const* name)
{
    wchar_t value[4096] {};
    // When the value does not fit, the call returns the size it needs, which is at least 4096
    // here. Up to 4095 characters are returned as they are; a longer value counts as not set, and
    // so does an empty one.
    DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

class FakeEnvironment;
class FakeWebView;
// The view is defined before the environment and can only hold a pointer to it there. These
// functions, defined after both classes, make the calls that need the full type.
void page_loaded(FakeEnvironment* environment, FakeWebView* view, bool main_page);
void hold(FakeEnvironment* environment);
void let_go(FakeEnvironment* environment);

// A web view that "loads" a page: it asks the program's resource handler for the document and
// for every file the document names, then plays the page's part of the bridge.
class FakeWebView final : public Object<ICoreWebView2> {
public:
    // Holds its environment, as a view keeps its browser.
    FakeWebView(FakeEnvironment* environment, std::string name) : Object({&IID_ICoreWebView2}), m_environment(environment), m_view(std::move(name))
    {
        // Counted by hand because the member is a bare pointer. The destructor's let_go() is the
        // other half of the pair.
        hold(m_environment);
    }
    ~FakeWebView() override
    {
        // The handlers go first and the environment last, since this may be the last reference to
        // the environment.
        close();
        let_go(m_environment);
    }

    // A process of this view ended, as the runtime tells it.
    void fail(ProcessFailedKind kind)
    {
        // Logged before the handlers run, so the failure stands in the log ahead of whatever the
        // program does about it.
        record({{"kind", "process_failed"}, {"view", m_view}, {"failed", int(kind)}});
        ComPtr<FakeProcessFailedArgs> args;
        *args.put() = new FakeProcessFailedArgs(kind);
        // The loop walks a copy of the list, so a handler that registers another one cannot
        // invalidate it. The new handler is first called for the next event. The other event loops
        // of this class do the same.
        for (auto* h : std::vector(m_process_failed))
            h->Invoke(this, args.get());
    }

    // Cuts the view off from the program: queued loads turn into no-ops and later events find no
    // handlers. Both the controller's Close() and the destructor call it, so it has to bear being
    // called twice. The object itself lives on until its last reference is released.
    void close()
    {
        m_closed = true;
        release_all(m_navigation);
        release_all(m_resources);
        release_all(m_messages);
        release_all(m_new_window);
        release_all(m_process_failed);
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override
    {
        *settings = new FakeSettings(m_view);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override
    {
        *uri = copy_string(m_source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        // The number of scripts registered so far is logged with the address, so a test can check
        // that they were added before the first navigation.
        record({{"kind", "navigate"}, {"view", m_view}, {"uri", utf8(uri)}, {"scripts_before", m_scripts}});
        // The caller's string need not outlive this call, so the queued work takes its own copy.
        std::wstring target = uri;
        // This reference keeps the view alive until the queued load has run, even if the program
        // drops the view in the meantime.
        AddRef();
        later([this, target] {
            load(target);
            // Must come last, because it may delete the view.
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* token) override
    {
        keep(m_navigation, h, token);
        return S_OK;
    }
    // Removal is accepted but ignored, here and for the other supported events: a handler keeps
    // being called until the view is closed.
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override { return S_OK; }
    // The fake raises only five events: navigation starting, resource requested, message received,
    // new window and process failed. Registering for another one returns E_NOTIMPL, so a program
    // that starts to depend on it needs the event added here.
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h, EventRegistrationToken* token) override
    {
        keep(m_process_failed, h, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return S_OK; }
    // The script is logged and counted but not run. Ids count from 1 within each view, and the
    // handler gets the id as text from the message loop, after this call has returned. A handler
    // is required, since it is called without a null check.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override
    {
        int id = ++m_scripts;
        record({{"kind", "script"}, {"view", m_view}, {"id", id}, {"text", utf8(script)}});
        // The pointer is captured by the queued work so that the handler can still be called
        // later.
        auto h = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
        later([h, id] { h->Invoke(S_OK, std::to_wstring(id).c_str()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
    // Only logs the text. The script does not run and the completion handler is not called, so
    // nothing may wait for a result.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override
    {
        record({{"kind", "execute_script"}, {"view", m_view}, {"text", utf8(script)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(CapturePreviewImageFormat, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reload() override
    {
        record({{"kind", "reload"}, {"view", m_view}});
        // Reloads the address of the last navigation that was allowed, fixed at the time of the
        // call rather than when the load runs.
        std::wstring target = m_source;
        AddRef();
        later([this, target] {
            load(target);
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override
    {
        // With exceptions off, malformed text gives a discarded value instead of a throw, and the
        // caller gets E_INVALIDARG. The message goes no further than the log: the simulated page
        // does not react to it.
        auto message = nlohmann::ordered_json::parse(utf8(json), nullptr, false);
        record({{"kind", "posted"}, {"view", m_view}, {"message", message}});
        return message.is_discarded() ? E_INVALIDARG : S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override
    {
        record({{"kind", "posted_string"}, {"view", m_view}, {"text", utf8(text)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* token) override
    {
        keep(m_messages, h, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override { return E_NOTIMPL; }
    // There is no separate browser process, so the program is given the id of its own.
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override
    {
        *value = GetCurrentProcessId();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* token) override
    {
        keep(m_new_window, h, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override
    {
        *title = copy_string(L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override
    {
        keep(m_resources, h, token);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR const uri, WebResourceContext const context) override
    {
        record({{"kind", "filter"}, {"view", m_view}, {"uri", utf8(uri)}, {"context", int(context)}});
        // Only the pattern counts for matching; the resource context is logged but does not narrow
        // the filter.
        m_filters.push_back(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR const, WebResourceContext const) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }

private:
    // Only "prefix*" filters, as the program adds them.
    bool filtered(std::wstring const& uri) const
    {
        for (auto const& f : m_filters) {
            auto star = f.find(L'*');
            if (star != std::wstring::npos && uri.compare(0, star, f, 0, star) == 0)
                return true;
        }
        return false;
    }

    // Asks the handlers at once, in order of registration, and logs their decision. It does not
    // load anything itself, so load() can also use it to try an address it has no wish to open.
    // Without handlers the navigation is allowed.
    bool navigation_allowed(std::wstring const& uri)
    {
        ComPtr<FakeNavigationArgs> args;
        *args.put() = new FakeNavigationArgs(uri);
        for (auto* h : std::vector(m_navigation))
            h->Invoke(this, args.get());
        record({{"kind", "navigation_starting"}, {"view", m_view}, {"uri", utf8(uri)}, {"cancelled", args->cancel != FALSE}});
        return !args->cancel;
    }

    std::optional<std::string> request(std::wstring const& uri, WebResourceContext context);
    void load(std::wstring const& uri);

    // Delivers a message synchronously: the program has handled it by the time this returns. The
    // source goes to the handlers unchecked, so judging it is up to them.
    void post_from_page(std::wstring const& source, nlohmann::ordered_json const& message)
    {
        ComPtr<FakeMessageArgs> args;
        *args.put() = new FakeMessageArgs(source, wide(message.dump()));
        for (auto* h : std::vector(m_messages))
            h->Invoke(this, args.get());
    }

    // The requests of SAYO_FAKE_WEBVIEW2_SEND_ONCE (a JSON array), posted by the first page that
    // finds no file SAYO_FAKE_WEBVIEW2_SEND_ONCE_MARKER yet (it makes it), with ids from 100.
    void send_once(std::wstring const& source)
    {
        wchar_t requests[4096] {};
        wchar_t marker[MAX_PATH] {};
        if (GetEnvironmentVariableW(L"SAYO_FAKE_WEBVIEW2_SEND_ONCE", requests, 4096) == 0
            || GetEnvironmentVariableW(L"SAYO_FAKE_WEBVIEW2_SEND_ONCE_MARKER", marker, MAX_PATH) == 0)
            return;
        // CREATE_NEW fails if the file exists, so testing for the marker and making it are one
        // step, and only one page can win even across processes. The file stays, so a restarted
        // program does not send the requests again. Any other failure to create it also means
        // nothing is sent.
        HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return;
        CloseHandle(file);
        // The marker is already made at this point, so a list that does not parse uses up the one
        // chance.
        auto list = nlohmann::ordered_json::parse(utf8(requests), nullptr, false);
        if (!list.is_array())
            return;
        int id = 100;
        // A list of two requests goes out with ids 100 and 101, well clear of the small ids used
        // by load().
        for (auto const& message : list)
            post_from_page(source, {{"id", id++}, {"message", message}});
    }

    // A bare pointer, valid as long as the view lives because of the reference taken in the
    // constructor.
    FakeEnvironment* m_environment;
    bool m_closed {false};
    std::string m_view;
    // Empty until a first navigation is allowed; a cancelled one leaves it as it was.
    std::wstring m_source;
    int m_scripts {0};
    std::vector<std::wstring> m_filters;
    std::vector<ICoreWebView2NavigationStartingEventHandler*> m_navigation;
    std::vector<ICoreWebView2WebResourceRequestedEventHandler*> m_resources;
    std::vector<ICoreWebView2WebMessageReceivedEventHandler*> m_messages;
    std::vector<ICoreWebView2NewWindowRequestedEventHandler*> m_new_window;
    std::vector<ICoreWebView2ProcessFailedEventHandler*> m_process_failed;
};

// Owns the view and logs what the program does to its place in the window. The environment stays
// alive through the view, not through the controller. Dropping the last reference without Close()
// is enough to let the view go, unless the program still holds it.
class FakeController final : public Object<ICoreWebView2Controller2> {
public:
    FakeController(FakeEnvironment* environment, HWND parent, std::string view)
        : Object({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2})
        , m_parent(parent)
        , m_view(view)
    {
        *m_webview.put() = new FakeWebView(environment, std::move(view));
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override
    {
        *value = m_visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override
    {
        m_visible = value;
        record({{"kind", "visible"}, {"view", m_view}, {"value", value != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override
    {
        *bounds = m_bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override
    {
        m_bounds = bounds;
        // Only the size is logged, not the position: a rectangle from (10, 20) to (810, 620) gives
        // width 800 and height 600.
        record({{"kind", "bounds"}, {"view", m_view}, {"width", bounds.right - bounds.left}, {"height", bounds.bottom - bounds.top}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override
    {
        *value = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    // The zoom is dropped, as in put_ZoomFactor, and the factor read back stays 1.0. The bounds
    // are logged as if put_Bounds had been called.
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double) override { return put_Bounds(bounds); }
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override
    {
        record({{"kind", "move_focus"}, {"view", m_view}, {"reason", int(reason)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override
    {
        *parent = m_parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override
    {
        m_parent = parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // Releases the program's handlers but keeps the view, so get_CoreWebView2 still works
    // afterwards. The closing is logged on each call.
    HRESULT STDMETHODCALLTYPE Close() override
    {
        record({{"kind", "close"}, {"view", m_view}});
        if (m_webview)
            static_cast<FakeWebView*>(m_webview.get())->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override
    {
        m_webview->AddRef();
        *webview = m_webview.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override
    {
        *value = m_background;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override
    {
        m_background = value;
        // Four bare values make a JSON array, alpha first: opaque black is logged as [255, 0, 0,
        // 0].
        record({{"kind", "background"}, {"view", m_view}, {"argb", {value.A, value.R, value.G, value.B}}});
        return S_OK;
    }

private:
    HWND m_parent;
    std::string m_view;
    BOOL m_visible {FALSE};
    RECT m_bounds {};
    // Opaque white until the program sets another colour.
    COREWEBVIEW2_COLOR m_background {255, 255, 255, 255};
    ComPtr<ICoreWebView2> m_webview;
};

// The root of the fake. It numbers itself and its views for the log, and it stays alive while a
// view, a pending controller or the program refers to it.
class FakeEnvironment final : public Object<ICoreWebView2Environment> {
public:
    FakeEnvironment(std::wstring entry, std::wstring user_data)
        : Object({&IID_ICoreWebView2Environment})
        , m_entry(std::move(entry))
        , m_user_data(std::move(user_data))
    {
    }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        // A bad window or handler is refused at once, without a log entry or a callback. A window
        // that disappears later is reported through the handler instead.
        if (!IsWindow(parent) || !handler)
            return E_INVALIDARG;
        wchar_t name[128] {};
        GetClassNameW(parent, name, 128);
        // The name joins the environment's number and the controller's: the first environment
        // makes "101" and "102", the second starts at "201". Names stay unique up to 99
        // controllers in one environment.
        auto view = std::to_string(m_environment_number * 100 + ++m_controllers);
        record({{"kind", "controller"}, {"view", view}, {"parent_class", utf8(name)}, {"environment", m_environment_number}});
        auto h = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
        // SAYO_FAKE_WEBVIEW2_HOLD_MAIN (a path): the main window's n-th view is made only once the
        // file "<path>.<n>" exists, and fails as the runtime's does when the window is gone by then.
        auto hold = setting(L"SAYO_FAKE_WEBVIEW2_HOLD_MAIN");
        std::optional<std::filesystem::path> gate;
        // The counter moves only for main windows and only while holding is switched on. With the
        // path "gate", the first such view waits for "gate.1" and the next for "gate.2", whichever
        // environment is asked.
        if (!hold.empty() && std::wstring_view(name) == L"SayoMainWindow")
            gate = std::filesystem::path(hold + L"." + std::to_wstring(++main_views_asked));
        // Keeps the environment alive while the request is pending; finish_controller() releases
        // it once the handler has been called.
        AddRef();
        finish_controller(h, parent, view, gate);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers, ICoreWebView2WebResourceResponse** response) override
    {
        std::string body;
        // The stream is read to its end now, from where it stands, so the response does not depend
        // on it later. Without a stream the body is empty.
        if (content) {
            char buffer[4096];
            ULONG got = 0;
            // The end of the stream shows as a read of zero bytes. A short last read still
            // succeeds and its bytes are kept; a failed read ends the loop with what has arrived
            // so far.
            while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
                body.append(buffer, got);
        }
        *response = new FakeResponse(std::move(body), status, reason ? reason : L"", headers ? headers : L"");
        return S_OK;
    }
    // Says which entry point made it and for which profile, for the tests to read back.
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override
    {
        *version = copy_string(L"130.0.0.0 fake " + m_entry + L" " + m_user_data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }

    // Calls the handler once the gate (if any) is open; takes the reference AddRef gave.
    void finish_controller(ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h, HWND parent, std::string view,
        std::optional<std::filesystem::path> gate)
    {
        // Even without a gate the work is queued, so the handler is not called from inside the
        // program's own request.
        later([this, h, parent, view, gate] {
            std::error_code ec;
            // The error code form does not throw, and a path that cannot be checked counts as a
            // closed gate.
            if (gate && !std::filesystem::exists(*gate, ec)) {
                // Queues itself again instead of waiting in place, so the message loop keeps
                // turning and the program can even destroy the window meanwhile. This path skips
                // Release(): the one reference passes on to the next try.
                finish_controller(h, parent, view, gate);
                // Slows the polling down so that a closed gate does not keep a processor busy.
                Sleep(20);
                return;
            }
            // Checked again here because the window may have been destroyed since the request. The
            // handler then gets the error and no controller.
            if (!IsWindow(parent)) {
                h->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
                record({{"kind", "controller_done"}, {"view", view}, {"created", false}});
            } else {
                ComPtr<ICoreWebView2Controller> controller;
                *controller.put() = new FakeController(this, parent, view);
                // The local pointer drops its reference when this block ends, so the controller
                // survives only if the handler kept one of its own.
                h->Invoke(S_OK, controller.get());
                // Logged after the handler has returned, so what the program did inside it comes
                // before this entry.
                record({{"kind", "controller_done"}, {"view", view}, {"created", true}});
            }
            // Pairs with the AddRef made when the controller was requested, and may delete the
            // environment, so nothing may follow it.
            Release();
        });
    }

    // SAYO_FAKE_WEBVIEW2_CRASH: "render" ends the main page's renderer each time the page has
    // loaded; "browser" ends the browser each time both pages of it have loaded.
    void loaded(FakeWebView* view, bool main_page)
    {
        auto crash = setting(L"SAYO_FAKE_WEBVIEW2_CRASH");
        if (crash == L"render" && main_page) {
            // The failure is queued so that it arrives after load() has finished. The reference
            // keeps the view alive until then.
            view->AddRef();
            later([view] {
                view->fail(ProcessFailedKind::RenderProcessExited);
                view->Release();
            });
        } else if (crash == L"browser") {
            // Loads are counted, not distinct views. The first load only stores its view with a
            // reference; the second completes the pair and ends the browser for both.
            m_loaded.push_back(view);
            view->AddRef();
            if (m_loaded.size() < 2)
                return;
            // The pair is taken out at once, so loads that follow the crash start a new count from
            // zero.
            auto views = std::exchange(m_loaded, {});
            later([views] {
                for (auto* v : views) {
                    v->fail(ProcessFailedKind::BrowserProcessExited);
                    v->Release();
                }
            });
        }
    }

    // Shared by all environments and not reset, so the numbering of gates and views runs on when
    // the program makes a new environment after a failure.
    static inline int main_views_asked = 0;
    static inline int environments = 0;

private:
    std::wstring m_entry;
    std::wstring m_user_data;
    int m_controllers {0};
    // Takes the next number as the object is made: 1 for the first environment in the process.
    int m_environment_number {++environments};
    std::vector<FakeWebView*> m_loaded;
};

void page_loaded(FakeEnvironment* environment, FakeWebView* view, bool main_page)
{
    environment->loaded(view, main_page);
}

void hold(FakeEnvironment* environment)
{
    environment->AddRef();
}

void let_go(FakeEnvironment* environment)
{
    environment->Release();
}

// Plays one fetch: filter, handlers, log entry, result. A missing answer and a status other than
// 200 both return nothing. Only the document's result is used by load(); for other files the log
// entry is what matters.
std::optional<std::string> FakeWebView::request(std::wstring const& uri, WebResourceContext context)
{
    // Without a matching filter the handlers are not asked. The fake has no network to fall back
    // on, so the request simply ends here.
    if (!filtered(uri)) {
        record({{"kind", "resource"}, {"view", m_view}, {"uri", utf8(uri)}, {"filtered", false}});
        return std::nullopt;
    }
    ComPtr<FakeResourceArgs> args;
    *args.put() = new FakeResourceArgs(uri, context);
    for (auto* h : std::vector(m_resources))
        h->Invoke(this, args.get());
    // The cast holds only for responses made by CreateWebResourceResponse of this fake; a handler
    // must not supply an object of its own.
    auto* response = static_cast<FakeResponse*>(args->response_object.get());
    if (!response) {
        record({{"kind", "resource"}, {"view", m_view}, {"uri", utf8(uri)}, {"filtered", true}, {"answered", false}});
        return std::nullopt;
    }
    // One header a line, "Name: value".
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    auto text = utf8(response->headers);
    // Lines may end in "\r\n" or "\n", and the last needs no ending. "Content-Type: text/html\r\n"
    // loses its '\r', splits at the colon at 12 and takes the value from 14. A line without a
    // colon is skipped, and a repeated name keeps the last value.
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first colon splits the line, so a value may contain more. A value of nothing
        // but spaces becomes empty: taking the text from line.size() on is valid and gives an
        // empty string.
        if (auto colon = line.find(':'); colon != std::string::npos)
            headers[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos ? line.size() : line.find_first_not_of(' ', colon + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    record({{"kind", "resource"}, {"view", m_view}, {"uri", utf8(uri)}, {"filtered", true}, {"answered", true}, {"status", response->status},
        {"headers", headers}, {"size", response->body.size()}, {"hash", body_hash(response->body)}});
    return response->status == 200 ? std::optional(response->body) : std::nullopt;
}

// Runs the whole life of a page in one go from the message loop. The order is fixed and each
// handler call finishes before the next step, so the log of one view is reproducible.
void FakeWebView::load(std::wstring const& uri)
{
    // The view may have been closed between Navigate and now; then the handlers are not asked and
    // nothing is logged.
    if (m_closed || !navigation_allowed(uri))
        return;
    m_source = uri;
    // Requests never carry the fragment.
    auto document = request(uri.substr(0, uri.find(L'#')), WebResourceContext::Document);
    if (!document)
        return;
    // Every file the document names by a path of its origin (src="./assets/…", href="/…").
    auto origin_end = uri.find(L'/', uri.find(L"://") + 3);
    auto origin = uri.substr(0, origin_end);
    // A plain text search, not an HTML parser: all src values come first, then all href values,
    // each in document order. A file named twice is requested twice.
    for (char const* attribute : {"src=\"", "href=\""}) {
        std::size_t at = 0;
        while ((at = document->find(attribute, at)) != std::string::npos) {
            // Moving past the attribute gives the start of the path and also makes sure the next
            // search goes forward.
            at += std::strlen(attribute);
            auto end = document->find('"', at);
            auto path = document->substr(at, end - at);
            // "./assets/a.js" becomes "/assets/a.js" and is then joined to the origin. Paths that
            // do not start with a slash after this step, such as full addresses, are not
            // requested.
            if (path.starts_with("./"))
                path = path.substr(1);
            if (path.starts_with("/"))
                request(origin + wide(path), std::strcmp(attribute, "src=\"") == 0 ? WebResourceContext::Script : WebResourceContext::Stylesheet);
        }
    }
    // A file that the document does not name, to log how the program answers a request for
    // something it presumably lacks.
    request(origin + L"/no-such-file.js", WebResourceContext::Script);
    auto const get_config = nlohmann::ordered_json {{"kind", "invoke"}, {"cmd", "get_config"}, {"args", nlohmann::ordered_json::object()}};
    // The fragment decides which page is played. It was cut off only for the request, so the full
    // address still has it.
    if (uri.find(L"#capsule") != std::wstring::npos) {
        // The capsule's page speaks once it runs, as the real one does.
        post_from_page(uri, {{"id", 1}, {"message", get_config}});
        record({{"kind", "page_done"}, {"view", m_view}});
        // Reported after "page_done", so a simulated crash follows the finished page in the log.
        page_loaded(m_environment, this, false);
        return;
    }
    // The main page: what its scripts do through the transport, and what a document of another
    // origin would try (ids 2 and 5 on).
    post_from_page(uri, {{"id", 1}, {"message", get_config}});
    post_from_page(L"https://example.com/", {{"id", 2}, {"message", get_config}});
    int foreign = 5;
    // Six sources get ids 5 to 10. They vary scheme, port, host and user part, so a check that
    // merely looks for the host name somewhere in the text would let several through. All send the
    // same request as id 1, so only the source can explain a different treatment.
    for (auto const* source : {L"http://app.sayo.invalid/index.html", L"https://app.sayo.invalid:8443/index.html", L"https://app.sayo.invalid.example.com/index.html",
             L"https://user@app.sayo.invalid/index.html", L"sayo://app/index.html", L""})
        post_from_page(source, {{"id", foreign++}, {"message", get_config}});
    post_from_page(uri, {{"id", 3}, {"message", {{"kind", "emit_to"}, {"window", "capsule"}, {"event", "test:ping"}, {"payload", "привет"}}}});
    post_from_page(uri, {{"id", 4}, {"message", {{"kind", "window"}, {"op", "isVisible"}, {"args", nlohmann::ordered_json::object()}}}});
    send_once(uri);
    // Only asks whether the page may go there. The answer is logged and the current page stays,
    // whatever it is.
    navigation_allowed(L"file:///C:/windows/win.ini");
    ComPtr<FakeNewWindowArgs> popup;
    *popup.put() = new FakeNewWindowArgs(L"javascript:alert(1)");
    // The handlers run at once, so the flag is final when the next line logs it.
    for (auto* h : std::vector(m_new_window))
        h->Invoke(this, popup.get());
    record({{"kind", "new_window"}, {"view", m_view}, {"handled", popup->handled != FALSE}});
    record({{"kind", "page_done"}, {"view", m_view}});
    page_loaded(m_environment, this, true);
}

// Shared by both entry points; the entry name only marks which one was used. Returning S_OK means
// the request was accepted: the environment itself arrives through the handler, from the message
// loop.
HRESULT create(wchar_t const* entry, PCWSTR user_data, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    if (!handler)
        return E_POINTER;
    // The runtime asks the handler for its interface before calling it.
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> checked;
    // A handler that does not answer for its own interface is refused here and not called.
    if (FAILED(handler->QueryInterface(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, reinterpret_cast<void**>(checked.put()))))
        return E_NOINTERFACE;
    ComPtr<ICoreWebView2Environment> environment;
    *environment.put() = new FakeEnvironment(entry, user_data ? user_data : L"");
    // The capture holds both objects until the call has been made. After that the environment
    // lives on only if the handler kept a reference.
    later([checked, environment] { checked->Invoke(S_OK, environment.get()); });
    return S_OK;
}

}

// The entry point of the loader library. The browser folder and the options are ignored. C linkage
// keeps the exported name free of C++ mangling, so it can be looked up by name.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    return create(L"loader", user_data, handler);
}

// The entry point of the installed runtime. Arguments other than true and 0 are refused, so a
// program that calls it differently fails at once instead of getting an environment.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    if (!check_running_instance || runtime_type != 0)
        return E_INVALIDARG;
    return create(L"internal", user_data, handler);
}

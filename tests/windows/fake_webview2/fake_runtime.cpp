// A stand-in for the WebView2 runtime, built against the program's own declarations: the tests
// register it as the installed runtime (or put it beside sayo.exe as WebView2Loader.dll) and the
// program drives it as it would drive the real one. Callbacks come later, from the message loop
// of the thread that asked (as the runtime's do).
#include "platform/windows/webview2.hpp"
#include "platform/windows/webview2_com.hpp"

#include <deque>
#include <functional>
#include <string>

using namespace sayo::platform::win32::webview2;

namespace {

std::deque<std::function<void()>> pending;

void CALLBACK run_pending(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    auto work = std::move(pending);
    pending.clear();
    for (auto& w : work)
        w();
}

// Runs `work` from this thread's message loop, soon.
void later(std::function<void()> work)
{
    pending.push_back(std::move(work));
    SetTimer(nullptr, 0, 0, run_pending);
}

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
    Object(std::initializer_list<IID const*> iids) : m_iids(iids) {}
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (auto const* iid : m_iids)
            known = known || IsEqualIID(riid, *iid);
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::vector<IID const*> m_iids;
    ULONG m_references {1};
};

class FakeEnvironment final : public Object<ICoreWebView2Environment> {
public:
    FakeEnvironment(std::wstring entry, std::wstring user_data)
        : Object({&IID_ICoreWebView2Environment})
        , m_entry(std::move(entry))
        , m_user_data(std::move(user_data))
    {
    }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) override
    {
        return E_NOTIMPL;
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

private:
    std::wstring m_entry;
    std::wstring m_user_data;
};

HRESULT create(wchar_t const* entry, PCWSTR user_data, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    if (!handler)
        return E_POINTER;
    // The runtime asks the handler for its interface before calling it.
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> checked;
    if (FAILED(handler->QueryInterface(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, reinterpret_cast<void**>(checked.put()))))
        return E_NOINTERFACE;
    ComPtr<ICoreWebView2Environment> environment;
    *environment.put() = new FakeEnvironment(entry, user_data ? user_data : L"");
    later([checked, environment] { checked->Invoke(S_OK, environment.get()); });
    return S_OK;
}

}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    return create(L"loader", user_data, handler);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    if (!check_running_instance || runtime_type != 0)
        return E_INVALIDARG;
    return create(L"internal", user_data, handler);
}

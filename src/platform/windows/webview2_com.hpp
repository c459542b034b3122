#pragma once

#include "platform/windows/webview2.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace sayo::platform::win32::webview2 {

// An owned reference to a COM object: released when dropped.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(ComPtr const& other) : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    // Takes a reference of its own to an object the caller does not pass ownership of.
    static ComPtr share(T* ptr)
    {
        ComPtr p;
        p.m_ptr = ptr;
        if (ptr)
            ptr->AddRef();
        return p;
    }
    void reset()
    {
        if (auto* p = std::exchange(m_ptr, nullptr))
            p->Release();
    }
    // For an [out] parameter: drops what is held and hands out the slot.
    T** put()
    {
        reset();
        return &m_ptr;
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    // The object's interface `U` (by its IID), empty when it has none.
    template <typename U>
    ComPtr<U> query(IID const& iid) const
    {
        ComPtr<U> out;
        if (m_ptr)
            m_ptr->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* m_ptr {nullptr};
};

// A handler interface (IUnknown + Invoke) implemented by a function; reference counted, starts
// with one reference for its creator.
template <typename Interface, IID const& Iid, typename Signature>
class Handler;

template <typename Interface, IID const& Iid, typename... Args>
class Handler<Interface, Iid, HRESULT(Args...)> final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    static ComPtr<Interface> create(Function function)
    {
        ComPtr<Interface> p;
        *p.put() = new Handler(std::move(function));
        return p;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_function ? m_function(args...) : S_OK; }

private:
    explicit Handler(Function function) : m_function(std::move(function)) {}
    ~Handler() = default;

    std::atomic<ULONG> m_references {1};
    Function m_function;
};

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
    IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT(HRESULT, ICoreWebView2Environment*)>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT(HRESULT, ICoreWebView2Controller*)>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
    HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)>;
using WebResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
    HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
    HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
    HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
    HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
    IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT(HRESULT, LPCWSTR)>;

// Takes a string the runtime allocated ([out] LPWSTR*): its text, and frees it.
inline std::wstring take_string(LPWSTR text)
{
    std::wstring out = text ? std::wstring(text) : std::wstring();
    if (text)
        CoTaskMemFree(text);
    return out;
}

}

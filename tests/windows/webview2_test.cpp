// The hand-written WebView2 declarations against the published interface: each method the
// program calls (and the last method of each interface, which the next interface's slots follow)
// sits in the vtable slot the WebView2 reference gives it, and each IID reads as its text.
#include "platform/windows/webview2.hpp"
#include "platform/windows/webview2_com.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "test_window.hpp"
#include "webview2_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace wv = sayo::platform::win32::webview2;

namespace {

// GCC (Itanium C++ ABI, also under mingw) stores a pointer to a virtual member function as one
// plus the method's byte offset in the vtable, with no this-adjustment for single inheritance.
template <typename Method>
long slot_of(Method method)
{
    // The decoding below reads exactly two machine words, 16 bytes on a 64-bit build. MSVC, for
    // one, keeps a pointer to a member of a single-inheritance class in one word, so there the
    // build stops here instead of yielding meaningless slots.
    static_assert(sizeof(Method) == 2 * sizeof(void*));
    // Mirrors the two words in the order the ABI stores them. For a virtual method the first is
    // odd; for an ordinary one it is the function's address, which is even on x86-64. The second
    // is the adjustment to `this`, zero when the method belongs to the class itself or its primary
    // base.
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } rep;
    // Copying the bytes reads the representation without casting between unrelated pointer types,
    // which the aliasing rules forbid.
    std::memcpy(&rep, &method, sizeof rep);
    // The parity test must come before the division, as an ordinary function's address would
    // otherwise give a huge but plausible-looking slot. No documented slot is negative, so -1
    // makes the table's comparison fail under the method's name.
    if ((rep.pointer & 1) == 0 || rep.adjustment != 0)
        return -1; // not a virtual method of a single-inheritance interface
    // Taking off the one leaves a byte offset, and dividing by the pointer size makes it an index
    // from zero. On a 64-bit build `Release` is stored as 17: (17 - 1) / 8 = 2, after
    // QueryInterface at 0 and AddRef at 1.
    return long((rep.pointer - 1) / sizeof(void*));
}

// One row of the slot table. `actual` is what `slot_of` reads from the declaration, `documented`
// is a literal written by hand, and `method` serves only as the label in a failure message.
struct SlotCase {
    char const* method;
    long actual;
    long documented;
};

// Gives the registry form of an IID: braces, dashes and upper-case hex digits. That takes 38
// characters and a terminator, so 64 is ample. The expected texts must be upper case too, since
// they are compared character by character.
std::wstring text_of(IID const& iid)
{
    wchar_t buffer[64] {};
    StringFromGUID2(iid, buffer, 64);
    return buffer;
}

}

// COM calls go through the vtable by position, so a method declared one place off compiles and
// links but calls a different function with the wrong arguments. Comparing positions catches that
// without a runtime being loaded.
TEST(WebView2Declarations, EveryCalledMethodSitsInItsDocumentedSlot)
{
    using namespace wv;
    // Slots count from zero and include inherited ones. IUnknown fills 0 to 2, so an interface's
    // own first method is 3, and Controller2 goes on at 26 because Controller ends at 25. A
    // declaration left out or added shifts every later row of its interface. Two neighbours
    // swapped between listed methods leave the other rows unchanged, so a method newly called by
    // the program needs a row of its own.
    std::vector<SlotCase> const cases {
        {"IUnknown::Release", slot_of(&IUnknown::Release), 2},
        {"Environment::CreateCoreWebView2Controller", slot_of(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
        {"Environment::CreateWebResourceResponse", slot_of(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
        {"Environment::remove_NewBrowserVersionAvailable", slot_of(&ICoreWebView2Environment::remove_NewBrowserVersionAvailable), 7},

        {"Controller::put_IsVisible", slot_of(&ICoreWebView2Controller::put_IsVisible), 4},
        {"Controller::get_Bounds", slot_of(&ICoreWebView2Controller::get_Bounds), 5},
        {"Controller::put_Bounds", slot_of(&ICoreWebView2Controller::put_Bounds), 6},
        {"Controller::MoveFocus", slot_of(&ICoreWebView2Controller::MoveFocus), 12},
        {"Controller::NotifyParentWindowPositionChanged", slot_of(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
        {"Controller::Close", slot_of(&ICoreWebView2Controller::Close), 24},
        {"Controller::get_CoreWebView2", slot_of(&ICoreWebView2Controller::get_CoreWebView2), 25},
        {"Controller2::get_DefaultBackgroundColor", slot_of(&ICoreWebView2Controller2::get_DefaultBackgroundColor), 26},
        {"Controller2::put_DefaultBackgroundColor", slot_of(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},

        {"WebView::get_Settings", slot_of(&ICoreWebView2::get_Settings), 3},
        {"WebView::get_Source", slot_of(&ICoreWebView2::get_Source), 4},
        {"WebView::Navigate", slot_of(&ICoreWebView2::Navigate), 5},
        {"WebView::NavigateToString", slot_of(&ICoreWebView2::NavigateToString), 6},
        {"WebView::add_NavigationStarting", slot_of(&ICoreWebView2::add_NavigationStarting), 7},
        {"WebView::add_ProcessFailed", slot_of(&ICoreWebView2::add_ProcessFailed), 25},
        {"WebView::AddScriptToExecuteOnDocumentCreated", slot_of(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
        {"WebView::ExecuteScript", slot_of(&ICoreWebView2::ExecuteScript), 29},
        {"WebView::Reload", slot_of(&ICoreWebView2::Reload), 31},
        {"WebView::PostWebMessageAsJson", slot_of(&ICoreWebView2::PostWebMessageAsJson), 32},
        {"WebView::PostWebMessageAsString", slot_of(&ICoreWebView2::PostWebMessageAsString), 33},
        {"WebView::add_WebMessageReceived", slot_of(&ICoreWebView2::add_WebMessageReceived), 34},
        {"WebView::add_NewWindowRequested", slot_of(&ICoreWebView2::add_NewWindowRequested), 44},
        {"WebView::add_WebResourceRequested", slot_of(&ICoreWebView2::add_WebResourceRequested), 55},
        {"WebView::AddWebResourceRequestedFilter", slot_of(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
        {"WebView::remove_WindowCloseRequested", slot_of(&ICoreWebView2::remove_WindowCloseRequested), 60},

        {"Settings::put_IsScriptEnabled", slot_of(&ICoreWebView2Settings::put_IsScriptEnabled), 4},
        {"Settings::put_IsWebMessageEnabled", slot_of(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6},
        {"Settings::put_AreDefaultScriptDialogsEnabled", slot_of(&ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled), 8},
        {"Settings::put_IsStatusBarEnabled", slot_of(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
        {"Settings::put_AreDevToolsEnabled", slot_of(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
        {"Settings::put_AreDefaultContextMenusEnabled", slot_of(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
        {"Settings::put_IsZoomControlEnabled", slot_of(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
        {"Settings::put_IsBuiltInErrorPageEnabled", slot_of(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20},

        {"WebMessageReceivedEventArgs::get_Source", slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
        {"WebMessageReceivedEventArgs::get_WebMessageAsJson", slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
        {"WebMessageReceivedEventArgs::TryGetWebMessageAsString", slot_of(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
        {"WebResourceRequestedEventArgs::get_Request", slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
        {"WebResourceRequestedEventArgs::put_Response", slot_of(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
        {"WebResourceRequestedEventArgs::get_ResourceContext", slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext), 7},
        {"WebResourceRequest::get_Uri", slot_of(&ICoreWebView2WebResourceRequest::get_Uri), 3},
        {"WebResourceRequest::get_Method", slot_of(&ICoreWebView2WebResourceRequest::get_Method), 5},
        {"WebResourceRequest::get_Headers", slot_of(&ICoreWebView2WebResourceRequest::get_Headers), 9},
        {"WebResourceResponse::get_StatusCode", slot_of(&ICoreWebView2WebResourceResponse::get_StatusCode), 6},
        {"WebResourceResponse::put_ReasonPhrase", slot_of(&ICoreWebView2WebResourceResponse::put_ReasonPhrase), 9},
        {"NavigationStartingEventArgs::get_Uri", slot_of(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
        {"NavigationStartingEventArgs::get_IsUserInitiated", slot_of(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated), 4},
        {"NavigationStartingEventArgs::put_Cancel", slot_of(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
        {"NavigationStartingEventArgs::get_NavigationId", slot_of(&ICoreWebView2NavigationStartingEventArgs::get_NavigationId), 9},
        {"NewWindowRequestedEventArgs::get_Uri", slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
        {"NewWindowRequestedEventArgs::put_Handled", slot_of(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
        {"NewWindowRequestedEventArgs::get_WindowFeatures", slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures), 10},
        {"ProcessFailedEventArgs::get_ProcessFailedKind", slot_of(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},

        {"EnvironmentCompletedHandler::Invoke", slot_of(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
        {"ControllerCompletedHandler::Invoke", slot_of(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
        {"WebMessageReceivedEventHandler::Invoke", slot_of(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3},
        {"WebResourceRequestedEventHandler::Invoke", slot_of(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3},
        {"NavigationStartingEventHandler::Invoke", slot_of(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3},
        {"NewWindowRequestedEventHandler::Invoke", slot_of(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3},
        {"ProcessFailedEventHandler::Invoke", slot_of(&ICoreWebView2ProcessFailedEventHandler::Invoke), 3},
        {"AddScriptCompletedHandler::Invoke", slot_of(&ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::Invoke), 3},
    };
    // EXPECT rather than ASSERT lets the loop run on after a mismatch. The first wrong row of an
    // interface then points at where the shift begins.
    for (auto const& c : cases)
        EXPECT_EQ(c.actual, c.documented) << c.method;
}

// QueryInterface and the runtime recognise an interface only by its 128-bit id, so one wrong digit
// makes a request fail at run time with nothing for the compiler to notice. Comparing text also
// catches fields or bytes entered in the wrong order.
TEST(WebView2Declarations, InterfaceIdsReadAsPublished)
{
    using namespace wv;
    struct Case {
        IID const& iid;
        wchar_t const* text;
    };
    // The ids are held by reference, so each row reads the very constant the program uses.
    Case const cases[] {
        {IID_ICoreWebView2Environment, L"{B96D755E-0319-4E92-A296-23436F46A1FC}"},
        {IID_ICoreWebView2Controller, L"{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
        {IID_ICoreWebView2Controller2, L"{C979903E-D4CA-4228-92EB-47EE3FA96EAB}"},
        {IID_ICoreWebView2, L"{76ECEACB-0462-4D94-AC83-423A6793775E}"},
        {IID_ICoreWebView2Settings, L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}"},
        {IID_ICoreWebView2WebMessageReceivedEventArgs, L"{0F99A40C-E962-4207-9E92-E3D542EFF849}"},
        {IID_ICoreWebView2WebResourceRequestedEventArgs, L"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}"},
        {IID_ICoreWebView2WebResourceRequest, L"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}"},
        {IID_ICoreWebView2WebResourceResponse, L"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}"},
        {IID_ICoreWebView2NavigationStartingEventArgs, L"{5B495469-E119-438A-9B18-7604F25F2E49}"},
        {IID_ICoreWebView2NewWindowRequestedEventArgs, L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}"},
        {IID_ICoreWebView2ProcessFailedEventArgs, L"{8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}"},
        {IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
        {IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
        {IID_ICoreWebView2WebMessageReceivedEventHandler, L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
        {IID_ICoreWebView2WebResourceRequestedEventHandler, L"{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
        {IID_ICoreWebView2NavigationStartingEventHandler, L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
        {IID_ICoreWebView2NewWindowRequestedEventHandler, L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
        {IID_ICoreWebView2ProcessFailedEventHandler, L"{79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}"},
        {IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, L"{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}"},
    };
    // `text_of` returns a std::wstring, so the comparison is of characters and not of pointers.
    for (auto const& c : cases)
        EXPECT_EQ(text_of(c.iid), c.text);
}

// These types cross the binary boundary to the runtime, so their size, field order and numeric
// values are part of the contract.
TEST(WebView2Declarations, ValueTypesHaveTheWireLayout)
{
    // Four different values, so that fields in another order show up in the bytes.
    wv::COREWEBVIEW2_COLOR color {1, 2, 3, 4};
    unsigned char bytes[4];
    std::memcpy(bytes, &color, 4);
    EXPECT_EQ(bytes[0], 1); // alpha first
    EXPECT_EQ(bytes[3], 4);
    // The enumeration is passed and written through pointers as a 32-bit integer. A smaller
    // underlying type would let the runtime write past the variable.
    EXPECT_EQ(sizeof(wv::WebResourceContext), 4u);
    // Checking a late enumerator also covers those before it where the values are numbered
    // implicitly: one left out would lower this number by one.
    EXPECT_EQ(int(wv::WebResourceContext::Other), 16);
    EXPECT_EQ(int(wv::ProcessFailedKind::UnknownProcessExited), 9);
}

namespace {

namespace fs = std::filesystem;
namespace win = sayo::platform::win32;
using sayo::test::fake_runtime_dll;
using sayo::test::Folder;
using sayo::test::RegisteredRuntime;

// Creates an environment through the loader and waits (with a deadline) for the runtime's answer:
// the environment's version text, which the fake fills with its entry point and profile folder.
std::wstring environment_answer(win::WebView2Runtime const& runtime, fs::path const& profile)
{
    std::wstring answer;
    bool called = false;
    // `called` is set first, so the wait below ends even when the runtime reports failure. The
    // answer then stays empty and the caller's comparison fails at once, not after the deadline.
    auto handler = wv::EnvironmentCompleted::create([&](HRESULT result, wv::ICoreWebView2Environment* environment) {
        called = true;
        LPWSTR text = nullptr;
        // The checks run left to right, so the environment is used only after a success result and
        // a null check. The version text is allocated by the callee and belongs to the caller,
        // hence `take_string`.
        if (SUCCEEDED(result) && environment && SUCCEEDED(environment->get_BrowserVersionString(&text)))
            answer = wv::take_string(text);
        return S_OK;
    });
    // S_OK here means only that creation has started; the outcome arrives through the handler.
    HRESULT started = win::create_webview2_environment(runtime, profile, handler.get());
    EXPECT_EQ(started, S_OK);
    // googletest's ASSERT macros need a function returning void, so this helper records the
    // failure with EXPECT and leaves by hand. Without the return it would wait the full deadline
    // for a callback that was never scheduled.
    if (FAILED(started))
        return {};
    // Not called inside the create call: the runtime answers from the message loop.
    EXPECT_FALSE(called);
    // The answer is delivered through this thread's messages, so blocking without handling them
    // would never see it. The temporary window lives until the end of the full expression, which
    // covers the whole wait.
    EXPECT_TRUE(sayo::test::TestWindow().pump_until([&] { return called; }, std::chrono::seconds(20)));
    return answer;
}

}

TEST(WebView2Loader, ReadsRuntimeVersions)
{
    struct Case {
        wchar_t const* text;
        bool valid;
    };
    // A version is exactly four numbers with dots between. The rejected texts have three parts,
    // five parts, an empty second part, a leading letter and nothing at all.
    for (auto [text, valid] : {Case {L"130.0.2849.80", true}, Case {L"86.0.616.0", true}, Case {L"130.0.2849", false},
             Case {L"130.0.2849.80.1", false}, Case {L"130..1.2", false}, Case {L"v130.0.1.2", false}, Case {L"", false}})
        EXPECT_EQ(win::parse_runtime_version(text).has_value(), valid) << sayo::test::narrow(text);
    // Parts compare from the left: 615 is below 616, so the last parts, 99 and 0, no longer
    // matter.
    EXPECT_LT(*win::parse_runtime_version(L"86.0.615.99"), *win::parse_runtime_version(L"86.0.616.0"));
}

TEST(WebView2Loader, UsesTheRegisteredRuntimeWithTheProfileInsideTheDataFolder)
{
    Folder install;
    Folder data;
    // Declared after `install`, so it is destroyed first: the registration goes before the folder
    // it points to.
    RegisteredRuntime registered(install.path(), L"130.0.2849.80");
    auto runtime = win::find_webview2_runtime(data.path()); // no loader DLL there
    // ASSERT leaves the test on failure, so the lines below never read through an empty result.
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    EXPECT_EQ(runtime->entry, win::WebView2Runtime::Entry::Installed);
    EXPECT_EQ(runtime->version, "130.0.2849.80");
    // The registry holds only the version's folder; the subfolders and the DLL's name must be
    // added by the lookup.
    EXPECT_EQ(runtime->dll, install.path() / L"130.0.2849.80" / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");
    auto profile = data.path() / L"webview2";
    EXPECT_EQ(environment_answer(*runtime, profile), L"130.0.0.0 fake internal " + profile.wstring());
    // Nothing in the test creates this folder, so it must have come from creating the environment.
    EXPECT_TRUE(fs::is_directory(profile));
}

TEST(WebView2Loader, PrefersTheLoaderBesideTheProgram)
{
    Folder install;
    Folder program;
    // Registered as well, so that both ways of finding a runtime are open and the result shows
    // which one wins.
    RegisteredRuntime registered(install.path(), L"130.0.2849.80");
    // The same fake under the loader's file name. Its answer says `loader` instead of `internal`,
    // so the test also proves that the matching entry point was used.
    fs::copy_file(fake_runtime_dll(), program.path() / L"WebView2Loader.dll");
    auto runtime = win::find_webview2_runtime(program.path());
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    EXPECT_EQ(runtime->entry, win::WebView2Runtime::Entry::Loader);
    auto profile = program.path() / L"profile";
    EXPECT_EQ(environment_answer(*runtime, profile), L"130.0.0.0 fake loader " + profile.wstring());
}

TEST(WebView2Loader, WithoutARuntimeSaysWhereToGetOne)
{
    // Stays empty, so neither lookup finds a loader DLL in it. It is declared outside the block
    // because both lookups use it.
    Folder program;
    {
        Folder install;
        // Well formed and fully installed, so only its age can rule it out. The error has to name
        // the version found.
        RegisteredRuntime too_old(install.path(), L"85.0.564.44");
        auto runtime = win::find_webview2_runtime(program.path());
        ASSERT_FALSE(runtime.has_value());
        EXPECT_NE(runtime.error().find("85.0.564.44"), std::string::npos) << runtime.error();
    }
    // The block's end has removed the registration, so this lookup takes the other path: nothing
    // found, and an error carrying the download address.
    auto runtime = win::find_webview2_runtime(program.path());
    ASSERT_FALSE(runtime.has_value());
    EXPECT_NE(runtime.error().find(win::webview2_download_url), std::string::npos) << runtime.error();
}

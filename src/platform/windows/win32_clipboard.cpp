#include "platform/windows/win32_clipboard.hpp"

#include "core/log.hpp"
#include "platform/windows/wide_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <windows.h>

namespace sayo::platform::win32 {

namespace {

// Another program may hold the clipboard open for a moment; try for about 100 ms.
class OpenClipboardScope {
public:
    explicit OpenClipboardScope(HWND owner)
    {
        for (int attempt = 0; attempt < 10 && !m_open; ++attempt) {
            m_open = OpenClipboard(owner) != 0;
            if (!m_open)
                Sleep(10);
        }
    }
    ~OpenClipboardScope() { close(); }
    void close()
    {
        if (m_open)
            CloseClipboard();
        m_open = false;
    }
    OpenClipboardScope(OpenClipboardScope const&) = delete;
    OpenClipboardScope& operator=(OpenClipboardScope const&) = delete;
    bool open() const { return m_open; }

private:
    bool m_open {false};
};

using Clock = std::chrono::steady_clock;

// Formats whose data is a GDI handle that the system makes again from another format it lists
// beside it: the bitmap and the palette from the DIB, the old metafile from the enhanced one.
bool made_from_another(UINT format)
{
    return format == CF_BITMAP || format == CF_PALETTE || format == CF_METAFILEPICT;
}

// Formats whose data is a block of global memory: the standard ones documented so, and every
// registered format.
bool is_memory_format(UINT format)
{
    switch (format) {
    case CF_TEXT:
    case CF_OEMTEXT:
    case CF_UNICODETEXT:
    case CF_DIB:
    case CF_DIBV5:
    case CF_HDROP:
    case CF_LOCALE:
    case CF_SYLK:
    case CF_DIF:
    case CF_TIFF:
    case CF_RIFF:
    case CF_WAVE:
    case CF_PENDATA:
    case CF_DSPTEXT:
        return true;
    default:
        return format >= 0xC000 && format <= 0xFFFF;
    }
}

// A registered format by its name (its number differs between sessions), a standard one as "#13".
std::string format_key(UINT format)
{
    if (format >= 0xC000) {
        wchar_t name[256];
        int length = GetClipboardFormatNameW(format, name, 256);
        if (length > 0)
            return to_utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
    }
    return "#" + std::to_string(format);
}

UINT format_of(std::string const& key)
{
    if (key.size() > 1 && key[0] == '#' && std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return static_cast<UINT>(std::stoul(key.substr(1)));
    return RegisterClipboardFormatW(to_wide(key).c_str());
}

std::string last_error()
{
    return std::to_string(GetLastError());
}

// Whether the clipboard's owner still handles its messages (asked before its data is: a
// program that hung would hold the one asking for as long as it hangs).
bool owner_answers(Clock::time_point deadline)
{
    HWND owner = GetClipboardOwner();
    if (owner == nullptr)
        return true;
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(owner, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, UINT(std::max<long long>(left, 1)), &ignored) != 0;
}

// One clipboard call that runs on a thread of its own with the clipboard open. A call given up
// on after its time limit (an owner that hangs while it renders a form) keeps the clipboard open
// until the owner answers at last: nobody else can open it meanwhile, so a backup to be put back
// is handed to the call, which puts it back before it closes the clipboard.
struct OpenCall {
    std::mutex mutex;
    bool open {true};
    std::optional<ClipboardContents> put_back;
};

// The calls given up on, for a restore that comes while one of them still holds the clipboard.
struct AbandonedCalls {
    std::mutex mutex;
    std::shared_ptr<OpenCall> last;

    // The abandoned call that still has the clipboard open, locked; none when there is none.
    std::pair<std::shared_ptr<OpenCall>, std::unique_lock<std::mutex>> holding()
    {
        std::shared_ptr<OpenCall> call;
        {
            std::lock_guard lock(mutex);
            call = last;
        }
        if (!call)
            return {};
        std::unique_lock lock(call->mutex);
        if (!call->open)
            return {};
        return {std::move(call), std::move(lock)};
    }
};

std::expected<void, std::string> restore_open(ClipboardContents const& contents);
std::expected<ClipboardContents, std::string> save_open(ClipboardLimits const& limits, Clock::time_point deadline);

// Runs `work` (given the clipboard open on its thread) for at most `limit`; none when it took
// longer. `not_open` is the answer when the clipboard cannot be opened at all.
template <typename Result, typename Work, typename NotOpen>
std::optional<Result> run_open(AbandonedCalls& abandoned, HWND window, std::chrono::milliseconds limit, Work work, NotOpen not_open)
{
    auto call = std::make_shared<OpenCall>();
    auto answer = std::make_shared<std::promise<Result>>();
    auto result = answer->get_future();
    std::thread([call, answer, window, work = std::move(work), not_open = std::move(not_open)]() mutable {
        OpenClipboardScope scope(window);
        if (!scope.open()) {
            Result refused = not_open();
            {
                std::lock_guard lock(call->mutex);
                call->open = false;
            }
            answer->set_value(std::move(refused));
            return;
        }
        Result done = work();
        {
            std::lock_guard lock(call->mutex);
            if (call->put_back) {
                if (auto restored = restore_open(*call->put_back); !restored)
                    log().error("The clipboard could not be put back once its owner answered: {}", restored.error());
                else
                    log().info("The clipboard was put back once its owner answered");
            }
            call->open = false;
            scope.close();
        }
        answer->set_value(std::move(done));
    }).detach();
    if (result.wait_for(limit) == std::future_status::ready)
        return result.get();
    std::lock_guard lock(abandoned.mutex);
    abandoned.last = std::move(call);
    return std::nullopt;
}

// The clipboard's CF_UNICODETEXT, none when there is none or it is larger than `max_bytes`. The
// clipboard is open.
std::optional<std::string> read_text_open(std::size_t max_bytes, Clock::time_point deadline)
{
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !owner_answers(deadline))
        return std::nullopt;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr || GlobalSize(data) > max_bytes)
        return std::nullopt;
    auto const* wide = static_cast<wchar_t const*>(GlobalLock(data));
    if (wide == nullptr)
        return std::nullopt;
    // The text ends at its terminator, never beyond the allocation.
    std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < capacity && wide[length] != L'\0')
        ++length;
    std::string text = to_utf8(std::wstring_view(wide, length));
    GlobalUnlock(data);
    return text;
}

}

struct Win32Clipboard::Owner {
    HWND window {nullptr};
    std::thread thread;
    AbandonedCalls abandoned;
};

Win32Clipboard::Win32Clipboard() : m_owner(std::make_unique<Owner>())
{
    std::promise<HWND> made;
    auto window = made.get_future();
    // A window belongs to the thread that creates it, so creation, message loop and destruction
    // all happen in here. The constructor waits for the handle, which keeps the captured promise
    // alive until it is set.
    m_owner->thread = std::thread([&made] {
        HWND hwnd = CreateWindowExW(0, L"STATIC", L"Sayo clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        made.set_value(hwnd);
        if (hwnd == nullptr)
            return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        DestroyWindow(hwnd);
    });
    m_owner->window = window.get();
    // Without a window the thread ends by itself; joining it here makes the destructor skip its
    // post, and set_text refuses from then on.
    if (m_owner->window == nullptr)
        m_owner->thread.join();
}

Win32Clipboard::~Win32Clipboard()
{
    if (m_owner->thread.joinable()) {
        // The message lands in the queue of the window's thread, where GetMessageW returns 0 for
        // it and the loop ends.
        PostMessageW(m_owner->window, WM_QUIT, 0, 0);
        m_owner->thread.join();
    }
}

std::optional<std::string> Win32Clipboard::read_text()
{
    // GetClipboardData waits for an owner that renders on request as long as it takes, and a
    // program that hangs never answers: the read is given up on after the time a save may take.
    ClipboardLimits const limits;
    auto const deadline = Clock::now() + limits.time;
    auto text = run_open<std::optional<std::string>>(
        m_owner->abandoned, m_owner->window, limits.time, [max_bytes = limits.item_bytes, deadline] { return read_text_open(max_bytes, deadline); },
        [] { return std::optional<std::string>(); });
    if (!text)
        log().warn("Reading the clipboard's text was given up: its owner did not answer within {} ms", limits.time.count());
    return text.value_or(std::nullopt);
}

std::expected<void, std::string> Win32Clipboard::set_text(std::string_view utf8)
{
    if (m_owner->window == nullptr)
        return std::unexpected(std::string("no window to own the clipboard"));
    // Converted before the clipboard is opened, to hold it for less time.
    std::wstring wide = to_wide(utf8);
    OpenClipboardScope scope(m_owner->window);
    if (!scope.open())
        return std::unexpected("the clipboard is held by another program (error " + std::to_string(GetLastError()) + ")");
    // Makes the window the owner and discards the old contents, so a failure after this point
    // leaves the clipboard empty.
    if (!EmptyClipboard())
        return std::unexpected("cannot empty the clipboard (error " + std::to_string(GetLastError()) + ")");
    // Clipboard memory must be movable, and CF_UNICODETEXT needs its terminator: "Hi" takes 6
    // bytes.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (memory == nullptr)
        return std::unexpected("out of memory for the clipboard text");
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    std::memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // On success the system owns the memory; on failure it is still ours to free.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        GlobalFree(memory);
        return std::unexpected("cannot set the clipboard data (error " + std::to_string(GetLastError()) + ")");
    }
    return {};
}

std::expected<ClipboardContents, std::string> Win32Clipboard::save(ClipboardLimits const& limits)
{
    // An owner may hang while it renders one form: the save is given up on at its time limit,
    // however far it got, and leaves the clipboard as it is.
    using Saved = std::expected<ClipboardContents, std::string>;
    auto const deadline = Clock::now() + limits.time;
    auto saved = run_open<Saved>(
        m_owner->abandoned, m_owner->window, limits.time, [limits, deadline] { return save_open(limits, deadline); },
        [] { return Saved(std::unexpected("the clipboard is held by another program (error " + last_error() + ")")); });
    if (!saved)
        return std::unexpected(fmt::format("the clipboard's owner did not answer within {} ms", limits.time.count()));
    return std::move(*saved);
}

namespace {

// Every form of the clipboard, which is open.
std::expected<ClipboardContents, std::string> save_open(ClipboardLimits const& limits, Clock::time_point deadline)
{
    ClipboardContents contents;
    std::size_t total = 0;
    // The locale the system adds beside text is not the owner's content.
    bool content_listed = false;
    bool content_given = false;
    UINT format = 0;
    while (true) {
        SetLastError(ERROR_SUCCESS);
        format = EnumClipboardFormats(format);
        if (format == 0) {
            if (GetLastError() != ERROR_SUCCESS)
                return std::unexpected("cannot list the clipboard's formats (error " + last_error() + ")");
            break;
        }
        // A delayed rendering makes the owner produce the data now: a slow one ends the save, and
        // one that no longer handles its messages is not asked at all.
        if (Clock::now() > deadline || !owner_answers(deadline))
            return std::unexpected(fmt::format("the clipboard's owner did not answer within {} ms", limits.time.count()));
        if (made_from_another(format))
            continue;
        content_listed = content_listed || format != CF_LOCALE;
        ClipboardItem item {format_key(format), {}, 8, {}};
        if (format == CF_ENHMETAFILE) {
            auto metafile = static_cast<HENHMETAFILE>(GetClipboardData(format));
            if (metafile == nullptr)
                continue;
            UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
            if (size > limits.item_bytes)
                return std::unexpected(fmt::format("the clipboard's {} is larger than {} bytes", item.target, limits.item_bytes));
            item.bytes.resize(size);
            if (size == 0 || GetEnhMetaFileBits(metafile, size, item.bytes.data()) != size)
                continue;
        } else if (is_memory_format(format)) {
            HANDLE data = GetClipboardData(format);
            if (data == nullptr)
                continue;
            SIZE_T size = GlobalSize(data);
            if (size > limits.item_bytes)
                return std::unexpected(fmt::format("the clipboard's {} is larger than {} bytes", item.target, limits.item_bytes));
            auto const* bytes = static_cast<std::uint8_t const*>(GlobalLock(data));
            if (bytes == nullptr)
                continue;
            item.bytes.assign(bytes, bytes + size);
            GlobalUnlock(data);
        } else {
            // A handle of a kind this cannot copy (a display format, a private GDI object).
            return std::unexpected(fmt::format("the clipboard holds a form ({}) that cannot be copied", item.target));
        }
        total += item.bytes.size();
        if (total > limits.total_bytes)
            return std::unexpected(fmt::format("the clipboard holds more than {} bytes", limits.total_bytes));
        content_given = content_given || format != CF_LOCALE;
        contents.items.push_back(std::move(item));
    }
    // An owner that lists forms but renders none of them when asked still holds its content:
    // putting nothing back would empty the clipboard.
    if (content_listed && !content_given)
        return std::unexpected(std::string("the clipboard's owner gave none of the forms it lists"));
    return contents;
}

}

std::expected<void, std::string> Win32Clipboard::restore(ClipboardContents contents)
{
    if (m_owner->window == nullptr)
        return std::unexpected(std::string("no window to own the clipboard"));
    // A read given up on still holds the clipboard open: it puts this back once the owner it
    // waits for answers. Until then the clipboard holds what that program put there.
    if (auto [call, lock] = m_owner->abandoned.holding(); call) {
        call->put_back = std::move(contents);
        return std::unexpected(std::string("the clipboard is held by a program that stopped answering while it was read; what was on it "
                                           "before is put back as soon as that program answers"));
    }
    OpenClipboardScope scope(m_owner->window);
    if (!scope.open())
        return std::unexpected("the clipboard is held by another program (error " + last_error() + ")");
    return restore_open(contents);
}

namespace {

// Empties the clipboard, which is open, and puts `contents` on it.
std::expected<void, std::string> restore_open(ClipboardContents const& contents)
{
    if (!EmptyClipboard())
        return std::unexpected("cannot empty the clipboard (error " + last_error() + ")");
    // Every form is tried; the first failure is told.
    std::optional<std::string> failure;
    auto fail = [&failure](std::string what) {
        if (!failure)
            failure = std::move(what);
    };
    for (auto const& item : contents.items) {
        UINT format = format_of(item.target);
        if (format == 0) {
            fail("cannot register the clipboard format " + item.target + " (error " + last_error() + ")");
            continue;
        }
        if (format == CF_ENHMETAFILE) {
            HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(item.bytes.size()), item.bytes.data());
            if (metafile == nullptr) {
                fail("cannot rebuild the clipboard's metafile (error " + last_error() + ")");
                continue;
            }
            if (SetClipboardData(format, metafile) == nullptr) {
                DeleteEnhMetaFile(metafile);
                fail("cannot set the clipboard's " + item.target + " (error " + last_error() + ")");
            }
            continue;
        }
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(item.bytes.size(), 1));
        if (memory == nullptr) {
            fail("out of memory for the clipboard's " + item.target);
            continue;
        }
        auto* target = static_cast<std::uint8_t*>(GlobalLock(memory));
        if (!item.bytes.empty())
            std::memcpy(target, item.bytes.data(), item.bytes.size());
        GlobalUnlock(memory);
        // On success the system owns the memory; on failure it is still ours to free.
        if (SetClipboardData(format, memory) == nullptr) {
            GlobalFree(memory);
            fail("cannot set the clipboard's " + item.target + " (error " + last_error() + ")");
        }
    }
    if (failure)
        return std::unexpected(*failure);
    return {};
}

}

}

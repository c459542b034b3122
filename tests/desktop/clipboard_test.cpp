// The selected-text capture borrows the user's clipboard: whatever another program had put there
// (a picture, a list of files) must be there again afterwards, byte for byte.
#include "desktop/x_session.hpp"
#include "pipeline/selected_text.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <thread>
#include <xcb/xcb.h>

using namespace sayo;
using namespace std::chrono_literals;

namespace {

// A real PNG from GdkPixbuf's encoder: a gradient, so the bytes hold every value.
std::string png_picture(int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so the next row starts one stride further on and not width * 3.
    int const stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            // Only the low eight bits are kept, so the values wrap: x = 40 gives 280, stored as
            // 24.
            p[0] = guchar(x * 7);
            p[1] = guchar(y * 13);
            p[2] = guchar((x ^ y) * 3);
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // Released before the result is looked at, so that the failure path does not leak it.
    g_object_unref(pixbuf);
    if (!saved)
        throw std::runtime_error("GdkPixbuf could not encode a PNG");
    // The size is passed along because a PNG contains zero bytes, which would cut a plain C string
    // short.
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

// An uncompressed 24-bit BMP: large enough that the X server hands it over in increments.
std::string bmp_picture(int width, int height)
{
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes (15 +
    // 3) & ~3 = 16.
    int const row = (width * 3 + 3) & ~3;
    std::uint32_t const data = std::uint32_t(row * height);
    // The pixels follow 54 bytes of headers, 14 for the file and 40 for the picture. Starting from
    // zeros also fills the header fields not set below and the row padding.
    std::string bmp(54 + data, '\0');
    // Writes the value with its lowest byte first, as BMP wants, whatever the byte order of the
    // machine.
    auto put = [&bmp](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp[at + i] = char((value >> (8 * i)) & 0xff);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, 54 + data, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, std::uint32_t(width), 4);
    put(22, std::uint32_t(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, data, 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            bmp[54 + std::size_t(y) * row + x] = char((x * 31 + y * 17) & 0xff);
    return bmp;
}

// Another program owning the CLIPBOARD selection with `bytes` as `target`, as long as it keeps
// the selection (xclip ends once someone else takes it).
class ClipboardOwner {
public:
    // The target reaches the shell as $0 and not as part of the script, so it needs no quoting.
    // The bytes to serve go in on standard input. The constructor returns only once the clipboard
    // really offers the target, or throws.
    ClipboardOwner(test::XDisplay const& display, std::string target, std::string const& bytes)
        : m_display(display)
        // In the foreground (-quiet) so that the process started is the one that serves; its
        // chatter about each request goes nowhere.
        , m_process(std::vector<std::string> {"/bin/sh", "-c", "exec /usr/bin/xclip -quiet -selection clipboard -t \"$0\" -i 2>/dev/null", target},
              display.environment(), bytes)
    {
        // A started process does not yet own the selection, so its target list is polled until the
        // wanted form appears. Without this wait a test could read the clipboard before there is
        // anything on it.
        bool const serving = test::eventually([&] { return targets().find(target) != std::string::npos; }, 20s);
        if (!serving)
            throw std::runtime_error("xclip did not take the clipboard with " + target);
    }

    std::string targets() const { return read("TARGETS"); }
    // Asks through a separate xclip process, as any other program would. It reads from whoever
    // owns the clipboard at that moment, which after a capture need not be the process started
    // here.
    std::string read(std::string const& target) const
    {
        return test::run_process({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", target}, m_display.environment(), 20s).out;
    }

private:
    // Held by reference, so the display has to outlive the owner.
    test::XDisplay const& m_display;
    test::BackgroundProcess m_process;
};

}

TEST(SelectedTextClipboard, WhatAnotherProgramHadOnTheClipboardIsThereAgainAfterTheCapture)
{
    auto& session = test::DesktopSession::get();
    // The three cases differ in kind and size. The BMP has 600 * 3 * 560 = 1008000 bytes of
    // pixels, while the other two are small.
    struct Case {
        std::string name;
        std::string target;
        std::string bytes;
    } const cases[] = {
        {"a PNG picture", "image/png", png_picture(64, 48)},
        {"a picture of a megabyte", "image/bmp", bmp_picture(600, 560)},
        {"a list of files", "text/uri-list", "file:///home/user/%D0%94%D0%BE%D0%BA%D1%83%D0%BC%D0%B5%D0%BD%D1%82%D1%8B/report.pdf\r\nfile:///tmp/a%20b.png\r\n"},
    };
    for (auto const& c : cases) {
        // Without a selection there is nothing to copy and the capture returns nothing, yet the
        // clipboard must come through both ways unharmed.
        for (bool selected : {true, false}) {
            SCOPED_TRACE(c.name + (selected ? ", text selected" : ", nothing selected"));
            ClipboardOwner owner(session.display, c.target, c.bytes);
            // Checked before the capture, so that a later mismatch can be put down to the capture
            // and not to the setup.
            ASSERT_EQ(owner.read(c.target), c.bytes);
            {
                // The selection counts characters and its end is exclusive: "Альфа " takes 0 to 5,
                // and 6 to 12 covers "Бета 2". Byte offsets would differ, as each Cyrillic letter
                // takes two bytes in UTF-8. The inner scope closes the window before the clipboard
                // is read again.
                test::TextWindow window(session.display,
                    {.text = "Альфа Бета 2 gamma", .selection = selected ? std::optional(std::pair {6, 12}) : std::nullopt});
                auto captured = pipeline::capture_selected_text(session.desktop);
                EXPECT_EQ(captured, selected ? std::optional<std::string>("Бета 2") : std::nullopt);
            }
            auto const after = owner.read(c.target);
            EXPECT_EQ(after.size(), c.bytes.size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of picture;
            // the size check above gives the first clue.
            EXPECT_TRUE(after == c.bytes) << "the clipboard's " << c.target << " is not what the other program had put there";
        }
    }
}

namespace {

// A program that takes the clipboard and then never answers a request for it.
class SilentOwner {
public:
    // A selection belongs to a window, so a tiny input-only one is created and never shown. This
    // connection's events are never read, which is what makes the owner silent.
    explicit SilentOwner(std::string const& display) : m_c(xcb_connect(display.c_str(), nullptr))
    {
        auto const* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(m_c, m_window, clipboard_atom(), XCB_CURRENT_TIME);
        // Requests wait in the connection's buffer, and nothing after this would push the
        // ownership request out to the server.
        xcb_flush(m_c);
    }
    // Closing the connection destroys the window, and the server then leaves the clipboard without
    // an owner.
    ~SilentOwner() { xcb_disconnect(m_c); }
    // A copy would close the same connection a second time.
    SilentOwner(SilentOwner const&) = delete;
    SilentOwner& operator=(SilentOwner const&) = delete;

    // The X server answers this itself, so it works although the owner ignores its requests.
    bool owns() { return owner() == m_window; }

private:
    xcb_atom_t clipboard_atom()
    {
        // 9 is the length of the name, and the 0 before it asks the server to create the atom if
        // it does not exist.
        auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, 9, "CLIPBOARD"), nullptr);
        xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
        // Replies are allocated by xcb and belong to the caller; free accepts the null of a failed
        // request.
        std::free(reply);
        return atom;
    }
    xcb_window_t owner()
    {
        auto* reply = xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, clipboard_atom()), nullptr);
        xcb_window_t window = reply != nullptr ? reply->owner : xcb_window_t {XCB_NONE};
        std::free(reply);
        return window;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_window {0};
};

// Judged by whether the owner delivers its list of targets, so the call depends on the owner
// answering. clipboard_owned further down asks only the X server.
bool clipboard_has_owner(test::XDisplay const& display)
{
    return test::run_process({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, display.environment(), 20s).exit_code == 0;
}

}

// A backup that is cut off or late is no backup: save() must return an error and leave the
// clipboard's owner in place, and the capture built on it must then give up before copying.
TEST(SelectedTextClipboard, AClipboardThatCannotBeSavedWholeIsLeftToItsOwner)
{
    auto& session = test::DesktopSession::get();
    auto& clipboard = *session.desktop.clipboard;
    {
        SCOPED_TRACE("a picture past the limit of one form");
        auto const picture = bmp_picture(200, 200);
        ClipboardOwner owner(session.display, "image/bmp", picture);
        // The picture has 54 + 600 * 200 = 120054 bytes, which is over the 65536 allowed for one
        // form but well under the 1 MiB total. Only the limit for a single form can be the cause
        // of the refusal.
        auto saved = clipboard.save({.item_bytes = 64 * 1024, .total_bytes = 1 << 20, .time = 10s});
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), "the clipboard's image/bmp is larger than 65536 bytes");
        EXPECT_TRUE(owner.read("image/bmp") == picture) << "the picture's owner lost it";
    }
    {
        SCOPED_TRACE("an owner that never answers");
        SilentOwner owner(session.display.name());
        ASSERT_TRUE(owner.owns());
        // Run beside the test's thread: a save that never came back fails at the hang guard.
        auto saving = std::async(std::launch::async, [&clipboard] { return clipboard.save({.time = 300ms}); });
        ASSERT_EQ(saving.wait_for(60s), std::future_status::ready) << "the save waited on the silent owner";
        auto saved = saving.get();
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), "the clipboard's owner did not answer within 300 ms");
        // A save only reads, so even one that timed out must leave the ownership alone.
        EXPECT_TRUE(owner.owns());

        // The text is selected, so a copy would have succeeded; the empty result below comes from
        // the missing backup.
        test::TextWindow window(session.display, {.text = "Альфа Бета 2 gamma", .selection = std::pair {6, 12}});
        auto capturing = std::async(std::launch::async, [&session] { return pipeline::capture_selected_text(session.desktop); });
        ASSERT_EQ(capturing.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(capturing.get(), std::nullopt) << "the capture went on without a backup";
        EXPECT_TRUE(owner.owns()) << "the capture took the clipboard it could not put back";
    }
}

TEST(SelectedTextClipboard, AnEmptyClipboardIsEmptyAgainAfterTheCapture)
{
    auto& session = test::DesktopSession::get();
    // Restoring an empty backup clears the clipboard, which gives the test its starting point
    // whatever earlier tests left behind.
    ASSERT_TRUE(session.desktop.clipboard->restore({}).has_value());
    ASSERT_FALSE(clipboard_has_owner(session.display));
    test::TextWindow window(session.display, {.text = "Альфа Бета 2 gamma", .selection = std::pair {6, 12}});
    EXPECT_EQ(pipeline::capture_selected_text(session.desktop), "Бета 2");
    // Having no owner is stricter than having no text: an owner offering an empty string would
    // fail here.
    EXPECT_FALSE(clipboard_has_owner(session.display)) << "something was left on a clipboard that held nothing";
    EXPECT_EQ(session.desktop.clipboard->read_text(), std::nullopt);
}

namespace {

// A program that owns the clipboard and lists a picture on it, but refuses to give it: what a
// clipboard bridge (a virtual machine's, a remote desktop's) answers when the other side is slow.
class RefusingOwner {
public:
    // The atoms and the ownership are settled before the thread starts. From then on the thread
    // reads this connection's events and uses the atoms without a lock.
    explicit RefusingOwner(std::string const& display) : m_c(xcb_connect(display.c_str(), nullptr))
    {
        auto const* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_picture = atom("image/png");
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_flush(m_c);
        m_serving = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The thread has to be finished before the connection it polls is closed, so it is joined here
    // and not left to the member's own destructor, which would run later.
    ~RefusingOwner()
    {
        m_serving.request_stop();
        m_serving.join();
        xcb_disconnect(m_c);
    }
    RefusingOwner(RefusingOwner const&) = delete;
    RefusingOwner& operator=(RefusingOwner const&) = delete;

    // Asked on a connection of its own: the serving thread reads this one's events.
    bool owns(std::string const& display) const
    {
        auto* c = xcb_connect(display.c_str(), nullptr);
        auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_clipboard), nullptr);
        bool const mine = reply != nullptr && reply->owner == m_window;
        std::free(reply);
        xcb_disconnect(c);
        return mine;
    }
    // Counts requests for anything other than the target list. A test can tell by it whether the
    // picture was really asked for.
    int refused() const { return m_refused.load(); }

private:
    xcb_atom_t atom(char const* name)
    {
        auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

    // Answers each selection request as X expects: the data goes into a property on the
    // requestor's window, and a notify event says which property to read. Only TARGETS is answered
    // with data; for any other form the notify names no property, which means refused.
    void serve(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            // Polled and not waited for, because a blocking wait would not notice the stop request
            // and the destructor's join would hang.
            xcb_generic_event_t* event = xcb_poll_for_event(m_c);
            if (event == nullptr) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            // The top bit marks events sent by another client, so it is masked off before the type
            // is compared.
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                auto const* request = reinterpret_cast<xcb_selection_request_event_t const*>(event);
                xcb_selection_notify_event_t notify {};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                // The refusal is the starting value, and only the TARGETS branch below replaces
                // it.
                notify.property = XCB_NONE;
                if (request->target == m_targets) {
                    xcb_atom_t const listed[] = {m_targets, m_picture};
                    // Two entries of 32 bits, the size of an atom in the protocol. The property is
                    // written before the notify is sent, so the list is there by the time the
                    // requestor looks.
                    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32, 2, listed);
                    notify.property = request->property;
                } else {
                    ++m_refused;
                }
                xcb_send_event(m_c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char const*>(&notify));
                // Without the flush the answer could sit in the buffer while the loop goes back to
                // polling, and the requestor would see silence where a refusal was meant.
                xcb_flush(m_c);
            }
            std::free(event);
        }
    }

    xcb_connection_t* m_c;
    xcb_window_t m_window {0};
    xcb_atom_t m_clipboard {0}, m_targets {0}, m_picture {0};
    // Raised by the serving thread and read by the test's thread, hence atomic.
    std::atomic<int> m_refused {0};
    std::jthread m_serving;
};

}

// The owner answers at once here, so no time limit is involved. What is tested is that a list of
// forms with none of them delivered counts as a failed save, and not as an empty clipboard.
TEST(SelectedTextClipboard, AnOwnerThatRefusesEveryFormItListsKeepsTheClipboard)
{
    auto& session = test::DesktopSession::get();
    RefusingOwner owner(session.display.name());
    ASSERT_TRUE(owner.owns(session.display.name()));
    auto saving = std::async(std::launch::async, [&session] { return session.desktop.clipboard->save({.time = 10s}); });
    ASSERT_EQ(saving.wait_for(60s), std::future_status::ready);
    auto saved = saving.get();
    // Guards the check after it: a save that failed before asking for the picture would pass that
    // one for the wrong reason.
    EXPECT_GT(owner.refused(), 0) << "the picture was never asked for";
    EXPECT_FALSE(saved.has_value()) << "nothing of what the owner lists was saved, and putting that back clears the clipboard";

    test::TextWindow window(session.display, {.text = "Альфа Бета 2 gamma", .selection = std::pair {6, 12}});
    auto capturing = std::async(std::launch::async, [&session] { return pipeline::capture_selected_text(session.desktop); });
    ASSERT_EQ(capturing.wait_for(60s), std::future_status::ready);
    // The result is not checked, since only the ownership matters here; get() still passes on an
    // exception thrown by the capture.
    capturing.get();
    EXPECT_TRUE(owner.owns(session.display.name())) << "the capture took away a picture it had not saved";
}

namespace {

// Opens its own connection for each question, so it can be called from any thread. The server
// knows the owner without asking it, so a program that never answers cannot hold this up.
bool clipboard_owned(std::string const& display)
{
    auto* c = xcb_connect(display.c_str(), nullptr);
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    // A failed atom lookup leaves the reply null, which is then reported as not owned.
    auto* reply = atom != nullptr ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr) : nullptr;
    bool const owned = reply != nullptr && reply->owner != XCB_NONE;
    std::free(reply);
    std::free(atom);
    xcb_disconnect(c);
    return owned;
}

}

// The program the copy shortcut went to takes the clipboard and then never answers (it hangs):
// reading the copied text gives up within the clipboard's time limit (two seconds), as saving
// does, instead of holding the UI thread and the dictation for as long as GTK would wait.
TEST(SelectedTextClipboard, AProgramThatTakesTheClipboardAndNeverAnswersHoldsUpTheCopyOnlyForTheTimeLimit)
{
    auto& session = test::DesktopSession::get();
    ASSERT_TRUE(session.desktop.clipboard->restore({}).has_value());
    // The thread below takes over from the first owner it sees, so anything left on the clipboard
    // would make it strike before the capture has begun.
    ASSERT_FALSE(clipboard_owned(session.display.name()));
    auto const name = session.display.name();
    // Takes the clipboard from the sentinel, the first owner it sees.
    auto taking = std::async(std::launch::async, [name]() -> std::unique_ptr<SilentOwner> {
        if (!test::eventually([&] { return clipboard_owned(name); }, 20s))
            return nullptr;
        // Taking the selection makes this window the owner in place of the capture's own, as a
        // program answering the copy shortcut would do, but the text is never delivered.
        return std::make_unique<SilentOwner>(name);
    });
    auto capturing = std::async(std::launch::async, [&session] { return pipeline::capture_selected_text(session.desktop); });
    // Six seconds leave room for the two-second limit and the rest of the capture, and still fail
    // a wait that goes on much longer.
    auto const done = capturing.wait_for(6s);
    EXPECT_EQ(done, std::future_status::ready) << "the copy waited on a program that never answers";
    // The test now holds the silent owner, which keeps the clipboard until the test ends and so
    // cannot free the capture by going away early.
    auto silent = taking.get();
    EXPECT_TRUE(silent != nullptr) << "the sentinel never took the clipboard";
    ASSERT_EQ(capturing.wait_for(60s), std::future_status::ready);
    // Giving up on the copied text means no selection was captured, not an empty string.
    EXPECT_EQ(capturing.get(), std::nullopt);
}

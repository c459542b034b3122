// The real tray (AppIndicator) in a small GTK program under Xvfb: its menu read and clicked over
// D-Bus with a StatusNotifier watcher on a private session bus, and its XEmbed fallback icon
// photographed inside trayer.
#include "audio/child_process.hpp"
#include "desktop/x_session.hpp"
#include "support/background_process.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace sayo;
using namespace std::chrono_literals;

namespace {

template<typename F>
bool eventually(F done, std::chrono::milliseconds deadline = 15s)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// A client connection to the display's private session bus.
class Bus {
public:
    explicit Bus(std::string const& address)
    {
        GError* error = nullptr;
        m_connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_connection) {
            std::string why = error ? error->message : "unknown";
            g_clear_error(&error);
            throw std::runtime_error("cannot reach the session bus: " + why);
        }
    }
    ~Bus() { g_object_unref(m_connection); }

    // The reply, or null (with the error in `last_error`).
    Variant call(std::string const& dest, std::string const& path, char const* iface, char const* method, GVariant* args, char const* reply_type)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_connection, dest.c_str(), path.c_str(), iface, method, args,
            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) {
            last_error = error->message;
            g_clear_error(&error);
        }
        return Variant(reply);
    }

    Variant property(std::string const& dest, std::string const& path, char const* iface, char const* name)
    {
        auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)");
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        return Variant(value);
    }

    std::string last_error;

private:
    GDBusConnection* m_connection {nullptr};
};

struct Row {
    int id;
    std::string text; // "---" for a separator
};

// The tray of one running probe, as a StatusNotifier host sees it.
class TrayOverDBus {
public:
    explicit TrayOverDBus(Bus& bus) : m_bus(bus) {}

    // Waits for the probe's item at the watcher and reads where its menu is.
    bool find()
    {
        return eventually([&] {
            auto items = m_bus.property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                "RegisteredStatusNotifierItems");
            if (!items || g_variant_n_children(items.get()) == 0)
                return false;
            gsize length = 0;
            std::string entry = g_variant_get_string(Variant(g_variant_get_child_value(items.get(), 0)).get(), &length);
            // "service/path", or the bus name alone (this watcher), when the path is the library's.
            auto slash = entry.find('/');
            m_service = entry.substr(0, slash);
            Variant menu;
            for (std::string path : {slash == std::string::npos ? std::string() : entry.substr(slash),
                     std::string("/org/ayatana/NotificationItem/sayo"), std::string("/StatusNotifierItem")}) {
                if (path.empty())
                    continue;
                m_item_path = path;
                menu = m_bus.property(m_service, m_item_path, "org.kde.StatusNotifierItem", "Menu");
                if (menu)
                    break;
            }
            if (!menu)
                return false;
            m_menu_path = g_variant_get_string(menu.get(), nullptr);
            return rows().size() == 10;
        }, 30s);
    }

    std::vector<Row> rows()
    {
        std::vector<Row> out;
        auto reply = m_bus.call(m_service, m_menu_path, "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (!reply)
            return out;
        Variant layout(g_variant_get_child_value(reply.get(), 1));
        Variant children(g_variant_get_child_value(layout.get(), 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            Variant boxed(g_variant_get_child_value(children.get(), i));
            Variant child(g_variant_get_variant(boxed.get()));
            Row row {};
            Variant props;
            GVariant* p = nullptr;
            g_variant_get(child.get(), "(i@a{sv}@av)", &row.id, &p, nullptr);
            props.reset(p);
            char const* type = nullptr;
            char const* label = nullptr;
            if (g_variant_lookup(props.get(), "type", "&s", &type) && std::string(type) == "separator")
                row.text = "---";
            else if (g_variant_lookup(props.get(), "label", "&s", &label))
                row.text = label;
            out.push_back(row);
        }
        return out;
    }

    std::vector<std::string> labels()
    {
        std::vector<std::string> out;
        for (auto const& r : rows())
            out.push_back(r.text);
        return out;
    }

    // Waits until row `index` reads `text`.
    bool label_becomes(std::size_t index, std::string const& text)
    {
        return eventually([&] {
            auto all = labels();
            return all.size() > index && all[index] == text;
        });
    }

    // Clicks row `index` the way a panel does.
    bool click(std::size_t index)
    {
        auto all = rows();
        if (all.size() <= index)
            return false;
        auto reply = m_bus.call(m_service, m_menu_path, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", all[index].id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        return reply != nullptr;
    }

    std::string title()
    {
        auto value = m_bus.property(m_service, m_item_path, "org.kde.StatusNotifierItem", "Title");
        return value ? g_variant_get_string(value.get(), nullptr) : "";
    }

private:
    Bus& m_bus;
    std::string m_service;
    std::string m_item_path;
    std::string m_menu_path;
};

class Probe {
public:
    Probe(test::XDisplay const& display, test::TempDir const& data) : m_out(data / "probe.log")
    {
        m_process.emplace(std::vector<std::string> {SAYO_TRAY_PROBE, data.path().string()}, display.environment(), m_out);
        if (!printed("ready"))
            throw std::runtime_error("the probe did not start: " + test::read_file(m_out));
    }

    bool printed(std::string const& line, std::chrono::milliseconds deadline = 15s) const
    {
        return eventually([&] { return test::read_file(m_out).find(line + "\n") != std::string::npos; }, deadline);
    }
    void signal(int sig) const { ::kill(m_process->pid(), sig); }
    std::optional<int> wait_for(std::chrono::milliseconds timeout) { return m_process->wait_for(timeout); }
    std::string output() const { return test::read_file(m_out); }

private:
    std::filesystem::path m_out;
    std::optional<test::ChildProcess> m_process;
};

void save_app_config(test::TempDir const& data, nlohmann::json config)
{
    std::ofstream(data / "settings.json") << nlohmann::json {{"app_config", config}}.dump();
}

nlohmann::json saved_app_config(test::TempDir const& data)
{
    return nlohmann::json::parse(test::read_file(data / "settings.json"))["app_config"];
}

class TrayDBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus.emplace(m_display.environment().at("DBUS_SESSION_BUS_ADDRESS"));
        // The watcher now and then dies while it starts (a method call of its own start-up is
        // answered "unknown object" and it gives up): start it again when it does.
        bool watching = false;
        for (int attempt = 0; attempt < 3 && !watching; ++attempt) {
            m_watcher.reset();
            m_watcher.emplace(std::vector<std::string> {"gtk-sni-tray-standalone", "--watcher"}, m_display.environment());
            watching = eventually([&] { return watcher_owns_its_name() || !m_watcher->running(); }, 30s)
                && watcher_owns_its_name();
        }
        ASSERT_TRUE(watching) << "no StatusNotifier watcher came up";
    }

    bool watcher_owns_its_name()
    {
        auto r = m_bus->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), "(b)");
        gboolean owned = FALSE;
        if (r)
            g_variant_get(r.get(), "(b)", &owned);
        return owned == TRUE;
    }

    test::XDisplay m_display {test::XDisplay::WindowManager::Openbox};
    std::optional<test::BackgroundProcess> m_watcher;
    std::optional<Bus> m_bus;
    test::TempDir m_data;
};

std::vector<std::string> const russian_rows {"Скрыть окно", "---", "Начать запись", "Оставлять капсулу видимой", "---", "Настройки",
    "История", "---", "О программе Sayo от Nolvik", "Выход"};
std::vector<std::string> const english_rows {"Hide Window", "---", "Start Recording", "Hide Capsule When Idle", "---", "Settings",
    "History", "---", "About Sayo by Nolvik", "Quit"};

TEST_F(TrayDBusTest, TheMenuIsInTheSavedLanguage)
{
    save_app_config(m_data, {{"ui_language", "en"}, {"capsule_auto_hide", false}});
    Probe probe(m_display, m_data);
    TrayOverDBus tray(*m_bus);
    ASSERT_TRUE(tray.find()) << m_bus->last_error;
    EXPECT_EQ(tray.labels(), english_rows);
    EXPECT_EQ(tray.title(), "Sayo от Nolvik");
}

TEST_F(TrayDBusTest, ClickedItemsDoWhatTheySayAndQuitEndsTheProgramWithZero)
{
    Probe probe(m_display, m_data); // nothing saved: Russian, capsule hidden while idle
    TrayOverDBus tray(*m_bus);
    ASSERT_TRUE(tray.find()) << m_bus->last_error;
    EXPECT_EQ(tray.labels(), russian_rows);

    // Recording from the menu, and from the pipeline's own state changes.
    ASSERT_TRUE(tray.click(2));
    EXPECT_TRUE(probe.printed("state recording"));
    EXPECT_TRUE(tray.label_becomes(2, "Остановить запись"));
    EXPECT_TRUE(eventually([&] { return tray.title() == "Sayo от Nolvik - Recording..."; }));
    ASSERT_TRUE(tray.click(2));
    EXPECT_TRUE(tray.label_becomes(2, "Начать запись"));
    probe.signal(SIGUSR1);
    EXPECT_TRUE(tray.label_becomes(2, "Остановить запись"));
    probe.signal(SIGUSR1);
    EXPECT_TRUE(tray.label_becomes(2, "Начать запись"));
    EXPECT_TRUE(eventually([&] { return tray.title() == "Sayo от Nolvik"; }));

    // Hiding and showing the main window.
    ASSERT_TRUE(tray.click(0));
    EXPECT_TRUE(probe.printed("window hidden"));
    EXPECT_TRUE(tray.label_becomes(0, "Показать окно"));
    ASSERT_TRUE(tray.click(0));
    EXPECT_TRUE(probe.printed("window shown"));
    EXPECT_TRUE(tray.label_becomes(0, "Скрыть окно"));

    // The capsule's auto-hide, saved and relabelled.
    ASSERT_TRUE(tray.click(3));
    EXPECT_TRUE(tray.label_becomes(3, "Скрывать капсулу в простое"));
    EXPECT_EQ(saved_app_config(m_data)["capsule_auto_hide"], false);

    // The screens: an event for the pages, then the window.
    ASSERT_TRUE(tray.click(0)); // hide first, so showing is seen
    EXPECT_TRUE(tray.label_becomes(0, "Показать окно"));
    for (auto [row, event] : {std::pair {5, "tray:settings"}, std::pair {6, "tray:history"}, std::pair {8, "tray:about"}}) {
        ASSERT_TRUE(tray.click(row));
        EXPECT_TRUE(probe.printed(std::string("event ") + event + " null")) << probe.output();
    }
    EXPECT_TRUE(tray.label_becomes(0, "Скрыть окно"));

    ASSERT_TRUE(tray.click(9));
    EXPECT_EQ(probe.wait_for(10s), std::optional<int>(0)) << probe.output();
}

// Without a StatusNotifier watcher the indicator falls back to an XEmbed icon, shown by trayer.
class TrayXEmbedTest : public ::testing::Test {
protected:
    test::XDisplay m_display {test::XDisplay::WindowManager::Openbox};
    test::TempDir m_data;
};

struct Shot {
    int blue {0}; // pixels of the idle tile
    int red {0};  // pixels of the recording tile
    double x {0};
    double y {0}; // centre of the tile's pixels
};

Shot look_at(std::string const& png)
{
    Shot shot;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!pixbuf) {
        g_clear_error(&error);
        return shot;
    }
    int const channels = gdk_pixbuf_get_n_channels(pixbuf);
    int const stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar const* pixels = gdk_pixbuf_get_pixels(pixbuf);
    double sx = 0;
    double sy = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            guchar const* p = pixels + y * stride + x * channels;
            auto near = [&](int r, int g, int b) { return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40; };
            bool blue = near(0x43, 0x38, 0xCA);
            bool red = near(0xDC, 0x26, 0x26);
            shot.blue += blue;
            shot.red += red;
            if (blue || red) {
                sx += x;
                sy += y;
            }
        }
    }
    if (shot.blue + shot.red > 0) {
        shot.x = sx / (shot.blue + shot.red);
        shot.y = sy / (shot.blue + shot.red);
    }
    g_object_unref(pixbuf);
    return shot;
}

Shot screenshot(test::XDisplay const& display, std::string const& path)
{
    auto r = test::run_process({"/usr/bin/import", "-window", "root", "-crop", "1280x40+0+0", "+repage", path}, display.environment(), 30s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return look_at(path);
}

TEST_F(TrayXEmbedTest, TheIconShowsInAPanelChangesWhileRecordingAndAClickShowsTheWindow)
{
    test::BackgroundProcess trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
        "--SetDockType", "true", "--transparent", "true", "--alpha", "0", "--tint", "0x2b2b2b"}, m_display.environment());
    std::this_thread::sleep_for(1s);
    Probe probe(m_display, m_data);
    std::filesystem::create_directories("/tmp/shots");

    Shot idle;
    ASSERT_TRUE(eventually([&] { idle = screenshot(m_display, "/tmp/shots/tray-idle.png"); return idle.blue > 30; }, 20s))
        << "no idle icon in the panel";
    EXPECT_EQ(idle.red, 0);

    probe.signal(SIGUSR1);
    Shot recording;
    ASSERT_TRUE(eventually([&] { recording = screenshot(m_display, "/tmp/shots/tray-recording.png"); return recording.red > 30; }, 20s))
        << "the icon did not change while recording";
    EXPECT_EQ(recording.blue, 0);
    probe.signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return screenshot(m_display, "/tmp/shots/tray-idle-again.png").blue > 30; }, 20s));

    // Close the main window (the probe hides it), then click the icon.
    auto r = test::run_process({"/usr/bin/xdotool", "search", "--name", "Sayo probe main window", "windowclose"}, m_display.environment(), 20s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto x = std::to_string(static_cast<int>(idle.x));
    auto y = std::to_string(static_cast<int>(idle.y));
    r = test::run_process({"/usr/bin/xdotool", "mousemove", x, y, "click", "1"}, m_display.environment(), 20s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(probe.printed("window shown")) << probe.output();
}

}

// `sayo doctor` on a real X server (Xvfb): the shortcut is tried with a grab that is released
// again, a shortcut another client holds is reported as taken, and typing finds XTEST.
#include "desktop/x_session.hpp"
#include "hotkey/shortcut.hpp"
#include "platform/linux/x11_hotkey.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

using namespace sayo;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

class DoctorDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_display = new test::XDisplay(test::XDisplay::WindowManager::None);
        // Without a window manager the server resets when its last client leaves.
        s_keeper = xcb_connect(s_display->name().c_str(), nullptr);
    }
    static void TearDownTestSuite()
    {
        xcb_disconnect(s_keeper);
        delete s_display;
        s_display = nullptr;
    }

    // The checks by name; the exit code must follow the failed ones.
    std::map<std::string, Json> doctor()
    {
        auto env = s_display->environment();
        env["SAYO_DATA_DIR"] = (m_dir / "data").string();
        env["SAYO_LOG"] = "";
        env["SAYO_CLOUD_BASE_URL"] = "http://127.0.0.1:9/v1";
        auto r = test::run_process({SAYO_BINARY, "doctor", "--json"}, env, 60s);
        auto parsed = Json::parse(r.out, nullptr, false);
        EXPECT_TRUE(parsed.is_array()) << r.out << r.err;
        std::map<std::string, Json> checks;
        for (auto const& item : parsed)
            checks[item["check"].get<std::string>()] = item;
        EXPECT_EQ(r.exit_code, 1) << "no microphone and no service here";
        return checks;
    }

    static inline test::XDisplay* s_display = nullptr;
    static inline xcb_connection_t* s_keeper = nullptr;
    test::TempDir m_dir;
};

}

TEST_F(DoctorDisplayTest, TheShortcutIsTriedAndReleasedAndOneHeldElsewhereIsTaken)
{
    auto checks = doctor();
    ASSERT_TRUE(checks.contains("hotkey"));
    EXPECT_EQ(checks["hotkey"]["status"], "ok") << checks["hotkey"].dump();
    EXPECT_EQ(checks["typing"]["status"], "ok") << checks["typing"].dump();
    EXPECT_NE(checks["typing"]["detail"].get<std::string>().find("XTEST"), std::string::npos);

    // The doctor let its grab go: another client can take the shortcut now...
    auto holder = platform::linux_x11::X11HotkeyService::create([](hotkey::Shortcut const&, hotkey::KeyEvent) {}, s_display->name().c_str());
    ASSERT_TRUE(holder) << holder.error();
    auto shortcut = hotkey::parse_hotkey("Ctrl+/");
    ASSERT_TRUE(shortcut);
    auto held = (*holder)->register_shortcut(*shortcut);
    ASSERT_TRUE(held) << held.error().message;

    // ...and while it holds it, the doctor says so.
    checks = doctor();
    EXPECT_EQ(checks["hotkey"]["status"], "failed") << checks["hotkey"].dump();
    EXPECT_NE(checks["hotkey"]["detail"].get<std::string>().find("BadAccess"), std::string::npos) << checks["hotkey"].dump();
    (void)(*holder)->unregister_all();
}

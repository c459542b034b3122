// `sayo doctor` run as a user would: the virtual microphone (speaking or silent), a local speech
// server that accepts or refuses the key or is not there, and a keyring present or absent.
#include "audio/virtual_mic.hpp"
#include "platform/linux/single_instance.hpp"
#include "support/background_process.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <mutex>
#include <sstream>
#include <thread>

using namespace sayo;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// TearDown searches everything the program printed for this exact text, so a test that puts the
// key anywhere in the settings is covered without further code. It is 22 characters long, a number
// the keyring test looks for in the report.
constexpr char const* cloud_key = "sk-doctor-cloud-5e1d2a";

// A port nobody listens on: bound by a server that is then stopped.
std::string refused_url()
{
    // The address is taken while the server still holds its port. Once stop() has returned, a
    // connection to that port finds no listener, which is the failure the callers want to provoke.
    test::HttpServer gone;
    auto url = gone.url("/v1");
    gone.stop();
    return url;
}

// Runs the real program in surroundings built for one test: its own data directory, home and
// speech server, with the microphone shared by the suite. The program learns of these surroundings
// through m_env, so a test changes them by editing that map before its next sayo() call.
class DoctorTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test but calls this once for the suite, so
    // the microphone is started a single time. The suite owns the pointer and TearDownTestSuite
    // deletes it.
    static void SetUpTestSuite() { s_mic = new test::VirtualMic(); }
    static void TearDownTestSuite()
    {
        delete s_mic;
        s_mic = nullptr;
    }

    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "home");
        std::filesystem::create_directories(m_dir / "run");
        // The XDG base directory specification wants a runtime directory that only its owner can
        // enter, mode 0700. start_keyring() points XDG_RUNTIME_DIR at this one.
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
        // This assignment replaces the whole map, so it has to come before the single entries
        // below; anything set earlier would be lost.
        m_env = s_mic->client_env();
        m_env["SAYO_DATA_DIR"] = (m_dir / "data").string();
        m_env["HOME"] = (m_dir / "home").string();
        m_env["XDG_DATA_HOME"] = (m_dir / "home" / "share").string();
        // The fixture's own server takes the place of the vendor cloud. Tests that need another
        // server, or none, overwrite this entry before they call configure().
        m_env["SAYO_CLOUD_BASE_URL"] = m_speech.url("/v1");
        // Blank display and session values keep the desktop of whoever runs the tests out of the
        // results; without a display the hotkey check can give no more than a warning.
        m_env["DISPLAY"] = "";
        m_env["WAYLAND_DISPLAY"] = "";
        m_env["XDG_SESSION_TYPE"] = "";
        // No session bus unless a test starts a keyring.
        m_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
        m_env["SAYO_LOG"] = "";
    }

    // Runs after each test, so the search for a printed key does not have to be repeated in the
    // tests. It covers both output streams of every sayo() call, and cloud_key alone: a test with
    // another key has to look for that one itself.
    void TearDown() override
    {
        EXPECT_EQ(m_all_output.find(cloud_key), std::string::npos) << "the API key was printed";
    }

    // The keyring of a private session bus, unlocked, for the rest of the test.
    void start_keyring()
    {
        m_env["XDG_RUNTIME_DIR"] = (m_dir / "run").string();
        // XDG_RUNTIME_DIR must be in m_env by now, since the daemon gets a copy of these
        // surroundings when it starts. --nofork keeps it a direct child that m_bus can own, and
        // --print-address=1 sends the address to standard output, where read_line() picks it up.
        m_bus.emplace(std::vector<std::string> {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, m_env);
        auto address = m_bus->read_line();
        ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
        // From here on, whatever is started with m_env uses the private bus in place of the
        // nonexistent one from SetUp: first the keyring daemon, then each later sayo() call.
        m_env["DBUS_SESSION_BUS_ADDRESS"] = address;
        // With --unlock the daemon reads the password of the login keyring from standard input,
        // which is why a password is handed over here. Without it the keyring would stay closed
        // and keys could not be stored without a prompt.
        m_keyring.emplace(std::vector<std::string> {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, m_env, "test-password");
        // The daemon takes its bus name some time after it has started. The loop asks the bus
        // every 100 ms whether the name has an owner and gives up after about 15 s; a dbus-send
        // that itself fails counts as "not yet".
        auto until = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            auto r = test::run_process({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                m_env, 5s);
            if (r.exit_code == 0 && r.out.find("boolean true") != std::string::npos)
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "gnome-keyring did not come up";
            std::this_thread::sleep_for(100ms);
        }
    }

    // Puts the program's path in front of the arguments and runs it with m_env as it is at this
    // moment. Collecting both streams here is what TearDown's search depends on, so a test that
    // started the program some other way would escape that search.
    test::ProcessResult sayo(std::vector<std::string> args)
    {
        args.insert(args.begin(), SAYO_BINARY);
        auto r = test::run_process(args, m_env, 60s);
        m_all_output += r.out + r.err;
        return r;
    }

    // Settings for a dictation that needs no display: the vendor cloud (the local server here),
    // its key, the text to the clipboard.
    void configure(Json extra = Json::object())
    {
        // update() replaces equal keys and adds new ones, so {"stt_provider": "local-whisper"} in
        // extra changes the provider and leaves the key and the clipboard output. The program
        // fills keys missing from the record with defaults, so a second configure() does not build
        // on the first: settings such as ui_language have to be given again.
        Json config {{"stt_provider", "custom-whisper"}, {"stt_custom_api_key", cloud_key}, {"output_mode", "clipboard"}};
        config.update(extra);
        auto r = sayo({"invoke", "update_config", Json {{"config", config}}.dump()});
        // A fatal assertion in a helper returns from the helper only; the failure is recorded and
        // the calling test continues.
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // The user's own services: the local provider and polishing are theirs.
    void own_services()
    {
        // Has to run before the configure() that picks another provider or turns polishing on.
        // While the switch is off those values are pinned, and a saved "local-whisper" would not
        // take effect.
        auto r = sayo({"invoke", "set_own_services", R"({"enabled":true})"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // Runs `sayo doctor --json`, checks the shape, and gives the checks by name.
    std::map<std::string, Json> doctor_json(int& exit_code)
    {
        auto r = sayo({"doctor", "--json"});
        exit_code = r.exit_code;
        // With exceptions off, output that is not JSON becomes a discarded value. The array
        // expectation then fails and shows the raw output, where a throwing parse would hide it.
        auto parsed = Json::parse(r.out, nullptr, false);
        EXPECT_TRUE(parsed.is_array()) << r.out << r.err;
        std::map<std::string, Json> checks;
        bool failed = false;
        for (auto const& item : parsed) {
            // Exactly check, status and detail: a key added to the report's items fails here and
            // has to be allowed on purpose.
            EXPECT_EQ(item.size(), 3u) << item.dump();
            EXPECT_TRUE(item["check"].is_string() && item["detail"].is_string()) << item.dump();
            // A missing status is read as an empty string, which is none of the three permitted
            // words, so the next expectation reports it together with the item.
            auto const status = item.value("status", "");
            EXPECT_TRUE(status == "ok" || status == "warning" || status == "failed") << item.dump();
            failed = failed || status == "failed";
            EXPECT_FALSE(item["detail"].get<std::string>().empty()) << item.dump();
            // Two items with the same name would collapse into the later one. The first test
            // notices that, because it compares the number of plain output lines with the size of
            // this map.
            checks[item["check"].get<std::string>()] = item;
        }
        // Warnings do not count: a report of "ok" and "warning" items must exit with 0, and a
        // single "failed" item makes it 1.
        EXPECT_EQ(exit_code, failed ? 1 : 0) << "the exit code follows the failed checks\n" << r.out;
        return checks;
    }

    // Speaks into the microphone through the doctor's whole run.
    std::unique_ptr<test::ChildProcess> keep_speaking()
    {
        // The sentence is long so that there is still speech when the doctor gets to the
        // microphone. The caller owns the returned process and keeps it in a variable across the
        // run.
        auto wav = s_mic->make_speech("Checking the microphone for the doctor: one, two, three, four, five, six, seven, eight, nine, ten.");
        return s_mic->speak(wav);
    }

    static inline test::VirtualMic* s_mic = nullptr;
    // The order of these members matters, because they are destroyed in reverse: the keyring
    // daemon goes before the bus it is connected to, and both go before the directory that holds
    // their files.
    test::TempDir m_dir;
    test::HttpServer m_speech;
    std::map<std::string, std::string> m_env;
    // This and m_keyring stay empty in tests that do not call start_keyring(), which therefore
    // keep the unreachable bus address from SetUp.
    std::optional<test::BackgroundProcess> m_bus;
    std::optional<test::BackgroundProcess> m_keyring;
    std::string m_all_output;
};

// A check that is not in the report gives "(missing)", which equals no real status, so the
// comparison in the test fails with a readable value.
std::string status_of(std::map<std::string, Json> const& checks, std::string const& name)
{
    auto it = checks.find(name);
    return it == checks.end() ? "(missing)" : it->second["status"].get<std::string>();
}

// An absent check gives an empty detail. Looking for expected text in it fails as it should, but
// an expectation that some text is not there would pass, so such expectations need a status
// expectation beside them.
std::string detail_of(std::map<std::string, Json> const& checks, std::string const& name)
{
    auto it = checks.find(name);
    return it == checks.end() ? "" : it->second["detail"].get<std::string>();
}

}

// Does two runs on one setup, first as JSON and then as plain text, and uses the first report as
// the yardstick for the second. The hotkey and secret store warnings belong to this setup and must
// not spoil the zero exit code.
TEST_F(DoctorTest, SpeechAndAnAcceptingServerPassWithExitZeroAndTheHumanLinesMatchTheJson)
{
    configure();
    // An answer has to be queued before the run that asks for it, one for each probe. A
    // transcription with no words is still a well-formed answer, so the service check passes.
    m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
    auto player = keep_speaking();
    int code = -1;
    auto checks = doctor_json(code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(status_of(checks, "session"), "ok");
    EXPECT_EQ(status_of(checks, "hotkey"), "warning") << "no display to try the shortcut on";
    EXPECT_EQ(status_of(checks, "microphone"), "ok") << detail_of(checks, "microphone");
    EXPECT_NE(detail_of(checks, "microphone").find("dBFS"), std::string::npos);
    // The device as the sound settings name it, and the sound server's own name.
    EXPECT_NE(detail_of(checks, "microphone").find("«VirtualMic (vmic)»"), std::string::npos) << detail_of(checks, "microphone");
    // Passes without a display because configure() sends the text to the clipboard.
    EXPECT_EQ(status_of(checks, "typing"), "ok");
    EXPECT_EQ(status_of(checks, "secret_store"), "warning") << "no session bus";
    EXPECT_NE(detail_of(checks, "secret_store").find("хранилища ключей нет"), std::string::npos) << detail_of(checks, "secret_store");
    EXPECT_EQ(status_of(checks, "speech_key"), "ok");
    EXPECT_EQ(status_of(checks, "speech_service"), "ok") << detail_of(checks, "speech_service");
    // Counted before the second run adds a probe of its own. Saving the settings must not contact
    // the service either, or there would be more than one request. The assertion is fatal because
    // the next line reads the first element.
    ASSERT_EQ(m_speech.requests().size(), 1u) << "one probe went to the service";
    EXPECT_EQ(m_speech.requests()[0].header("Authorization").value_or(""), std::string("Bearer ") + cloud_key);

    // Without --json: one line per check, the same verdicts, in Russian by default.
    m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
    auto plain = sayo({"doctor"});
    EXPECT_EQ(plain.exit_code, 0) << plain.out << plain.err;
    std::istringstream lines(plain.out);
    std::size_t count = 0;
    // Only the first two words of a line are read, the mark and the check's name. The name must be
    // one from the JSON report; that also stops checks[name] from inserting an empty entry, which
    // would falsify the count compared after the loop.
    for (std::string line; std::getline(lines, line); ++count) {
        std::istringstream words(line);
        std::string mark, name;
        words >> mark >> name;
        ASSERT_TRUE(checks.contains(name)) << line;
        auto const status = checks[name]["status"].get<std::string>();
        // The marks follow the interface language, Russian here because no language was
        // configured; "ok" is written the same way as in the JSON.
        EXPECT_EQ(mark, status == "ok" ? "ok" : status == "warning" ? "внимание" : "ошибка") << line;
    }
    EXPECT_EQ(count, checks.size());
}

// No player is started, so the virtual microphone delivers silence. The speech service still gets
// a good answer, which leaves the microphone as the one cause of the failing exit code.
TEST_F(DoctorTest, ASilentMicrophoneIsSaidAsSuchInTheSettingsLanguage)
{
    struct Case {
        std::string language;
        std::string says;
    };
    for (auto const& c : {Case {"ru", "даёт только тишину"}, Case {"en", "gives only silence"}}) {
        SCOPED_TRACE(c.language);
        // The doctor takes its language from the saved settings, so the language has to be stored
        // before the run.
        configure({{"ui_language", c.language}});
        m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
        int code = -1;
        auto checks = doctor_json(code);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(status_of(checks, "microphone"), "failed");
        EXPECT_NE(detail_of(checks, "microphone").find(c.says), std::string::npos) << detail_of(checks, "microphone");
        EXPECT_NE(detail_of(checks, "microphone").find("«VirtualMic (vmic)»"), std::string::npos) << "the silent device is named";
        EXPECT_EQ(status_of(checks, "speech_service"), "ok") << "only the microphone failed";

        // The settings' "Check setup" runs the same checks through the command table.
        m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
        // Exits with 0 although the microphone check failed: the command succeeded in making a
        // report, and the verdict is inside it. Only `sayo doctor` turns failed checks into its
        // exit code. This run sends a probe too, hence the second queued answer.
        auto command = sayo({"invoke", "run_doctor"});
        ASSERT_EQ(command.exit_code, 0) << command.err;
        auto array = Json::parse(command.out);
        // With equal sizes, looking up each item by name is enough to show that both reports
        // agree; the order of the checks is not compared.
        ASSERT_EQ(array.size(), checks.size()) << command.out;
        for (auto const& item : array) {
            SCOPED_TRACE(item.dump());
            EXPECT_EQ(item["status"], status_of(checks, item["check"].get<std::string>()));
            EXPECT_EQ(item["detail"], detail_of(checks, item["check"].get<std::string>()));
        }
    }
}

TEST_F(DoctorTest, ARefusedKeyAndAMissingServerFailTheSpeechServiceCheck)
{
    struct Case {
        char const* name;
        bool server_there;
        std::string says;
    };
    for (auto const& c : {Case {"refused key", true, "refused the key"}, Case {"no server", false, "cannot be reached"}}) {
        SCOPED_TRACE(c.name);
        // The refusal is queued on the fixture's server, whose address is already in m_env. The
        // other case overwrites that address, and m_env outlives the iteration, so the refused key
        // has to come first in the list.
        if (c.server_there)
            m_speech.enqueue(test::ScriptedResponse::text(401, R"({"error":{"message":"Invalid API key"}})", "application/json"));
        else
            m_env["SAYO_CLOUD_BASE_URL"] = refused_url();
        configure({{"ui_language", "en"}});
        auto player = keep_speaking();
        int code = -1;
        auto checks = doctor_json(code);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(status_of(checks, "speech_service"), "failed");
        EXPECT_NE(detail_of(checks, "speech_service").find(c.says), std::string::npos) << detail_of(checks, "speech_service");
        // Speech is playing, so a failure here would mean that the service's trouble had leaked
        // into another check.
        EXPECT_EQ(status_of(checks, "microphone"), "ok") << detail_of(checks, "microphone");
    }
}

// Each way the service can fail is told as itself, in the settings' language: a server failing
// on its side or asking to wait is not a refused key, a page that is not the service's is not an
// accepted key, and nothing the service sent back carries the key into the line.
TEST_F(DoctorTest, TheSpeechServiceCheckTellsEachFailureApartInBothLanguages)
{
    struct Case {
        char const* name;
        std::uint16_t status; // 0: nothing listens at the address
        char const* body;
        char const* content_type;
        char const* language;
        std::string says;
    };
    // An answer that repeats the key it was sent. The string has to live as long as the loop,
    // because the first case keeps only a pointer into it.
    auto const key_echo = std::string(R"({"error":{"message":"Incorrect API key provided: )") + cloud_key + "\"}}";
    for (auto const& c : {
             Case {"401", 401, key_echo.c_str(), "application/json", "en", "refused the key"},
             Case {"500", 500, R"({"error":"boom"})", "application/json", "en", "failed on its side"},
             Case {"503 ru", 503, "Service Unavailable", "text/plain", "ru", "сбой на его стороне"},
             Case {"429", 429, R"({"error":"slow down"})", "application/json", "en", "too many requests"},
             Case {"429 ru", 429, R"({"error":"slow down"})", "application/json", "ru", "слишком много запросов"},
             Case {"not the service", 200, "<html>Welcome to nginx</html>", "text/html", "en", "not the service's"},
             Case {"nothing listens ru", 0, "", "", "ru", "никто не отвечает"},
             Case {"nothing listens", 0, "", "", "en", "nothing answers"},
         }) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that answers left unused by one case cannot be served to
        // the next.
        test::HttpServer server;
        // Four copies of one answer, so a check that asks more than once meets the same failure
        // each time. How many requests were made is not examined here.
        for (int i = 0; i < 4; ++i)
            server.enqueue(test::ScriptedResponse::text(c.status == 0 ? 200 : c.status, c.body, c.content_type));
        // For status 0 the program is sent to a stopped server's address. The server above is then
        // not asked at all, and its queued 200 answers are mere filler.
        m_env["SAYO_CLOUD_BASE_URL"] = c.status == 0 ? refused_url() : server.url("/v1");
        configure({{"ui_language", c.language}});
        auto player = keep_speaking();
        int code = -1;
        auto checks = doctor_json(code);
        auto const detail = detail_of(checks, "speech_service");
        EXPECT_EQ(code, 1);
        EXPECT_EQ(status_of(checks, "speech_service"), "failed") << detail;
        EXPECT_NE(detail.find(c.says), std::string::npos) << detail;
        // Only a 401 may be told as a refused key. The 429 row, for example, must say "too many
        // requests" and must not send the user off to change a key that works.
        if (c.status != 401) {
            EXPECT_EQ(detail.find("refused the key"), std::string::npos) << detail;
        }
        // Has most to catch in the 401 row, where the answer itself contains the key: a detail
        // that quoted that answer unchanged would fail here.
        EXPECT_EQ(detail.find(cloud_key), std::string::npos) << detail;
    }
}

TEST_F(DoctorTest, AReachableKeyringHoldingTheKeyPassesAndAMissingKeyFails)
{
    // Comes before configure(), so a keyring can already be reached when the key is saved.
    start_keyring();
    configure({{"ui_language", "en"}});
    m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
    auto player = keep_speaking();
    int code = -1;
    auto checks = doctor_json(code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(status_of(checks, "secret_store"), "ok") << detail_of(checks, "secret_store");
    EXPECT_EQ(status_of(checks, "speech_key"), "ok");
    // The text looked for is the key's length in decimal, "22" for this key.
    EXPECT_NE(detail_of(checks, "speech_key").find(std::to_string(std::string(cloud_key).size())), std::string::npos)
        << "the key's length is said, never the key";

    // Polishing (one of the user's own services) switched on without its key: that key is
    // missing, and the run fails.
    own_services();
    // With the user's own services on, the speech address is no longer pinned to the one from
    // SAYO_CLOUD_BASE_URL, so the record has to name the test server itself.
    configure({{"ui_language", "en"}, {"stt_custom_base_url", m_speech.url("/v1")}, {"polish_enabled", true}, {"llm_api_key", ""}});
    m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
    // The right side is evaluated first: the new player starts before the old one is destroyed.
    player = keep_speaking();
    checks = doctor_json(code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(status_of(checks, "polish_key"), "failed");
    EXPECT_EQ(status_of(checks, "secret_store"), "ok");
}

TEST_F(DoctorTest, WithPolishingOnThePolishingServiceIsAskedWithItsKeyLikeTheSpeechService)
{
    // Differs from cloud_key so that the Authorization header shows which of the two keys was
    // sent. TearDown does not know this key, so the loop searches the polishing detail for it.
    constexpr char const* chat_key = "sk-doctor-chat-77f0c1";
    own_services();
    struct Case {
        char const* name;
        std::optional<test::ScriptedResponse> answer; // none: no server there
        std::string status;
        std::string says;
    };
    std::vector<Case> const cases {
        {"accepted", test::ScriptedResponse::text(200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})", "application/json"), "ok",
            "the polishing service accepts the key"},
        {"refused", test::ScriptedResponse::text(401, R"({"error":{"message":"No auth credentials found"}})", "application/json"), "failed",
            "the polishing service refused the key"},
        {"unknown model", test::ScriptedResponse::text(404, R"({"error":{"message":"no such model"}})", "application/json"), "failed",
            "answered with an error 404: {\"error\":{\"message\":\"no such model\"}}"},
        {"no server", std::nullopt, "failed", "the polishing service cannot be reached"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::HttpServer chat;
        if (c.answer)
            chat.enqueue(*c.answer);
        auto const base = c.answer ? chat.url("/api/v1") : refused_url();
        configure({{"ui_language", "en"}, {"stt_custom_base_url", m_speech.url("/v1")}, {"polish_enabled", true}, {"llm_api_key", chat_key},
            {"llm_base_url", base}, {"llm_model", "test/model"}});
        m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
        auto player = keep_speaking();
        int code = -1;
        auto checks = doctor_json(code);
        EXPECT_EQ(status_of(checks, "polish_service"), c.status) << detail_of(checks, "polish_service");
        EXPECT_NE(detail_of(checks, "polish_service").find(c.says), std::string::npos) << detail_of(checks, "polish_service");
        // The speech probe is answered well and the microphone hears speech in each case, so the
        // polishing service alone decides the exit code.
        EXPECT_EQ(code, c.status == "ok" ? 0 : 1);
        EXPECT_EQ(status_of(checks, "speech_service"), "ok") << detail_of(checks, "speech_service");
        EXPECT_EQ(detail_of(checks, "polish_service").find(chat_key), std::string::npos) << "the key was printed";
        if (!c.answer)
            continue;
        auto const requests = chat.requests();
        // Holds for the 401 and 404 answers as well: a refusal is reported at once and not tried
        // again.
        ASSERT_EQ(requests.size(), 1u) << "one request went to the polishing service";
        auto const& request = requests[0];
        EXPECT_EQ(request.method, "POST");
        // The configured base ends in /api/v1, so this target shows that the base path is kept
        // whole and the endpoint's path is appended to it.
        EXPECT_EQ(request.target, "/api/v1/chat/completions");
        EXPECT_EQ(request.header("Authorization").value_or(""), std::string("Bearer ") + chat_key);
        auto const body = Json::parse(request.body, nullptr, false);
        EXPECT_EQ(body.value("model", ""), "test/model") << request.body;
        EXPECT_EQ(body.value("max_tokens", 0), 1) << "the probe asks for one token only: " << request.body;
    }

    // Polishing off: the service is not asked.
    test::HttpServer chat;
    // The address still names a live server, so a request sent in spite of the switch would be
    // recorded and noticed.
    configure({{"ui_language", "en"}, {"stt_custom_base_url", m_speech.url("/v1")}, {"polish_enabled", false}, {"llm_base_url", chat.url("/api/v1")}});
    m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
    auto player = keep_speaking();
    int code = -1;
    auto checks = doctor_json(code);
    // The check is left out of the report altogether; it is not listed as passed.
    EXPECT_FALSE(checks.contains("polish_service"));
    EXPECT_TRUE(chat.requests().empty());
}

TEST_F(DoctorTest, TheLocalProviderChecksItsModelFileInsteadOfAService)
{
    std::filesystem::create_directories(m_dir / "models");
    auto const broken = m_dir / "models" / "broken.bin";
    {
        // The enclosing block closes the stream, so the contents are written out before the
        // program opens the file.
        std::ofstream out(broken, std::ios::binary);
        out << "not a model";
    }
    own_services();
    configure({{"stt_provider", "local-whisper"}, {"ui_language", "en"}});
    // The model's path is set by a command of its own and is not part of the record that
    // configure() saves.
    auto set = sayo({"invoke", "set_local_whisper", Json {{"model", broken.string()}, {"idleUnloadSeconds", 300}, {"loadAtStart", false}}.dump()});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    // Nothing speaks in this test, so the silent microphone fails too and the exit code proves
    // little about the model. The verdict that counts is the one on local_model.
    int code = -1;
    auto checks = doctor_json(code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(status_of(checks, "local_model"), "failed");
    EXPECT_NE(detail_of(checks, "local_model").find(broken.string()), std::string::npos);
    EXPECT_FALSE(checks.contains("speech_service"));
    EXPECT_TRUE(m_speech.requests().empty());
}

TEST_F(DoctorTest, AnUnknownArgumentIsAUsageError)
{
    auto r = sayo({"doctor", "--bogus"});
    // 2 keeps a wrong command line apart from the 1 of a failed check, and the usage text goes to
    // the error stream so that nothing on standard output can be taken for a report.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage: sayo doctor [--json]"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST_F(DoctorTest, TheHotkeyIsAskedOfTheRunningApplicationWhenOneRuns)
{
    configure({{"ui_language", "en"}});
    struct Case {
        char const* hotkey;
        std::string status;
        std::string says;
    };
    for (auto const& c : {Case {R"({"shortcut":"Ctrl+/","mode":"hold","backend":"x11","active":true,"error":null})", "ok", "registered by the running Sayo"},
             Case {R"({"shortcut":"Ctrl+/","mode":"hold","backend":"x11","active":false,"error":"taken by another program"})", "failed",
                 "taken by another program"}}) {
        SCOPED_TRACE(c.hotkey);
        // The test process plays the running application. It takes the instance lock in the same
        // directory that SAYO_DATA_DIR names, which is how the doctor finds it.
        auto acquired = platform::linux_x11::SingleInstance::acquire(m_dir / "data");
        ASSERT_TRUE(acquired) << acquired.error();
        ASSERT_EQ(acquired->first, platform::linux_x11::SingleInstance::Role::First);
        std::string const answer = std::string(R"({"state":"idle","session":"x11","hotkey":)") + c.hotkey + R"(,"typing":"xtest"})";
        std::vector<std::string> asked;
        std::mutex asked_mutex;
        // The handler is called while the test thread waits inside doctor_json(), so on another
        // thread, hence the mutex. It refers to asked, asked_mutex and answer, which are declared
        // after acquired and destroyed before it; release() has to be called before they go.
        acquired->second->listen([] {}, [&](std::string_view line) {
            std::lock_guard lock(asked_mutex);
            asked.emplace_back(line);
            return answer;
        });
        m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
        // The exit code is not examined, because without a player the microphone check fails in
        // both cases.
        int code = -1;
        auto checks = doctor_json(code);
        // Also frees the lock, so that the next case can become the first instance in the same
        // directory.
        acquired->second->release();
        EXPECT_EQ(status_of(checks, "hotkey"), c.status) << detail_of(checks, "hotkey");
        EXPECT_NE(detail_of(checks, "hotkey").find(c.says), std::string::npos) << detail_of(checks, "hotkey");
        std::lock_guard lock(asked_mutex);
        EXPECT_EQ(asked, std::vector<std::string> {"status"}) << "the request sayo status sends, once";
    }
}

TEST_F(DoctorTest, ALockedKeyringIsSaidAsSuch)
{
    start_keyring();
    configure({{"ui_language", "en"}});
    // Locks the login collection, the one start_keyring() opened. It has to follow configure(),
    // which needs the keyring open to store the key. --print-reply makes dbus-send wait for the
    // answer, so the request has been handled before the doctor starts.
    auto locked = test::run_process({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                        "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"},
        m_env, 10s);
    ASSERT_EQ(locked.exit_code, 0) << locked.err;
    m_speech.enqueue(test::ScriptedResponse::text(200, R"({"text":""})", "application/json"));
    auto player = keep_speaking();
    int code = -1;
    auto checks = doctor_json(code);
    // A locked keyring ranks with an absent one, as a warning and not as a failed check.
    EXPECT_EQ(status_of(checks, "secret_store"), "warning");
    EXPECT_NE(detail_of(checks, "secret_store").find("the keyring is locked"), std::string::npos) << detail_of(checks, "secret_store");
}

// Where the keys are kept, asked of the program as the Services pane asks it, with the keyring
// there, locked, or not there at all.
TEST_F(DoctorTest, TheKeysAreInTheKeyringWhenItAnswersAndInTheSettingsFileWhenNotAndSaid)
{
    // Each call starts a new process, so the answer reflects the keyring and the settings file as
    // they are then, not what an earlier process remembered.
    auto key_storage = [&] {
        auto r = sayo({"invoke", "get_key_storage", "{}"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return Json::parse(r.out, nullptr, false);
    };
    // Reads the file directly, without the program in between, to see what is really stored there.
    // "(none)" marks a record without the field, which keeps that case apart from the values
    // expected below.
    auto file_key = [&] {
        std::ifstream in(m_dir / "data" / "settings.json");
        return Json::parse(in, nullptr, false)["app_config"].value("stt_custom_api_key", std::string("(none)"));
    };

    // No keyring on the session (no bus at all): the file keeps the key, and that is said.
    configure();
    auto absent = key_storage();
    EXPECT_EQ(absent["place"], "settings_file") << absent.dump();
    // The detail carries the reason when the file has to be used; with a working keyring it is
    // null, as the next step expects.
    EXPECT_TRUE(absent["detail"].is_string() && !absent["detail"].get<std::string>().empty()) << absent.dump();
    EXPECT_EQ(file_key(), cloud_key) << "the key is not lost";

    // A keyring that answers: the next run moves the key there, and says so.
    start_keyring();
    auto present = key_storage();
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ(present, (Json {{"place", "keyring"}, {"detail", nullptr}}));
    EXPECT_EQ(file_key(), "") << "moved out of the file";

    // Locked: reading the key fails once; the save of a new key does not ask again and keeps the
    // key in the file, and the place says why.
    auto locked = test::run_process({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                        "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"},
        m_env, 10s);
    ASSERT_EQ(locked.exit_code, 0) << locked.err;
    // A key different from the first one, so that the file shows whether this save arrived or an
    // older value came back.
    auto saved = sayo({"invoke", "update_config", Json {{"config", {{"stt_provider", "custom-whisper"}, {"stt_custom_api_key", "second-key"}}}}.dump()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    auto after_lock = key_storage();
    EXPECT_EQ(after_lock["place"], "settings_file") << after_lock.dump();
    EXPECT_EQ(file_key(), "second-key");
}

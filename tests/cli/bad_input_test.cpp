// Hostile input to the real sayo executable: every case runs in a data directory of its own that
// already holds settings and a database, and must end with exit code 1, a message on stderr, and
// settings.json and sayo.db exactly as they were (or, for inputs that must not block the work,
// with the work done).
#include "audio/wav.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_wav.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sayo;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// nested(2) gives "[[1]]". The brackets balance at any depth, so a refusal is about the depth and
// not about broken syntax.
std::string nested(int depth)
{
    return std::string(std::size_t(depth), '[') + "1" + std::string(std::size_t(depth), ']');
}

// Gives nullopt for a path that is missing or is not a regular file. The check comes before the
// open because opening a FIFO without a writer would block and reading /dev/zero would never end;
// it follows symlinks, so a link to a device gives nullopt too. The error_code overload keeps a
// failed status query from throwing.
std::optional<std::string> file_bytes(std::filesystem::path const& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed ASSERT returns from this helper only, so the calling test goes on. The error text is
// null after success, which sqlite3_free accepts.
void run_sql(std::filesystem::path const& db_path, char const* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

struct Case {
    std::string name;
    // A function rather than a list, because the paths depend on the temporary directory, which
    // exists only once the fixture does. It is given that directory, while prepare is given the
    // data directory inside it.
    std::function<std::vector<std::string>(std::filesystem::path const& dir)> args;
    std::string error; // part of the message on stderr
    // Runs before the snapshot is taken, so the damage it does belongs to the state that must be
    // preserved. Left empty, it is skipped.
    std::function<void(std::filesystem::path const& data)> prepare = {};
};

// Complements snapshot(), which looks at two fixed names: a file added beside them, or one moved
// aside under a new name, shows up here. It lists one level and does not descend.
std::set<std::string> file_names(std::filesystem::path const& dir)
{
    std::set<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A data directory with settings (a key in clear: no secret service is reachable here) and a
// database holding one dictionary word, made by the executable itself.
class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole record is read, edited and sent back, so the update carries the other settings
        // along with their current values. A failed ASSERT in SetUp keeps the test body from
        // running.
        auto config = Json::parse(sayo({"invoke", "get_config"}).out);
        config["theme"] = "dark";
        config["llm_api_key"] = "sk-keep-me";
        ASSERT_EQ(sayo({"invoke", "update_config", Json {{"config", config}}.dump()}).exit_code, 0);
        ASSERT_EQ(sayo({"invoke", "add_dictionary_entry", R"({"word":"Nolvik"})"}).exit_code, 0);
        test::write_tone_wav(m_dir / "speech.wav", 300);
        std::filesystem::create_directory(m_dir / "a-directory");
        // Nothing in these tests writes to this FIFO, so a plain blocking open for reading would
        // hang; the executable has to look at the file type first.
        ASSERT_EQ(::mkfifo((m_dir / "a-fifo").c_str(), 0600), 0);
    }

    std::filesystem::path data() const { return m_dir / "data"; }

    // Both inserts go to the front, so the prefix ends up before the binary: {"setpriv", ...},
    // then sayo, then its arguments. The fixed variables are assigned last and win over the same
    // names in env, which keeps a case from leaving the test's data directory by accident.
    test::ProcessResult sayo(std::vector<std::string> args, std::map<std::string, std::string> env = {}, std::vector<std::string> prefix = {})
    {
        args.insert(args.begin(), SAYO_BINARY);
        args.insert(args.begin(), prefix.begin(), prefix.end());
        env["SAYO_DATA_DIR"] = data().string();
        env["SAYO_LOG"] = "";
        // Never the user's keyring.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
        return test::run_process(args, env, 30s);
    }

    // A missing or irregular file is stored as nullopt, which differs from an empty file, so
    // deleting a file and emptying it both count as changes.
    std::map<std::string, std::optional<std::string>> snapshot() const
    {
        return {{"settings.json", file_bytes(data() / "settings.json")}, {"sayo.db", file_bytes(data() / "sayo.db")}};
    }

    // Runs each case on a copy of the data directory as SetUp left it.
    void run_cases(std::vector<Case> const& cases);

    // The input files lie here, beside the data directory and not in it, so run_cases can wipe the
    // data directory between cases without losing them.
    test::TempDir m_dir;
};

}

// Arguments that once crashed, hung or ran out of memory.
TEST_F(BadInputTest, HostileArgumentsAreRefusedWithAMessageAndChangeNothing)
{
    // Two kinds of bad bytes: C3 opens a two-byte sequence but a space follows it, and FF never
    // occurs in UTF-8.
    std::string const bad_utf8 = "caf\xC3 \xFF";
    std::vector<Case> const cases {
        {"JSON nested 50 000 deep, then another member",
            [](auto const&) { return std::vector<std::string> {"invoke", "get_config", R"({"a":)" + nested(50000) + R"(,"b":1})"}; },
            "nested deeper than 256 levels"},
        {"a setting nested 5 000 deep",
            [](auto const&) {
                // A valid theme change travels with the nested value. SetUp stored "dark", so if
                // "light" were applied before the refusal, the snapshot comparison would catch it.
                return std::vector<std::string> {"invoke", "update_config", R"({"config":{"theme":"light","x":)" + nested(5000) + "}}"};
            },
            "nested deeper than 256 levels"},
        {"transcribe a directory", [](auto const& d) { return std::vector<std::string> {"transcribe", (d / "a-directory").string()}; },
            "is a directory"},
        {"dictate from a directory",
            [](auto const& d) { return std::vector<std::string> {"dictate", "--audio", (d / "a-directory").string(), "--output", "stdout"}; },
            "is a directory"},
        {"transcribe a FIFO", [](auto const& d) { return std::vector<std::string> {"transcribe", (d / "a-fifo").string()}; },
            "is not a regular file"},
        {"dictate from a FIFO",
            [](auto const& d) { return std::vector<std::string> {"dictate", "--audio", (d / "a-fifo").string(), "--output", "stdout"}; },
            "is not a regular file"},
        {"transcribe /dev/zero", [](auto const&) { return std::vector<std::string> {"transcribe", "/dev/zero"}; }, "is not a regular file"},
        {"polish text that is not UTF-8", [&](auto const&) { return std::vector<std::string> {"polish", bad_utf8}; }, "TEXT is not valid UTF-8"},
        {"polish a selection that is not UTF-8",
            [&](auto const&) { return std::vector<std::string> {"polish", "fine", "--selected", bad_utf8}; }, "--selected is not valid UTF-8"},
        {"record into a missing directory",
            [](auto const& d) { return std::vector<std::string> {"record", (d / "missing" / "out.wav").string(), "--seconds", "1"}; },
            "does not exist"},
        {"record onto a directory",
            [](auto const& d) { return std::vector<std::string> {"record", (d / "a-directory").string(), "--seconds", "1"}; },
            "is a directory"},
    };
    run_cases(cases);
}

// Damaged or strange files in the data directory.
TEST_F(BadInputTest, DamagedStoredFilesGiveAMessageSayingWhatToDoAndChangeNothing)
{
    // Would turn the stored "dark" into "light" if it went through, so an unchanged file shows
    // that the command was really refused.
    auto const update_theme = [](auto const&) {
        return std::vector<std::string> {"invoke", "update_config", R"({"config":{"theme":"light","llm_api_key":"sk-keep-me"}})"};
    };
    // 8192 bytes of 'x' lack the header that a SQLite file starts with, so SQLite cannot take the
    // file for a database.
    auto const damage_database = [](std::filesystem::path const& data) {
        std::filesystem::remove(data / "sayo.db");
        std::ofstream(data / "sayo.db") << std::string(8192, 'x');
        // A settings file that a start would set aside, to show that a failed start leaves it be.
        std::ofstream(data / "settings.json", std::ios::trunc) << "{not json";
    };
    std::vector<Case> const cases {
        {"settings.json is a FIFO", update_theme, "is not a regular file",
            [](auto const& data) {
                // The old file has to go first, since mkfifo fails on a path that exists. A failed
                // ASSERT leaves only this lambda, and run_cases then carries on with the case.
                std::filesystem::remove(data / "settings.json");
                ASSERT_EQ(::mkfifo((data / "settings.json").c_str(), 0600), 0);
            }},
        {"settings.json is /dev/zero", update_theme, "is not a regular file",
            [](auto const& data) {
                std::filesystem::remove(data / "settings.json");
                // The snapshot follows the link and holds nullopt before and after the run, so for
                // this case it is the file name comparison that shows the link was not moved away.
                std::filesystem::create_symlink("/dev/zero", data / "settings.json");
            }},
        {"sayo.db is damaged: history", [](auto const&) { return std::vector<std::string> {"invoke", "get_history", R"({"limit":10,"offset":0})"}; },
            "is damaged: move it aside", damage_database},
        {"sayo.db is damaged: dictionary",
            [](auto const&) { return std::vector<std::string> {"invoke", "add_dictionary_entry", R"({"word":"Sayo"})"}; }, "sayo.db.damaged",
            damage_database},
    };
    run_cases(cases);
}

// What does not need the database works while it is damaged.
TEST_F(BadInputTest, ADamagedDatabaseDoesNotBlockWhatDoesNotNeedIt)
{
    std::filesystem::remove(data() / "sayo.db");
    // Only the database is damaged here; settings.json stays as SetUp wrote it, which is why the
    // theme can still be read below.
    std::ofstream(data() / "sayo.db") << std::string(8192, 'x');

    auto config = sayo({"invoke", "get_config"});
    ASSERT_EQ(config.exit_code, 0) << config.err;
    EXPECT_EQ(Json::parse(config.out)["theme"], "dark");

    test::HttpServer server;
    // One answer is queued for the one request expected. Provider, address, model and key are all
    // given on the command line, so the request goes to this local server.
    server.enqueue(test::ScriptedResponse::text(200, R"({"text":"still here"})", "application/json"));
    auto transcribed = sayo({"transcribe", (m_dir / "speech.wav").string(), "--provider", "custom-whisper", "--base-url", server.url("/v1"), "--model",
        "m", "--key", "k"});
    ASSERT_EQ(transcribed.exit_code, 0) << transcribed.err;
    EXPECT_EQ(transcribed.out, "still here\n");
    EXPECT_EQ(file_bytes(data() / "sayo.db"), std::string(8192, 'x')) << "the damaged file is left for the user";
}

// Rows another program wrote with bytes that are not UTF-8 are shown, not fatal.
TEST_F(BadInputTest, RowsThatAreNotUtf8AreListedWithReplacementCharacters)
{
    // The CAST from a blob stores the bytes as TEXT without checking them. 68 FF 69 is "h", a bad
    // byte, "i", and must come back as "h", U+FFFD (EF BF BD in UTF-8), "i"; 4B 61 FF likewise
    // becomes "Ka" and U+FFFD.
    run_sql(data() / "sayo.db",
        "INSERT INTO history (created_at, raw_text, polished_text) VALUES ('2024-01-01T00:00:00', CAST(X'68FF69' AS TEXT), 'ok');"
        "INSERT INTO dictionary (word) VALUES (CAST(X'4B61FF' AS TEXT));");
    auto history = sayo({"invoke", "get_history", R"({"limit":10,"offset":0})"});
    ASSERT_EQ(history.exit_code, 0) << history.err;
    EXPECT_EQ(Json::parse(history.out).at(0)["raw_text"], "h\xEF\xBF\xBDi");
    auto dictionary = sayo({"invoke", "get_dictionary"});
    ASSERT_EQ(dictionary.exit_code, 0) << dictionary.err;
    // Index 1, because the word that SetUp added comes first.
    EXPECT_EQ(Json::parse(dictionary.out).at(1)["word"], "Ka\xEF\xBF\xBD");
}

// A data directory the user cannot write: the commands that only read settings work, the others
// name the directory and the permission. Run as "nobody", since root may write anywhere.
TEST_F(BadInputTest, AReadOnlyDataDirectoryIsNamedWithThePermission)
{
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv is needed to drop root's rights";
    // Goes in front of the sayo command line. Clearing the supplementary groups matters because a
    // group inherited from the test process could otherwise still grant access.
    auto const nobody = std::vector<std::string> {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Execute permission for others lets "nobody" pass through the temporary directory to reach
    // the data directory, without being able to list it.
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    for (auto const& entry : std::filesystem::recursive_directory_iterator(data()))
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
    // The recursive iterator visits what is inside the directory but not the directory itself, so
    // that needs its own chown.
    ASSERT_EQ(::chown(data().c_str(), 65534, 65534), 0);
    // Without write permission on the directory no file can be created, renamed or removed in it,
    // though files in it can still be opened by their own permissions. This comes after SetUp has
    // filled the directory.
    std::filesystem::permissions(data(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Taken once owners and permissions are set, and read by the test process itself, not by
    // "nobody".
    auto const before = snapshot();

    auto config = sayo({"invoke", "get_config"}, {}, nobody);
    ASSERT_EQ(config.exit_code, 0) << config.err;
    EXPECT_EQ(Json::parse(config.out)["theme"], "dark");

    auto history = sayo({"invoke", "get_history", R"({"limit":10,"offset":0})"}, {}, nobody);
    EXPECT_EQ(history.exit_code, 1);
    EXPECT_NE(history.err.find("the data directory " + data().string() + " is not writable: Permission denied"), std::string::npos)
        << history.err;
    EXPECT_EQ(snapshot(), before);
}

// For each case: restore the directory, prepare it, record its state, run the command, compare.
// The order matters, since a snapshot taken before prepare would report the case's own damage as a
// change. The expectations are not fatal, so one failing case does not hide those after it.
void BadInputTest::run_cases(std::vector<Case> const& cases)
{
    // Kept outside the data directory, which is deleted at the start of each round.
    auto const pristine = m_dir / "pristine";
    std::filesystem::copy(data(), pristine, std::filesystem::copy_options::recursive);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data());
        std::filesystem::copy(pristine, data(), std::filesystem::copy_options::recursive);
        if (c.prepare)
            c.prepare(data());
        auto const before = snapshot();
        auto const names_before = file_names(data());

        // Standard output must stay empty, so a script that reads it never takes an error message
        // for a result.
        auto r = sayo(c.args(m_dir.path()));
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not the bytes
        // of both files.
        EXPECT_TRUE(snapshot() == before) << "settings.json or sayo.db changed";
        EXPECT_EQ(file_names(data()), names_before) << "a file was added, moved or removed";
    }
}

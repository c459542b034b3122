// API keys kept in the secret store rather than in settings.json, with an in-memory store whose
// reachability the test switches.
#include "net/endpoints.hpp"
#include "storage/atomic_file.hpp"
#include "storage/config_manager.hpp"
#include "storage/speech_key.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace sayo;
using namespace sayo::storage;
using Json = nlohmann::ordered_json;

namespace {

// An in-process store in which get, set and remove run the same steps: the hook, the lock, the
// reachability check, then the map. Managers that share one instance see each other's entries, as
// runs of the program share a keyring.
class MemorySecretStore final : public SecretStore {
public:
    std::expected<std::optional<std::string>, std::string> get(std::string_view name) override
    {
        // The hook runs before the lock is taken, so a hook that blocks holds up its own caller
        // alone. Called under the lock, it would stall callers on other threads too.
        called();
        std::lock_guard lock(m_mutex);
        if (!reachable)
            return std::unexpected("no session bus");
        auto it = entries.find(std::string(name));
        // A name without an entry is a success holding no value, while an unreachable store is an
        // error. Callers need the two apart: "there is no key" and "the key could not be read"
        // lead to different saves.
        return it == entries.end() ? std::optional<std::string> {} : std::optional<std::string> {it->second};
    }
    std::expected<void, std::string> set(std::string_view name, std::string_view secret) override
    {
        called();
        std::lock_guard lock(m_mutex);
        if (!reachable)
            return std::unexpected("no session bus");
        // An existing entry is replaced, so saving a key twice leaves the later text.
        entries[std::string(name)] = secret;
        return {};
    }
    std::expected<void, std::string> remove(std::string_view name) override
    {
        called();
        std::lock_guard lock(m_mutex);
        if (!reachable)
            return std::unexpected("no session bus");
        // Erasing a name that has no entry also counts as success.
        entries.erase(std::string(name));
        return {};
    }

    // Tests flip this and read or fill the map directly, without the mutex, so do that only while
    // no other thread is inside a call.
    bool reachable {true};
    std::map<std::string, std::string> entries;
    // Runs before every call (a keyring that makes some callers wait).
    std::function<void()> on_call;

private:
    void called()
    {
        // The hook is empty unless a test sets one, and calling an empty std::function throws.
        if (on_call)
            on_call();
    }
    std::mutex m_mutex;
};

class ConfigSecretsTest : public ::testing::Test {
protected:
    // Plays a new start of the program: a new StoreService over the same directory and a manager
    // with nothing loaded, so only the files and the secret store carry over from the manager
    // before. The lambda holds its own reference to the StoreService, so an earlier manager stays
    // usable after m_stores is replaced here.
    std::unique_ptr<ConfigManager> fresh_manager()
    {
        m_stores = std::make_shared<StoreService>(m_dir.path());
        return std::make_unique<ConfigManager>([stores = m_stores] { return stores->open(settings_file_name); }, m_secrets);
    }
    // Parses the file anew on each call, so it shows what is on disk and not what a manager
    // remembers. The file must exist, as the result of read_file is dereferenced unchecked. A
    // missing entry comes back as null, which is not equal to "".
    Json file_config() const { return Json::parse(*read_file(m_dir / "settings.json"))["app_config"]; }

    // Declared first and so destroyed last: the directory outlives the fixture's reference to the
    // stores opened in it.
    test::TempDir m_dir;
    std::shared_ptr<StoreService> m_stores;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
};

// Fills in three different keys and leaves the rest of the given configuration alone. As the
// values differ, a key stored under another one's name shows up in the comparisons.
AppConfig with_keys(AppConfig config)
{
    config.stt_api_key = "dg-key";
    config.stt_custom_api_key = "cloud-key";
    config.llm_api_key = "or-key";
    return config;
}

}

TEST_F(ConfigSecretsTest, SavedKeysGoToTheSecretStoreAndComeBack)
{
    auto manager = fresh_manager();
    ASSERT_TRUE(manager->update(with_keys(manager->get())));
    // The entry has to be present with an empty text; a dropped entry would read as null and fail
    // here.
    EXPECT_EQ(file_config()["stt_api_key"], "");
    EXPECT_EQ(file_config()["stt_custom_api_key"], "");
    EXPECT_EQ(file_config()["llm_api_key"], "");
    // Comparing the whole map also catches an entry that should not be there.
    EXPECT_EQ(m_secrets->entries, (std::map<std::string, std::string> {{"llm_api_key", "or-key"}, {"stt_api_key", "dg-key"}, {"stt_custom_api_key", "cloud-key"}}));
    EXPECT_EQ(manager->get().stt_custom_api_key, "cloud-key");
    EXPECT_EQ(fresh_manager()->get(), manager->get()) << "a new process reads the keys from the secret store";

    auto cleared = manager->get();
    // This configuration was read with the key in it, so the empty text is a real change from
    // "or-key" to "" and the save has to delete the entry.
    cleared.llm_api_key = "";
    ASSERT_TRUE(manager->update(cleared));
    EXPECT_FALSE(m_secrets->entries.contains("llm_api_key")) << "a key the user emptied is deleted";
}

TEST_F(ConfigSecretsTest, KeysFoundInClearAreMovedByTheNextLoad)
{
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the manager opens the file. The other direct writes to settings.json in these tests rely on
    // the same thing.
    std::ofstream(m_dir / "settings.json") << R"({"app_config": {"stt_custom_api_key": "old-clear-key", "theme": "dark"}})";
    // Reading is enough to move the key; no update() is made in this test.
    auto config = fresh_manager()->get();
    EXPECT_EQ(config.stt_custom_api_key, "old-clear-key");
    EXPECT_EQ(m_secrets->entries["stt_custom_api_key"], "old-clear-key");
    EXPECT_EQ(file_config()["stt_custom_api_key"], "") << "the clear copy is removed";
    EXPECT_EQ(file_config()["theme"], "dark");

    // Moving the keys rewrites the file, but not with the pinned values a switched-off record is
    // read with: the user's own provider and features stay for when the switch goes on again.
    std::ofstream(m_dir / "settings.json")
        << R"({"own_services": false, "app_config": {"stt_provider": "deepgram", "stt_api_key": "dg-clear", "polish_enabled": true}})";
    // With the switch off, the caller sees pinned values: "deepgram" reads as "custom-whisper" and
    // polish_enabled true reads as false. The rewrite that empties stt_api_key must still leave
    // "deepgram" and true in the file.
    auto pinned = fresh_manager()->get();
    EXPECT_EQ(pinned.stt_provider, "custom-whisper");
    EXPECT_FALSE(pinned.polish_enabled);
    EXPECT_EQ(m_secrets->entries["stt_api_key"], "dg-clear");
    EXPECT_EQ(file_config()["stt_api_key"], "");
    EXPECT_EQ(file_config()["stt_provider"], "deepgram");
    EXPECT_EQ(file_config()["polish_enabled"], true);
}

TEST_F(ConfigSecretsTest, WithoutAReachableStoreKeysStayInTheFileUntilItReturns)
{
    m_secrets->reachable = false;
    auto manager = fresh_manager();
    ASSERT_TRUE(manager->update(with_keys(manager->get())));
    EXPECT_EQ(file_config()["llm_api_key"], "or-key") << "the 0600 file is the fallback";
    // Read by a second manager while the store is still away, so the value can only have come from
    // the file.
    EXPECT_EQ(fresh_manager()->get().llm_api_key, "or-key");

    m_secrets->reachable = true;
    // The first load with the store back returns the key and moves it in the same go: the file's
    // entry becomes empty and the store gains "or-key".
    EXPECT_EQ(fresh_manager()->get().llm_api_key, "or-key");
    EXPECT_EQ(file_config()["llm_api_key"], "");
    EXPECT_EQ(m_secrets->entries["llm_api_key"], "or-key");
}

TEST_F(ConfigSecretsTest, AKeyThatCouldNotBeReadIsNotDeletedByALaterSave)
{
    auto first = fresh_manager();
    ASSERT_TRUE(first->update(with_keys(first->get())));

    m_secrets->reachable = false;
    // This manager loads while the store is away, so its empty llm_api_key means "not read" and
    // not "cleared".
    auto manager = fresh_manager();
    auto config = manager->get();
    EXPECT_EQ(config.llm_api_key, "") << "unreadable while the keyring is away";
    m_secrets->reachable = true;
    config.theme = "light";
    // The store answers again by now, and the saved configuration still carries the empty key.
    // Taken as a clearing, it would delete "or-key"; only a key that was read and then emptied may
    // be removed.
    ASSERT_TRUE(manager->update(config));
    EXPECT_EQ(m_secrets->entries["llm_api_key"], "or-key");
    EXPECT_EQ(fresh_manager()->get().llm_api_key, "or-key");
}

// Whatever became of the settings file, the keys are read from the secret store, and a save of
// what was read keeps them there.
TEST_F(ConfigSecretsTest, KeysSurviveEveryFallbackToTheFirstRunConfiguration)
{
    struct Case {
        char const* name;
        // Puts the settings file into the state named by the case. It is given the path of
        // settings.json in a directory that has just been emptied. The last case creates a
        // directory at that path, so it cannot be opened as a file.
        std::function<void(std::filesystem::path const&)> damage;
    } const cases[] = {
        {"no stored record", [](auto const& file) { std::ofstream(file) << R"({"onboarding_completed": true})"; }},
        {"undecodable record", [](auto const& file) { std::ofstream(file) << R"({"app_config": {"max_recording_seconds": -1}})"; }},
        {"corrupt file set aside", [](auto const& file) { std::ofstream(file) << "{not json"; }},
        {"unreadable store", [](auto const& file) { std::filesystem::create_directory(file); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded again for each case, so that a key lost in one case does not carry over into the
        // next.
        m_secrets->entries = {{"llm_api_key", "or-key"}, {"stt_custom_api_key", "cloud-key"}};
        // Everything goes, not just settings.json, because a case may leave other files behind.
        // remove_all also copes with a directory.
        for (auto const& entry : std::filesystem::directory_iterator(m_dir.path()))
            std::filesystem::remove_all(entry.path());
        c.damage(m_dir / "settings.json");

        auto manager = fresh_manager();
        auto config = manager->get();
        EXPECT_EQ(config.llm_api_key, "or-key");
        EXPECT_EQ(config.stt_custom_api_key, "cloud-key");
        // Shows that the fallback was really taken; without this the keys could have come along
        // with a record that was read normally.
        EXPECT_TRUE(config.capsule_auto_hide) << "still the first-run configuration";
        config.theme = "dark";
        (void)manager->update(config); // fails for the unreadable store; the keys must stay either way
        // The configuration being saved holds both keys as they were read, so a save that succeeds
        // writes the same values back and one that fails changes nothing.
        EXPECT_EQ(m_secrets->entries, (std::map<std::string, std::string> {{"llm_api_key", "or-key"}, {"stt_custom_api_key", "cloud-key"}}));
    }
}

TEST_F(ConfigSecretsTest, AKeyIsRemovedOnlyWhenTheUserClearsIt)
{
    // The key exists in the secret store alone, with no settings file, and the load has to pick it
    // up before the emptying below can count as a change.
    m_secrets->entries = {{"llm_api_key", "or-key"}};
    auto manager = fresh_manager();
    auto config = manager->get();
    config.llm_api_key = "";
    config.stt_api_key = ""; // was empty already: nothing to remove
    ASSERT_TRUE(manager->update(config));
    EXPECT_TRUE(m_secrets->entries.empty());
}

namespace {

// The own server's key: in the secret store with the file's entry empty, or in the file while
// the store cannot be reached; the record's vendor key is never touched by it.
struct KeyPlace {
    char const* name;
    bool reachable;
};
// Tests loop over both places, so each rule is checked with the store answering and with the file
// holding the keys.
constexpr KeyPlace key_places[] {{"secret store", true}, {"file while the store is away", false}};

}

TEST_F(ConfigSecretsTest, TheOwnServerKeyIsStoredApartFromTheVendorKey)
{
    for (auto const& place : key_places) {
        SCOPED_TRACE(place.name);
        // Each place begins without a settings file and without secrets. On the first pass there
        // is nothing to remove, which std::filesystem::remove reports by its result and not as an
        // error.
        std::filesystem::remove(m_dir / "settings.json");
        m_secrets->entries.clear();
        m_secrets->reachable = place.reachable;

        auto manager = fresh_manager();
        ASSERT_TRUE(manager->update(with_keys(manager->get())));
        ASSERT_TRUE(manager->set_own_server_key("own-key"));
        EXPECT_EQ(manager->own_server_key(), "own-key");
        EXPECT_EQ(manager->get().stt_custom_api_key, "cloud-key") << "the vendor key stays as it was";

        // The own server's key sits at the top level of the file, beside "app_config" and not
        // inside it, so the whole document is parsed here.
        auto const file = Json::parse(*read_file(m_dir / "settings.json"));
        if (place.reachable) {
            EXPECT_EQ(m_secrets->entries["own_server_api_key"], "own-key");
            EXPECT_EQ(m_secrets->entries["stt_custom_api_key"], "cloud-key");
            EXPECT_EQ(file["own_server_api_key"], "") << "the file keeps an empty text in its place";
        } else {
            EXPECT_TRUE(m_secrets->entries.empty());
            EXPECT_EQ(file["own_server_api_key"], "own-key") << "the 0600 file is the fallback";
        }
        EXPECT_EQ(fresh_manager()->own_server_key(), "own-key") << "a new process reads it back";
        EXPECT_EQ(fresh_manager()->get().stt_custom_api_key, "cloud-key");

        // The store comes back: the next read moves the clear copy into it.
        m_secrets->reachable = true;
        // own_server_key() is the first call on this manager, so it has to load and move the key
        // by itself, without a get() before it. On the pass where the store was never away the
        // same checks hold with nothing left to move.
        EXPECT_EQ(fresh_manager()->own_server_key(), "own-key");
        EXPECT_EQ(m_secrets->entries["own_server_api_key"], "own-key");
        EXPECT_EQ(Json::parse(*read_file(m_dir / "settings.json"))["own_server_api_key"], "");

        auto again = fresh_manager();
        ASSERT_TRUE(again->set_own_server_key(""));
        EXPECT_FALSE(m_secrets->entries.contains("own_server_api_key")) << "a key the user emptied is deleted";
        EXPECT_EQ(fresh_manager()->own_server_key(), "");
        // Clearing one key must leave the other's entry alone, though both were saved by the same
        // manager.
        EXPECT_EQ(m_secrets->entries["stt_custom_api_key"], "cloud-key");
    }
}

TEST_F(ConfigSecretsTest, AFailedSaveOfTheOwnServerKeyKeepsTheOldOneEverywhere)
{
    for (auto const& place : key_places) {
        SCOPED_TRACE(place.name);
        std::filesystem::remove(m_dir / "settings.json");
        m_secrets->entries.clear();
        m_secrets->reachable = place.reachable;

        auto manager = fresh_manager();
        ASSERT_TRUE(manager->set_own_server_key("first"));
        // Kept byte for byte, so that even a harmless-looking rewrite by the failed save would be
        // noticed.
        auto const bytes = *read_file(m_dir / "settings.json");
        {
            // Eight bytes are too few for the settings file, so writing it fails. The limit ends
            // with this block; the saves after it, including those of the next pass, need it gone.
            test::FileSizeLimit full_disk(8);
            auto saved = manager->set_own_server_key("second");
            ASSERT_FALSE(saved);
            EXPECT_NE(saved.error().find("Failed to save the own server's key"), std::string::npos) << saved.error();
        }
        EXPECT_EQ(*read_file(m_dir / "settings.json"), bytes) << "the file is as it was";
        EXPECT_EQ(manager->own_server_key(), "first") << "memory agrees with the file";
        if (place.reachable) {
            // With the store reachable a save has two places to keep in step. If "second" stayed
            // here after the file write failed, the next start would use a key that the caller was
            // told had not been saved.
            EXPECT_EQ(m_secrets->entries["own_server_api_key"], "first") << "the secret store was put back";
        }
        EXPECT_EQ(fresh_manager()->own_server_key(), "first") << "a restart uses the key this process used";

        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The size limit is already lifted,
        // so this failure comes from the text itself, and it has a message of its own.
        auto bad = manager->set_own_server_key(std::string("\xff\xfe", 2));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "Cannot save the own server's key: invalid UTF-8");
        EXPECT_EQ(manager->own_server_key(), "first");
    }
}

// Before the own server had a key of its own, "stt_custom_api_key" held whichever key was typed
// last. A key found there with the record on the user's own endpoint is moved, once.
TEST_F(ConfigSecretsTest, AKeyTypedForTheOwnServerLeavesTheVendorFieldOnce)
{
    // A fragment of JSON spliced into several cases: the provider and address of a record that
    // points at the user's own server.
    std::string const own_url = R"("stt_provider": "custom-whisper", "stt_custom_base_url": "http://127.0.0.1:9000/v1")";
    struct Case {
        char const* name;
        std::string file;
        // What the secret store holds before the load.
        std::map<std::string, std::string> secrets;
        // The cases show what a move needs: the "custom-whisper" provider, an address other than
        // the vendor's, and no "own_server_api_key" entry in the file. An empty entry already
        // counts as decided. The own_services switch makes no difference, and the vendor's address
        // is recognised with spaces around it and a slash at its end.
        bool moved;
    } const cases[] = {
        {"own URL, key in clear", R"({"own_services": true, "app_config": {)" + own_url + R"(, "stt_custom_api_key": "typed-own"}})", {}, true},
        {"own URL, switch off", R"({"app_config": {)" + own_url + R"(, "stt_custom_api_key": "typed-own"}})", {}, true},
        {"own URL, key in the secret store", R"({"own_services": true, "app_config": {)" + own_url + R"(, "stt_custom_api_key": ""}})",
            {{"stt_custom_api_key", "typed-own"}}, true},
        {"vendor URL with a trailing slash",
            R"({"app_config": {"stt_provider": "custom-whisper", "stt_custom_base_url": " https://api.nolvik.com/v1/ ", "stt_custom_api_key": "typed-own"}})",
            {}, false},
        {"another provider", R"({"own_services": true, "app_config": {"stt_provider": "deepgram", "stt_custom_base_url": "http://127.0.0.1:9000/v1", "stt_custom_api_key": "typed-own"}})",
            {}, false},
        {"already apart", R"({"own_services": true, "own_server_api_key": "", "app_config": {)" + own_url + R"(, "stt_custom_api_key": "typed-own"}})", {},
            false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_secrets->reachable = true;
        m_secrets->entries = c.secrets;
        // Opening the stream truncates the file, so nothing of the previous case's settings is
        // left.
        std::ofstream(m_dir / "settings.json") << c.file;

        auto manager = fresh_manager();
        // The load, and with it any move, happens here, so the file must be read after this line.
        auto const config = manager->get();
        auto const file = Json::parse(*read_file(m_dir / "settings.json"));
        if (c.moved) {
            EXPECT_EQ(config.stt_custom_api_key, "") << "the vendor slot is emptied";
            EXPECT_EQ(manager->own_server_key(), "typed-own");
            // The whole map is compared because the key has to be moved and not copied: the
            // "stt_custom_api_key" entry must be gone.
            EXPECT_EQ(m_secrets->entries, (std::map<std::string, std::string> {{"own_server_api_key", "typed-own"}}));
            EXPECT_EQ(file["app_config"]["stt_custom_api_key"], "");
            EXPECT_EQ(file["app_config"]["stt_custom_base_url"], "http://127.0.0.1:9000/v1") << "the user's own values stay";
            EXPECT_EQ(file["own_server_api_key"], "");
            // Switched off, the record is pinned to the vendor, whose key this never was.
            EXPECT_EQ(speech_key(config, manager->own_server_key()), manager->own_services() ? "typed-own" : "");
        } else {
            EXPECT_EQ(config.stt_custom_api_key, "typed-own");
            EXPECT_EQ(manager->own_server_key(), "");
            EXPECT_FALSE(m_secrets->entries.contains("own_server_api_key"));
        }

        // Once apart, a key in the vendor field is the vendor's: a save and a new process keep it.
        auto vendor = manager->get();
        vendor.stt_custom_api_key = "vendor-key";
        ASSERT_TRUE(manager->update(vendor));
        // The presence of this entry is what stops the next load from moving "vendor-key" to the
        // own server. It has to be there after the cases without a move as well.
        EXPECT_TRUE(Json::parse(*read_file(m_dir / "settings.json")).contains("own_server_api_key"));
        auto later = fresh_manager();
        EXPECT_EQ(later->get().stt_custom_api_key, "vendor-key");
        EXPECT_EQ(later->own_server_key(), c.moved ? "typed-own" : "");
    }
}

TEST_F(ConfigSecretsTest, TheMoveWaitsWhileTheSecretStoreHoldingTheKeyIsAway)
{
    // The key is in the secret store and the file's entry is empty, so with the store away a load
    // sees no key at all.
    m_secrets->entries = {{"stt_custom_api_key", "typed-own"}};
    std::ofstream(m_dir / "settings.json")
        << R"({"own_services": true, "app_config": {"stt_provider": "custom-whisper", "stt_custom_base_url": "http://lan:8000/v1", "stt_custom_api_key": "", "theme": "dark"}})";

    m_secrets->reachable = false;
    auto manager = fresh_manager();
    auto config = manager->get();
    EXPECT_EQ(config.stt_custom_api_key, "");
    config.theme = "light";
    // This save must not write "own_server_api_key": that entry marks the question as settled, and
    // "typed-own" would then stay in the vendor's slot for good.
    ASSERT_TRUE(manager->update(config));
    EXPECT_FALSE(Json::parse(*read_file(m_dir / "settings.json")).contains("own_server_api_key")) << "nothing decided yet";

    m_secrets->reachable = true;
    // Now the slot can be read, so the move that was put off takes place, although a save came in
    // between.
    auto later = fresh_manager();
    EXPECT_EQ(later->get().stt_custom_api_key, "");
    EXPECT_EQ(later->own_server_key(), "typed-own");
    EXPECT_EQ(m_secrets->entries, (std::map<std::string, std::string> {{"own_server_api_key", "typed-own"}}));
}

TEST_F(ConfigSecretsTest, ASaveMadeWhileTheFirstLoadWaitsOnTheKeyringIsNotUndoneByThatLoad)
{
    // A key in clear, left by a session without a keyring: the first load moves it and rewrites
    // the file.
    auto stored = AppConfig::first_run();
    stored.stt_api_key = "OLD-KEY";
    // The page later saves true here and a new key, so a load that writes its old record back
    // shows in either field.
    stored.capsule_auto_hide = false;
    std::ofstream(m_dir / "settings.json") << Json {{"app_config", to_json(stored)}}.dump();
    auto manager = fresh_manager();

    // The start's warm-up load waits on the keyring (an unlock prompt) ...
    std::mutex mutex;
    std::condition_variable changed;
    // A default-constructed id matches no running thread, so until the warm-up thread enters
    // itself, no call is held back.
    std::thread::id slow;
    bool waiting = false;
    bool released = false;
    // Holds up just the first store call made by the warm-up thread. Other threads pass, and so do
    // that thread's later calls, since waiting stays true. The locals are captured by reference,
    // so they must outlive the calls to the store.
    m_secrets->on_call = [&] {
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() != slow || waiting)
            return;
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    std::thread warm_up([&] {
        {
            std::lock_guard lock(mutex);
            // Set before get() is called, so the hook already knows this thread at its first call
            // to the store.
            slow = std::this_thread::get_id();
        }
        manager->get();
    });
    {
        std::unique_lock lock(mutex);
        // Goes on only once the load is stuck inside the secret store. The predicate also covers a
        // notification sent before this wait began.
        changed.wait(lock, [&] { return waiting; });
    }
    // ... while the page reads the settings and saves a new key with auto-hide on.
    bool saved = false;
    // Whether these calls wait for the load or overtake it is left open; the saved values have to
    // win in both orders.
    std::thread page([&] {
        auto config = manager->get();
        config.stt_api_key = "NEW-KEY";
        config.capsule_auto_hide = true;
        saved = manager->update(config).has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // every chance for the save to go first
    {
        // Changed under the mutex, so the waiting hook cannot check the flag, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    warm_up.join();
    // Both threads are joined before the first assertion, because leaving the test with a joinable
    // std::thread would end the process. The join also makes it sound to read saved without the
    // lock.
    page.join();

    ASSERT_TRUE(saved);
    EXPECT_EQ(manager->get().stt_api_key, "NEW-KEY");
    // The manager's memory was checked above; this reads what the file and the secret store hold,
    // where a late rewrite by the load would show.
    auto next_start = fresh_manager()->get();
    EXPECT_EQ(next_start.stt_api_key, "NEW-KEY");
    EXPECT_TRUE(next_start.capsule_auto_hide);
}

// A load that cannot read the vendor slot (its secret store is away) cannot tell whether it holds
// a key typed for the own server; the file keeps that open until a load can read it, whatever is
// saved meanwhile. Each case ends with the key the vendor and the own server then receive.
TEST_F(ConfigSecretsTest, AMoveLeftOpenIsDecidedByALaterLoadWhateverWasSavedMeanwhile)
{
    std::string const own_url = "http://lan:8000/v1";
    using Manager = ConfigManager;
    // A failed ASSERT inside these lambdas records the failure but returns from the lambda alone,
    // so the test itself runs on.
    auto save_as_is = [](Manager& m) { ASSERT_TRUE(m.update(m.get())); };
    // After the switch goes off, get() returns the record pinned to the vendor and that is what
    // gets saved. A later load must still treat the old key as the own server's.
    auto switch_off_and_save = [&](Manager& m) {
        ASSERT_TRUE(m.set_own_services(false));
        save_as_is(m);
    };
    auto set_own_key = [](Manager& m) { ASSERT_TRUE(m.set_own_server_key("new-own")); };
    auto type_vendor_key = [](Manager& m) {
        auto config = m.get();
        config.stt_custom_api_key = "vendor-new";
        ASSERT_TRUE(m.update(config));
    };
    using Step = std::function<void(Manager&)>;
    struct Case {
        char const* name;
        // Whether the unreadable slot really holds a key. The load cannot know this while the
        // store is away, so both answers have to end well.
        bool old_key_in_keyring;
        std::vector<Step> steps;
        // The expected "own_server_key_pending" after the steps. Typing a vendor key settles the
        // question, because the slot then holds a key known to be the vendor's; setting an own key
        // does not, as the old key still lies unread in the vendor slot.
        bool still_open_while_away;
        char const* vendor_gets;
        char const* own_gets;
        // The store's whole content once it has been readable again. With an own key set
        // meanwhile, "typed-own" is dropped from the vendor slot and does not replace "new-own";
        // with a vendor key typed, "vendor-new" overwrites it.
        std::map<std::string, std::string> secrets;
    };
    std::map<std::string, std::string> const moved {{"own_server_api_key", "typed-own"}};
    Case const cases[] = {
        {"nothing saved", true, {}, true, "", "typed-own", moved},
        {"saved as it was", true, {save_as_is}, true, "", "typed-own", moved},
        {"switched off and saved (the record pinned to the vendor)", true, {switch_off_and_save}, true, "", "typed-own", moved},
        {"switched off and saved by another start", true, {[&](Manager&) { switch_off_and_save(*fresh_manager()); }}, true, "", "typed-own", moved},
        {"an own key set", true, {set_own_key}, true, "", "new-own", {{"own_server_api_key", "new-own"}}},
        {"switched off, saved, an own key set", true, {switch_off_and_save, set_own_key}, true, "", "new-own", {{"own_server_api_key", "new-own"}}},
        {"a vendor key typed", true, {type_vendor_key}, false, "vendor-new", "", {{"stt_custom_api_key", "vendor-new"}}},
        {"switched off, a vendor key typed", true, {switch_off_and_save, type_vendor_key}, false, "vendor-new", "", {{"stt_custom_api_key", "vendor-new"}}},
        {"an own key set, a vendor key typed", true, {set_own_key, save_as_is, type_vendor_key}, false, "vendor-new", "new-own",
            {{"own_server_api_key", "new-own"}, {"stt_custom_api_key", "vendor-new"}}},
        {"no old key after all", false, {switch_off_and_save}, true, "", "", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        m_secrets->reachable = true;
        m_secrets->entries.clear();
        if (c.old_key_in_keyring)
            m_secrets->entries["stt_custom_api_key"] = "typed-own";
        std::ofstream(m_dir / "settings.json") << Json {{"own_services", true},
            {"app_config", {{"stt_provider", "custom-whisper"}, {"stt_custom_base_url", own_url}, {"stt_custom_api_key", ""}}}}.dump();

        m_secrets->reachable = false;
        {
            // Lives in its own block, so it is gone before the store returns and the open question
            // can be carried over by the file alone.
            auto manager = fresh_manager();
            // get() must come first: it is the load that writes the pending mark checked next.
            EXPECT_EQ(manager->get().stt_custom_api_key, "");
            EXPECT_EQ(Json::parse(*read_file(m_dir / "settings.json"))["own_server_key_pending"], true) << "the load leaves it open in the file";
            for (auto const& step : c.steps)
                step(*manager);
            auto const file = Json::parse(*read_file(m_dir / "settings.json"));
            // value() takes a missing mark as false here, while the check after the decision is
            // stricter and wants the entry gone.
            EXPECT_EQ(file.value("own_server_key_pending", false), c.still_open_while_away);
        }

        m_secrets->reachable = true;
        // The first start decides; the second has to find the same keys and must not move anything
        // again.
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start == 0 ? "the first start with the keyring" : "a later start");
            auto manager = fresh_manager();
            auto to_vendor = manager->get();
            auto const own = manager->own_server_key();
            // The saved record may point at either side by now, so provider and address are set by
            // hand. The same stored keys are then tried with both addresses, which shows what each
            // server would be sent.
            to_vendor.stt_provider = "custom-whisper";
            to_vendor.stt_custom_base_url = net::endpoints::vendor_cloud_base_url();
            auto to_own = to_vendor;
            to_own.stt_custom_base_url = own_url;
            EXPECT_EQ(speech_key(to_vendor, own), c.vendor_gets);
            EXPECT_EQ(speech_key(to_own, own), c.own_gets);
            EXPECT_EQ(m_secrets->entries, c.secrets);
            auto const file = Json::parse(*read_file(m_dir / "settings.json"));
            EXPECT_FALSE(file.contains("own_server_key_pending")) << "decided";
            EXPECT_TRUE(file.contains("own_server_api_key")) << "for good";
        }
        // From now on a key typed into the vendor slot stays the vendor's.
        type_vendor_key(*fresh_manager());
        // A further start, which would move "vendor-new" to the own server if the decision had not
        // been kept.
        auto later = fresh_manager();
        EXPECT_EQ(later->get().stt_custom_api_key, "vendor-new");
        EXPECT_EQ(later->own_server_key(), c.own_gets);
    }
}

// A keyring that fails once (locked, missing, its creation prompt cancelled) is not asked again
// in this run: each ask could be another password prompt. The keys stay in the file, and where
// they are is said.
TEST_F(ConfigSecretsTest, AFailedSecretStoreIsAskedOnceAndThePlaceOfTheKeysSaysSo)
{
    // Built without the second argument, so this manager has no secret store and can keep keys in
    // the file only.
    EXPECT_EQ(ConfigManager([stores = std::make_shared<StoreService>(m_dir.path())] { return stores->open(settings_file_name); }).key_place().kind,
        ConfigManager::KeyPlace::Kind::SettingsFile)
        << "no secret store at all";

    auto working = fresh_manager();
    ASSERT_TRUE(working->update(with_keys(working->get())));
    EXPECT_EQ(working->key_place().kind, ConfigManager::KeyPlace::Kind::SecretStore);
    EXPECT_EQ(working->key_place().why, "");

    int calls = 0;
    // Installed after the working manager has made its calls, so the count covers only the
    // managers that follow.
    m_secrets->on_call = [&] { ++calls; };
    m_secrets->reachable = false;
    auto manager = fresh_manager();
    auto config = manager->get();
    // The load has several keys to ask for, yet after the first refusal it goes on without the
    // store.
    EXPECT_EQ(calls, 1) << "the first failure ends the asking";
    for (auto const* key : {"new-1", "new-2", "new-3"}) {
        config.llm_api_key = key;
        ASSERT_TRUE(manager->update(config));
        EXPECT_EQ(file_config()["llm_api_key"], key) << "the key is not lost: the file keeps it";
    }
    // Reading the own server's key falls under the same rule, so neither this nor the save below
    // may raise the count.
    EXPECT_EQ(manager->own_server_key(), "");
    ASSERT_TRUE(manager->set_own_server_key("own"));
    EXPECT_EQ(calls, 1) << "no save asked the store again";
    EXPECT_EQ(manager->key_place().kind, ConfigManager::KeyPlace::Kind::SettingsFile);
    // The reason is the store's own error text, passed on unchanged.
    EXPECT_EQ(manager->key_place().why, "no session bus");

    // The next run asks again, and moves what the file holds into the store.
    m_secrets->reachable = true;
    // The refusal is remembered per manager, so a new one asks again. Of the three keys saved in
    // turn, the file held the last, and "new-3" is what moves.
    auto next = fresh_manager();
    EXPECT_EQ(next->get().llm_api_key, "new-3");
    EXPECT_EQ(file_config()["llm_api_key"], "");
    EXPECT_EQ(m_secrets->entries["llm_api_key"], "new-3");
    EXPECT_EQ(next->key_place().kind, ConfigManager::KeyPlace::Kind::SecretStore);
}

// A key the user emptied while the secret store refused stays empty when the store answers
// again, however the runs go; one typed again after the clearing is the one kept.
TEST_F(ConfigSecretsTest, AKeyClearedWhileTheSecretStoreRefusedDoesNotComeBackWhenItAnswers)
{
    struct Case {
        char const* name;
        std::optional<std::string> typed_after; // typed while the store still refused
        bool refused_again_next_run;
        // What llm_api_key must be in each later run; an empty text also means that the store has
        // no entry for it.
        std::string expected;
    };
    for (auto const& c : {
             Case {"cleared", std::nullopt, false, ""},
             Case {"cleared, and the next run refuses too", std::nullopt, true, ""},
             Case {"cleared, then another key typed", std::string("or-key-2"), false, "or-key-2"},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_dir / "settings.json");
        m_secrets->reachable = true;
        // The second key is never edited, so it shows whether handling the cleared one disturbs
        // its neighbours.
        m_secrets->entries = {{"llm_api_key", "or-key"}, {"stt_api_key", "dg-key"}};
        auto manager = fresh_manager();
        // Loaded while the store answers, so the manager has seen "or-key" and the empty text
        // below is a clearing. An empty key from a failed read must be treated the opposite way
        // and leave the entry alone.
        auto config = manager->get();
        ASSERT_EQ(config.llm_api_key, "or-key");

        // The store goes away between the load and the save, so "or-key" stays in it. The clearing
        // has to be kept on disk, as the next manager shares nothing else with this one.
        m_secrets->reachable = false;
        config.llm_api_key = "";
        ASSERT_TRUE(manager->update(config));
        if (c.typed_after) {
            config.llm_api_key = *c.typed_after;
            ASSERT_TRUE(manager->update(config));
        }

        if (c.refused_again_next_run) {
            // This run also loads without the store; it must neither show the old key nor lose the
            // clearing before it could be carried out.
            EXPECT_EQ(fresh_manager()->get().llm_api_key, c.expected);
        }
        m_secrets->reachable = true;
        auto next = fresh_manager();
        // The leftover "or-key" is readable again here. A cleared key must win over it, and so
        // must "or-key-2", which was typed later and kept in the file.
        EXPECT_EQ(next->get().llm_api_key, c.expected);
        EXPECT_EQ(next->get().stt_api_key, "dg-key") << "the other keys are untouched";
        // One more start, to show that the outcome is settled and does not depend on which run
        // applied it.
        EXPECT_EQ(fresh_manager()->get().llm_api_key, c.expected) << "and the run after";
        if (c.expected.empty()) {
            EXPECT_FALSE(m_secrets->entries.contains("llm_api_key"));
        } else {
            EXPECT_EQ(m_secrets->entries["llm_api_key"], c.expected);
        }
        EXPECT_EQ(file_config()["llm_api_key"], "") << "no key left in the file";
    }
}

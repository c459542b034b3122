// What happens to the user's settings when the file is damaged, the disk is full or the process
// dies in the middle of a save.
#include "storage/atomic_file.hpp"
#include "storage/config_manager.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sayo;
using namespace sayo::storage;
using Json = nlohmann::ordered_json;
using test::FileSizeLimit;

namespace {

// Looks at the names in dir itself, not in subdirectories, and returns them in whatever order the
// directory gives, so callers check the count before they take an element.
std::vector<std::filesystem::path> files_starting_with(std::filesystem::path const& dir, std::string const& prefix)
{
    std::vector<std::filesystem::path> out;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix))
            out.push_back(entry.path());
    return out;
}

// The key alone is 65536 bytes, well over the limits of 4096 and 8192 bytes used below, so saving
// this record is bound to cross them.
AppConfig config_with_big_key()
{
    auto config = AppConfig::first_run();
    config.llm_api_key = std::string(64 * 1024, 'k');
    return config;
}

}

TEST(SettingsFileSafety, ACorruptFileIsMovedAsideAndSavingWorksAgain)
{
    test::TempDir dir;
    std::ofstream(dir / "settings.json") << R"({"app_config": {"theme": "dark")"; // truncated
    StoreService stores(dir.path());
    ConfigManager manager([&] { return stores.open(settings_file_name); });

    EXPECT_EQ(manager.get(), AppConfig::first_run());
    auto aside = files_starting_with(dir.path(), "settings.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*read_file(aside[0]), R"({"app_config": {"theme": "dark")") << "the damaged bytes are kept for the user";

    // The save goes through the same manager, so recovery must not need a restart of the program.
    auto config = manager.get();
    config.theme = "light";
    ASSERT_TRUE(manager.update(config));
    EXPECT_EQ(Json::parse(*read_file(dir / "settings.json"))["app_config"]["theme"], "light");
}

TEST(SettingsFileSafety, AnUndecodableRecordIsBackedUpBeforeTheFirstSaveReplacesIt)
{
    test::TempDir dir;
    // The JSON is valid, but max_recording_seconds is the text "60" instead of a number. One
    // member of the wrong type makes the whole record undecodable, so the key next to it reads as
    // empty, and a plain save would then replace the only copy of it.
    std::string const original = R"({"app_config": {"stt_custom_api_key": "sk-precious", "max_recording_seconds": "60"}})";
    std::ofstream(dir / "settings.json") << original;
    StoreService stores(dir.path());
    ConfigManager manager([&] { return stores.open(settings_file_name); });

    auto config = manager.get();
    EXPECT_EQ(config.stt_custom_api_key, "") << "the record does not decode, so the first-run configuration is current";
    config.theme = "dark";
    ASSERT_TRUE(manager.update(config));

    auto backups = files_starting_with(dir.path(), "settings.json.bak-");
    ASSERT_EQ(backups.size(), 1u);
    // The backup is the whole file byte for byte, so the key can still be copied out of it by
    // hand.
    EXPECT_EQ(*read_file(backups[0]), original);

    ASSERT_TRUE(manager.update(config));
    EXPECT_EQ(files_starting_with(dir.path(), "settings.json.bak-").size(), 1u) << "a decodable record needs no backup";
}

TEST(SettingsFileSafety, AFullDiskLeavesThePreviousFileIntact)
{
    test::TempDir dir;
    StoreService stores(dir.path());
    ConfigManager manager([&] { return stores.open(settings_file_name); });
    ASSERT_TRUE(manager.update(AppConfig::first_run()));
    auto before = *read_file(dir / "settings.json");

    // Declared outside the block so that the result outlives the limit. The checks come after the
    // block because a failing one writes a report, which should not itself run into the limit.
    std::expected<void, std::string> saved;
    {
        FileSizeLimit full_disk(4096);
        saved = manager.update(config_with_big_key());
    }
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("settings.json"), std::string::npos) << saved.error();
    // Writing straight into settings.json would have left it cut short or empty; identical bytes
    // show that the old content stays until the new one is complete.
    EXPECT_EQ(*read_file(dir / "settings.json"), before);
    EXPECT_TRUE(files_starting_with(dir.path(), "settings.json.tmp").empty()) << "no temp file is left behind";
}

TEST(SettingsFileSafety, AProcessKilledInTheMiddleOfASaveLeavesThePreviousFile)
{
    test::TempDir dir;
    {
        // This store is gone before the fork, so parent and child do not share one, and the check
        // at the end has to read the disk and not something held in memory.
        StoreService stores(dir.path());
        ConfigManager manager([&] { return stores.open(settings_file_name); });
        ASSERT_TRUE(manager.update(AppConfig::first_run()));
    }
    auto before = *read_file(dir / "settings.json");

    // The save runs in a child because the signal ends the whole process. The lowered limit also
    // stays with the child, so the parent can go on writing.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ kills the process at the write that crosses the limit.
        std::signal(SIGXFSZ, SIG_DFL);
        // Only the soft limit is lowered, and it is the one that raises the signal. At 8192 bytes
        // it lies far below the 65536 bytes of the key.
        rlimit limit {8192, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        StoreService stores(dir.path());
        ConfigManager manager([&] { return stores.open(settings_file_name); });
        (void)manager.update(config_with_big_key());
        // Reached only if the save returned, and then the parent's WIFSIGNALED check fails. _exit
        // runs no destructors, so the child's copy of dir cannot clean up the directory the parent
        // still needs.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Without this check an unchanged file would prove nothing, as the child might not have
    // written at all.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was meant to die in the middle of its write";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(*read_file(dir / "settings.json"), before);
    // A new service sees the directory as the next start of the program would, with whatever the
    // killed child left in it.
    StoreService stores(dir.path());
    ConfigManager manager([&] { return stores.open(settings_file_name); });
    EXPECT_EQ(manager.get(), AppConfig::first_run());
}

namespace {

// Depth counts the arrays only: nested(3) gives "[[[1]]]".
std::string nested(int depth, std::string const& inner = "1")
{
    return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']');
}

}

// Nesting past 256 levels is damage like invalid JSON: the file is moved aside whole and the
// store starts empty, instead of every later command crashing on it or re-writing it at 50 MB.
TEST(SettingsFileSafety, AFileNestedTooDeeplyIsMovedAsideLikeACorruptOne)
{
    // The root object is a level of its own, so nested(256) makes 257 levels, one too many, while
    // nested(255) makes exactly 256 and is accepted.
    struct Case {
        char const* name;
        std::string content;
        bool moved_aside;
    } const cases[] = {
        {"50 000 levels, then another member", R"({"window_state": )" + nested(50000) + R"(, "app_config": {"theme": "dark"}})", true},
        {"5 000 levels", R"({"window_state": )" + nested(5000) + "}", true},
        {"257 levels", R"({"window_state": )" + nested(256) + "}", true},
        {"256 levels", R"({"window_state": )" + nested(255) + R"(, "app_config": {"theme": "dark"}})", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::ofstream(dir / "settings.json") << c.content;
        StoreService stores(dir.path());
        ConfigManager manager([&] { return stores.open(settings_file_name); });

        auto config = manager.get();
        auto aside = files_starting_with(dir.path(), "settings.json.corrupt-");
        if (!c.moved_aside) {
            EXPECT_TRUE(aside.empty());
            // The theme stands after the nested member, so reading "dark" shows that the file was
            // parsed to its end.
            EXPECT_EQ(config.theme, "dark");
            continue;
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(*read_file(aside[0], std::size_t {1} << 20), c.content) << "the damaged bytes are kept";
        EXPECT_EQ(config, AppConfig::first_run());
        ASSERT_TRUE(manager.update(config));
        // A first-run record fits in this. The 10000 brackets of the 5 000-level case would not,
        // so a larger file would mean the damaged member had been carried over.
        EXPECT_LT(std::filesystem::file_size(dir / "settings.json"), 4096u);
    }
}

// Something other than a regular file where settings.json belongs is refused at once: a FIFO
// would block the read forever, /dev/zero would fill the memory. Nothing is written or moved.
TEST(SettingsFileSafety, AFifoOrADeviceInPlaceOfTheFileIsRefusedWithoutWaiting)
{
    // Being a regular file is not enough: the last case writes 2 << 20, or 2097152, blanks and is
    // refused for its size.
    struct Case {
        char const* name;
        std::function<void(std::filesystem::path const&)> make;
        char const* error;
    } const cases[] = {
        {"FIFO", [](auto const& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"/dev/zero", [](auto const& p) { std::filesystem::create_symlink("/dev/zero", p); }, "is not a regular file"},
        {"directory", [](auto const& p) { std::filesystem::create_directory(p); }, "is a directory"},
        {"2 MB file", [](auto const& p) { std::ofstream(p) << std::string(2 << 20, ' '); }, "larger than"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        c.make(dir / "settings.json");
        StoreService stores(dir.path());
        ConfigManager manager([&] { return stores.open(settings_file_name); });

        EXPECT_EQ(manager.get(), AppConfig::first_run());
        // Reading hides the refusal behind the first-run configuration, so the save is where the
        // reason comes out. Its error must hold both the general text and the cause of this case.
        auto saved = manager.update(manager.get());
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().find("Failed to open store"), std::string::npos) << saved.error();
        EXPECT_NE(saved.error().find(c.error), std::string::npos) << saved.error();
        // The prefix ends in a dot, so the object standing at settings.json itself does not match.
        EXPECT_TRUE(files_starting_with(dir.path(), "settings.json.").empty()) << "nothing set aside or backed up";
    }
}

TEST(SettingsFileSafety, ARecordWithInvalidUtf8IsRefusedAndChangesNothing)
{
    test::TempDir dir;
    StoreService stores(dir.path());
    ConfigManager manager([&] { return stores.open(settings_file_name); });
    auto good = manager.get();
    good.theme = "dark";
    ASSERT_TRUE(manager.update(good));
    auto const before = *read_file(dir / "settings.json");

    auto bad = good;
    // The byte 0xFF cannot occur in UTF-8. The JSON library throws when it serialises such text by
    // default, hence ASSERT_NO_THROW below: the failure has to come back as a value.
    bad.hotkey = "Ctrl+\xFF";
    std::expected<void, std::string> saved;
    ASSERT_NO_THROW(saved = manager.update(bad));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot save the settings: invalid UTF-8 in `hotkey`");
    // The refused record must not stay current in memory either, or the program would run on
    // settings that it could not save.
    EXPECT_EQ(manager.get(), good);
    EXPECT_EQ(*read_file(dir / "settings.json"), before);
}

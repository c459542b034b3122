// The subcommands that ask the running desktop application, when there is none or it cannot
// answer, and the status as a headless process gives it.
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <unistd.h>

using namespace sayo;
using Json = nlohmann::ordered_json;

namespace {

// Each test gets its own temporary directory. The data directory below it is only named, not
// created, so a test can tell whether the program made it.
class InstanceCliTest : public ::testing::Test {
protected:
    test::ProcessResult sayo(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        args.insert(args.begin(), SAYO_BINARY);
        // Set after the caller's entries, so these two win over whatever the test passed in.
        env["SAYO_DATA_DIR"] = data().string();
        env["SAYO_LOG"] = "";
        return test::run_process(args, env);
    }
    std::filesystem::path data() const { return m_dir / "data"; }

    test::TempDir m_dir;
};

}

TEST_F(InstanceCliTest, WithNoInstanceEachSaysSayoIsNotRunningAndExits3WithoutCreatingTheDataDirectory)
{
    for (auto const* name : {"status", "toggle", "start", "stop"}) {
        SCOPED_TRACE(name);
        auto r = sayo({name});
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_EQ(r.err, "Sayo is not running\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(data()));
        // A surplus argument gives 2 even with no instance running, so the command line is judged
        // before the lack of an instance is reported.
        auto extra = sayo({name, "now"});
        EXPECT_EQ(extra.exit_code, 2) << extra.err;
        EXPECT_NE(extra.err.find("takes no arguments"), std::string::npos) << extra.err;
    }
    // A data directory whose instance has ended (its lock left free) is not running either.
    std::filesystem::create_directories(data());
    // The temporary stream closes at the end of the statement and leaves an empty file that nobody
    // has locked. The file alone must not count as a running instance.
    std::ofstream(data() / "instance.lock") << "";
    auto ended = sayo({"status"});
    EXPECT_EQ(ended.exit_code, 3) << ended.err;
}

TEST_F(InstanceCliTest, AnInstanceThatHoldsTheLockButDoesNotListenIsNotCalledNotRunning)
{
    std::filesystem::create_directories(data());
    // The lock belongs to this open file and lasts until close(), so it is held for the program's
    // whole run.
    int lock = ::open((data() / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto r = sayo({"toggle"});
    ::close(lock);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.find("not running"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Sayo is running but does not listen"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(InstanceCliTest, GetStatusInAHeadlessProcessSaysWhatItKnowsInTheStatusShape)
{
    // Saved by one process and read by another, so the hotkey below comes from the settings on
    // disk.
    auto update = sayo({"invoke", "update_config", R"({"config":{"hotkey":"Alt+Space","hotkey_mode":"toggle"}})"});
    ASSERT_EQ(update.exit_code, 0) << update.err;
    for (auto const* session : {"x11", "wayland"}) {
        SCOPED_TRACE(session);
        auto r = sayo({"invoke", "get_status"}, {{"XDG_SESSION_TYPE", session}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto status = Json::parse(r.out);
        auto typing = status["typing"];
        EXPECT_TRUE(typing == "xtest" || typing == "virtual-keyboard" || typing == "remote-desktop" || typing == "clipboard") << typing;
        // Which way of typing is available depends on the machine, so it is checked against the
        // known names and removed before the exact comparison.
        status.erase("typing");
        // Comparing the dumped text checks the order of the keys along with their values.
        EXPECT_EQ(status.dump(), Json({
                                          {"state", "idle"},
                                          {"session", session},
                                          {"hotkey", {{"shortcut", "Alt+Space"}, {"mode", "toggle"}, {"backend", "none"}, {"active", false}, {"error", nullptr}}},
                                      })
                                     .dump());
        // The keys in their order, "typing" last.
        EXPECT_EQ(r.out.rfind("\"typing\":"), r.out.find("\"typing\":"));
        // "hotkey" ends the record compared above, so a "typing" after it is the last key.
        EXPECT_GT(r.out.find("\"typing\":"), r.out.find("\"hotkey\":"));
    }
}

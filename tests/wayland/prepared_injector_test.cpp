// The keyboard output opened ahead of a dictation and kept for it.
#include "platform/linux/prepared_injector.hpp"

#include <future>
#include <thread>
#include <gtest/gtest.h>

using namespace sayo;
using namespace std::chrono_literals;
using platform::linux_x11::PreparedInjector;

namespace {

// An injector that runs `on_destroy` when it goes.
class Marked final : public platform::InputInjector {
public:
    Marked(int id, std::function<void(int)> on_destroy) : m_id(id), m_on_destroy(std::move(on_destroy)) {}
    ~Marked() override
    {
        if (m_on_destroy)
            m_on_destroy(m_id);
    }
    std::expected<void, std::string> text(std::string_view) override { return {}; }
    std::expected<void, std::string> key(platform::Key, platform::KeyDirection) override { return {}; }
    int id() const { return m_id; }

private:
    int m_id;
    std::function<void(int)> m_on_destroy;
};

platform::InputInjectorFactory opens(int id, std::function<void(int)> on_destroy = {})
{
    return [=]() -> std::expected<std::unique_ptr<platform::InputInjector>, std::string> { return std::make_unique<Marked>(id, on_destroy); };
}

platform::InputInjectorFactory refusing()
{
    return []() -> std::expected<std::unique_ptr<platform::InputInjector>, std::string> { return std::unexpected("no display"); };
}

int id_of(std::unique_ptr<platform::InputInjector> const& injector)
{
    return injector ? static_cast<Marked&>(*injector).id() : 0;
}

}

TEST(PreparedInjector, TheLatestOpenedIsHandedOutOnceAndAFailedOpenKeepsTheOneBefore)
{
    PreparedInjector kept(1h);
    EXPECT_EQ(id_of(kept.take(0ms)), 0);
    ASSERT_TRUE(kept.prepare(opens(1)).has_value());
    ASSERT_TRUE(kept.prepare(opens(2)).has_value());
    auto refused = kept.prepare(refusing());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "no display");
    EXPECT_EQ(id_of(kept.take()), 2);
    EXPECT_EQ(id_of(kept.take(0ms)), 0);
}

TEST(PreparedInjector, OneGoingAwayIsClosedWithoutHoldingUpTheOtherThread)
{
    // Closing a kept keyboard can take a round trip to a slow display server: meanwhile the
    // other thread's prepare and take must go on. Each destroyed injector asks the holder from
    // another thread and sees whether it got an answer (a deadline fails the test, no hang).
    for (auto const* when : {"stale at take", "replaced by prepare"}) {
        SCOPED_TRACE(when);
        bool const stale = std::string_view(when) == "stale at take";
        auto kept = std::make_shared<PreparedInjector>(stale ? std::chrono::steady_clock::duration::zero() : std::chrono::steady_clock::duration(1h));
        std::vector<int> answered;
        auto ask_meanwhile = [&](int id) {
            // A prepare that fails to open leaves what is kept alone. The thread holds its own
            // share of the holder: when it never gets the lock it is left behind, not waited for.
            auto done = std::make_shared<std::promise<void>>();
            auto other = done->get_future();
            std::thread([holder = kept, done] {
                (void)holder->prepare(refusing());
                done->set_value();
            }).detach();
            if (other.wait_for(10s) == std::future_status::ready)
                answered.push_back(id);
        };
        ASSERT_TRUE(kept->prepare(opens(1, ask_meanwhile)).has_value());
        if (stale) {
            EXPECT_EQ(id_of(kept->take()), 0);
        } else {
            ASSERT_TRUE(kept->prepare(opens(2)).has_value());
            EXPECT_EQ(id_of(kept->take()), 2);
        }
        EXPECT_EQ(answered, std::vector<int> {1});
    }
}

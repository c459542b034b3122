#include "audio/capture_thread.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace sayo::audio::detail;
using namespace std::chrono_literals;

TEST(AudioCaptureThread, ReportsEveryWayAStartCanEnd)
{
    // Success: the stop sender comes back, and dropping it reaches the thread.
    std::promise<void> stopped;
    auto stopped_future = stopped.get_future();
    auto ok = launch_capture_thread([&stopped](StartReport report, std::future<void> stop) {
        report.set_value({});
        stop.wait();
        stopped.set_value();
    }, 5s);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stopped_future.wait_for(50ms), std::future_status::timeout);
    { auto sender = std::move(*ok); }
    EXPECT_EQ(stopped_future.wait_for(5s), std::future_status::ready);

    // An error text is passed on unchanged.
    auto failed = launch_capture_thread([](StartReport report, std::future<void>) {
        report.set_value(std::unexpected(std::string("No input device available")));
    }, 5s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No input device available");

    // The thread ends without a word.
    auto silent = launch_capture_thread([](StartReport, std::future<void>) {}, 5s);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "Audio capture initialization ended before reporting status");

    // The thread never reports: timed out, and the thread is told to stop.
    std::promise<void> released;
    auto released_future = released.get_future();
    auto slow = launch_capture_thread([&released](StartReport, std::future<void> stop) {
        stop.wait();
        released.set_value();
    }, 100ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), "Audio capture initialization timed out after 100ms");
    EXPECT_EQ(released_future.wait_for(5s), std::future_status::ready);
}

TEST(AudioCaptureThread, TimeoutIsWrittenLikeADuration)
{
    EXPECT_EQ(format_timeout(10s), "10s");
    EXPECT_EQ(format_timeout(1500ms), "1500ms");
}

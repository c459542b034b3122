// Handing the heap's free pages back once the program is at rest: when it happens (debounced,
// never during a dictation) and that it gives memory back to the system.
#include "app/desktop_app.hpp"
#include "app/rest_trim.hpp"
#include "fake_shell.hpp"

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace sayo;
using namespace std::chrono_literals;

namespace {

struct Sequence {
    char const* name;
    // b: a dictation starts, i: it ends, n: a nudge, r: the program waits until nothing is pending.
    char const* steps;
    int trims;
};

void PrintTo(Sequence const& s, std::ostream* out)
{
    *out << '"' << s.steps << "\" gives " << s.trims;
}

class RestTrimSequences : public testing::TestWithParam<Sequence> {};

TEST_P(RestTrimSequences, TrimsOnceQuietAndNeverDuringADictation)
{
    boost::asio::io_context io;
    int trims = 0;
    auto rest = app::RestTrim::create(io.get_executor(), 1ms, [&] { ++trims; });
    for (char const* step = GetParam().steps; *step; ++step) {
        switch (*step) {
        case 'b': rest->busy(); break;
        case 'i': rest->idle(); break;
        case 'n': rest->nudge(); break;
        case 'r':
            io.run();
            io.restart();
            break;
        default: break;
        }
    }
    io.run();
    EXPECT_EQ(trims, GetParam().trims) << GetParam().steps;
}

INSTANTIATE_TEST_SUITE_P(Sequences, RestTrimSequences,
    testing::Values(Sequence {"DictationEnd", "i", 1}, Sequence {"EndsInARowTrimOnce", "iii", 1}, Sequence {"Nudge", "n", 1},
        Sequence {"NudgeThenEnd", "ni", 1}, Sequence {"StartCallsOffAPendingTrim", "ib", 0}, Sequence {"NudgeDuringADictationWaits", "bn", 0},
        Sequence {"NudgeDuringADictationThenItsEnd", "bnri", 1}, Sequence {"EachRestTrims", "iri", 2}, Sequence {"BusyAlone", "b", 0}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(RestTrim, GoneBeforeTheQuietPassedTrimsNothing)
{
    boost::asio::io_context io;
    int trims = 0;
    auto rest = app::RestTrim::create(io.get_executor(), 1ms, [&] { ++trims; });
    rest->idle();
    rest.reset();
    io.run();
    EXPECT_EQ(trims, 0);
}

// The pipeline's state events reach the trim through the application handle.
TEST(RestTrim, FollowsThePipelineStateEvents)
{
    boost::asio::io_context io;
    int trims = 0;
    test::FakeShell shell;
    app::DesktopApp desktop(shell, nullptr);
    desktop.set_rest_trim(app::RestTrim::create(io.get_executor(), 1ms, [&] { ++trims; }));
    desktop.emit("pipeline:state", "recording");
    desktop.rest_trim()->nudge();
    io.run();
    io.restart();
    EXPECT_EQ(trims, 0);
    desktop.emit("pipeline:state", "transcribing");
    desktop.emit("pipeline:state", "idle");
    io.run();
    EXPECT_EQ(trims, 1);
}

#if defined(__GLIBC__)
long resident_kib()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Freed small blocks stay in the heap (the last one keeps its top from shrinking); handing them
// back returns their pages.
TEST(RestTrim, GivesFreedHeapPagesBack)
{
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 200'000; ++i) {
        blocks.emplace_back(new char[240]);
        std::fill_n(blocks.back().get(), 240, char(i));
    }
    auto last = std::move(blocks.back());
    blocks.clear();
    auto before = resident_kib();
    app::give_back_free_heap();
    auto after = resident_kib();
    EXPECT_LT(after, before - 20 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
}
#endif

}

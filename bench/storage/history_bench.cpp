// One history append (insert + trim to the newest 5000 rows) on a full table, as every finished
// dictation does it, against a real database file.
#include "storage/history_store.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

using namespace sayo;

static void BM_HistoryAppendWithTrim(benchmark::State& state)
{
    test::TempDir dir;
    auto store = std::move(*storage::HistoryStore::open(dir / "sayo.db"));
    storage::NewHistoryRow row {"2024-05-01T14:03:22", "Code.exe", "Code", std::string(200, 'r'), std::string(220, 'p'), std::nullopt, 4200};
    // Filled to the limit before the timed loop, so that the first timed append already has a row
    // to trim: with a limit of 5000 it makes 5001 and the trim brings it back. On a part-filled
    // table the trim would find nothing to remove.
    for (int i = 0; i < storage::history_retention_limit; ++i)
        if (!store->append(row))
            state.SkipWithError("fill failed");
    for (auto _ : state)
        if (!store->append(row))
            state.SkipWithError("append failed");
}
BENCHMARK(BM_HistoryAppendWithTrim)->Unit(benchmark::kMicrosecond);

static void BM_HistoryListNewest200(benchmark::State& state)
{
    test::TempDir dir;
    auto store = std::move(*storage::HistoryStore::open(dir / "sayo.db"));
    storage::NewHistoryRow row {"2024-05-01T14:03:22", "Code.exe", "Code", std::string(200, 'r'), std::string(220, 'p'), std::nullopt, 4200};
    // The list is read from a table as full as the retention limit lets it get; the filling is not
    // timed.
    for (int i = 0; i < storage::history_retention_limit; ++i)
        (void)store->append(row);
    for (auto _ : state)
        benchmark::DoNotOptimize(store->list(200, 0));
}
BENCHMARK(BM_HistoryListNewest200)->Unit(benchmark::kMicrosecond);

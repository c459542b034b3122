// The kept recordings on disk: real files in a temp data directory.
#include "audio/wav.hpp"
#include "recordings/kept_store.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace sayo;
using namespace sayo::recordings;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Audio of 32 bytes a millisecond, so 1500 ms gives 48 000 bytes. The pattern repeats after 251
// bytes, an odd length, so lost or shifted samples do not line up with the original again after a
// few bytes. Values past 255 wrap.
std::vector<std::uint8_t> samples(std::size_t milliseconds, std::uint8_t fill = 7)
{
    std::vector<std::uint8_t> out(milliseconds * 32);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(fill + i % 251);
    return out;
}

mode_t mode_of(fs::path const& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask removes the file type and leaves the permission bits. When stat fails the check
    // above reports it and the result is 0.
    return st.st_mode & 0777;
}

void write(fs::path const& path, std::string const& bytes)
{
    // The stream is a temporary, closed at the end of the statement, so the bytes can be read back
    // by the very next line.
    std::ofstream(path, std::ios::binary) << bytes;
}

class KeptStoreTest : public ::testing::Test {
protected:
    // Keeps one recording with fixed names for the app and provider, for tests that care about the
    // files and not the fields. On failure it reports the error and gives back an empty record.
    KeptRecording keep(std::size_t ms, std::string reason = "API error 503: busy", KeptLimits limits = {})
    {
        auto audio = samples(ms);
        auto kept = m_store.keep({audio, std::move(reason), "thunderbird", "Email", "custom-whisper"}, limits);
        // An ASSERT would return without a value, which a function with a result cannot do, so the
        // check is an EXPECT and the failure case is handled at the return.
        EXPECT_TRUE(kept) << (kept ? "" : kept.error());
        // Ids carry the millisecond: recordings kept in one burst still sort by age.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return kept ? *kept : KeptRecording {};
    }

    std::vector<std::string> listed_ids()
    {
        std::vector<std::string> ids;
        auto listed = m_store.list();
        // The message is built only when the check fails, so error() is not called on a list that
        // was read. The loop then runs over an empty list after a failure.
        EXPECT_TRUE(listed) << listed.error();
        for (auto const& r : listed.value_or(std::vector<KeptRecording> {}))
            ids.push_back(r.id);
        return ids;
    }

    test::TempDir m_dir;
    // Declared after m_dir because it is built from its path; it is also destroyed first, while
    // the directory still exists.
    KeptStore m_store {m_dir.path()};
};

}

TEST_F(KeptStoreTest, AKeptRecordingIsAWavOfTheSamplesAndARecordBesideItThatOnlyItsOwnerCanRead)
{
    auto audio = samples(1500);
    auto kept = m_store.keep({audio, "Auth error: key revoked", "kate", "Code", "deepgram"}, {});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(is_kept_recording_id(kept->id)) << kept->id;
    EXPECT_EQ(kept->duration_ms, 1500u);
    EXPECT_EQ(kept->reason, "Auth error: key revoked");
    EXPECT_EQ(kept->created_at.size(), 19u) << "local time as the history writes it: " << kept->created_at;

    auto const dir = m_dir / "recordings";
    // The directory is closed to others and the files are too, so neither listing nor opening
    // depends on the user's umask.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / (kept->id + ".wav")), 0600u);
    EXPECT_EQ(mode_of(dir / (kept->id + ".json")), 0600u);
    auto wav = audio::read_pipeline_wav(dir / (kept->id + ".wav"));
    ASSERT_TRUE(wav) << wav.error();
    // The samples are checked twice, once through the WAV reader on the file and once through the
    // store's own samples().
    EXPECT_EQ(*wav, audio) << "every sample, unchanged";
    EXPECT_EQ(*m_store.samples(kept->id), audio);

    std::ifstream record(dir / (kept->id + ".json"));
    auto json = Json::parse(record);
    // The record on disk holds exactly what keep() returned, so find() can rebuild an equal value
    // from it.
    EXPECT_EQ(json, to_json(*kept));
    EXPECT_EQ(json["app_name"], "kate");
    EXPECT_EQ(json["provider"], "deepgram");
    EXPECT_EQ(*m_store.find(kept->id), *kept);

    // One WAV and one JSON record make two entries; anything more would be left over from writing
    // them.
    auto leftovers = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    EXPECT_EQ(leftovers, 2) << "no temp files stay behind";
}

TEST_F(KeptStoreTest, EachRecordCarriesTheCodeOfItsFailureAndOldRecordsGetOneFromTheirReason)
{
    std::vector<std::uint8_t> const audio(3200, 7);
    // The sixth field is the code the caller already knows, and it is stored as told.
    auto told = m_store.keep({audio, "API error 503: busy", "kate", "Other", "custom-whisper", "stt_server_error"}, {});
    ASSERT_TRUE(told) << told.error();
    EXPECT_EQ(told->code, "stt_server_error");

    // Records written before codes were kept: the code comes from the reason they carry.
    struct Case {
        // The table expects the kind of error to come from the start of the reason and its detail
        // from the rest: API errors 401 and 403 mean a bad key, 429 a rate limit, 502 a server
        // error, and 400 the general stt_failed. A network error without a known detail is plain
        // stt_network.
        char const* reason;
        char const* code;
    } const cases[] = {
        {"Timeout after 60.0s", "stt_timeout"},
        {"Network error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", "stt_connection_refused"},
        {"Network error: Could not resolve host: speech.invalid", "stt_host_not_found"},
        {"Network error: OpenSSL SSL_connect: wrong version number", "stt_tls_failed"},
        {"Network error: Recv failure: Connection reset by peer", "stt_network"},
        {"API error 401: {\"error\": \"invalid key\"}", "stt_invalid_key"},
        {"API error 403: no", "stt_invalid_key"},
        {"API error 429: slow down", "stt_rate_limited"},
        {"API error 502: bad gateway", "stt_server_error"},
        {"API error 400: bad model", "stt_failed"},
        {"Config error: the service answered without a readable transcript: <html>", "stt_failed"},
        {"Malformed answer: not JSON", "stt_bad_response"},
        {"Auth error: revoked", "stt_invalid_key"},
        {"Output failed: no display", "output_failed"},
        {"Interrupted: Sayo was quit during the recording", "interrupted"},
        {"something nobody wrote", "unknown"},
    };
    auto const dir = m_dir / "recordings";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(code_for_reason(c.reason), c.code);
        // No code is passed here. The limits lie far above the 17 records this test makes, so none
        // is dropped before it is read back.
        auto kept = m_store.keep({audio, c.reason, "kate", "Other", "custom-whisper"}, {.max_count = 1000, .max_megabytes = 1000});
        ASSERT_TRUE(kept) << kept.error();
        auto record = Json::parse(std::ifstream(dir / (kept->id + ".json")));
        // Without this member the file looks like one from before codes were kept, and find() has
        // to work the code out from the reason.
        record.erase("code");
        std::ofstream(dir / (kept->id + ".json"), std::ios::trunc) << record.dump();
        auto found = m_store.find(kept->id);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->code, c.code);
        EXPECT_EQ(found->reason, c.reason) << "the reason stays as it was";
    }
}

TEST_F(KeptStoreTest, ADirectoryThatOthersCouldReadIsClosedBeforeTheFirstRecordingGoesIn)
{
    // The directory is there before the store uses it, so setting the mode only at creation would
    // leave it at 0755. The explicit chmod makes the starting mode independent of the umask.
    fs::create_directory(m_dir / "recordings");
    ::chmod((m_dir / "recordings").c_str(), 0755);
    keep(100);
    EXPECT_EQ(mode_of(m_dir / "recordings"), 0700u);
}

TEST_F(KeptStoreTest, TheListIsNewestFirstAndEmptyBeforeAnythingWasKept)
{
    EXPECT_TRUE(m_store.list()->empty()) << "no directory yet is no recordings, not an error";
    auto first = keep(100);
    auto second = keep(200);
    auto third = keep(300);
    // Ids begin with the time, and keep() pauses between recordings, so the order here is certain
    // even on a fast disk.
    EXPECT_EQ(listed_ids(), (std::vector<std::string> {third.id, second.id, first.id}));
}

TEST_F(KeptStoreTest, UnreadableRecordsAreSkippedWithALogLineAndTheRestIsListed)
{
    auto good = keep(100);
    auto const dir = m_dir / "recordings";
    // The good record is the template for the damaged ones, so that each case differs from a
    // readable record in one respect.
    auto const good_json = to_json(good);
    struct Damage {
        char const* what;
        std::string id;
        // Gets the two paths that belong to the id and puts the damage there; a case may leave one
        // of them out.
        std::function<void(fs::path const& json, fs::path const& wav)> make;
    } const cases[] = {
        {"half written", "20200101-000000-001-000001", [](auto const& json, auto const& wav) { write(wav, "RIFF"); write(json, R"({"id":"20200101-000)"); }},
        {"not an object", "20200101-000000-002-000002", [](auto const& json, auto const& wav) { write(wav, "RIFF"); write(json, "[1,2]"); }},
        {"empty file", "20200101-000000-003-000003", [](auto const& json, auto const& wav) { write(wav, "RIFF"); write(json, ""); }},
        {"another id inside", "20200101-000000-004-000004",
            [&](auto const& json, auto const& wav) {
                // The content is a complete, readable record, but it names the good recording, not
                // the file it lies in. Accepting it would list the same id twice.
                write(wav, "RIFF");
                write(json, good_json.dump());
            }},
        {"a member of the wrong type", "20200101-000000-005-000005",
            [&](auto const& json, auto const& wav) {
                auto j = good_json;
                // The id matches the file name, which leaves the duration given as text as the one
                // thing wrong.
                j["id"] = "20200101-000000-005-000005";
                j["duration_ms"] = "long";
                write(wav, "RIFF");
                write(json, j.dump());
            }},
        {"no WAV beside it", "20200101-000000-006-000006",
            [&](auto const& json, auto const&) {
                // A well-formed record whose audio is absent: it could be listed but never played
                // or sent again, so it is skipped too.
                auto j = good_json;
                j["id"] = "20200101-000000-006-000006";
                write(json, j.dump());
            }},
        {"a directory in its place", "20200101-000000-007-000007", [](auto const& json, auto const&) { fs::create_directory(json); }},
        {"huge", "20200101-000000-008-000008", [](auto const& json, auto const& wav) { write(wav, "RIFF"); write(json, std::string(200000, ' ')); }},
    };
    for (auto const& c : cases)
        c.make(dir / (c.id + ".json"), dir / (c.id + ".wav"));
    write(dir / "notes.json", "{}"); // not one of ours at all: ignored without a word

    // Capturing starts after the files are in place, so the lines it holds come from list() and
    // not from keeping the good recording.
    test::LogCapture logs;
    auto listed = m_store.list();
    ASSERT_TRUE(listed) << listed.error();
    // Stops the test on an empty list, on which front() would be undefined.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), good);
    for (auto const& c : cases)
        EXPECT_TRUE(std::ranges::any_of(logs.lines(), [&](std::string const& line) { return line.starts_with("warning Skipping the kept recording " + c.id); }))
            << c.what;
}

TEST_F(KeptStoreTest, IdsFromOutsideMustHaveTheExactFormBeforeTheyTouchAFile)
{
    // A real recording, so that some refused ids, such as the one leading through ../recordings/,
    // point at files that do exist. They must be turned down for their form, not because nothing
    // is found.
    auto kept = keep(100);
    // The accepted form is 8, 6 and 3 digits and then 6 lower-case hex digits, joined by hyphens:
    // 26 characters. The last entry has that length too, but ends in a NUL, so a check of the
    // length alone, or one that stops at the NUL, would not do.
    std::string const refused[] = {"", "..", "../settings", "/etc/passwd", "20240101-000000-000-abcde", "20240101-000000-000-abcdef0",
        "20240101-000000-000-ABCDEF", "20240101_000000-000-abcdef", "2024010a-000000-000-abcdef", "20240101-000000-000-abcdeg",
        "20240101-000000-000/abcdef", "../recordings/" + kept.id, kept.id + ".wav", kept.id + "/", std::string("20240101-000000-000-abcde\0", 26)};
    for (auto const& id : refused) {
        // Written as JSON so that the NUL shows as an escape, with bytes that are not UTF-8
        // replaced where dump() would otherwise throw.
        SCOPED_TRACE(Json(id).dump(-1, ' ', false, Json::error_handler_t::replace));
        EXPECT_FALSE(is_kept_recording_id(id));
        // The error text is checked for remove(); samples(), find() and claim() have to refuse the
        // same ids.
        auto removed = m_store.remove(id);
        ASSERT_FALSE(removed);
        EXPECT_NE(removed.error().find("Invalid recording id"), std::string::npos) << removed.error();
        EXPECT_FALSE(m_store.samples(id));
        EXPECT_FALSE(m_store.find(id));
        EXPECT_FALSE(m_store.claim(id));
    }
    EXPECT_EQ(listed_ids(), std::vector<std::string> {kept.id}) << "nothing was touched";
}

TEST_F(KeptStoreTest, DeletingRemovesBothFilesAndAnUnknownIdSaysSo)
{
    auto kept = keep(100);
    ASSERT_TRUE(m_store.remove(kept.id));
    EXPECT_FALSE(fs::exists(m_dir / "recordings" / (kept.id + ".wav")));
    EXPECT_FALSE(fs::exists(m_dir / "recordings" / (kept.id + ".json")));
    // Deleting twice is an error with the id in it, not a silent success, so a caller can tell
    // that nothing was removed.
    auto again = m_store.remove(kept.id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No kept recording " + kept.id);
}

TEST_F(KeptStoreTest, TheBoundDropsTheOldestFirstButNeverTheNewest)
{
    struct Case {
        char const* what;
        KeptLimits limits;
        std::size_t ms_each;
        // How many of the five recordings should be left at the end. With a 40 s recording, one
        // WAV of 1 280 044 bytes is already over 1 MB, yet the newest stays, so the answer is 1
        // and not 0.
        std::size_t kept_after_five;
    } const cases[] = {
        {"by count", {3, 200}, 100, 3},
        // 1 MB holds three recordings of 10 s (320 044 bytes of WAV each, plus the record).
        {"by size", {20, 1}, 10'000, 3},
        {"one recording larger than the whole bound", {20, 1}, 40'000, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory for each case, since recordings left by the case before would count towards
        // the bound.
        test::TempDir dir;
        KeptStore store(dir.path());
        std::vector<std::string> ids;
        for (int i = 0; i < 5; ++i) {
            auto audio = samples(c.ms_each);
            auto kept = store.keep({audio, "Network error: down", "", "General", "openai-whisper"}, c.limits);
            ASSERT_TRUE(kept) << kept.error();
            ids.push_back(kept->id);
            // The same pause as in the fixture's keep(): two ids from one millisecond would not
            // sort by age.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<std::string> listed;
        auto records = store.list();
        ASSERT_TRUE(records) << records.error();
        for (auto const& r : *records)
            listed.push_back(r.id);
        // Read from the back, the ids are newest first, as list() gives them: with 3 to keep, the
        // fifth, the fourth and the third.
        std::vector<std::string> newest(ids.rbegin(), ids.rbegin() + static_cast<std::ptrdiff_t>(c.kept_after_five));
        EXPECT_EQ(listed, newest);
        auto files = std::distance(fs::directory_iterator(dir / "recordings"), fs::directory_iterator());
        // Each recording left has a WAV and a record, so 3 kept means 6 files. A drop that forgot
        // one of the pair would show here and not in the list.
        EXPECT_EQ(static_cast<std::size_t>(files), 2 * c.kept_after_five) << "the dropped ones leave no file behind";
    }
}

TEST_F(KeptStoreTest, AWavWhoseRecordNeverCameCountsTowardsTheBoundAndGoesFirst)
{
    // A crash between the two writes leaves a WAV alone; it is older than anything kept later.
    auto const dir = m_dir / "recordings";
    fs::create_directories(dir);
    // A real WAV with an id from the year 2000, so it sorts before the recordings kept below and
    // is the oldest.
    auto orphan = audio::encode_wav(samples(100), 16000);
    write(dir / "20000101-000000-000-aaaaaa.wav", std::string(orphan.begin(), orphan.end()));
    auto a = keep(100, "x", {2, 200});
    // After the first keep() the orphan and a make two, which the limit allows. The second makes
    // three, and the orphan goes; were it not counted, it would stay on disk, since list() shows
    // only recordings with a record.
    auto b = keep(100, "x", {2, 200});
    EXPECT_FALSE(fs::exists(dir / "20000101-000000-000-aaaaaa.wav"));
    EXPECT_EQ(listed_ids(), (std::vector<std::string> {b.id, a.id}));
}

TEST_F(KeptStoreTest, ARecordingBeingRetriedCannotBeClaimedASecondTime)
{
    auto kept = keep(100);
    // The claim lasts as long as the object returned here. The block further down moves it into a
    // local whose end releases it, with no call to do so.
    auto first = m_store.claim(kept.id);
    ASSERT_TRUE(first) << first.error();
    // Another store object stands for another process on the same directory.
    KeptStore other(m_dir.path());
    // The refusal comes from a different store object, so the claim cannot rest on a member of the
    // store that made it.
    auto second = other.claim(kept.id);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "The recording " + kept.id + " is already being transcribed again");
    { auto released = std::move(*first); }
    EXPECT_TRUE(other.claim(kept.id)) << "free again once the first claim is gone";
    // An id of the right form with no recording behind it gets its own message, so a caller can
    // tell a missing recording from a busy one.
    auto missing = other.claim("20240101-000000-000-abcdef");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No kept recording 20240101-000000-000-abcdef");
}

TEST_F(KeptStoreTest, TheBoundPassesOverARecordingBeingRetriedAndDropsTheNextOldestInstead)
{
    auto oldest = keep(100, "x", {2, 200});
    auto middle = keep(100, "x", {2, 200});
    // Held until the block below ends it, so the next keep() meets the oldest recording under a
    // claim.
    auto retrying = m_store.claim(oldest.id);
    ASSERT_TRUE(retrying) << retrying.error();

    // Another store object stands for the pipeline of another process keeping a new recording.
    KeptStore other(m_dir.path());
    auto audio = samples(100);
    // This makes three recordings under a limit of 2, so one has to go. The oldest is claimed and
    // the newest is never dropped, which leaves the middle one.
    auto newest = other.keep({audio, "x", "", "General", "custom-whisper"}, {2, 200});
    ASSERT_TRUE(newest) << newest.error();
    EXPECT_EQ(listed_ids(), (std::vector<std::string> {newest->id, oldest.id})) << "the one under retry stays, the next oldest goes";
    EXPECT_TRUE(fs::exists(m_dir / "recordings" / (oldest.id + ".wav")));
    // The WAV has to be gone too, as list() would hide a recording that lost just its record.
    EXPECT_FALSE(fs::exists(m_dir / "recordings" / (middle.id + ".wav")));

    // Once the retry is over, the bound applies to it again.
    { auto released = std::move(*retrying); }
    // Calling keep() on the store directly skips the fixture's pause, so it is done here to let
    // the last id sort after the one before.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Again three under a limit of 2, but now nothing is claimed, and the oldest goes in its turn.
    auto last = other.keep({audio, "x", "", "General", "custom-whisper"}, {2, 200});
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(listed_ids(), (std::vector<std::string> {last->id, newest->id}));
}

TEST(KeptLimitsTest, TheStoredBoundIsReadStrictlyAndFallsBackToTheDefaults)
{
    struct Case {
        Json stored;
        // Empty when the stored value is refused. One bad member refuses the whole bound: there is
        // no mix of a stored and a default number. A missing member takes its default, 20
        // recordings or 200 MB, an unknown one is ignored, and null counts as a wrong value and
        // not as missing.
        std::optional<KeptLimits> decoded;
    } const cases[] = {
        {Json::object(), KeptLimits {20, 200}},
        {{{"max_count", 5}}, KeptLimits {5, 200}},
        {{{"max_count", 5}, {"max_megabytes", 50}, {"later", true}}, KeptLimits {5, 50}},
        {{{"max_count", 0}}, std::nullopt},
        {{{"max_count", -3}}, std::nullopt},
        {{{"max_count", 2.5}}, std::nullopt},
        {{{"max_count", "5"}}, std::nullopt},
        {{{"max_count", 1001}}, std::nullopt},
        {{{"max_megabytes", 100001}}, std::nullopt},
        {{{"max_megabytes", nullptr}}, std::nullopt},
        {Json::array(), std::nullopt},
        {Json("20"), std::nullopt},
    };
    test::TempDir dir;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        auto decoded = decode_kept_limits(c.stored);
        // Whether there is a value is compared first; the values themselves are compared only if
        // both exist, since reading an empty one is undefined.
        EXPECT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded && c.decoded) {
            EXPECT_EQ(*decoded, *c.decoded);
        }

        // Each round overwrites the file and opens a new store on it, so no case sees the settings
        // of the one before.
        write(dir / "settings.json", Json {{"app_config", Json::object()}, {limits_key, c.stored}}.dump());
        auto store = storage::SettingsStore::open(dir / "settings.json");
        ASSERT_TRUE(store);
        // Reading does not pass the refusal on: a stored max_count of 0 is read as the default
        // bound, where taking it as it stands would leave no room for recordings.
        EXPECT_EQ(read_kept_limits(**store), c.decoded.value_or(KeptLimits {}));
    }
}

TEST(KeptLimitsTest, TheBoundIsStoredBesideTheSettingsRecordWhichStaysAsItWas)
{
    test::TempDir dir;
    // Two members that have nothing to do with the bound, to show that writing it carries the rest
    // of the file along.
    Json const config {{"stt_provider", "deepgram"}, {"hotkey", "Ctrl+/"}};
    write(dir / "settings.json", Json {{"app_config", config}}.dump());
    auto store = storage::SettingsStore::open(dir / "settings.json");
    ASSERT_TRUE(store);
    // The file is read directly afterwards, so the bound has to be on disk by the time this call
    // returns.
    ASSERT_TRUE(write_kept_limits(**store, {7, 70}));

    std::ifstream file(dir / "settings.json");
    auto saved = Json::parse(file);
    EXPECT_EQ(saved["app_config"], config);
    EXPECT_EQ(saved[limits_key], (Json {{"max_count", 7}, {"max_megabytes", 70}}));
    // A second store starts from the file, so the numbers it gives cannot come from what the first
    // one holds in memory.
    auto reopened = storage::SettingsStore::open(dir / "settings.json");
    EXPECT_EQ(read_kept_limits(**reopened), (KeptLimits {7, 70}));
}

// The model download against a local HTTP server: progress, resume (within a call after a cut
// connection, and across calls from a part file), the checksum, and the failures that must leave
// nothing behind that could pass for a model.

#include "stt/model_download.hpp"
#include "support/file_size_limit.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <thread>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sayo;
using namespace std::chrono_literals;
using test::Framing;
using test::ScriptedResponse;

namespace {

// While non-zero, fsync in this process fails with this errno, as on a file system that reports
// a full disk, a quota or a failed write-back only when the data is forced out (NFS, delayed
// allocation).
std::atomic<int> g_fsync_fails_with {0};

}

// Defined in the test program with C linkage, this takes the place of the C library's fsync for
// dynamically resolved calls. With g_fsync_fails_with at zero it passes the call on; otherwise it
// fails as the system call would, with -1 and errno set, and never touches the descriptor.
extern "C" int fsync(int fd)
{
    if (int const error = g_fsync_fails_with.load()) {
        errno = error;
        return -1;
    }
    // RTLD_NEXT looks for the next definition after this one, so it finds the library's function;
    // calling fsync by name here would recurse without end. The static keeps the lookup to the
    // first call that gets this far.
    static auto* const real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

// Makes a body that looks random but is the same on every run, from a linear congruential
// generator with a fixed seed. A changing pattern matters for the resume tests: a piece written at
// the wrong offset changes the content, which a body of equal bytes would hide.
std::string model_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined. From the seed 12345 the
        // first step gives 87628868, and its top eight bits make the first byte 5. The top bits
        // are used because the low bits of such a generator repeat after short periods.
        x = x * 1664525u + 1013904223u;
        b = char(x >> 24);
    }
    return bytes;
}

// Gets the expected sum by running stt::file_sha1 over a scratch file. That file lies directly in
// the temporary directory, outside "models", and is removed again, so it can't be taken for a
// download. If hashing fails, value() throws and the test ends there.
std::string sha1_of(test::TempDir const& dir, std::string const& bytes)
{
    auto const file = dir / "reference";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed on the next line.
    std::ofstream(file, std::ios::binary) << bytes;
    auto sum = stt::file_sha1(file);
    std::filesystem::remove(file);
    return sum.value();
}

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, so comparing it with the model's bytes fails instead of throwing.
std::string read_file(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The body in pieces of 64 KiB, so the client sees it arrive in many reads.
ScriptedResponse pieces(std::uint16_t status, std::string_view body)
{
    ScriptedResponse response(status);
    // substr clips the last piece: 3,000,000 bytes make 45 pieces of 65,536 and one of 50,880. An
    // empty body adds no piece at all, which the test of the empty part file uses.
    for (std::size_t at = 0; at < body.size(); at += 65536)
        response.chunk(std::string(body.substr(at, 65536)));
    return response;
}

// Serves byte ranges of `bytes` as a server that supports them does.
test::HttpServer::Handler range_server(std::string bytes)
{
    // The handler holds its own copy of the bytes, so it doesn't depend on the caller's string.
    // Without a Range header it answers 200 with everything, otherwise 206 with the rest from the
    // offset asked for.
    return [bytes](test::RecordedRequest const& request) {
        auto range = request.header("Range");
        if (!range)
            return pieces(200, bytes);
        // Skips the six characters of "bytes=", and stoull stops at the dash, so "bytes=1000000-"
        // gives 1000000. The offset must not lie past the end, or substr throws; an offset equal
        // to the size gives an empty body.
        auto const from = std::stoull(std::string(range->substr(6)));
        auto response = pieces(206, std::string_view(bytes).substr(from));
        // The last position in Content-Range is inclusive, hence the minus one: from 1,000,000
        // this reads "bytes 1000000-2999999/3000000".
        response.header("Content-Range", fmt::format("bytes {}-{}/{}", from, bytes.size() - 1, bytes.size()));
        return response;
    };
}

// Binds to port 0 so that the kernel picks a free port, reads the choice back with getsockname and
// closes the socket. With no listener on it, a connection to the returned port is refused at once
// instead of timing out.
std::uint16_t unused_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Gives each test its own directory, server and progress list, so no part file or recorded request
// carries over. The order of the members counts: both paths are built from dir, which therefore
// has to be declared before them.
class ModelDownload : public ::testing::Test {
protected:
    test::TempDir dir;
    test::HttpServer server;
    // Large enough for the offsets the tests break off at: 100,000 bytes for a silent server and
    // 1,000,000, a third of the body, for the resumes.
    std::string const bytes = model_bytes(3'000'000);
    std::filesystem::path const destination = dir / "models" / "ggml-tiny.en.bin";
    // The tests plant and inspect this file themselves, so the name has to match the one the
    // downloader derives from the destination: the same path with ".part" added.
    std::filesystem::path const part = dir / "models" / "ggml-tiny.en.bin.part";
    std::vector<stt::DownloadProgress> progress;

    // Builds a request that succeeds against a server handing out `bytes`; tests then change
    // single fields to provoke a failure. The callback writes into the fixture's progress list,
    // and the short stall limit keeps the tests of silent servers to a few seconds.
    stt::DownloadRequest request()
    {
        stt::DownloadRequest r;
        r.url = server.url("/models/ggml-tiny.en.bin");
        r.destination = destination;
        r.sha1 = sha1_of(dir, bytes);
        r.on_progress = [this](stt::DownloadProgress const& p) { progress.push_back(p); };
        r.stall_limit = 2s;
        r.connect_limit = 5s;
        return r;
    }

    // A download that waits out a silent server until `cancel` is set.
    stt::DownloadRequest cancellable_request(std::atomic<bool> const& cancel)
    {
        auto r = request();
        // Longer than the 30 s for which the servers in these tests stay silent, so the stall
        // limit can't end the download before `cancel` does.
        r.stall_limit = 60s;
        // This request runs on a second thread while the test thread starts a download of its own
        // that appends to `progress`. The vector has no lock, so this one must not report into it.
        r.on_progress = {};
        // Holds a reference, so the flag has to outlive the download; the tests join the thread
        // before the flag goes out of scope.
        r.cancelled = [&cancel] { return cancel.load(); };
        return r;
    }
};

}

// The plain case, with no part file beforehand: one call has to return the destination path, leave
// the exact bytes there, clear the part away and report progress that never falls and ends at
// 3,000,000 of 3,000,000.
TEST_F(ModelDownload, ReportsProgressAndKeepsTheCheckedFile)
{
    server.set_handler(range_server(bytes));
    auto done = stt::download_model(request());
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(*done, destination);
    EXPECT_EQ(read_file(destination), bytes);
    EXPECT_FALSE(std::filesystem::exists(part));
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].received, progress[i - 1].received);
    EXPECT_EQ(progress.back().received, bytes.size());
    EXPECT_EQ(progress.back().total, bytes.size());
    // With nothing on disk there is nothing to resume, so the first request must ask for the whole
    // file.
    EXPECT_FALSE(server.requests()[0].header("Range").has_value());
}

TEST_F(ModelDownload, ACutConnectionIsResumedFromWhereItBrokeOff)
{
    // The first answer promises the whole file and closes after a third of it.
    std::size_t const cut = bytes.size() / 3;
    // The queued answer serves the first request and the handler the one after it. Since the
    // header announces 3,000,000 bytes and only 1,000,000 arrive, the client can tell a cut from a
    // regular end.
    server.enqueue(pieces(200, std::string_view(bytes).substr(0, cut))
                       .header("Content-Length", std::to_string(bytes.size()))
                       .framing(Framing::Close)
                       .close_connection());
    server.set_handler(range_server(bytes));
    auto done = stt::download_model(request());
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(read_file(destination), bytes);
    auto const requests = server.requests();
    // Two requests for a single download_model call show that the resume happened inside the call.
    // The second must ask for "bytes=1000000-", neither repeating nor skipping a byte.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), fmt::format("bytes={}-", cut));
}

TEST_F(ModelDownload, APartFileOfAnEarlierTryIsResumedOrStartedOverWhenTheServerIgnoresRanges)
{
    struct Case {
        char const* name;
        bool server_takes_ranges;
    };
    for (auto const c : {Case {"ranges", true}, Case {"no ranges", false}}) {
        SCOPED_TRACE(c.name);
        // Removes the file the previous case produced, so that it can't satisfy the checks of this
        // one.
        std::filesystem::remove(destination);
        progress.clear();
        std::filesystem::create_directories(part.parent_path());
        std::ofstream(part, std::ios::binary) << bytes.substr(0, 1'000'000);
        if (c.server_takes_ranges)
            server.set_handler(range_server(bytes));
        else
            server.set_handler([this](test::RecordedRequest const&) { return pieces(200, bytes); });
        // The server's list of requests grows over both cases, so the check below counts from
        // here.
        auto const before = server.requests().size();
        auto done = stt::download_model(request());
        ASSERT_TRUE(done.has_value()) << done.error().display();
        EXPECT_EQ(read_file(destination), bytes);
        EXPECT_FALSE(std::filesystem::exists(part));
        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        // The client can't know beforehand whether ranges are supported, so it asks for one in
        // both cases. Where the server answers 200 with the whole body, appending to the part
        // would give 4,000,000 bytes; the content check above proves that it started over.
        EXPECT_EQ(requests.back().header("Range"), "bytes=1000000-");
    }
}

TEST_F(ModelDownload, FailuresLeaveNothingThatPassesForAModel)
{
    // `arrange` changes the server or the request, `says` is a piece of the expected message, and
    // `part_kept` tells whether the partial file may survive. It may only where its bytes are
    // still a good beginning of the model.
    struct Case {
        char const* name;
        std::function<void(stt::DownloadRequest&)> arrange;
        std::string says;
        bool part_kept;
    };
    std::vector<Case> const cases {
        {"wrong checksum",
            [&](stt::DownloadRequest& r) {
                server.set_handler(range_server(bytes));
                // Replaces the sum that request() computed, so the whole body arrives and then
                // fails the comparison. The part has to go as well, since it is already complete
                // and resuming it could not mend it.
                r.sha1 = std::string(40, '0');
            },
            "it was deleted", false},
        {"refused", [&](stt::DownloadRequest&) { server.set_handler([](auto const&) { return ScriptedResponse::text(404, "no such model"); }); },
            "HTTP 404", false},
        {"dead network", [&](stt::DownloadRequest& r) { r.url = fmt::format("http://127.0.0.1:{}/ggml-tiny.en.bin", unused_port()); },
            "is the network up?", false},
        {"stalled",
            [&](stt::DownloadRequest&) {
                // Sends 100,000 of the 3,000,000 announced bytes and then nothing for 20 s, well
                // beyond the 2 s stall limit. What arrived is sound, so this is the one case here
                // that keeps its part.
                server.set_handler([&](auto const&) {
                    return pieces(200, std::string_view(bytes).substr(0, 100'000)).header("Content-Length", std::to_string(bytes.size()))
                        .framing(Framing::Close).stall(20s);
                });
            },
            "the download stalled", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears a part kept by an earlier case, which would otherwise turn this download into a
        // resume. It also takes the directory away, so the downloader has to cope without it.
        std::filesystem::remove_all(dir / "models");
        auto r = request();
        c.arrange(r);
        auto done = stt::download_model(r);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().kind(), AppError::Kind::Config);
        EXPECT_NE(done.error().display().find(c.says), std::string::npos) << done.error().display();
        EXPECT_FALSE(std::filesystem::exists(destination));
        EXPECT_EQ(std::filesystem::exists(part), c.part_kept);
    }
}

TEST_F(ModelDownload, AFullDiskIsSaidPlainlyAndTheNextTryResumes)
{
    server.set_handler(range_server(bytes));
    {
        // The disk "fills up" after a megabyte of the model.
        test::FileSizeLimit limit(1'000'000);
        auto done = stt::download_model(request());
        ASSERT_FALSE(done.has_value());
        EXPECT_NE(done.error().display().find("there is no room for the model"), std::string::npos) << done.error().display();
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
    auto done = stt::download_model(request());
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(read_file(destination), bytes);
    auto const requests = server.requests();
    // The last request belongs to the second call. Its Range header proves that the bytes written
    // before the disk was full were kept and used.
    EXPECT_TRUE(requests.back().header("Range").has_value());
}

// Pins the catalogue's ids and their order, so adding a model means changing this list too. A
// SHA-1 sum is 20 bytes, hence 40 hexadecimal digits, and the ".en" suffix must agree with
// english_only.
TEST(ModelCatalogue, OffersTinyBaseAndSmallInBothVocabulariesFromAMovableOrigin)
{
    std::vector<std::string> ids;
    for (auto const& model : stt::model_catalogue()) {
        ids.push_back(model.id);
        EXPECT_EQ(model.sha1.size(), 40u);
        EXPECT_EQ(model.english_only, model.id.ends_with(".en"));
    }
    EXPECT_EQ(ids, (std::vector<std::string> {"tiny", "tiny.en", "base", "base.en", "small", "small.en"}));
    auto const* tiny = stt::find_catalogue_model("tiny.en");
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(stt::model_url(*tiny), "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin");
    // The same entry now gives another address, so the variable is read when model_url is called.
    // Its value ends in a slash, and the result must not have two.
    setenv("SAYO_WHISPER_MODELS_URL", "http://127.0.0.1:9/m/", 1);
    EXPECT_EQ(stt::model_url(*tiny), "http://127.0.0.1:9/m/ggml-tiny.en.bin");
    // The environment belongs to the whole process, so the override is taken out before other
    // tests can see it.
    unsetenv("SAYO_WHISPER_MODELS_URL");
    EXPECT_EQ(stt::find_catalogue_model("large"), nullptr);
}

TEST_F(ModelDownload, AnErrorWhenTheFileIsForcedToTheDiskIsAWriteError)
{
    server.set_handler(range_server(bytes));
    struct Case {
        int error;
        std::string says;
    };
    // A full disk and an exhausted quota share one message, as the user's remedy is the same;
    // another error such as EIO is reported with the system's own text.
    Case const cases[] {
        {EIO, "cannot be written: " + std::string(std::strerror(EIO))},
        {ENOSPC, "there is no room for the model"},
        {EDQUOT, "there is no room for the model"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        std::filesystem::remove_all(dir / "models");
        g_fsync_fails_with = c.error;
        auto done = stt::download_model(request());
        // Reset before the first ASSERT, because a failing ASSERT returns from the test at once
        // and the global would then make fsync fail in later tests too.
        g_fsync_fails_with = 0;
        ASSERT_FALSE(done.has_value());
        EXPECT_NE(done.error().display().find(c.says), std::string::npos) << done.error().display();
        // The server sent the complete body, yet bytes that could not be forced out must not
        // appear under the final name.
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
    // Once the disk is well again the next try completes.
    auto done = stt::download_model(request());
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(read_file(destination), bytes);
}

TEST_F(ModelDownload, ATricklingServerCountsAsStalled)
{
    // 500 bytes every 200 ms: never silent, far below the floor.
    server.set_handler([this](test::RecordedRequest const&) {
        ScriptedResponse response(200);
        // 500 bytes every 200 ms are 2,500 bytes a second, and the 200 pieces would keep this up
        // for 40 s.
        for (std::size_t at = 0; at < 200 * 500; at += 500)
            response.chunk(bytes.substr(at, 500), 200ms);
        return response.header("Content-Length", std::to_string(bytes.size())).framing(Framing::Close);
    });
    auto r = request();
    // Each pause of 200 ms is far below the 2 s stall limit, so silence alone would not end this
    // download; the speed floor does.
    r.min_speed = 100'000;
    auto done = stt::download_model(r);
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().display().find("the download stalled: under 100000 bytes a second for 2 s"), std::string::npos) << done.error().display();
    EXPECT_TRUE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(ModelDownload, ASecondDownloadOfTheSameFileIsRefusedWhileTheFirstRuns)
{
    // The first download gets a little and then waits on a silent server.
    server.set_handler([this](test::RecordedRequest const&) {
        return pieces(200, std::string_view(bytes).substr(0, 100'000)).header("Content-Length", std::to_string(bytes.size()))
            .framing(Framing::Close).stall(30s);
    });
    std::atomic<bool> cancel {false};
    // Built before the thread starts: request() writes and removes the scratch file "reference",
    // and the second download's request() below uses the same name.
    auto const first_request = cancellable_request(cancel);
    std::expected<std::filesystem::path, AppError> first;
    std::thread running([&] { first = stt::download_model(first_request); });
    auto const until = std::chrono::steady_clock::now() + 30s;
    std::error_code error;
    // Waits until the part holds exactly what the server sends, the sign that the first download
    // is under way. The overload with an error code reports a missing file as the largest value
    // instead of throwing, so the loop simply goes on.
    while (std::filesystem::file_size(part, error) != 100'000u && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    // FAIL returns from the test, and destroying a thread that is still joinable ends the process,
    // so the download is cancelled and joined first. `first` is read only after the join, when the
    // other thread can no longer write it.
    if (std::filesystem::file_size(part, error) != 100'000u) {
        cancel = true;
        running.join();
        FAIL() << "the first download did not get going: " << (first ? first->string() : first.error().display());
    }

    auto second = stt::download_model(request());
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().display().find("is already being downloaded"), std::string::npos) << second.error().display();
    EXPECT_EQ(std::filesystem::file_size(part, error), 100'000u) << "the second one wrote nothing into the part";

    cancel = true;
    running.join();
    ASSERT_FALSE(first.has_value());
    EXPECT_NE(first.error().display().find("the download was cancelled"), std::string::npos) << first.error().display();
    // A cancel keeps the bytes received so far, unchanged by the refused second download, so a
    // later try can resume from them.
    EXPECT_EQ(read_file(part), bytes.substr(0, 100'000));
}

TEST_F(ModelDownload, AWholePartThatIsNotTheModelIsDownloadedAgain)
{
    // An earlier try left a part of the full length with other bytes: the server has nothing past
    // its end (416), the checksum refuses it, and the download starts over in the same part.
    std::filesystem::create_directories(part.parent_path());
    std::ofstream(part, std::ios::binary) << std::string(bytes.size(), 'x');
    auto const serve = range_server(bytes);
    server.set_handler([this, serve](test::RecordedRequest const& request) {
        // Takes over offsets at or past the end. range_server would answer 3,000,000 with a 206
        // and an empty body, not with the refusal this test needs.
        if (auto range = request.header("Range"); range && std::stoull(std::string(range->substr(6))) >= bytes.size())
            return ScriptedResponse::text(416, "");
        return serve(request);
    });
    auto done = stt::download_model(request());
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(read_file(destination), bytes);
    EXPECT_FALSE(std::filesystem::exists(part));
    auto const requests = server.requests();
    // One call makes both requests: the first asks for "bytes=3000000-", and after the failed
    // checksum the second asks for the whole file without a range.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), fmt::format("bytes={}-", bytes.size()));
    EXPECT_FALSE(requests[1].header("Range").has_value());
}

TEST_F(ModelDownload, ARefusedSecondDownloadLeavesTheFirstOnesEmptyPartAlone)
{
    // The first download holds the lock but has no byte yet: its server answers nothing.
    server.set_handler([this](test::RecordedRequest const&) {
        return pieces(200, {}).header("Content-Length", std::to_string(bytes.size())).framing(Framing::Close).stall(30s);
    });
    std::atomic<bool> cancel {false};
    auto const first_request = cancellable_request(cancel);
    std::expected<std::filesystem::path, AppError> first;
    std::thread running([&] { first = stt::download_model(first_request); });
    auto const until = std::chrono::steady_clock::now() + 30s;
    // With no byte on its way there is no file size to watch, so the recorded request is the sign
    // that the first download has got going.
    while (server.requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    // The findings are stored and asserted after the join, because an ASSERT that returned while
    // the thread was running would end the process.
    bool const held = std::filesystem::exists(part);

    auto second = stt::download_model(request());
    bool const kept = std::filesystem::exists(part);
    cancel = true;
    running.join();
    ASSERT_TRUE(held) << "the first download holds its part from before it asks: "
                      << (first ? first->string() : first.error().display());
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().display().find("is already being downloaded"), std::string::npos) << second.error().display();
    EXPECT_TRUE(kept) << "the refused download deleted the part the first one is filling";
    ASSERT_FALSE(first.has_value());
}

TEST(ModelChecksum, ACancelStopsThePassAndAbsentFilesAreSaid)
{
    test::TempDir dir;
    auto const file = dir / "model.bin";
    std::ofstream(file, std::ios::binary) << model_bytes(3'000'000);
    struct Case {
        std::filesystem::path file;
        std::function<bool()> cancelled;
        std::optional<std::string> sum;
        std::string error;
    };
    // An empty callback and one that returns false must both give the full sum. One that returns
    // true must give an error and no sum of the part read so far.
    std::vector<Case> const cases {
        {file, {}, sha1_of(dir, model_bytes(3'000'000)), ""},
        {file, [] { return false; }, sha1_of(dir, model_bytes(3'000'000)), ""},
        {file, [] { return true; }, std::nullopt, "cancelled"},
        {dir / "absent.bin", {}, std::nullopt, "cannot be opened"},
    };
    for (auto const& c : cases) {
        auto sum = stt::file_sha1(c.file, c.cancelled);
        // Once both sides agree on whether there is a sum, each branch below can read its side of
        // the result without another check.
        ASSERT_EQ(sum.has_value(), c.sum.has_value());
        if (c.sum) {
            EXPECT_EQ(*sum, *c.sum);
        } else {
            EXPECT_NE(sum.error().find(c.error), std::string::npos) << sum.error();
        }
    }
}

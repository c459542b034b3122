// The model download against a local HTTP server: progress, resume (within a call after a cut
// connection, and across calls from a part file), the checksum, and the failures that must leave
// nothing behind that could pass for a model.

#include "stt/model_download.hpp"
#include "support/file_size_limit.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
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

std::string model_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = char(x >> 24);
    }
    return bytes;
}

std::string sha1_of(test::TempDir const& dir, std::string const& bytes)
{
    auto const file = dir / "reference";
    std::ofstream(file, std::ios::binary) << bytes;
    auto sum = stt::file_sha1(file);
    std::filesystem::remove(file);
    return sum.value();
}

std::string read_file(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The body in pieces of 64 KiB, so the client sees it arrive in many reads.
ScriptedResponse pieces(std::uint16_t status, std::string_view body)
{
    ScriptedResponse response(status);
    for (std::size_t at = 0; at < body.size(); at += 65536)
        response.chunk(std::string(body.substr(at, 65536)));
    return response;
}

// Serves byte ranges of `bytes` as a server that supports them does.
test::HttpServer::Handler range_server(std::string bytes)
{
    return [bytes](test::RecordedRequest const& request) {
        auto range = request.header("Range");
        if (!range)
            return pieces(200, bytes);
        auto const from = std::stoull(std::string(range->substr(6)));
        auto response = pieces(206, std::string_view(bytes).substr(from));
        response.header("Content-Range", fmt::format("bytes {}-{}/{}", from, bytes.size() - 1, bytes.size()));
        return response;
    };
}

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

class ModelDownload : public ::testing::Test {
protected:
    test::TempDir dir;
    test::HttpServer server;
    std::string const bytes = model_bytes(3'000'000);
    std::filesystem::path const destination = dir / "models" / "ggml-tiny.en.bin";
    std::filesystem::path const part = dir / "models" / "ggml-tiny.en.bin.part";
    std::vector<stt::DownloadProgress> progress;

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
};

}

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
    EXPECT_FALSE(server.requests()[0].header("Range").has_value());
}

TEST_F(ModelDownload, ACutConnectionIsResumedFromWhereItBrokeOff)
{
    // The first answer promises the whole file and closes after a third of it.
    std::size_t const cut = bytes.size() / 3;
    server.enqueue(pieces(200, std::string_view(bytes).substr(0, cut))
                       .header("Content-Length", std::to_string(bytes.size()))
                       .framing(Framing::Close)
                       .close_connection());
    server.set_handler(range_server(bytes));
    auto done = stt::download_model(request());
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(read_file(destination), bytes);
    auto const requests = server.requests();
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
        std::filesystem::remove(destination);
        progress.clear();
        std::filesystem::create_directories(part.parent_path());
        std::ofstream(part, std::ios::binary) << bytes.substr(0, 1'000'000);
        if (c.server_takes_ranges)
            server.set_handler(range_server(bytes));
        else
            server.set_handler([this](test::RecordedRequest const&) { return pieces(200, bytes); });
        auto const before = server.requests().size();
        auto done = stt::download_model(request());
        ASSERT_TRUE(done.has_value()) << done.error().display();
        EXPECT_EQ(read_file(destination), bytes);
        EXPECT_FALSE(std::filesystem::exists(part));
        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().header("Range"), "bytes=1000000-");
    }
}

TEST_F(ModelDownload, FailuresLeaveNothingThatPassesForAModel)
{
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
                r.sha1 = std::string(40, '0');
            },
            "it was deleted", false},
        {"refused", [&](stt::DownloadRequest&) { server.set_handler([](auto const&) { return ScriptedResponse::text(404, "no such model"); }); },
            "HTTP 404", false},
        {"dead network", [&](stt::DownloadRequest& r) { r.url = fmt::format("http://127.0.0.1:{}/ggml-tiny.en.bin", unused_port()); },
            "is the network up?", false},
        {"stalled",
            [&](stt::DownloadRequest&) {
                server.set_handler([&](auto const&) {
                    return pieces(200, std::string_view(bytes).substr(0, 100'000)).header("Content-Length", std::to_string(bytes.size()))
                        .framing(Framing::Close).stall(20s);
                });
            },
            "the download stalled", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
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
    EXPECT_TRUE(requests.back().header("Range").has_value());
}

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
    setenv("SAYO_WHISPER_MODELS_URL", "http://127.0.0.1:9/m/", 1);
    EXPECT_EQ(stt::model_url(*tiny), "http://127.0.0.1:9/m/ggml-tiny.en.bin");
    unsetenv("SAYO_WHISPER_MODELS_URL");
    EXPECT_EQ(stt::find_catalogue_model("large"), nullptr);
}

#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sayo::platform::win32 {

// The running desktop application answers one-line requests ("status\n") on a named pipe
// ("\\.\pipe\com.nolvik.sayo-<hash of the data directory>-requests", see SingleInstance). Only
// this user may open it (its security descriptor names this user alone, no one else and no
// group), and never from another computer.
//
// Served by a thread of its own, one client at a time, so that no client, however slow, holds up
// the UI thread: a client has a second to send its line (at most 64 bytes) and a second to take
// its answer; the next waits meanwhile (WaitNamedPipe).
class InstancePipeServer {
public:
    // Answers one request line (without its line feed) on the pipe's thread. It may wait on the
    // UI thread for a bounded time (a show).
    using Answer = std::function<std::string(std::string_view line)>;

    // An error when the pipe cannot be made (the name is taken).
    static std::expected<std::unique_ptr<InstancePipeServer>, std::string> start(std::wstring const& name, Answer answer);
    // Stops serving (waits for the client being answered) and frees the name.
    ~InstancePipeServer();
    InstancePipeServer(InstancePipeServer const&) = delete;
    InstancePipeServer& operator=(InstancePipeServer const&) = delete;

    struct Impl;

private:
    explicit InstancePipeServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// What came of asking the running instance.
struct PipeReply {
    enum class Outcome { Answered, NoAnswer };
    Outcome outcome {Outcome::NoAnswer};
    // The answer line without its line feed, or what went wrong.
    std::string text;
};

// Sends `request_line` ("status\n") on the pipe `name` and waits up to `wait` in all for the
// one-line answer; while nobody serves the pipe yet (an instance still starting) or another
// client is being answered, the connection is tried again until then.
PipeReply ask_pipe(std::wstring const& name, std::string_view request_line, std::chrono::milliseconds wait);

}

/*
 * Lets one process answer single-line requests from others over a named pipe, and holds the asking
 * side too. The server creates the pipe, then a thread of its own takes clients one at a time:
 * connect, read up to a newline, call the answer function, write the reply, disconnect. Once a
 * client is connected, both sides move data through one helper that bounds each transfer by a
 * deadline. A shared stop event wakes the server's thread from its pipe waits, so destroying the
 * server can join it before the handles close.
 */
#include "platform/windows/instance_pipe.hpp"

#include "core/log.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <vector>
#include <thread>
#include <windows.h>
#include <sddl.h>

namespace sayo::platform::win32 {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counted in bytes before the newline: 64 without a newline are still waited on, 65 end the
// exchange without an answer.
constexpr std::size_t request_limit = 64;
constexpr auto request_time = 1s;
// Covers both writing the reply and waiting for the client to close its end.
constexpr auto answer_time = 1s;
constexpr std::size_t answer_limit = 64 * 1024;
constexpr DWORD buffer_size = 4096;

// Owns one handle. Null is its only empty state, so the INVALID_HANDLE_VALUE that CreateFileW
// returns on failure has to be turned into null before it is kept here.
struct Handle {
    HANDLE h {nullptr};
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle()
    {
        if (h != nullptr)
            CloseHandle(h);
    }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
};

// Never negative: a deadline that has passed gives 0, which makes a wait check once and return.
// Part milliseconds are dropped, so 0.9 ms left also gives 0.
DWORD remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

enum class Io { Done, Failed, Stopped, TimedOut };

// One overlapped read or write on `pipe` that gives up at the deadline or when `stop` is set;
// a cancelled operation is waited out before its buffer goes.
Io overlapped_io(HANDLE pipe, bool write, void* data, DWORD size, DWORD& transferred, HANDLE stop, Clock::time_point deadline)
{
    transferred = 0;
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (event.h == nullptr)
        return Io::Failed;
    OVERLAPPED ov {};
    ov.hEvent = event.h;
    // Success at once and ERROR_IO_PENDING take the same path below, since the event is set in
    // either case. The byte count is read from the OVERLAPPED afterwards, hence the null argument.
    BOOL const ok = write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING)
        return Io::Failed;
    // The lowest signalled index wins, so a transfer that has already finished is reported as Done
    // even when stop is set or the deadline has passed.
    HANDLE waits[2] {event.h, stop};
    DWORD const woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, remaining_ms(deadline));
    if (woke != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &transferred, TRUE);
        return woke == WAIT_OBJECT_0 + 1 ? Io::Stopped : Io::TimedOut;
    }
    return GetOverlappedResult(pipe, &ov, &transferred, FALSE) ? Io::Done : Io::Failed;
}

// "D:P(A;;GA;;;<this user's SID>)": full access for this user, nobody else, nothing inherited.
std::expected<std::wstring, std::string> owner_only_sddl()
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return std::unexpected(fmt::format("cannot read this process's token (Windows error {})", GetLastError()));
    Handle token(raw);
    DWORD size = 0;
    // Called without a buffer only to learn the size; this call is expected to fail, and the size
    // it leaves is checked together with the second call.
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size))
        return std::unexpected(fmt::format("cannot read this process's user (Windows error {})", GetLastError()));
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        return std::unexpected(fmt::format("cannot spell this process's user (Windows error {})", GetLastError()));
    std::wstring sddl = std::wstring(L"D:P(A;;GA;;;") + sid + L")";
    LocalFree(sid);
    return sddl;
}

}

// The thread works on this object through a raw pointer, so it stays at one heap address and must
// outlive the thread.
struct InstancePipeServer::Impl {
    HANDLE pipe {nullptr};
    HANDLE stop {nullptr};
    Answer answer;
    std::thread thread;

    // The order matters: signal, join, then close. Closing either handle before the join would
    // pull it from under a wait in the thread. Null checks cover a start that failed halfway.
    ~Impl()
    {
        if (stop != nullptr)
            SetEvent(stop);
        if (thread.joinable())
            thread.join();
        if (pipe != nullptr)
            CloseHandle(pipe);
        if (stop != nullptr)
            CloseHandle(stop);
    }

    void run();
    // Answers the connected client; false once stopped.
    bool serve_client();
};

std::expected<std::unique_ptr<InstancePipeServer>, std::string> InstancePipeServer::start(std::wstring const& name, Answer answer)
{
    auto sddl = owner_only_sddl();
    if (!sddl)
        return std::unexpected(sddl.error());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return std::unexpected(fmt::format("cannot make the request pipe's security descriptor (Windows error {})", GetLastError()));
    SECURITY_ATTRIBUTES attributes {sizeof attributes, descriptor, FALSE};
    // The first instance of the name, or nothing: a pipe someone made before is not ours.
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, buffer_size, buffer_size, 0, &attributes);
    // Saved before LocalFree, which could overwrite the thread's last error.
    DWORD const error = GetLastError();
    LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE)
        return std::unexpected(fmt::format("cannot make the request pipe (Windows error {})", error));
    // From here Impl owns the pipe, so the early return below closes it through the destructor.
    auto impl = std::make_unique<Impl>();
    impl->pipe = pipe;
    impl->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (impl->stop == nullptr)
        return std::unexpected(fmt::format("cannot make the request pipe's stop event (Windows error {})", GetLastError()));
    // Set before the thread starts and not changed afterwards, so the thread reads it without a
    // lock.
    impl->answer = std::move(answer);
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<InstancePipeServer>(new InstancePipeServer(std::move(impl)));
}

InstancePipeServer::InstancePipeServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

InstancePipeServer::~InstancePipeServer() = default;

void InstancePipeServer::Impl::run()
{
    for (;;) {
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (event.h == nullptr) {
            log().error("The request pipe stops: no event (Windows error {})", GetLastError());
            return;
        }
        OVERLAPPED ov {};
        ov.hEvent = event.h;
        // An overlapped connect normally reports FALSE, and the error tells the cases apart:
        // ERROR_PIPE_CONNECTED means a client got in before this call, ERROR_IO_PENDING that none
        // has come yet.
        bool connected = ConnectNamedPipe(pipe, &ov) != FALSE;
        DWORD const error = GetLastError();
        if (!connected && error == ERROR_PIPE_CONNECTED) {
            connected = true;
        } else if (!connected && error == ERROR_IO_PENDING) {
            HANDLE waits[2] {event.h, stop};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                // The pending connect still refers to ov, a local, so it is cancelled and waited
                // out before returning.
                CancelIoEx(pipe, &ov);
                DWORD ignored = 0;
                GetOverlappedResult(pipe, &ov, &ignored, TRUE);
                return;
            }
            DWORD ignored = 0;
            connected = GetOverlappedResult(pipe, &ov, &ignored, FALSE) != FALSE;
        }
        if (!connected) {
            // A client that left before it was taken in; the next one is waited for.
            DisconnectNamedPipe(pipe);
            // The 10 ms wait keeps repeated connect failures from spinning, and still notices stop
            // at once.
            if (WaitForSingleObject(stop, 10) == WAIT_OBJECT_0)
                return;
            continue;
        }
        bool const going_on = serve_client();
        // There is a single pipe instance, so the next client can connect only after this.
        DisconnectNamedPipe(pipe);
        if (!going_on)
            return;
    }
}

bool InstancePipeServer::Impl::serve_client()
{
    std::string line;
    // Fixed once for the whole request: a client sending a byte at a time does not gain more time
    // with each read.
    auto const read_deadline = Clock::now() + request_time;
    for (;;) {
        // One byte over the limit, so a 64-byte line and its newline fit in a single read.
        char chunk[request_limit + 1];
        DWORD got = 0;
        switch (overlapped_io(pipe, false, chunk, DWORD(sizeof chunk), got, stop, read_deadline)) {
        case Io::Stopped:
            return false;
        // True means only that the server carries on: this client is dropped without a reply and
        // the next one is taken.
        case Io::Failed:
        case Io::TimedOut:
            return true;
        case Io::Done:
            break;
        }
        line.append(chunk, got);
        // Whatever follows the first newline is discarded: "a\nb" is answered as "a".
        if (auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            break;
        }
        if (line.size() > request_limit)
            return true;
    }
    // Runs on the pipe's thread, outside both deadlines, and stop cannot interrupt it: the
    // destructor's join waits until it returns. The reply should be one line, as ask_pipe keeps
    // only the part before the first newline.
    std::string reply = answer ? answer(line) : std::string("error: this instance answers no requests");
    reply += '\n';
    DWORD written = 0;
    auto const answer_deadline = Clock::now() + answer_time;
    auto io = overlapped_io(pipe, true, reply.data(), DWORD(reply.size()), written, stop, answer_deadline);
    if (io == Io::Stopped)
        return false;
    if (io != Io::Done)
        return true;
    // Disconnecting throws away what the client has not read yet: wait for it to close its end.
    char rest[16];
    DWORD ignored = 0;
    // Bytes read here are thrown away. The loop ends when the client closes (Failed), time runs
    // out or stop is set, and only the last ends the server.
    while ((io = overlapped_io(pipe, false, rest, DWORD(sizeof rest), ignored, stop, answer_deadline)) == Io::Done) {
    }
    return io != Io::Stopped;
}

// One deadline spans connecting, sending and reading. The request line must bring its own newline:
// none is added here, and serve_client does not answer without one.
PipeReply ask_pipe(std::wstring const& name, std::string_view request_line, std::chrono::milliseconds wait)
{
    auto const deadline = Clock::now() + wait;
    Handle pipe;
    for (;;) {
        // Identification only: the server may learn who asks, never act as this user.
        pipe.h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe.h == INVALID_HANDLE_VALUE)
            pipe.h = nullptr;
        if (pipe.h != nullptr)
            break;
        DWORD const error = GetLastError();
        // Only these two errors can pass with time; any other is reported at once.
        if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND)
            return {PipeReply::Outcome::NoAnswer, fmt::format("cannot reach the running Sayo (Windows error {})", error)};
        // Checked after a failed attempt, so even a wait of 0 tries to connect once. Either pause
        // below just leads to another attempt, since a different client may take the pipe first.
        DWORD const left = remaining_ms(deadline);
        if (left == 0)
            return {PipeReply::Outcome::NoAnswer, "Sayo is running but did not answer in time"};
        // Busy: another client is answered; not found: the instance does not serve it yet.
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), std::max<DWORD>(1, left));
        else
            Sleep(std::min<DWORD>(50, left));
    }
    std::string request(request_line);
    DWORD written = 0;
    // A partly written request counts as not taken.
    if (overlapped_io(pipe.h, true, request.data(), DWORD(request.size()), written, nullptr, deadline) != Io::Done || written != request.size())
        return {PipeReply::Outcome::NoAnswer, "Sayo is running but did not take the request"};
    std::string reply;
    for (;;) {
        char chunk[4096];
        DWORD got = 0;
        auto const io = overlapped_io(pipe.h, false, chunk, DWORD(sizeof chunk), got, nullptr, deadline);
        if (io == Io::TimedOut)
            return {PipeReply::Outcome::NoAnswer, "Sayo is running but did not answer in time"};
        if (io != Io::Done)
            return {PipeReply::Outcome::NoAnswer, "Sayo is running but closed the connection without an answer"};
        reply.append(chunk, got);
        // Looked for before the size check, so a reply whose newline is in this chunk is accepted.
        // Returning closes the pipe, which releases the server from its wait for the client to
        // finish.
        if (auto end = reply.find('\n'); end != std::string::npos) {
            reply.resize(end);
            return {PipeReply::Outcome::Answered, std::move(reply)};
        }
        if (reply.size() > answer_limit)
            return {PipeReply::Outcome::NoAnswer, "the running Sayo answered more than a line"};
    }
}

}

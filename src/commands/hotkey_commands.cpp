#include "commands/hotkey_commands.hpp"

#include "commands/args.hpp"
#include "hotkey/hotkey_operations.hpp"
#include "hotkey/hotkey_status.hpp"
#include "core/log.hpp"
#include "storage/config_manager.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace sayo::commands {

namespace {

CommandResult to_result(std::expected<void, std::string> r)
{
    if (!r)
        return std::unexpected(r.error());
    return Json(nullptr);
}

// The hotkey operations take effect in the order the page sent them. A pause runs on the UI
// thread at once while a resume or an update runs later on the blocking pool, so a pause sent
// after a resume could otherwise run first and be undone by it. Each takes a turn when it arrives
// and waits for it before it touches the service; a turn that never runs (its task dropped)
// passes on when it is destroyed.
class Turns {
public:
    std::uint64_t take()
    {
        std::lock_guard lock(m_mutex);
        return m_next++;
    }
    // False when the earlier operations did not finish within `limit` (the caller goes ahead).
    bool wait(std::uint64_t ticket, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_turn.wait_for(lock, limit, [&] { return m_serving == ticket; });
    }
    void finish(std::uint64_t ticket)
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished.insert(ticket);
            while (m_finished.erase(m_serving) > 0)
                ++m_serving;
        }
        m_turn.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next {0};
    std::uint64_t m_serving {0};
    std::set<std::uint64_t> m_finished;
};

// Runs a hotkey operation and tells the pages and the tray when it changed the status.
template<typename Operation>
std::expected<void, std::string> showing_status(AppHandle& app, hotkey::HotkeyStatusBoard& board, Operation operation)
{
    auto const before = board.get();
    auto result = operation();
    if (auto after = board.get(); !(after == before))
        hotkey::announce(app, after);
    return result;
}

Turns& turns()
{
    static Turns instance;
    return instance;
}

class Turn {
public:
    Turn() : m_ticket(turns().take()) {}
    Turn(Turn&& other) noexcept : m_ticket(other.m_ticket), m_owned(std::exchange(other.m_owned, false)) {}
    Turn(Turn const&) = delete;
    Turn& operator=(Turn const&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn()
    {
        if (m_owned)
            turns().finish(m_ticket);
    }
    void wait() const
    {
        if (!turns().wait(m_ticket, std::chrono::seconds(2)))
            log().warn("An earlier hotkey operation is still running; going ahead");
    }

private:
    std::uint64_t m_ticket;
    bool m_owned {true};
};

boost::asio::awaitable<CommandResult> update_in_turn(AppHandle& app, Json args, Turn turn)
{
    auto text = Args("update_hotkey", args).text("hotkey");
    if (!text)
        co_return std::unexpected(text.error());
    auto service = managed(app.state().hotkey, "update_hotkey", "the global hotkey");
    if (!service)
        co_return std::unexpected(service.error());
    auto config = managed(app.state().config, "update_hotkey", "the configuration manager");
    if (!config)
        co_return std::unexpected(config.error());
    auto board = managed(app.state().hotkey_status, "update_hotkey", "the hotkey's status");
    if (!board)
        co_return std::unexpected(board.error());
    // X round trips and the settings file: off the runtime's threads.
    auto held = std::make_shared<Turn>(std::move(turn));
    auto task = on_blocking_pool(app, [&app, s = app.state().hotkey, c = app.state().config, b = app.state().hotkey_status, t = std::move(*text), held] {
        held->wait();
        return to_result(showing_status(app, *b, [&] { return hotkey::update(*s, *c, t, *b); }));
    });
    co_return co_await std::move(task);
}

boost::asio::awaitable<CommandResult> resume_in_turn(AppHandle& app, Turn turn)
{
    auto service = managed(app.state().hotkey, "resume_hotkey", "the global hotkey");
    if (!service)
        co_return std::unexpected(service.error());
    auto config = managed(app.state().config, "resume_hotkey", "the configuration manager");
    if (!config)
        co_return std::unexpected(config.error());
    auto board = managed(app.state().hotkey_status, "resume_hotkey", "the hotkey's status");
    if (!board)
        co_return std::unexpected(board.error());
    auto held = std::make_shared<Turn>(std::move(turn));
    auto task = on_blocking_pool(app, [&app, s = app.state().hotkey, c = app.state().config, b = app.state().hotkey_status, held] {
        held->wait();
        return to_result(showing_status(app, *b, [&] { return hotkey::resume(*s, *c, *b); }));
    });
    co_return co_await std::move(task);
}

}

// Not coroutines themselves: the turn is taken when the command arrives, before its task is
// scheduled.
boost::asio::awaitable<CommandResult> update_hotkey_command(AppHandle& app, Json args)
{
    return update_in_turn(app, std::move(args), Turn());
}

CommandResult pause_hotkey_command(AppHandle& app, Json const&)
{
    auto service = managed(app.state().hotkey, "pause_hotkey", "the global hotkey");
    if (!service)
        return std::unexpected(service.error());
    auto board = managed(app.state().hotkey_status, "pause_hotkey", "the hotkey's status");
    if (!board)
        return std::unexpected(board.error());
    Turn const turn;
    turn.wait();
    return to_result(showing_status(app, **board, [&] { return hotkey::pause(**service, **board); }));
}

boost::asio::awaitable<CommandResult> resume_hotkey_command(AppHandle& app, Json)
{
    return resume_in_turn(app, Turn());
}

}

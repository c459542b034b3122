#include "platform/headless_ui.hpp"

namespace sayo::platform {

namespace {

// The Win32 clipboard and SendInput work from any thread (the clipboard's owner window keeps a
// thread of its own), so the work runs on the caller's thread.
class CallerThread final : public UiThread {
public:
    std::expected<void, std::string> run(std::function<void()> work) override
    {
        work();
        return {};
    }
};

}

std::expected<std::unique_ptr<UiThread>, std::string> start_headless_ui_thread()
{
    return std::unique_ptr<UiThread>(std::make_unique<CallerThread>());
}

}

// The engine of a build without whisper.cpp (configured with SAYO_LOCAL_WHISPER off): it exists
// so that the provider, the commands and the settings are the same in every build, and every
// load says why it cannot work.
#include "stt/local_whisper_engine.hpp"

namespace sayo::stt {

struct LocalWhisperEngine::Model {};

bool local_whisper_available()
{
    return false;
}

std::string missing_cpu_features(std::function<bool(std::string_view)> const&)
{
    return {};
}

namespace {

AppError unavailable()
{
    return AppError::config("this build of Sayo has no local speech recognition (it was built without whisper.cpp)");
}

}

LocalWhisperEngine::LocalWhisperEngine(std::chrono::milliseconds idle_unload, unsigned threads)
    : m_idle_unload(idle_unload)
    , m_threads(threads ? threads : 1)
{
}

LocalWhisperEngine::~LocalWhisperEngine() = default;

std::expected<void, AppError> LocalWhisperEngine::load(std::filesystem::path const&)
{
    return std::unexpected(unavailable());
}

std::expected<std::string, AppError> LocalWhisperEngine::transcribe(std::filesystem::path const&, LocalTranscribeRequest const&, LocalTranscribeStats*)
{
    return std::unexpected(unavailable());
}

void LocalWhisperEngine::unload() {}

bool LocalWhisperEngine::busy() const
{
    return false;
}

LocalModelStatus LocalWhisperEngine::status() const
{
    return {};
}

void LocalWhisperEngine::set_idle_unload(std::chrono::milliseconds idle)
{
    std::lock_guard lock(m_mutex);
    m_idle_unload = idle;
}

std::chrono::milliseconds LocalWhisperEngine::idle_unload() const
{
    std::lock_guard lock(m_mutex);
    return m_idle_unload;
}

}

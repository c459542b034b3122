/*
 * Runs the self-test: it tries the parts a dictation depends on and turns each outcome into a
 * named check with a verdict and a sentence in the user's language. run_doctor_checks reads the
 * settings once, calls the check functions in a fixed order, hands each result to the callback as
 * soon as it is known and returns the whole list. The checks run one after another on the calling
 * thread, and the microphone and network ones block it. to_json and doctor_line then render the
 * results for a page or a terminal.
 */
#include "commands/doctor_checks.hpp"

#include "audio/capture.hpp"
#include "core/data_dir.hpp"
#include "core/path_text.hpp"
#include "core/runtime.hpp"
#include "hotkey/hotkey_status.hpp"
#include "hotkey/shortcut.hpp"
#include "net/http_client.hpp"
#include "net/http_error.hpp"
#include "platform/desktop.hpp"
#include "pipeline/events.hpp"
#include "platform/secret_store_factory.hpp"
#include "storage/config_manager.hpp"
#include "storage/speech_key.hpp"
#include "stt/connection_probe.hpp"
#include "stt/local_whisper.hpp"
#include "stt/whisper_model_check.hpp"

#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <thread>

#ifndef _WIN32
#include "commands/doctor_keyring.hpp"
#include "commands/doctor_xtest.hpp"
#include "platform/linux/x11_hotkey.hpp"
#endif

namespace sayo::commands {


namespace {

using namespace std::chrono_literals;

using Check = DoctorCheck;

// The settings' interface language: Russian unless English is chosen.
enum class Lang : std::uint8_t { Ru, En };

// One text in both languages; the one shown is picked by the settings.
struct Say {
    // Set once per run. The call operator returns an owned string, so results can be joined with
    // error texts by +.
    Lang lang;
    std::string operator()(std::string_view ru, std::string_view en) const { return std::string(lang == Lang::Ru ? ru : en); }
};

// Below this RMS level (about −66 dBFS) for a whole second the input carries nothing a speech
// service could hear: a muted microphone, an unplugged jack or a source that is not a microphone.
constexpr float silence_level = 0.0005f;
// The microphone check holds up the whole run for at least this long once the device opens.
constexpr auto microphone_listen = 1s;

std::string decibels(float level)
{
    if (level <= 0)
        return "-inf dBFS";
    return fmt::format("{:.1f} dBFS", 20.0 * std::log10(double(level)));
}

// Purely informative: every branch is Ok, and the text tells the reader which route the hotkey and
// typing take.
Check check_session(Say say)
{
    auto const kind = platform::session_kind();
    switch (kind) {
    case platform::SessionKind::X11: return {"session", Verdict::Ok, say("сеанс X11", "X11 session")};
    case platform::SessionKind::Wayland:
        return {"session", Verdict::Ok,
            say("сеанс Wayland: горячая клавиша и ввод текста идут через порталы рабочего стола",
                "Wayland session: the hotkey and typing go through the desktop portals")};
    // Leaves the switch for the return below it, which also gives the function a result on every
    // path.
    case platform::SessionKind::Windows: break;
    }
    return {"session", Verdict::Ok, say("сеанс Windows", "Windows session")};
}

// The running instance knows best whether its hotkey is registered.
std::optional<Check> hotkey_from_instance(Say say, InstanceStatus const& reply)
{
    using Outcome = InstanceStatus::Outcome;
    // No value tells check_hotkey to go on and test the shortcut itself; each other outcome here
    // is final.
    if (reply.outcome == Outcome::NotRunning)
        return std::nullopt;
    // An answer that does not start with a brace is taken as plain text rather than a status, and
    // is quoted in the warning.
    if (reply.outcome == Outcome::NoAnswer || !reply.text.starts_with("{"))
        return Check {"hotkey", Verdict::Warning,
            say("Sayo запущен, но не ответил на запрос состояния: перезапустите его", "Sayo is running but did not answer the status request: restart it")
                + " (" + reply.text + ")"};
    // With exceptions turned off, a text that opens with a brace but is broken further on comes
    // back as a discarded value instead of throwing.
    auto status = nlohmann::ordered_json::parse(reply.text, nullptr, false);
    if (status.is_discarded() || !status.contains("hotkey") || !status["hotkey"].is_object())
        return Check {"hotkey", Verdict::Warning, say("непонятный ответ запущенного Sayo", "unexpected answer from the running Sayo")};
    auto const& hotkey = status["hotkey"];
    auto const shortcut = hotkey.value("shortcut", std::string());
    // A missing "active" reads as false and so leads to the failed verdict below.
    if (hotkey.value("active", false))
        return Check {"hotkey", Verdict::Ok, fmt::format("{} {}", shortcut, say("зарегистрирована в запущенном Sayo", "is registered by the running Sayo"))};
    // The error may be absent or null, and asking a null for a string would throw, so the type is
    // tested first.
    auto const error = hotkey.contains("error") && hotkey["error"].is_string() ? hotkey["error"].template get<std::string>() : std::string();
    return Check {"hotkey", Verdict::Failed,
        fmt::format("{} {}{}", shortcut,
            say("не зарегистрирована в запущенном Sayo: выберите другое сочетание в настройках",
                "is not registered by the running Sayo: choose another shortcut in the settings"),
            error.empty() ? std::string() : " (" + error + ")")};
}

// The desktop application's own registration, when this runs inside it.
Check hotkey_from_board(Say say, hotkey::HotkeyStatus const& status)
{
    // The board belongs to this very process, so there is no doubtful case as with an instance's
    // reply: the result is either Ok or Failed.
    if (status.active)
        return {"hotkey", Verdict::Ok, fmt::format("{} {}", status.shortcut, say("зарегистрирована", "is registered"))};
    return {"hotkey", Verdict::Failed,
        fmt::format("{} {}{}", status.shortcut,
            say("не зарегистрирована: выберите другое сочетание в настройках", "is not registered: choose another shortcut in the settings"),
            status.error ? " (" + *status.error + ")" : std::string())};
}

// Uses the first source that can answer: this process's own status board, then a running instance,
// then a trial registration. The trial has to be last, because while a running Sayo holds the
// shortcut a second registration would collide with it and say nothing about the real state.
Check check_hotkey(Say say, AppHandle& app, storage::AppConfig const& config, InstanceAsker const& ask_instance)
{
    if (auto const& board = app.state().hotkey_status)
        return hotkey_from_board(say, board->get());
    // The asker may be empty, in which case the check goes straight to the trial.
    if (ask_instance) {
        if (auto answer = hotkey_from_instance(say, ask_instance()))
            return *answer;
    }
#ifndef _WIN32
    // Parsed before the session is looked at, so an unreadable shortcut is a failure on Wayland or
    // without a display too, not just a warning.
    auto const shortcut = hotkey::parse_hotkey(config.hotkey);
    if (!shortcut)
        return {"hotkey", Verdict::Failed,
            fmt::format("{} «{}»", say("сочетание в настройках не распознано, выберите другое:", "the shortcut in the settings cannot be read, choose another:"),
                config.hotkey)};
    // Must come before the X11 trial: a Wayland session often has DISPLAY set as well, and a grab
    // there would not show what the portal will do.
    if (platform::session_kind() == platform::SessionKind::Wayland)
        return {"hotkey", Verdict::Warning,
            say("Sayo не запущен; в сеансе Wayland сочетание регистрирует портал при запуске Sayo",
                "Sayo is not running; in a Wayland session the desktop portal registers the shortcut when Sayo starts")};
    // An empty DISPLAY counts the same as an unset one.
    char const* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return {"hotkey", Verdict::Warning,
            say("нет дисплея (DISPLAY не задан): проверить сочетание нельзя", "no display (DISPLAY is not set): the shortcut cannot be tried")};
    // The callback does nothing, since the trial is only about whether registration succeeds, not
    // about key presses.
    auto service = platform::linux_x11::X11HotkeyService::create([](hotkey::Shortcut const&, hotkey::KeyEvent) {});
    if (!service)
        return {"hotkey", Verdict::Warning, say("не удалось открыть дисплей: ", "cannot open the display: ") + service.error()};
    // The outcome is kept and the shortcut released before the outcome is examined, so neither
    // return below leaves it held.
    auto registered = (*service)->register_shortcut(*shortcut);
    (void)(*service)->unregister_all();
    if (!registered)
        return {"hotkey", Verdict::Failed,
            fmt::format("{} {}: {}", hotkey::describe(*shortcut),
                say("не удаётся зарегистрировать, выберите другое сочетание в настройках", "cannot be registered, choose another shortcut in the settings"),
                registered.error().message)};
    return {"hotkey", Verdict::Ok, fmt::format("{} {}", hotkey::describe(*shortcut), say("свободна и может быть зарегистрирована", "is free and can be registered"))};
#else
    (void)config;
    return {"hotkey", Verdict::Warning, say("на Windows проверка сочетания пока не сделана", "the shortcut check is not available on Windows yet")};
#endif
}

// Records from the default microphone for a second with two threads: the meter thread samples the
// level and then stops the capture, while this thread drains the audio. Received bytes and peak
// level are judged separately, since a device can deliver data that is pure silence.
Check check_microphone(Say say)
{
    auto started = audio::AudioCapture::start();
    if (!started)
        return {"microphone", Verdict::Failed, say("микрофон не открывается: ", "the microphone cannot be opened: ") + started.error()};
    // Binds by reference, so the capture and its channel stay inside started, which lives until
    // the function returns.
    auto& [capture, chunks] = *started;
    float peak = 0;
    std::size_t bytes = 0;
    // Samples about every 20 ms, roughly 50 times in the second, and keeps the loudest value, so
    // one spoken word is enough to pass. Only this thread writes peak.
    std::jthread meter([&capture, &peak] {
        auto const until = std::chrono::steady_clock::now() + microphone_listen;
        while (std::chrono::steady_clock::now() < until) {
            peak = std::max(peak, capture.level());
            std::this_thread::sleep_for(20ms);
        }
        // Stopping the capture is what lets the receive loop below come to its end; without it
        // that loop would go on waiting for audio.
        capture.stop();
    });
    // Empties the channel while recording goes on. The audio itself is dropped; only its size
    // matters.
    while (auto chunk = chunks.receive())
        bytes += chunk->size();
    // peak is a plain float shared between the threads, so it may be read only after this join.
    meter.join();
    auto const device = capture.device_name();
    capture.wait_until_closed(5s);
    // «VirtualMic (vmic)», or the audio library's name of the device.
    auto const named = device.empty() ? std::string() : fmt::format(" «{}»", device);
    // Tested before the level: with no data the level says nothing about the input, and the advice
    // is a different one.
    if (bytes == 0)
        return {"microphone", Verdict::Failed,
            fmt::format("{}{}{}", say("микрофон", "the microphone"), named,
                say(" не дал звука за секунду: проверьте устройство ввода в настройках звука",
                    " delivered no audio in a second: check the input device in the sound settings"))};
    // The comparison is strict: a peak of 0.0004 fails and is shown as "-68.0 dBFS", while exactly
    // 0.0005 passes.
    if (peak < silence_level)
        return {"microphone", Verdict::Failed,
            fmt::format("{}{}{} ({} {})", say("микрофон", "the microphone"), named,
                say(" даёт только тишину: проверьте, не выключен ли он и выбран ли нужный",
                    " gives only silence: check that it is not muted and that the right one is chosen"),
                say("уровень", "level"), decibels(peak))};
    return {"microphone", Verdict::Ok, fmt::format("{}{}, {} {}", say("микрофон по умолчанию", "default microphone"), named, say("уровень", "level"), decibels(peak))};
}

// Sends no keystrokes. It works out which route the text would take and, for XTest, whether the X
// server offers what that route needs.
Check check_typing(Say say, storage::AppConfig const& config)
{
    auto const path = platform::typing_path();
    auto const name = std::string(platform::to_string(path));
    // The user's own choice of the clipboard comes first: it is Ok whatever the session can do,
    // whereas a session that forces the clipboard gets a warning below.
    if (config.output_mode == "clipboard")
        return {"typing", Verdict::Ok, say("текст кладётся в буфер обмена (так выбрано в настройках)", "the text goes to the clipboard (as chosen in the settings)")};
#ifndef _WIN32
    if (path == platform::TypingPath::XTest) {
        // Has three outcomes: no value when the display cannot be opened, false when the extension
        // is missing, true when it is there.
        auto const present = xtest_present();
        if (!present)
            return {"typing", Verdict::Failed, say("xtest: дисплей не открывается, текст не будет напечатан", "xtest: the display cannot be opened, text will not be typed")};
        if (!*present)
            return {"typing", Verdict::Failed,
                say("xtest: у X-сервера нет расширения XTEST, текст не будет напечатан; выберите вывод в буфер обмена",
                    "xtest: the X server has no XTEST extension, text will not be typed; choose the clipboard output")};
        return {"typing", Verdict::Ok, say("xtest: расширение XTEST есть, текст будет напечатан", "xtest: the XTEST extension is present, text will be typed")};
    }
#endif
    if (path == platform::TypingPath::Clipboard)
        return {"typing", Verdict::Warning,
            say("clipboard: печатать в этом сеансе нельзя, текст будет вставлен из буфера обмена",
                "clipboard: this session cannot take typed keys, the text is pasted from the clipboard")};
    // Any other route is reported by its name alone, without a trial.
    return {"typing", Verdict::Ok, name};
}

// Trouble here is a warning and not a failure, because the keys can still be kept in the settings
// file.
Check check_secret_store(Say say)
{
#ifndef _WIN32
    // Asked first so that an absent and a locked keyring each get their own advice; the read below
    // would only yield an error text.
    auto const keyring = keyring_state();
    if (keyring.kind == KeyringState::Kind::Absent)
        return {"secret_store", Verdict::Warning,
            fmt::format("{} ({})",
                say("хранилища ключей нет (Secret Service не отвечает): ключи хранятся в файле настроек, доступном только вам; установите или запустите связку ключей",
                    "there is no secret store (the Secret Service does not answer): the keys are kept in the settings file, readable by you alone; install or start a keyring"),
                keyring.detail)};
    if (keyring.kind == KeyringState::Kind::Locked)
        return {"secret_store", Verdict::Warning,
            say("связка ключей заперта: разблокируйте её (войдите в сеанс заново или откройте «Пароли и ключи»), иначе ключи останутся в файле настроек",
                "the keyring is locked: unlock it (log in again or open the keyring manager), otherwise the keys stay in the settings file")};
#endif
    auto store = platform::make_secret_store({data_dir_path(), false});
    // A real read shows that the store answers. Only success or failure is used, and the value
    // read is not reported.
    auto probe = store->get(storage::own_server_key_name);
    if (!probe)
        return {"secret_store", Verdict::Warning,
            fmt::format("{} ({})",
                say("хранилище ключей недоступно: ключи остаются в файле настроек, доступном только вам", "the secret store cannot be read: the keys stay in the settings file, readable by you alone"),
                probe.error())};
    return {"secret_store", Verdict::Ok, say("хранилище ключей доступно и открыто", "the secret store is reachable and unlocked")};
}

// The store's reachability and whether the keys the settings need are there; never a key itself.
std::vector<Check> check_secrets(Say say, storage::AppConfig const& config, std::string const& own_server_key)
{
    // Holds one to three entries: the store's always, the speech key's unless recognition is
    // local, and the polishing key's when polishing is on.
    std::vector<Check> checks;
    checks.push_back(check_secret_store(say));

    bool const local = config.stt_provider == stt::local_whisper_id;
    if (!local) {
        // The slot tells whether a missing key matters: the user's own server may work without
        // one, any other service may not. A key that is present is reported by its length only,
        // for example 40, which is enough to spot a cut-off paste.
        auto const slot = storage::speech_key_slot(config.stt_provider, config.stt_custom_base_url);
        auto const key = storage::speech_key(config, own_server_key);
        if (!key.empty())
            checks.push_back({"speech_key", Verdict::Ok, fmt::format("{} ({} {})", say("ключ сервиса распознавания есть", "the speech service key is present"), key.size(),
                                                            say("символов", "characters"))});
        else if (slot == storage::SpeechKeySlot::own_server)
            checks.push_back({"speech_key", Verdict::Ok, say("ключа нет: ваш сервер спрашивается без ключа", "no key: your own server is asked without one")});
        else
            checks.push_back({"speech_key", Verdict::Failed, say("ключ сервиса распознавания не задан: введите его в настройках", "the speech service key is not set: enter it in the settings")});
    }
    // With polishing off its key is not mentioned at all, so an unused service cannot make the
    // report look bad.
    if (config.polish_enabled) {
        if (!config.llm_api_key.empty())
            checks.push_back({"polish_key", Verdict::Ok, fmt::format("{} ({} {})", say("ключ сервиса редактуры есть", "the polishing service key is present"),
                                                            config.llm_api_key.size(), say("символов", "characters"))});
        else
            checks.push_back({"polish_key", Verdict::Failed,
                say("редактура включена, но ключ её сервиса не задан: введите его или выключите редактуру",
                    "polishing is on but its service key is not set: enter it or turn polishing off")});
    }
    return checks;
}

Check check_local_model(Say say, storage::LocalWhisperSettings const& settings)
{
    // Caught before the file is opened, so the user is told to choose a model and does not get a
    // file error for an empty path.
    if (settings.model.empty())
        return {"local_model", Verdict::Failed, say("локальная модель не выбрана: выберите или скачайте её в настройках", "no local model is chosen: choose or download one in the settings")};
    auto shape = stt::check_whisper_model_file(path_from_utf8(settings.model));
    if (!shape)
        return {"local_model", Verdict::Failed,
            fmt::format("{} {}: {}", say("файл модели", "the model file"), settings.model, shape.error())};
    return {"local_model", Verdict::Ok, fmt::format("{} {} ({} {})", say("модель", "model"), settings.model, shape->n_audio_layer, say("слоёв кодировщика", "encoder layers"))};
}

// One line for a failed key test: what went wrong, told apart as the settings' Services pane
// tells it (nothing listening, a name that does not resolve, TLS, a timeout, a refused key, too
// many requests, the service failing, an answer that is not the service's), then what was seen.
std::string speech_failure(Say say, AppError const& error)
{
    // Incomplete settings are answered here, with the error's own message, before the connection
    // codes are considered.
    if (error.kind() == AppError::Kind::Config)
        return fmt::format("{} ({})", say("сервис распознавания настроен не полностью: проверьте адрес и модель в настройках",
                                          "the speech service is not fully set up: check the address and the model in the settings"),
            error.message());
    // Reuses the error codes of the pipeline's events, so a failure is classified here as it is
    // during a dictation. A code that is not listed below ends in the general "did not take the
    // request" sentence.
    auto const failure = pipeline::error_payload_from(error);
    auto const& code = failure.code;
    std::string sentence;
    if (code == "stt_connection_refused")
        sentence = say("сервис распознавания недоступен: по его адресу никто не отвечает — проверьте адрес в настройках и что сервер запущен",
            "the speech service cannot be reached: nothing answers at its address; check the address in the settings and that the server is running");
    else if (code == "stt_host_not_found")
        sentence = say("адрес сервиса распознавания не найден: проверьте, верно ли он написан в настройках, и подключение к интернету",
            "the speech service's address was not found: check its spelling in the settings and the internet connection");
    else if (code == "stt_tls_failed")
        sentence = say("защищённое соединение с сервисом распознавания не установилось: проверьте, что адрес начинается с нужного протокола (http:// или https://)",
            "a secure connection to the speech service could not be set up: check that the address starts with the right protocol (http:// or https://)");
    else if (code == "stt_timeout")
        sentence = say("сервис распознавания не ответил вовремя: проверьте сеть", "the speech service did not answer in time: check the network");
    else if (code == "stt_network")
        sentence = say("связь с сервисом распознавания прервалась: проверьте сеть и адрес в настройках",
            "the connection to the speech service broke off: check the network and the address in the settings");
    else if (code == "stt_invalid_key")
        sentence = say("сервис распознавания отклонил ключ: введите верный ключ в настройках", "the speech service refused the key: enter the right key in the settings");
    else if (code == "stt_rate_limited")
        sentence = say("у сервиса распознавания сейчас слишком много запросов: попробуйте через минуту",
            "the speech service has too many requests right now: try again in a minute");
    else if (code == "stt_server_error")
        sentence = say("у сервиса распознавания сбой на его стороне: попробуйте позже", "the speech service failed on its side: try again later");
    else if (code == "stt_bad_response")
        sentence = say("по адресу сервиса распознавания отвечает не он: проверьте адрес в настройках, возможно, там работает другая программа",
            "what answers at the speech service's address is not the service's: check the address in the settings, another program may run there");
    else
        sentence = say("сервис распознавания не принял запрос: проверьте адрес и модель в настройках",
            "the speech service did not take the request: check the address and the model in the settings");
    // What the service or the connection said, without the key (the probe took it out).
    std::string seen;
    // An API error shows its status, as "HTTP 404" or "HTTP 404: text" when there is a message. A
    // timeout adds nothing, so its sentence stands alone without brackets.
    if (error.kind() == AppError::Kind::Api)
        seen = error.message().empty() ? fmt::format("HTTP {}", error.status()) : fmt::format("HTTP {}: {}", error.status(), error.message());
    else if (error.kind() != AppError::Kind::Timeout)
        seen = error.message();
    if (seen.empty())
        return sentence;
    return fmt::format("{} ({})", sentence, seen);
}

// Sends a real request with the configured key and waits for the answer on the calling thread. It
// must therefore not be called from a thread the runtime needs to finish that request.
Check check_speech_service(Say say, AppHandle& app, storage::AppConfig const& config, std::string const& own_server_key)
{
    // The custom address and model are passed only for this provider; left-over values from an
    // earlier choice must not affect the test of another one.
    bool const custom = config.stt_provider == "custom-whisper";
    stt::ProbeArgs args {
        .api_key = storage::speech_key(config, own_server_key),
        .provider = config.stt_provider,
        .custom_base_url = custom ? std::optional(config.stt_custom_base_url) : std::nullopt,
        .custom_model = custom ? std::optional(config.stt_custom_model) : std::nullopt,
    };
    // Only a warning, because check_secrets has already reported the missing key as a failure. The
    // own server is exempt, as it may need no key.
    if (args.api_key.empty() && storage::speech_key_slot(config.stt_provider, config.stt_custom_base_url) != storage::SpeechKeySlot::own_server)
        return {"speech_service", Verdict::Warning, say("не проверен: нет ключа", "not tried: there is no key")};
    // A key-less own server is probed like a keyed one: the probe sends no Authorization then.
    if (args.api_key.empty())
        args.api_key = " ";
    // Uses the application's shared client when there is one, otherwise a default-constructed one,
    // so the check also works in a process that set up no client.
    auto const client = app.state().http ? *app.state().http : net::HttpClient {};
    auto runtime = app.state().runtime;
    if (!runtime)
        return {"speech_service", Verdict::Warning, say("не проверен: у процесса нет среды выполнения", "not tried: this process has no runtime")};
    // Runs the probe on the runtime and blocks on the future. args is moved into the coroutine, so
    // the result text below takes the provider from config.
    auto answer = asio::co_spawn(runtime->executor(), stt::check_stt_connection(client, std::move(args)), asio::use_future).get();
    if (!answer)
        return {"speech_service", Verdict::Failed, speech_failure(say, answer.error())};
    return {"speech_service", Verdict::Ok, fmt::format("{} ({})", say("сервис распознавания принимает ключ", "the speech service accepts the key"), config.stt_provider)};
}

// One chat completion of a single token with the settings' model: the only request every
// OpenAI-compatible service answers with the key checked (a model list is public on some).
Check check_polish_service(Say say, AppHandle& app, storage::AppConfig const& config)
{
    // The missing key already appears as a failed polish_key check, so here it only explains why
    // no request was made.
    if (config.llm_api_key.empty())
        return {"polish_service", Verdict::Warning, say("не проверен: нет ключа", "not tried: there is no key")};
    auto runtime = app.state().runtime;
    if (!runtime)
        return {"polish_service", Verdict::Warning, say("не проверен: у процесса нет среды выполнения", "not tried: this process has no runtime")};
    auto const client = app.state().http ? *app.state().http : net::HttpClient {};
    // max_tokens 1 keeps the answer as small as possible, and stream false asks for one ordinary
    // response instead of a series of events.
    nlohmann::ordered_json body {
        {"model", config.llm_model},
        {"messages", nlohmann::ordered_json::array({{{"role", "user"}, {"content", "ok"}}})},
        {"max_tokens", 1},
        {"stream", false},
    };
    // The path is appended to the configured base as it stands: a base ending in /v1 gives
    // /v1/chat/completions. The time limit also bounds how long the doctor's thread waits below.
    auto request = net::HttpRequest::post(config.llm_base_url + "/chat/completions")
                       .header("Authorization", "Bearer " + config.llm_api_key)
                       .json(body.dump())
                       .with_timeout(15s);
    // Takes the client and the request by value, so that the coroutine frame owns them while it
    // runs on the runtime. An error here means that no HTTP response came; every status, a 401
    // included, is returned as a value and judged by the caller.
    auto asking = [](net::HttpClient client, net::HttpRequest request) -> asio::awaitable<std::expected<std::pair<int, std::string>, std::string>> {
        auto sending = client.send(std::move(request));
        auto response = co_await std::move(sending);
        if (!response)
            co_return std::unexpected(response.error().text());
        auto const status = int(response->status());
        // The excerpt is read whatever the status, though only the error branch below shows it.
        auto reading = response->excerpt();
        auto excerpt = co_await std::move(reading);
        co_return std::pair {status, std::move(excerpt)};
    };
    // The list for without_secrets: a service may repeat the key in its error text, and the report
    // must not show it.
    std::string const secrets[] {config.llm_api_key};
    auto answer = asio::co_spawn(runtime->executor(), asking(client, std::move(request)), asio::use_future).get();
    if (!answer)
        return {"polish_service", Verdict::Failed,
            fmt::format("{} ({})", say("сервис редактуры недоступен: проверьте сеть и адрес в настройках", "the polishing service cannot be reached: check the network and the address in the settings"),
                answer.error())};
    auto const [status, excerpt] = *answer;
    // Both statuses mean a refused key, for which the advice is the same, so the service's own
    // text is left out.
    if (status == 401 || status == 403)
        return {"polish_service", Verdict::Failed, say("сервис редактуры отклонил ключ: введите верный ключ в настройках", "the polishing service refused the key: enter the right key in the settings")};
    // Whatever is left outside 200 to 299 counts as an error, redirects included: 301, 404 and 500
    // all end here with their number and excerpt.
    if (status < 200 || status >= 300)
        return {"polish_service", Verdict::Failed,
            fmt::format("{} {}{}", say("сервис редактуры ответил ошибкой", "the polishing service answered with an error"), status,
                excerpt.empty() ? std::string() : ": " + net::without_secrets(excerpt, secrets))};
    return {"polish_service", Verdict::Ok, fmt::format("{} ({})", say("сервис редактуры принимает ключ", "the polishing service accepts the key"), config.llm_model)};
}

}

// Requires state.config to be set, as it is dereferenced without a test. Both callbacks may be
// empty. on_check runs on the calling thread between checks, so a slow callback delays the next
// one.
std::vector<DoctorCheck> run_doctor_checks(AppHandle& app, std::function<void(DoctorCheck const&)> const& on_check, InstanceAsker const& ask_instance)
{
    auto const& state = app.state();
    // One copy for the whole run, so a setting changed meanwhile cannot make two checks disagree.
    auto const config = state.config->get();
    auto const own_key = state.config->own_server_key();
    Say const say {config.ui_language == "en" ? Lang::En : Lang::Ru};

    std::vector<DoctorCheck> checks;
    auto report = [&](Check check) {
        // The callback has to see the check before it is moved into the list, as its texts are
        // gone from it afterwards.
        if (on_check)
            on_check(check);
        checks.push_back(std::move(check));
    };
    report(check_session(say));
    report(check_hotkey(say, app, config, ask_instance));
    report(check_microphone(say));
    report(check_typing(say, config));
    // Unpacked one by one, so the callback sees each key check as its own result.
    for (auto& check : check_secrets(say, config, own_key))
        report(std::move(check));
    // Exactly one of the two runs: a local model needs no network test, and a remote service no
    // model file.
    if (config.stt_provider == stt::local_whisper_id)
        report(check_local_model(say, state.config->local_whisper()));
    else
        report(check_speech_service(say, app, config, own_key));
    if (config.polish_enabled)
        report(check_polish_service(say, app, config));
    return checks;
}

nlohmann::ordered_json to_json(std::vector<DoctorCheck> const& checks)
{
    // Created explicitly as an array, so an empty list becomes [] and not null.
    auto out = nlohmann::ordered_json::array();
    for (auto const& check : checks)
        out.push_back({{"check", check.name}, {"status", to_string(check.verdict)}, {"detail", check.detail}});
    return out;
}

// Formats one row of a table: the mark padded to 8 columns, the name to 15, then the detail. An Ok
// session check begins with "ok", six spaces of padding and one separator. Padding never cuts, so
// a longer name would only push its detail to the right.
std::string doctor_line(DoctorCheck const& check, std::string_view ui_language)
{
    // Follows the same rule as the check texts, so that mark and detail come out in one language
    // when both get the same setting.
    bool const ru = ui_language != "en";
    std::string_view mark = "ok";
    if (check.verdict == Verdict::Warning)
        mark = ru ? "внимание" : "warning";
    else if (check.verdict == Verdict::Failed)
        mark = ru ? "ошибка" : "failed";
    return fmt::format("{:<8} {:<15} {}", mark, check.name, check.detail);
}

}

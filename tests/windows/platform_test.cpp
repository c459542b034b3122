// The Windows backends that need no window: the data directory, the atomic save, the kept
// recordings' locks, Credential Manager, the Run key, the single-instance mutex, the clipboard.
#include "app/login_item.hpp"
#include "core/data_dir.hpp"
#include "core/path_text.hpp"
#include "platform/secret_store_factory.hpp"
#include "platform/windows/run_key.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "recordings/kept_store.hpp"
#include "storage/atomic_file.hpp"
#include "stt/model_download.hpp"
#include "test_window.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <wincred.h>

using namespace sayo;
namespace fs = std::filesystem;
using test::narrow;
using test::widen;

namespace {

// A fresh folder under the Wine user's temp folder, removed afterwards. Its name holds Cyrillic
// and an accent, so that every path call is made with a name outside the ANSI code page.
class TempFolder {
public:
    // The process id keeps test programs running at the same time apart, and the counter keeps
    // folders within one process apart, so two live folders never share a name.
    TempFolder()
    {
        static std::atomic<int> counter {0};
        m_path = fs::temp_directory_path() / fs::path(widen("sayo-тест-é-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++)));
        // A process id can come round again, so a folder left by an earlier run may have this very
        // name. It is cleared first, and every test starts from an empty folder.
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempFolder()
    {
        // The overload with an error code does not report a failed delete by throwing, for example
        // when a file in the folder is still open. An exception leaving a destructor would end the
        // whole test program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

// Returns the variable's value, or an empty string when it is unset. The two cases look alike
// here, which is why ScopedEnvironment finds out separately whether the variable existed.
std::wstring environment(wchar_t const* name)
{
    // Windows limits a variable to 32767 characters, so with the terminator every value fits and
    // the returned count is always the length of the text.
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return std::wstring(buffer, n);
}

// Sets an environment variable for the scope (none: unset), and restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(wchar_t const* name, wchar_t const* value) : m_name(name)
    {
        // Asked with no buffer, the call returns the size needed with the terminator: 1 for a
        // variable that is set but empty, 0 for one that is unset. The destructor can therefore
        // restore either state exactly.
        m_had = GetEnvironmentVariableW(name, nullptr, 0) != 0;
        m_old = environment(name);
        SetEnvironmentVariableW(name, value);
    }
    // A null value deletes the variable, so one that was unset before becomes unset again.
    ~ScopedEnvironment() { SetEnvironmentVariableW(m_name, m_had ? m_old.c_str() : nullptr); }

private:
    // Kept as a pointer and not copied, so the name must outlive the object. The string literals
    // passed in these tests do.
    wchar_t const* m_name;
    bool m_had {false};
    std::wstring m_old;
};

// Lists the direct entries of a folder, files and folders alike, as UTF-8 names. They are sorted
// because directory_iterator gives them in no fixed order and the tests compare whole lists.
std::vector<std::string> names_in(fs::path const& dir)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir))
        names.push_back(narrow(entry.path().filename().wstring()));
    std::sort(names.begin(), names.end());
    return names;
}

}

TEST(DataDirectory, IsUnderRoamingAppDataUnlessSayoDataDirSaysOtherwise)
{
    // Whatever the surrounding environment sets is hidden for this test, so the default location
    // is what the first check sees.
    ScopedEnvironment unset(L"SAYO_DATA_DIR", nullptr);
    auto const app_data = fs::path(environment(L"APPDATA"));
    ASSERT_FALSE(app_data.empty());
    EXPECT_EQ(data_dir_path(), app_data / "com.nolvik.sayo");

    TempFolder folder;
    auto const chosen = folder.path() / L"данные";
    // The second override of the same variable sits inside the first. Destruction runs in reverse
    // order, so this one restores "unset" and then the outer one restores the original value.
    ScopedEnvironment set(L"SAYO_DATA_DIR", chosen.c_str());
    EXPECT_EQ(data_dir_path(), chosen);
    // Only the parent exists so far, since TempFolder did not make the chosen folder. The call has
    // to create it as well as name it.
    auto made = ensure_data_dir();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, chosen);
    EXPECT_TRUE(fs::is_directory(chosen));
}

TEST(PathText, UTF8TextAndPathsConvertBothWays)
{
    // The emoji lies outside the basic plane: four bytes in UTF-8 and a surrogate pair in a
    // Windows path, so the conversion has to join and split pairs.
    std::string const text = "C:\\Users\\Иван\\запись café 😀.wav";
    auto const path = path_from_utf8(text);
    EXPECT_EQ(path.wstring(), widen(text));
    EXPECT_EQ(path.filename().wstring(), widen("запись café 😀.wav"));
    EXPECT_EQ(utf8_of(path), text);
    EXPECT_EQ(utf8_of(path.parent_path()), "C:\\Users\\Иван");
    // What the system may hand out but UTF-8 cannot hold: an unpaired surrogate.
    EXPECT_EQ(utf8_of(fs::path(std::wstring(L"a\xD800" L"b"))), "a\xEF\xBF\xBD" "b");
}

TEST(AtomicSave, TheSecondSaveReplacesTheFirstAndLeavesNoTempFile)
{
    TempFolder folder;
    auto const file = folder.path() / "settings.json";
    // MoveFileExW over a file that exists: a plain rename fails there on Windows.
    for (std::string const content : {R"({"language":"ru"})", R"({"language":"fr","note":"second, longer than the first"})", "x"}) {
        // The contents go from short to long to a single byte. After the long one, "x" would read
        // back with a tail of old text if the file were overwritten in place without being cut.
        auto saved = storage::write_file_atomically(file, content);
        ASSERT_TRUE(saved) << saved.error();
        auto read = storage::read_file(file);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, content);
        // Comparing the whole listing catches a leftover temp file whatever its name is.
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string> {"settings.json"});
    }
}

TEST(AtomicSave, ReadingRefusesWhatIsNotARegularFileOrTooLarge)
{
    TempFolder folder;
    struct Case {
        fs::path path;
        std::string error_part;
    };
    // 2000 bytes is twice the limit of 1000 that is passed to read_file below, so this file is
    // refused for its size alone.
    ASSERT_TRUE(storage::write_file_atomically(folder.path() / "big", std::string(2000, 'a')));
    for (auto const& c : {Case {folder.path(), "it is a directory"}, Case {folder.path() / "missing.json", "Failed to open"},
             Case {folder.path() / "big", "larger than 1000 bytes"}}) {
        auto read = storage::read_file(c.path, 1000);
        ASSERT_FALSE(read) << c.path;
        EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
}

TEST(AtomicSave, AFailedSaveKeepsTheOldFile)
{
    TempFolder folder;
    auto const file = folder.path() / "settings.json";
    ASSERT_TRUE(storage::write_file_atomically(file, "old"));
    // Opened without sharing delete access, the target cannot be replaced.
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle stays open for the whole save, so trying the replace again cannot help and the
    // call has to give up with an error.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto saved = storage::write_file_atomically(file, "new");
    // Closed before the checks, because a failing ASSERT returns at once, and an open handle would
    // then keep TempFolder from deleting the file.
    CloseHandle(held);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("Failed to replace"), std::string::npos) << saved.error();
    EXPECT_EQ(*storage::read_file(file), "old");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> {"settings.json"});
}

TEST(AtomicSave, AReplaceWaitsOutAShortHoldOfTheTarget)
{
    TempFolder folder;
    auto const file = folder.path() / "settings.json";
    ASSERT_TRUE(storage::write_file_atomically(file, "old"));
    // Another program (a backup, a scanner) has the file open without sharing delete access, and
    // closes it a moment after the save has written its temp file.
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Tells the helper thread that the save is over. Without it, a save that returned before a
    // second name was seen would leave the thread looping and the join below waiting for ever.
    std::atomic<bool> returned {false};
    std::thread other([&] {
        // The folder holds one name, settings.json, until the save writes its temp file beside it.
        // A count of 2 therefore means that the save has reached the step before the replace.
        while (!returned && names_in(folder.path()).size() < 2)
            Sleep(1);
        // The hold lasts another 50 ms, so that the replace meets a target that is still open and
        // has to wait.
        if (!returned)
            Sleep(50);
        CloseHandle(held);
    });
    auto saved = storage::write_file_atomically(file, "new");
    returned = true;
    // Joined before the first ASSERT that follows: returning while the thread is still joinable
    // would end the program.
    other.join();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*storage::read_file(file), "new");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string> {"settings.json"});
}

TEST(KeptRecordings, AClaimedRecordingIsStillReadListedAndKept)
{
    TempFolder folder;
    recordings::KeptStore store(folder.path());
    std::vector<std::uint8_t> const samples(32000, 7);
    auto kept = store.keep({samples, "Network error", "notepad.exe", "general", "openai"}, {});
    ASSERT_TRUE(kept) << kept.error();

    // What a retry does: it claims the recording, then reads its record and audio.
    auto claim = store.claim(kept->id);
    ASSERT_TRUE(claim) << claim.error();
    auto found = store.find(kept->id);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, *kept);
    auto audio = store.samples(kept->id);
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(*audio, samples);
    auto listed = store.list();
    ASSERT_TRUE(listed) << listed.error();
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(listed->size(), 1u) << "the recording being retried is listed";
    EXPECT_EQ(listed->front().id, kept->id);

    // A second claim (another handle, as another process would have) is refused, and the bound
    // does not drop the claimed recording.
    auto second = store.claim(kept->id);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("already being transcribed again"), std::string::npos) << second.error();
    auto newer = store.keep({samples, "Network error", "notepad.exe", "general", "openai"}, {1, 200});
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_TRUE(store.find(kept->id)) << "the claimed recording stays past the bound";
}

// One download is held half done by a small local server while a second one for the same
// destination is tried. From the start of the threads to their joins nothing may return early, so
// results are only stored there and checked after the cleanup.
TEST(ModelDownload, ASecondDownloadOfTheSameFileIsRefusedWhileTheFirstRuns)
{
    TempFolder folder;
    // A model server on 127.0.0.1 that sends the start of the file and then waits for the end.
    WSADATA wsa {};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port is still zero, which lets the system pick a free one. getsockname below writes the
    // chosen port back into address, and the URL is built from it.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the server thread does, so a client that connects before accept is
    // reached waits in the queue and is not refused.
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::atomic<bool> done {false};
    std::thread server([&] {
        // Only one connection is accepted. If none comes, closing the listener makes this call
        // fail, the send and receive fail too, and the thread ends because done is already set.
        SOCKET client = accept(listener, nullptr, nullptr);
        char request[4096];
        recv(client, request, sizeof request, 0);
        // The header promises 1000000 bytes but only 1000 follow, so the first download stays
        // unfinished with exactly 1000 bytes received.
        std::string const start = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'm');
        send(client, start.data(), static_cast<int>(start.size()), 0);
        while (!done)
            Sleep(10);
        closesocket(client);
    });

    stt::DownloadRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ggml-tiny.bin";
    request.destination = folder.path() / "models" / "ggml-tiny.bin";
    // Short limits for the second download: should it reach the server, which answers nobody after
    // the first, it would end in seconds and not hang the test.
    request.stall_limit = std::chrono::seconds(2);
    request.connect_limit = std::chrono::seconds(5);
    auto first_request = request;
    // The first download must sit without new data while the second is tried, so it gets a far
    // longer stall limit than the 2 seconds above.
    first_request.stall_limit = std::chrono::seconds(60);
    // The same flag ends the first download and lets the server thread go.
    first_request.cancelled = [&] { return done.load(); };
    // Starts as an error, since a default value would be a success with an empty path. The running
    // thread writes it, and it is read only after that thread is joined.
    std::expected<fs::path, AppError> first = std::unexpected(AppError::config("not run"));
    std::thread running([&] { first = stt::download_model(first_request); });
    auto const part = folder.path() / "models" / "ggml-tiny.bin.part";
    std::error_code ec;
    // Waits up to about a minute (6000 rounds of 10 ms). While the part does not exist, file_size
    // reports the error through ec and returns the largest value, which is not 1000, so the loop
    // goes on.
    for (int i = 0; i < 6000 && fs::file_size(part, ec) != 1000u; ++i)
        Sleep(10);
    bool const started = fs::file_size(part, ec) == 1000u;

    // Stays empty when the first download never got going. The ASSERT on started below comes
    // before the first use of it.
    std::optional<std::expected<fs::path, AppError>> second;
    if (started)
        second = stt::download_model(request);
    // The order matters: the flag first, so that the download and the server can stop, then the
    // download's join, then the listener, so that a waiting accept returns, and the server's join
    // last.
    done = true;
    running.join();
    closesocket(listener); // ends a wait for a connection that never came
    server.join();
    WSACleanup();

    ASSERT_TRUE(started) << "the first download did not get going";
    ASSERT_FALSE(second->has_value());
    EXPECT_NE(second->error().display().find("is already being downloaded"), std::string::npos) << second->error().display();
    EXPECT_EQ(fs::file_size(part, ec), 1000u) << "the second one wrote nothing into the part";
    ASSERT_FALSE(first.has_value());
    EXPECT_NE(first.error().display().find("the download was cancelled"), std::string::npos) << first.error().display();
}

TEST(CredentialManager, StoresReadsAndRemovesAKeyPerDataDirectory)
{
    TempFolder folder;
    auto scoped = platform::make_secret_store({folder.path(), false});
    auto other = platform::make_secret_store({folder.path() / "other", false});
    // The process id makes the value differ between runs, so a credential left by an earlier one
    // cannot pass for this one.
    std::string const key = "sk-тест-" + std::to_string(GetCurrentProcessId());

    ASSERT_TRUE(scoped->set("stt_api_key", key));
    auto read = scoped->get("stt_api_key");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->value_or("<none>"), key);
    auto elsewhere = other->get("stt_api_key");
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    EXPECT_FALSE(elsewhere->has_value()) << "another data directory has keys of its own";

    // A generic credential of the user, named after the application, the field and the folder
    // (lower-cased: Windows names ignore case).
    auto folder_name = fs::absolute(folder.path()).lexically_normal().wstring();
    CharLowerBuffW(folder_name.data(), static_cast<DWORD>(folder_name.size()));
    auto const target = L"com.nolvik.sayo/stt_api_key@" + folder_name;
    PCREDENTIALW credential = nullptr;
    ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) << "error " << GetLastError();
    // The blob is raw UTF-8 bytes with a length and no terminator, so the string must be built
    // from both.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(credential->CredentialBlob), credential->CredentialBlobSize), key);
    CredFree(credential);

    // The same folder spelled otherwise (case, trailing separator) has the same keys.
    auto upper = fs::absolute(folder.path()).wstring();
    // Upper-casing changes the Cyrillic and the accented letter in the folder name too, so folding
    // ASCII letters alone would not find the key again.
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    auto respelled = platform::make_secret_store({fs::path(upper + L"\\"), false});
    auto same = respelled->get("stt_api_key");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->value_or("<none>"), key);

    ASSERT_TRUE(scoped->set("stt_api_key", "replaced"));
    EXPECT_EQ(scoped->get("stt_api_key")->value_or("<none>"), "replaced");
    // Credentials belong to the user and not to the folder, so TempFolder does not clear them
    // away. The test has to remove what it stored.
    ASSERT_TRUE(scoped->remove("stt_api_key"));
    EXPECT_FALSE(scoped->get("stt_api_key")->has_value());
    EXPECT_TRUE(scoped->remove("stt_api_key")) << "removing what is not there is no error";
}

TEST(CredentialManager, AKeyStoredUnderTheFolderAsEarlierVersionsSpelledItIsFoundAndMoved)
{
    // Earlier versions named the folder as given: "Sayo-Data\" with its case and separator.
    TempFolder folder;
    auto const given = folder.path() / L"Sayo-Data\\";
    fs::create_directories(given);
    // Normalizing keeps the case and the trailing separator, so this name ends in "Sayo-Data\" and
    // differs from the lower-cased one that the previous test reads.
    auto earlier = L"com.nolvik.sayo/stt_api_key@" + fs::absolute(given).lexically_normal().wstring();
    std::string key = "sk-earlier-" + std::to_string(GetCurrentProcessId());
    CREDENTIALW credential {};
    credential.Type = CRED_TYPE_GENERIC;
    // The structure only points into earlier and key. Both strings must stay alive and unchanged,
    // because the same structure is written again further down.
    credential.TargetName = earlier.data();
    credential.CredentialBlobSize = static_cast<DWORD>(key.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(key.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << "error " << GetLastError();

    auto store = platform::make_secret_store({given, false});
    auto read = store->get("stt_api_key");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->value_or("<none>"), key);
    PCREDENTIALW left = nullptr;
    EXPECT_FALSE(CredReadW(earlier.c_str(), CRED_TYPE_GENERIC, 0, &left)) << "the key moved to today's name";
    if (left)
        CredFree(left);
    // A store opened with the lower-case spelling and no separator finds the key, so it now lies
    // under the name that all spellings share.
    EXPECT_EQ(platform::make_secret_store({folder.path() / L"sayo-data", false})->get("stt_api_key")->value_or("<none>"), key);

    // Removing it removes it under both names.
    ASSERT_TRUE(CredWriteW(&credential, 0)) << "error " << GetLastError();
    ASSERT_TRUE(store->remove("stt_api_key"));
    // Reading also looks under the old name, so an entry that the removal had missed there would
    // turn up here.
    auto gone = store->get("stt_api_key");
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(gone->has_value());
}

TEST(RunKey, IsSetToThisProgramAndRemoved)
{
    // A name of its own keeps the test off the user's real login entry, and the process id keeps
    // parallel runs apart.
    std::wstring const name = L"com.nolvik.sayo.test-" + std::to_wstring(GetCurrentProcessId());
    platform::win32::RunKeyLoginItem item({}, name);
    // Throughout this test the fallback is the opposite of the expected answer, so a failed
    // registry read fails the check and does not pass for the right state.
    ASSERT_EQ(item.is_enabled().value_or(true), false);

    ASSERT_TRUE(item.enable());
    EXPECT_EQ(item.is_enabled().value_or(false), true);
    wchar_t value[1024] {};
    // The size is in bytes, not characters, and the call overwrites it with the size it used.
    DWORD bytes = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name.c_str(), RRF_RT_REG_SZ, nullptr, value, &bytes),
        ERROR_SUCCESS);
    wchar_t self[1024] {};
    GetModuleFileNameW(nullptr, self, 1024);
    // The item was made with an empty path, and the value names the running executable. The quotes
    // keep a path with spaces, such as the "Old Place" one below, together as one program name.
    EXPECT_EQ(std::wstring(value), L"\"" + std::wstring(self) + L"\"");
    EXPECT_FALSE(item.needs_rewrite());

    // The same value written by a copy of Sayo elsewhere starts another program.
    platform::win32::RunKeyLoginItem moved(L"C:\\Old Place\\sayo.exe", name);
    EXPECT_TRUE(moved.needs_rewrite());
    ASSERT_TRUE(moved.enable());
    EXPECT_TRUE(item.needs_rewrite());

    ASSERT_TRUE(item.disable());
    EXPECT_EQ(item.is_enabled().value_or(true), false);
    EXPECT_TRUE(item.disable()) << "removing what is not there is no error";

    // At start the value follows the setting: written when wanted (or when it starts another
    // copy), removed when not.
    app::reconcile_login_item(item, true);
    EXPECT_EQ(item.is_enabled().value_or(false), true);
    ASSERT_TRUE(moved.enable());
    app::reconcile_login_item(item, true);
    EXPECT_FALSE(item.needs_rewrite()) << "the value starts this program again";
    // This also leaves the user's Run key without the test's value.
    app::reconcile_login_item(item, false);
    EXPECT_EQ(item.is_enabled().value_or(true), false);
}

TEST(SingleInstance, ASecondLaunchFindsTheFirstAndAsksItToShowItself)
{
    using Role = platform::win32::SingleInstance::Role;
    TempFolder folder;
    auto first = platform::win32::SingleInstance::acquire(folder.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->first, Role::First);
    std::atomic<int> shown {0};
    first->second->listen([&shown] { ++shown; });

    // Another data directory is another instance.
    auto elsewhere = platform::win32::SingleInstance::acquire(folder.path() / "other");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->first, Role::First);

    // The same folder spelled otherwise (case, trailing separator) is the same instance.
    auto spelled = fs::path(widen(narrow(folder.path().wstring()) + "\\"));
    auto upper = folder.path().wstring();
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    // If upper-casing had changed nothing, the third round below would only repeat the first.
    ASSERT_NE(upper, folder.path().wstring());
    for (auto const& dir : {folder.path(), spelled, fs::path(upper)}) {
        // Counted anew in each round, so every launch has to add exactly one call: 0 to 1, 1 to 2,
        // 2 to 3.
        int const before = shown;
        auto second = platform::win32::SingleInstance::acquire(dir);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->first, Role::Second);
        // A second launch gets no instance object, so callers must look at the role before using
        // the pointer.
        EXPECT_EQ(second->second, nullptr);
        test::TestWindow waiter;
        // The request may arrive after acquire has returned, so the test waits for the count while
        // pumping messages and does not read it once.
        EXPECT_TRUE(waiter.pump_until([&] { return shown == before + 1; })) << "the first instance was asked to show itself";
    }

    first->second->release();
    auto again = platform::win32::SingleInstance::acquire(folder.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first, Role::First) << "a released name is free for the next launch";
}

TEST(Clipboard, HoldsTextInAnyScript)
{
    platform::win32::Win32Clipboard clipboard;
    for (std::string const text : {"Привет, мир", "café — naïve € 😀", "tab\tand\r\nlines", ""}) {
        // The last round stores empty text, which must read back as an empty string and not as "no
        // text".
        auto set = clipboard.set_text(text);
        ASSERT_TRUE(set) << set.error();
        EXPECT_EQ(clipboard.read_text().value_or("<none>"), text);
        // What another program reads: CF_UNICODETEXT.
        ASSERT_TRUE(OpenClipboard(nullptr));
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        ASSERT_NE(data, nullptr);
        // The text is copied out before the clipboard is closed, since the memory belongs to the
        // clipboard and may be gone afterwards.
        std::wstring wide(static_cast<wchar_t const*>(GlobalLock(data)));
        GlobalUnlock(data);
        CloseClipboard();
        EXPECT_EQ(narrow(wide), text);
    }
}

TEST(Clipboard, ASaveTakesEveryFormAndARestorePutsExactlyThoseBack)
{
    platform::win32::Win32Clipboard clipboard;
    ASSERT_TRUE(clipboard.set_text("Сохранить 😀"));
    UINT const private_format = RegisterClipboardFormatW(L"Sayo test bytes");
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once: 4 raw bytes and the 7 characters of " binary" make 11.
    std::string const bytes("\x00\x01\xfe\xff binary", 11);
    // Opened without emptying it, so the text set above stays and the clipboard holds two forms.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // SetClipboardData requires movable memory. Once it succeeds the system owns the block, so the
    // test does not free it.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    ASSERT_NE(SetClipboardData(private_format, memory), nullptr);
    CloseClipboard();

    auto saved = clipboard.save({});
    ASSERT_TRUE(saved) << saved.error();
    // With a limit of 4 bytes per item, the 11 private bytes alone are too many. The whole save
    // fails, and no form is silently left out.
    auto too_small = clipboard.save({.item_bytes = 4});
    ASSERT_FALSE(too_small);
    EXPECT_NE(too_small.error().find("is larger than 4 bytes"), std::string::npos) << too_small.error();

    // Replaces the whole contents, so whatever is found after the restore must have come from the
    // saved copy.
    ASSERT_TRUE(clipboard.set_text("something else"));
    auto restored = clipboard.restore(std::move(*saved));
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(clipboard.read_text().value_or("<none>"), "Сохранить 😀");
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(private_format);
    ASSERT_NE(data, nullptr);
    // GlobalSize may report more than the 11 bytes asked for, because blocks can be rounded up, so
    // the read is cut to the length that was stored.
    std::string back(static_cast<char const*>(GlobalLock(data)), std::min<std::size_t>(GlobalSize(data), bytes.size()));
    GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(back, bytes);

    // Nothing saved, nothing left: the clipboard is empty afterwards.
    ASSERT_TRUE(clipboard.restore({}));
    // An empty clipboard gives nullopt, unlike the empty text of the previous test, which gives an
    // empty string.
    EXPECT_EQ(clipboard.read_text(), std::nullopt);
}

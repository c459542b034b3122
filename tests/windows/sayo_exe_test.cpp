// sayo.exe typing a dictation into a window of this test, which holds the focus. Run by
// sayo_exe_checks.py, which serves the speech service on 127.0.0.1 and passes SAYO_EXE,
// SAYO_TEST_WAV and SAYO_TEST_EXPECTED (with SAYO_DATA_DIR and SAYO_CLOUD_BASE_URL for sayo.exe).
#include "test_window.hpp"

#include <gtest/gtest.h>

using namespace sayo;
using test::narrow;
using test::widen;

namespace {

std::wstring environment(wchar_t const* name)
{
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return std::wstring(buffer, n);
}

}

TEST(SayoExe, DictateTypesTheTranscriptIntoTheFocusedEditControl)
{
    auto const exe = environment(L"SAYO_EXE");
    auto const wav = environment(L"SAYO_TEST_WAV");
    auto const expected = narrow(environment(L"SAYO_TEST_EXPECTED"));
    if (exe.empty() || wav.empty() || expected.empty())
        GTEST_SKIP() << "run by sayo_exe_checks.py, which serves the speech service";

    test::TestWindow window(L"Dictation target");
    ASSERT_TRUE(window.focus());
    std::wstring command = L"\"" + exe + L"\" dictate --audio \"" + wav + L"\" --output keyboard";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << "error " << GetLastError();
    CloseHandle(process.hThread);
    // The window keeps handling its messages while sayo.exe types into it.
    bool const ended = window.pump_until([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }, std::chrono::seconds(90));
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    ASSERT_TRUE(ended) << "sayo.exe dictate did not end";
    EXPECT_EQ(exit_code, 0u);
    EXPECT_TRUE(window.wait_for_text(expected)) << "the control holds " << window.text();
}

// Keeps the Wine desktop up for a whole test session, as Explorer keeps it on Windows. Without it
// every program's first window (or single-threaded COM apartment) starts the desktop process and
// waits for it: seconds each time, and longer than a test's patience right after a new prefix,
// while its services still start. Prints "ready" once this program holds the desktop.
#include <windows.h>

#include <cstdio>

int main()
{
    HWND window = CreateWindowExW(0, L"STATIC", L"Sayo test desktop holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "desktop holder: no window (error %lu)\n", GetLastError());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

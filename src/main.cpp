#include "cli/subcommands.hpp"

#ifdef _WIN32
#include "platform/windows/wide_text.hpp"

#include <string>
#include <vector>
#include <windows.h>
#include <shellapi.h>

// The arguments as UTF-8 from the UTF-16 command line: argv holds them in the ANSI code page,
// which loses every character outside it (Cyrillic under a Western code page).
int main(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return sayo::cli::main(argc, argv);
    std::vector<std::string> utf8;
    for (int i = 0; i < count; ++i)
        utf8.push_back(sayo::platform::win32::to_utf8(wide[i]));
    LocalFree(wide);
    std::vector<char*> pointers;
    for (auto& arg : utf8)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return sayo::cli::main(count, pointers.data());
}
#else
int main(int argc, char** argv)
{
    return sayo::cli::main(argc, argv);
}
#endif
